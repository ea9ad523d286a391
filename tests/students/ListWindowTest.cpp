/*
 * Drives the student list window against a development server or a scripted loopback server: it
 * presses the window's buttons and reads back the pager, the page data and the pixels the grid
 * draws. Helpers in the anonymous namespace read the pager from the live widgets. They also
 * compare grid pixels with expected background colours and with a reference drawing of each row
 * number. Message boxes and dialogs are answered by a TModalScript. Each script is set up before
 * the action that opens them and checked with CHECK_SCRIPT afterwards. Each test opens its own
 * form, and every case but the no-server one starts its own server, so no state carries from one
 * test to the next.
 */
#include "ListWindowTest.h"

#include "CodePage.h"
#include "Json.h"
#include "LoopbackServer.h"
#include "QtGbk.h"
#include "Studentcalls.h"
#include "StudentsSupport.h"
#include "UnitAdminBase.h"
#include "UnitStuList.h"
#include "UnitUpdateInfo.h"
#include "UnitUserinfo.h"
#include "WinHttpClass.h"

#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QPainter>
#include <QTest>

using namespace studentstest;

namespace {

// Column 0, the row-number column, is always drawn in kNumberColumn; CheckBackgrounds expects the
// other columns in kSelectedRow, kOddRow or kEvenRow.
const QColor kNumberColumn(206, 221, 240);
const QColor kOddRow(255, 255, 255);
const QColor kEvenRow(247, 250, 253);
const QColor kSelectedRow(255, 240, 193);

// The text LabelCurpage must show for a page; for example, page 2 gives "第 2 页".
QString PageLabel(int page) {
    return Q(u8"第 ") + QString::number(page) + Q(u8" 页");
}

// The pager as the agent sees it.
struct SPager {
    QString Label;
    bool Up;
    bool Down;
    // The row count of the grid's model, which is what the user sees, not the count kept in the
    // form's data set.
    int Rows;
};

// Reads the pager from the widgets themselves, so a page counter that moved without the widgets
// following is caught by CheckPager.
SPager Pager(const TFormStuList& form) {
    return {Control<QLabel>(form, "LabelCurpage")->text(),
            Control<QToolButton>(form, "RzToolbarBtnPageUp")->isEnabled(),
            Control<QToolButton>(form, "RzToolbarBtnPageDown")->isEnabled(), GridRows(form)};
}

// Checks FCurPage and the visible label both, so the two must agree. A failing QCOMPARE returns
// only from this helper; the calling test goes on but is already marked failed.
void CheckPager(const TFormStuList& form, int page, int rows, bool up, bool down) {
    const SPager pager = Pager(form);
    QCOMPARE(form.FCurPage, page);
    QCOMPARE(pager.Label, PageLabel(page));
    QCOMPARE(pager.Rows, rows);
    QCOMPARE(pager.Up, up);
    QCOMPARE(pager.Down, down);
}

// The click goes through the real button, so a disabled button swallows it; the tests of the last
// and first page rely on this.
void ClickPageDown(TFormStuList& form) {
    QTest::mouseClick(Control<QToolButton>(form, "RzToolbarBtnPageDown"), Qt::LeftButton);
}

void ClickPageUp(TFormStuList& form) {
    QTest::mouseClick(Control<QToolButton>(form, "RzToolbarBtnPageUp"), Qt::LeftButton);
}

// Gives "#rrggbb", so comparisons ignore alpha and failure messages stay readable.
QString Colour(const QImage& image, int x, int y) {
    return QColor(image.pixel(x, y)).name();
}

// The row number of `row` must be drawn as the grid's font at 9 points
// draws it from x = (column width - 6 * digits) / 2, y = cell top + 2.
void CheckRowNumber(const QImage& image, const QTableView& grid, int row) {
    const int top = grid.rowViewportPosition(row);
    const int height = grid.rowHeight(row);
    const int width = grid.columnWidth(0);
    const QString number = QString::number(row + 1);
    // Centres by a fixed 6 pixels a digit; for example, a 40-pixel column and the number "10" give
    // x = (40 - 12) / 2 = 14.
    const int x = (width - 6 * static_cast<int>(number.size())) / 2;

    // The reference is one row tall with its top at y 0, filled with the number column's colour so
    // only the digits come out dark.
    QPixmap reference(width, height);
    reference.fill(kNumberColumn);
    {
        QPainter painter(&reference);
        QFont font = grid.font();
        font.setPointSize(9);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QRect(x, 2, width, height - 2), Qt::AlignLeft | Qt::AlignTop, number);
    }
    // The cell without its grid lines on the right and at the bottom.
    const QRect drawn = DarkBox(image, QRect(0, top, width - 1, height - 1));
    QVERIFY2(!drawn.isNull(), qPrintable(QStringLiteral("no number in row %1").arg(row + 1)));
    const QImage expected = reference.toImage();
    // Compares the extents of the dark pixels, not the pixels themselves; the reference box is
    // moved down by the row's top to sit where the grid drew it.
    QCOMPARE(drawn, DarkBox(expected, QRect(0, 0, width - 1, height - 1)).translated(0, top));
    // The digits may not begin left of the computed start.
    QVERIFY(drawn.left() >= x);
}

// Background of the first `rows` rows: column 0 always its own colour, the
// other columns by selection, then odd or even record number.
void CheckBackgrounds(const QImage& image, const QTableView& grid, int rows,
                      const QList<int>& selectedRecords) {
    for (int row = 0; row < rows; ++row) {
        // Records are numbered from 1 within the shown page, since row numbers restart on each
        // page.
        const int record = row + 1;
        const int top = grid.rowViewportPosition(row);
        // x 2 at mid-row lies inside column 0, whatever the row's state.
        QCOMPARE(Colour(image, 2, top + grid.rowHeight(row) / 2), kNumberColumn.name());
        // For example, with selectedRecords {1, 2, 4}, record 3 expects kOddRow and record 6
        // expects kEvenRow.
        const QColor expected = selectedRecords.contains(record) ? kSelectedRow
                                : record % 2 == 1                ? kOddRow
                                                                 : kEvenRow;
        // Right ends of the name, phone and password cells: clear of text.
        for (int column = 1; column <= 3; ++column) {
            // 4 pixels left of the cell's right edge and 2 below its top: past the grid line and
            // above any text, so only the background shows.
            const int x = grid.columnViewportPosition(column) + grid.columnWidth(column) - 4;
            QVERIFY2(Colour(image, x, top + 2) == expected.name(),
                     qPrintable(QStringLiteral("record %1, column %2: %3, expected %4")
                                    .arg(record)
                                    .arg(column)
                                    .arg(Colour(image, x, top + 2), expected.name())));
        }
    }
}

// Used for calls made straight to the server with their own THTTP, to change data behind the
// window's back.
SCallContext Context(Winhttpclass::THTTP& http, const std::string& url, const std::string& sid) {
    return SCallContext{http, url, sid};
}

// Whether any pixel of the widget has exactly this colour.
bool HasColour(QWidget& widget, const QColor& colour) {
    // RGB32 pixels carry alpha 255, as QColor::rgb() does, so the two compare equal for the same
    // colour.
    const QImage image = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) == colour.rgb()) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

// The demo store gives 45 students newest first, 30 a page: page 1 holds ids 45 down to 16, page 2
// ids 15 down to 1.
void TestStudentList::paging() {
    const TDemoServer server;
    const auto form = OpenLoggedIn(server.BaseUrl());
    // The login went through with the demo account, and the window shows it.
    QCOMPARE(Control<QLabel>(*form, "LabelUserAccount")->text(),
             Q(u8"在线用户：") + QLatin1String(kDemoAccount));
    // Newest first: a full page enables "下一页"; "上一页" is off on page 1.
    CheckPager(*form, 1, 30, false, true);
    QCOMPARE(PageCell(*form, 0, "Id"), QStringLiteral("45"));
    QCOMPARE(PageCell(*form, 29, "Id"), QStringLiteral("16"));

    // "上一页" on page 1 loads nothing, clicked or run: a load would now come
    // back empty, for nothing matches this search.
    Control<QLineEdit>(*form, "EditCondition")->setText(QStringLiteral("19999999999"));
    ClickPageUp(*form);
    // Called directly as well, since the disabled button keeps the click from ever reaching the
    // handler.
    form->ChangePage(-1);
    CheckPager(*form, 1, 30, false, true);
    // Cleared so the later page loads list everybody again.
    Control<QLineEdit>(*form, "EditCondition")->clear();

    ClickPageDown(*form);
    // 45 - 30 = 15 rows on the last page, so "下一页" turns off and "上一页" on.
    CheckPager(*form, 2, 15, true, false);
    QCOMPARE(PageCell(*form, 0, "Id"), QStringLiteral("15"));
    QCOMPARE(PageCell(*form, 14, "Id"), QStringLiteral("1"));
    // The last page: "下一页" is off and a click on it does nothing.
    ClickPageDown(*form);
    CheckPager(*form, 2, 15, true, false);

    ClickPageUp(*form);
    CheckPager(*form, 1, 30, false, true);
    QCOMPARE(PageCell(*form, 0, "Id"), QStringLiteral("45"));
}

// With exactly one full page left, the pager cannot tell page 1 is the last. "下一页" stays on and
// page 2 loads empty.
void TestStudentList::pageAfterFullLastPage() {
    const TDemoServer server;
    const auto form = OpenLoggedIn(server.BaseUrl());
    // 30 students left: page 1 is full and the last one.
    const auto http = NewPreparedHttp();
    for (int id = 1; id <= 15; ++id) {
        // Code 1 is the server's answer for a successful delete.
        QCOMPARE(
            DeleteStudent(Context(*http, server.BaseUrl(), form->FGUID), std::to_string(id)).Code,
            1);
    }
    // The window does not see the deletes until this reload of page 1.
    QTest::mouseClick(Control<QPushButton>(*form, "BtnStuList"), Qt::LeftButton);
    CheckPager(*form, 1, 30, false, true);

    ClickPageDown(*form);
    // The empty page turns "下一页" off and "上一页" on.
    CheckPager(*form, 2, 0, true, false);
}

// Each row searches once; rows is the expected row count and contained a substring every row's
// searched field must hold.
void TestStudentList::search_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("contained"); // in every row's searched field

    QTest::newRow("phone number, spaces around")
        << 0 << QStringLiteral("  13912345000 ") << 1 << QStringLiteral("13912345000");
    QTest::newRow("part of a phone number")
        << 0 << QStringLiteral("5037") << 1 << QStringLiteral("5037");
    QTest::newRow("surname, spaces around")
        << 1 << QStringLiteral(" \t") + Q(u8"王") + QStringLiteral("  ") << 3 << Q(u8"王");
    QTest::newRow("whole name") << 1 << Q(u8"王伟") << 1 << Q(u8"王伟");
    // The search type decides the field, so a name looked for among phone numbers finds nothing.
    QTest::newRow("a name searched as a phone number") << 0 << Q(u8"王") << 0 << QString();
    // Text of only spaces is trimmed away and searches for everybody, which fills page 1.
    QTest::newRow("only spaces: everybody") << 1 << QStringLiteral("    ") << 30 << QString();
    QTest::newRow("no such number") << 0 << QStringLiteral("19999") << 0 << QString();
}

void TestStudentList::search() {
    QFETCH(int, type);
    QFETCH(QString, text);
    QFETCH(int, rows);
    QFETCH(QString, contained);

    const TDemoServer server;
    const auto form = OpenLoggedIn(server.BaseUrl());
    // Starts from page 2 so the test also proves a search goes back to page 1.
    ClickPageDown(*form);
    Control<QComboBox>(*form, "cb_SearchType")->setCurrentIndex(type);
    Control<QLineEdit>(*form, "EditCondition")->setText(text);
    QTest::mouseClick(Control<QPushButton>(*form, "BtnStuList"), Qt::LeftButton);

    // "下一页" is expected only when the page came back full, i.e. 30 rows.
    CheckPager(*form, 1, rows, false, rows == 30);
    // Type 0 searches the Account field, type 1 the Name field.
    const char* field = type == 0 ? "Account" : "Name";
    for (int row = 0; row < rows; ++row) {
        // An empty contained is held by every string, so those rows check only the count.
        QVERIFY2(PageCell(*form, row, field).contains(contained),
                 qPrintable(PageCell(*form, row, field)));
    }
}

// findfield is the code the request must carry: "1" for a phone search, "2" for a name search.
// findval is the text after trimming, which keeps inner spaces.
void TestStudentList::searchSendsTrimmedText_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("findfield");
    QTest::addColumn<QString>("findval");

    const QString phone = QStringLiteral("1");
    const QString name = QStringLiteral("2");
    QTest::newRow("only spaces") << 0 << QStringLiteral("     ") << phone << QString();
    QTest::newRow("tab and spaces around a number")
        << 0 << QStringLiteral("\t13912345000  ") << phone << QStringLiteral("13912345000");
    QTest::newRow("name with spaces inside kept")
        << 1 << QStringLiteral("  ") + Q(u8"欧阳 娜") + QStringLiteral(" ") << name
        << Q(u8"欧阳 娜");
}

void TestStudentList::searchSendsTrimmedText() {
    QFETCH(int, type);
    QFETCH(QString, text);
    QFETCH(QString, findfield);
    QFETCH(QString, findval);

    // Every request gets Code 1 and a full page of 30 rows, ids 90 down to 61, so the window may
    // page on.
    const testsupport::ScriptedServer server(
        [](const testsupport::ReceivedRequest&) { return JsonReply(1, PagePacket(30, 90)); });
    // Not shown and not logged in, so the session is kLoopbackSession, and the handlers are called
    // directly.
    const auto form = OpenUnshown(server.Url(""));
    Control<QComboBox>(*form, "cb_SearchType")->setCurrentIndex(type);
    Control<QLineEdit>(*form, "EditCondition")->setText(text);
    // A search and then a page step give two list requests, page 1 then page 2.
    form->BtnStuListClick();
    form->ChangePage(+1);

    const auto pages = RequestsTo(server.Requests(), "/astulist");
    QCOMPARE(static_cast<int>(pages.size()), 2);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        // A null payload means the body had no data field or it did not decrypt with the session.
        const auto payload = RequestPayload(pages[i], kLoopbackSession);
        QVERIFY(payload != nullptr);
        QCOMPARE(ToQ(payload->Member("page")->Value().AsString()), QString::number(i + 1));
        QCOMPARE(ToQ(payload->Member("pagenum")->Value().AsString()), QStringLiteral("30"));
        QCOMPARE(ToQ(payload->Member("findfield")->Value().AsString()), findfield);
        // The page step sends the same trimmed value as the search.
        QCOMPARE(ToQ(payload->Member("findval")->Value().AsString()), findval);
    }
}

// The three 王 fit on page 1, so page 2 comes back empty.
void TestStudentList::pageButtonsUseNewText() {
    const TDemoServer server;
    const auto form = OpenLoggedIn(server.BaseUrl());
    // A new search text with a page button: the page goes on, the text is
    // the new one (the three 王 fit on page 1, page 2 is empty).
    Control<QComboBox>(*form, "cb_SearchType")->setCurrentIndex(1);
    Control<QLineEdit>(*form, "EditCondition")->setText(Q(u8"王"));
    ClickPageDown(*form);
    CheckPager(*form, 2, 0, true, false);
    ClickPageUp(*form);
    // Three rows are not a full page, so both buttons are off.
    CheckPager(*form, 1, 3, false, false);

    // Without a text again: page 2 of everybody; "刷新" goes back to page 1.
    Control<QLineEdit>(*form, "EditCondition")->clear();
    // The cleared text is used at once: page 2 of everybody has 15 rows.
    form->ChangePage(+1);
    CheckPager(*form, 2, 15, true, false);
    QTest::mouseClick(Control<QPushButton>(*form, "BtnStuList"), Qt::LeftButton);
    CheckPager(*form, 1, 30, false, true);
    // The refresh button is enabled again once its load is done.
    QVERIFY(Control<QPushButton>(*form, "BtnStuList")->isEnabled());
}

void TestStudentList::deleteConfirmed() {
    const TDemoServer server;
    const auto form = OpenLoggedIn(server.BaseUrl());
    // Paged down first, so the reload after the delete can be seen landing on page 1.
    ClickPageDown(*form);
    // The current row and one more selected: only the current one goes.
    Control<QTableView>(*form, "DBGridDB")->selectRow(2);
    Control<QTableView>(*form, "DBGridDB")
        ->selectionModel()
        ->select(Control<QTableView>(*form, "DBGridDB")->model()->index(3, 0),
                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const long long id = PageCell(*form, 2, "Id").toLongLong();
    const long long other = PageCell(*form, 3, "Id").toLongLong();
    const QString name = PageCell(*form, 2, "Name");

    TModalScript script;
    SPager whenShown{};
    // Yes answers the question and Ok the result; the callback takes the pager while the result
    // box is up.
    script.Box(QMessageBox::Yes).Box(QMessageBox::Ok, [&](const SBox&) {
        whenShown = Pager(*form);
    });
    QTest::mouseClick(Control<QPushButton>(*form, "BtnDel"), Qt::LeftButton);
    CHECK_SCRIPT(script);

    QCOMPARE(script.Boxes()[0].Title, Q(u8"提示"));
    QCOMPARE(script.Boxes()[0].Icon, QMessageBox::Question);
    QCOMPARE(script.Boxes()[0].Text, Q(u8"删除学员“") + name + Q(u8"”，是否继续？"));
    QCOMPARE(script.Boxes()[1].Title, Q(u8"提示"));
    QCOMPARE(script.Boxes()[1].Icon, QMessageBox::Warning);
    QCOMPARE(script.Boxes()[1].Text, Q(u8"删除成功！"));
    // Page 1 was loaded before the box came up.
    QCOMPARE(whenShown.Label, PageLabel(1));
    QCOMPARE(whenShown.Rows, 30);
    CheckPager(*form, 1, 30, false, true);

    // The store itself shows that only the current row's student went.
    QVERIFY(!server.StudentById(id));
    QVERIFY(server.StudentById(other));
    QCOMPARE(server.StudentCount(), kDemoStudents - 1);
}

// The list on page 2 is left stale by a delete made straight to the server.
void TestStudentList::deleteStaleRow() {
    const TDemoServer server;
    const auto form = OpenLoggedIn(server.BaseUrl());
    ClickPageDown(*form);
    Control<QTableView>(*form, "DBGridDB")->selectRow(0);
    const QString id = PageCell(*form, 0, "Id");
    // Deleted elsewhere: the row on screen is stale, the server refuses.
    const auto http = NewPreparedHttp();
    QCOMPARE(DeleteStudent(Context(*http, server.BaseUrl(), form->FGUID), id.toStdString()).Code,
             1);

    TModalScript script;
    script.Box(QMessageBox::Yes).Box(QMessageBox::Ok);
    // The handler is called directly; the script still answers its two boxes.
    form->BtnDelClick();
    CHECK_SCRIPT(script);
    QCOMPARE(script.Boxes()[1].Text, Q(u8"删除失败！"));
    QCOMPARE(script.Boxes()[1].Icon, QMessageBox::Warning);
    // The list is as it was.
    CheckPager(*form, 2, 15, true, false);
    QCOMPARE(PageCell(*form, 0, "Id"), id);
    // Down by one only, from the direct delete.
    QCOMPARE(server.StudentCount(), kDemoStudents - 1);
}

void TestStudentList::gridDrawing() {
    const TDemoServer server;
    const auto form = OpenLoggedIn(server.BaseUrl());
    QTableView& grid = *Control<QTableView>(*form, "DBGridDB");
    // Rows 1 and 3 are records 2 and 4; with the current record 1 this gives {1, 2, 4}.
    for (const int row : {1, 3}) {
        grid.selectionModel()->select(grid.model()->index(row, 0),
                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    const QImage page1 = GridImage(*form);
    // The current record, the first after the load, is drawn as selected.
    CheckBackgrounds(page1, grid, 8, {1, 2, 4});

    // Page 2 numbers its rows from 1 again; the selection went with page 1,
    // the current record is the first again.
    ClickPageDown(*form);
    const QImage page2 = GridImage(*form);
    // The page-1 selection is gone; only the new current record, record 1, is drawn as selected.
    CheckBackgrounds(page2, grid, 15, {1});
    const QRect firstNumber(0, grid.rowViewportPosition(0), grid.columnWidth(0), grid.rowHeight(0));
    QVERIFY(!DarkBox(page2, firstNumber).isNull());
    // Row 1 on page 2 has the very pixels of row 1 on page 1, so the numbering restarted.
    QCOMPARE(page2.copy(firstNumber), page1.copy(firstNumber));
    // Below the last row no cell is drawn.
    const int below = grid.rowViewportPosition(14) + grid.rowHeight(14) + 5;
    QVERIFY(Colour(page2, 2, below) != kNumberColumn.name());
}

void TestStudentList::gridRowNumbers() {
    const TDemoServer server;
    const auto form = OpenLoggedIn(server.BaseUrl());
    const QTableView& grid = *Control<QTableView>(*form, "DBGridDB");
    const QImage page1 = GridImage(*form);
    // Rows 8 and 9 give "9" and "10", so the centring is checked for one and for two digits.
    for (const int row : {0, 1, 8, 9, 10, 17}) {
        CheckRowNumber(page1, grid, row);
    }
    ClickPageDown(*form);
    const QImage page2 = GridImage(*form);
    // Row 14 is the last of the 15 rows on page 2.
    for (const int row : {0, 9, 14}) {
        CheckRowNumber(page2, grid, row);
    }
}

void TestStudentList::accountWindow() {
    const TDemoServer server;
    const auto form = OpenLoggedIn(server.BaseUrl());

    // What the account window shows, in the order of the labels below.
    const auto shown = [&form](QStringList& labels) {
        TModalScript script;
        script.On<TFormUserinfo>([&labels](TFormUserinfo& window) {
            for (const char* label :
                 {"LabelUserAccount", "LabelName", "LabelUsedCount", "LabelUsableCount"}) {
                labels << window.findChild<QLabel*>(QLatin1String(label))->text();
            }
            window.reject();
        });
        QTest::mouseClick(Control<QPushButton>(*form, "RzButton2"), Qt::LeftButton);
        CHECK_SCRIPT(script);
    };
    QStringList before;
    shown(before);
    // Used count is the number of students; usable count is the quota minus that.
    QCOMPARE(before, (QStringList{QLatin1String(kDemoAccount), Q(u8"演示代理商"),
                                  QString::number(kDemoStudents),
                                  QString::number(kDemoQuota - kDemoStudents)}));

    SNewStudent student;
    student.Account = "13912340077";
    // The name is sent in GBK, as the window's own calls send it.
    student.Name = Gbk(u8"新学员");
    const auto http = NewPreparedHttp();
    QCOMPARE(AddStudent(Context(*http, server.BaseUrl(), form->FGUID), student).Code, 1);
    QStringList after;
    shown(after);
    // One more student moves both counts by one.
    QCOMPARE(after, (QStringList{QLatin1String(kDemoAccount), Q(u8"演示代理商"),
                                 QString::number(kDemoStudents + 1),
                                 QString::number(kDemoQuota - kDemoStudents - 1)}));
}

// The demo server with no version arguments reports the running version as current.
void TestStudentList::updateLinkCurrent() {
    const TDemoServer server;
    const auto form = OpenLoggedIn(server.BaseUrl());
    TClickArea& link = *Control<TClickArea>(*form, "lblUpInfo");
    const QColor linkColour(0, 73, 188);
    const QColor windowText = form->palette().color(QPalette::WindowText);
    QVERIFY(linkColour != windowText);
    // At rest the link is drawn in linkColour.
    QVERIFY(HasColour(link, linkColour));

    // Over the link: the hand; away from it: the window text's colour and
    // the default cursor.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&link, &enter);
    QCOMPARE(link.cursor().shape(), Qt::PointingHandCursor);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&link, &leave);
    // The cursor set while hovering is unset again, so the default cursor shows.
    QVERIFY(!link.testAttribute(Qt::WA_SetCursor));
    QVERIFY(!HasColour(link, linkColour));
    QVERIFY(HasColour(link, windowText));

    TModalScript script;
    script.Box(QMessageBox::Ok);
    QTest::mouseClick(&link, Qt::LeftButton);
    CHECK_SCRIPT(script);
    // Exactly one box: "already current" asks nothing further.
    QCOMPARE(script.Boxes().size(), std::size_t{1});
    QCOMPARE(script.Boxes()[0].Title, Q(u8"提示"));
    QCOMPARE(script.Boxes()[0].Icon, QMessageBox::Warning);
    QCOMPARE(script.Boxes()[0].Text, Q(u8"已是最新版本，不需要更新！"));
}

void TestStudentList::updateLinkAnswers_data() {
    // An empty list starts no server, and the form is pointed at DeadUrl instead.
    QTest::addColumn<QStringList>("serverArgs"); // empty: no server at all
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("icon");

    QTest::newRow("newer version, no link")
        << QStringList{"--latest-version", "9.0.0.0"} << Q(u8"发现新版本 9.0.0.0。")
        << int(QMessageBox::Warning);
    QTest::newRow("newer version with a link: asked, No")
        << QStringList{"--latest-version", "9.0.0.0", "--upgrade-url",
                       "http://127.0.0.1:9/TarvoAdmin.zip"}
        << Q(u8"发现新版本 9.0.0.0，是否现在下载？") << int(QMessageBox::Question);
    QTest::newRow("version no longer allowed, no link")
        << QStringList{"--latest-version", "9.0.0.0", "--oldest-version", "9.0.0.0"}
        << Q(u8"当前版本已停止使用，必须更新到最新版本 9.0.0.0。") << int(QMessageBox::Warning);
    QTest::newRow("no server") << QStringList{} << Q(u8"访问服务器失败，请稍后重试！")
                               << int(QMessageBox::Warning);
}

void TestStudentList::updateLinkAnswers() {
    QFETCH(QStringList, serverArgs);
    QFETCH(QString, text);
    QFETCH(int, icon);

    std::vector<std::string> args;
    for (const QString& arg : serverArgs) {
        args.push_back(arg.toStdString());
    }
    std::unique_ptr<TDemoServer> server;
    // The no-server row leaves server null.
    if (!args.empty()) {
        server = std::make_unique<TDemoServer>(args);
    }
    // DeadUrl's port has nothing listening, so the version check cannot reach a server.
    const auto form = OpenUnshown(server ? server->BaseUrl() : DeadUrl());

    TModalScript script;
    // The download question is answered No; every other case has a single Ok box.
    script.Box(icon == QMessageBox::Question ? QMessageBox::No : QMessageBox::Ok);
    form->lblUpInfoClick();
    CHECK_SCRIPT(script);
    QCOMPARE(script.Boxes().size(), std::size_t{1});
    QCOMPARE(script.Boxes()[0].Title, Q(u8"提示"));
    QCOMPARE(script.Boxes()[0].Text, text);
    QCOMPARE(int(script.Boxes()[0].Icon), icon);
}

void TestStudentList::updateLinkRefused() {
    // TLogFile captures the program's log for the check at the end.
    const TLogFile log;
    const char* link = "smb://host/share/x.exe";
    const TDemoServer server({"--latest-version", "9.0.0.0", "--upgrade-url", link});
    const auto form = OpenUnshown(server.BaseUrl());

    bool openAfterBox = false;
    TModalScript script;
    // In order: Yes to the download question; the update notice, whose ButtonLogin is pressed; Ok
    // to the refusal box; and the notice again, which is checked for visibility and closed.
    script.Box(QMessageBox::Yes)
        .On<TFormUpdateInfo>([](TFormUpdateInfo& notice) {
            TModalScript::Press(Control<QPushButton>(notice, "ButtonLogin"));
        })
        .Box(QMessageBox::Ok)
        .On<TFormUpdateInfo>([&](TFormUpdateInfo& notice) {
            openAfterBox = notice.isVisible();
            notice.reject();
        });
    form->lblUpInfoClick();
    CHECK_SCRIPT(script);
    // Not handed on, not asked about: refused as after No, the program goes on.
    QCOMPARE(script.Boxes().size(), std::size_t{2});
    const QString refusal = Q(u8"无法打开此下载地址：") + QString::fromLatin1(link);
    QCOMPARE(script.Boxes()[1].Icon, QMessageBox::Warning);
    QCOMPARE(script.Boxes()[1].Text, refusal);
    QVERIFY(openAfterBox);
    // The refusal is also logged once, under ButtonLoginClick, with the box's text as its content.
    QCOMPARE(log.Texts("TarvoAdmin", "ButtonLoginClick"),
             std::vector<std::string>{"Content: " + refusal.toStdString()});
}
