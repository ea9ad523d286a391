/*
 * Checks the student list window as an agent uses it, against a demo or scripted server: which row
 * is current and drawn so after each load, Ctrl+click selection, Esc in the editor, where dialogs
 * open, the raised titles, the online timer's power requests, and pages that lack a display field.
 * Current-row drawing is checked from pixels: the grid is rendered to an image, and the background
 * near the right end of each row's name cell is compared with one fixed colour. The data set's
 * RecNo counts from 1 while view rows count from 0, so row 4 is record 5. Windows and boxes opened
 * by a click are met by TModalScript steps in the order they were added.
 */
#include "CurrentRowTest.h"

#include "CodePage.h"
#include "LoopbackServer.h"
#include "QtGbk.h"
#include "StudentsSupport.h"
#include "UnitAddStu.h"
#include "UnitStuList.h"
#include "UnitUpdateInfo.h"
#include "UnitUserinfo.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMetaObject>
#include <QScreen>
#include <QTest>
#include <cstdlib>

using namespace studentstest;

namespace {

// The fill of the row drawn as current; DrawnCurrent matches it exactly, so any change of shade
// breaks every current-row check.
const QColor kCurrent(255, 240, 193);

// The background of a row's name cell, at its right end (clear of text).
QColor RowBackground(const QImage& image, const QTableView& grid, int row) {
    // Four pixels left of column 1's right edge and two below the row's top, a point clear of the
    // cell's text.
    const int x = grid.columnViewportPosition(1) + grid.columnWidth(1) - 4;
    return QColor(image.pixel(x, grid.rowViewportPosition(row) + 2));
}

// The rows drawn in the colour of the current record, among the first
// `rows` that the viewport shows.
QList<int> DrawnCurrent(const TFormStuList& form, int rows) {
    const QImage image = GridImage(form);
    const QTableView& grid = *Control<QTableView>(form, "DBGridDB");
    QList<int> drawn;
    // Stops at the first row whose sample point falls outside the image: with an image 200 high, a
    // row starting at 199 samples y 201 and ends the loop.
    for (int row = 0; row < rows && grid.rowViewportPosition(row) + 2 < image.height(); ++row) {
        if (RowBackground(image, grid, row) == kCurrent) {
            drawn << row;
        }
    }
    return drawn;
}

// After a load: the first row is the view's current row and the data set's
// current record, and it alone is drawn as current.
void CheckFirstRowCurrent(const TFormStuList& form, const char* after) {
    const QTableView& grid = *Control<QTableView>(form, "DBGridDB");
    // At least two rows, so that finding only row 0 drawn really tells it apart from another row.
    QVERIFY2(GridRows(form) >= 2, after);
    // View row 0 and RecNo 1 name the same record, so the view and the data set must agree.
    QVERIFY2(grid.currentIndex().row() == 0, after);
    QVERIFY2(form.ClientDataSet1.RecNo() == 1, after);
    const QList<int> drawn = DrawnCurrent(form, GridRows(form));
    QStringList rows;
    for (const int row : drawn) {
        rows << QString::number(row);
    }
    // On failure the message lists what was drawn, for example "page down: rows drawn as current:
    // 0,4".
    QVERIFY2(drawn == QList<int>{0},
             qPrintable(QStringLiteral("%1: rows drawn as current: %2")
                            .arg(QLatin1String(after), rows.join(QLatin1Char(',')))));
}

QPoint CellCentre(const QTableView& grid, int row) {
    // Clicks land at the middle of column 2, away from the column 1 point that RowBackground
    // samples.
    return {grid.columnViewportPosition(2) + grid.columnWidth(2) / 2,
            grid.rowViewportPosition(row) + grid.rowHeight(row) / 2};
}

void Click(TFormStuList& form, int row, Qt::KeyboardModifiers modifiers = {}) {
    QTest::mouseClick(Control<QTableView>(form, "DBGridDB")->viewport(), Qt::LeftButton, modifiers,
                      CellCentre(*Control<QTableView>(form, "DBGridDB"), row));
}

// Moves the current row away from the first, so that a load has to bring
// it back.
void MoveCurrent(TFormStuList& form) {
    // Row 4 is record 5, and it must be the only current row among the first six, so a later load
    // has something to undo.
    Click(form, 4);
    QCOMPARE(form.ClientDataSet1.RecNo(), 5);
    QCOMPARE(DrawnCurrent(form, 6), QList<int>{4});
}

// Moves the main window off the screen's centre.
void MoveOffCentre(TFormStuList& form) {
    // Puts the window's centre more than 40 pixels from the screen's, as placement checks. The
    // zero wait lets the move's events run before the frame is read.
    form.move(120, 70);
    QTest::qWait(0);
}

// The centre of a window's frame as Qt knows it.
QPoint Centre(const QWidget& window) {
    return window.frameGeometry().center();
}

// Within the rounding of two centres and a frame's width.
bool Near(const QPoint& a, const QPoint& b) {
    // Four pixels either way on each axis, checked separately, not as a distance.
    return std::abs(a.x() - b.x()) <= 4 && std::abs(a.y() - b.y()) <= 4;
}

// Whether a label shows exactly these colours somewhere: the raised edges
// are drawn in them, the text and the background never.
bool ShowsColours(const QLabel& label, const QColor& light, const QColor& dark) {
    // Grabbed from the parent with a two-pixel margin, so edges drawn on or just outside the
    // label's border are caught; RGB32 lets pixels compare without alpha.
    const QImage image = label.parentWidget()
                             ->grab(label.geometry().adjusted(-2, -2, 2, 2))
                             .toImage()
                             .convertToFormat(QImage::Format_RGB32);
    bool hasLight = false;
    bool hasDark = false;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c(image.pixel(x, y));
            // The scan does not stop early; both flags only ever go from false to true.
            hasLight = hasLight || c == light;
            hasDark = hasDark || c == dark;
        }
    }
    return hasLight && hasDark;
}

} // namespace

void TestCurrentRow::drawnAfterEveryLoad() {
    const TDemoServer server;
    const auto form = OpenLoggedIn(server.BaseUrl());
    CheckFirstRowCurrent(*form, "the login");

    // Each MoveCurrent first puts the current row at 4, so a load that left it there fails the
    // check after it.
    MoveCurrent(*form);
    QTest::mouseClick(Control<QToolButton>(*form, "RzToolbarBtnPageDown"), Qt::LeftButton);
    CheckFirstRowCurrent(*form, "page down");

    MoveCurrent(*form);
    QTest::mouseClick(Control<QToolButton>(*form, "RzToolbarBtnPageUp"), Qt::LeftButton);
    CheckFirstRowCurrent(*form, "page up");

    MoveCurrent(*form);
    QTest::mouseClick(Control<QPushButton>(*form, "BtnStuList"), Qt::LeftButton);
    CheckFirstRowCurrent(*form, "refresh");

    MoveCurrent(*form);
    // Search type 1 with this condition gives three rows from the demo data, as checked next.
    Control<QComboBox>(*form, "cb_SearchType")->setCurrentIndex(1);
    Control<QLineEdit>(*form, "EditCondition")->setText(Q(u8"王"));
    QTest::mouseClick(Control<QPushButton>(*form, "BtnStuList"), Qt::LeftButton);
    QCOMPARE(GridRows(*form), 3);
    CheckFirstRowCurrent(*form, "search");
    // Clicking row 2 before clearing the search gives the clearing load a current row to bring
    // back.
    Click(*form, 2);
    Control<QLineEdit>(*form, "EditCondition")->clear();
    Control<QComboBox>(*form, "cb_SearchType")->setCurrentIndex(0);
    QTest::mouseClick(Control<QPushButton>(*form, "BtnStuList"), Qt::LeftButton);
    CheckFirstRowCurrent(*form, "the search cleared");

    MoveCurrent(*form);
    {
        // Scoped so the add script is checked and gone before the row check below.
        TModalScript add;
        // The editor's step fills the account and name and confirms; the two boxes that follow are
        // answered Ok and then No.
        add.On<TFormAddStu>([](TFormAddStu& editor) {
               Control<QLineEdit>(editor, "EditUserAccount")
                   ->setText(QStringLiteral("13912340055"));
               Control<QLineEdit>(editor, "EditName")->setText(Q(u8"当前行"));
               QTest::mouseClick(Control<QPushButton>(editor, "BtnAdd"), Qt::LeftButton);
           })
            .Box(QMessageBox::Ok)
            .Box(QMessageBox::No);
        QTest::mouseClick(Control<QPushButton>(*form, "BtnAdd"), Qt::LeftButton);
        CHECK_SCRIPT(add);
    }
    CheckFirstRowCurrent(*form, "add");

    MoveCurrent(*form);
    // The Id of row 4, the current row, is read before the delete so the server can be asked
    // afterwards whether it is gone.
    const QString deleted = PageCell(*form, 4, "Id");
    TModalScript del;
    // Yes to the confirmation, then Ok to the result box whose text is checked below.
    del.Box(QMessageBox::Yes).Box(QMessageBox::Ok);
    QTest::mouseClick(Control<QPushButton>(*form, "BtnDel"), Qt::LeftButton);
    CHECK_SCRIPT(del);
    QCOMPARE(del.Boxes()[1].Text, Q(u8"删除成功！"));
    QVERIFY(!server.StudentById(deleted.toLongLong()));
    CheckFirstRowCurrent(*form, "delete");
}

void TestCurrentRow::ctrlClick() {
    const TDemoServer server;
    const auto form = OpenLoggedIn(server.BaseUrl());

    // A Ctrl+click adds a row and makes it current; another on the same row
    // takes it out of the selection, but it stays current and drawn so.
    Click(*form, 2);
    // Row 5 is record 6, so the Ctrl+click made it the data set's current record.
    Click(*form, 5, Qt::ControlModifier);
    QCOMPARE(form->ClientDataSet1.RecNo(), 6);
    QCOMPARE(DrawnCurrent(*form, 8), (QList<int>{2, 5}));
    Click(*form, 5, Qt::ControlModifier);
    // Row 5 has left the selection, but the view's current index and the data set still point at
    // it.
    QVERIFY(!Control<QTableView>(*form, "DBGridDB")->selectionModel()->isRowSelected(5, {}));
    QCOMPARE(Control<QTableView>(*form, "DBGridDB")->currentIndex().row(), 5);
    QCOMPARE(form->ClientDataSet1.RecNo(), 6);
    QCOMPARE(DrawnCurrent(*form, 8), (QList<int>{2, 5}));
    // Taken out of the selection by a Ctrl+click, row 2 is the current one.
    Click(*form, 2, Qt::ControlModifier);
    // Record 3 is row 2, the only row still drawn as current.
    QCOMPARE(form->ClientDataSet1.RecNo(), 3);
    QCOMPARE(DrawnCurrent(*form, 8), QList<int>{2});

    // The delete asks about the row drawn as current.
    const QString name = PageCell(*form, 2, "Name");
    TModalScript script;
    script.Box(QMessageBox::No);
    QTest::mouseClick(Control<QPushButton>(*form, "BtnDel"), Qt::LeftButton);
    CHECK_SCRIPT(script);
    QCOMPARE(script.Boxes()[0].Text, Q(u8"删除学员“") + name + Q(u8"”，是否继续？"));
}

void TestCurrentRow::editorKeepsTypedTextOnEsc() {
    const TDemoServer server;
    const auto form = OpenLoggedIn(server.BaseUrl());
    // Mode 0 opens the editor through add, and mode 1 through change, which fills the fields from
    // row 0.
    for (const int mode : {0, 1}) {
        QStringList after;
        bool openAfter = false;
        TModalScript script;
        script.On<TFormAddStu>([&](TFormAddStu& editor) {
            // Cleared first so that the typed digits stand alone in the field.
            Control<QLineEdit>(editor, "EditUserAccount")->clear();
            QTest::keyClicks(Control<QLineEdit>(editor, "EditUserAccount"), QStringLiteral("1391"));
            if (mode == 0) {
                QTest::keyClicks(Control<QLineEdit>(editor, "EditName"), QStringLiteral("Li"));
            }
            // Esc goes to each edit and then to the dialog itself; after all three the editor must
            // still be open with the typed text.
            QTest::keyClick(Control<QLineEdit>(editor, "EditUserAccount"), Qt::Key_Escape);
            QTest::keyClick(Control<QLineEdit>(editor, "EditName"), Qt::Key_Escape);
            QTest::keyClick(&editor, Qt::Key_Escape);
            openAfter = editor.isVisible();
            after = Fields(editor);
            // The step closes the editor itself, since Esc left it open.
            editor.reject();
        });
        QTest::mouseClick(mode == 0 ? Control<QPushButton>(*form, "BtnAdd")
                                    : Control<QPushButton>(*form, "RzButton1"),
                          Qt::LeftButton);
        CHECK_SCRIPT(script);
        QVERIFY2(openAfter, mode == 0 ? "add" : "change");
        if (mode == 0) {
            // In add mode the typed account and name come back and the third field stays empty.
            QCOMPARE(after, (QStringList{QStringLiteral("1391"), QStringLiteral("Li"), QString()}));
        } else {
            QCOMPARE(after[0], QStringLiteral("1391"));
            // In change mode only the account was typed, so the name still shows row 0's as
            // loaded.
            QCOMPARE(after[1], PageCell(*form, 0, "Name"));
        }
    }
    // The account window still closes on Esc.
    bool closed = false;
    TModalScript account;
    account.On<TFormUserinfo>([&closed](TFormUserinfo& window) {
        QTest::keyClick(&window, Qt::Key_Escape);
        closed = !window.isVisible();
        // Rejected only if Esc left it open, so the script still ends and the check below reports
        // the failure.
        if (!closed) {
            window.reject();
        }
    });
    QTest::mouseClick(Control<QPushButton>(*form, "RzButton2"), Qt::LeftButton);
    CHECK_SCRIPT(account);
    QVERIFY(closed);
}

void TestCurrentRow::placement() {
    const TDemoServer server;
    // A second server that reports a newer version, so the update check brings up the notice.
    const TDemoServer newer({"--latest-version", "9.0.0.0", "--upgrade-url",
                             "https://pan.example.com/s/1tarvo", "--upgrade-code", "k3x9"});
    const auto form = OpenLoggedIn(server.BaseUrl());
    MoveOffCentre(*form);
    const QPoint main = Centre(*form);
    const QPoint screen = QGuiApplication::primaryScreen()->availableGeometry().center();
    // Without this gap, a dialog centred on the screen would also be near the main window, and the
    // Near checks could not tell the two apart.
    QVERIFY((main - screen).manhattanLength() > 40);

    QPoint editor;
    QPoint changer;
    QPoint account;
    QPoint notice;
    TModalScript script;
    script.On<TFormAddStu>([&editor](TFormAddStu& window) {
        editor = Centre(window);
        window.reject();
    });
    QTest::mouseClick(Control<QPushButton>(*form, "BtnAdd"), Qt::LeftButton);
    // Each step is added just before the click that opens its window.
    script.On<TFormAddStu>([&changer](TFormAddStu& window) {
        changer = Centre(window);
        window.reject();
    });
    QTest::mouseClick(Control<QPushButton>(*form, "RzButton1"), Qt::LeftButton);
    script.On<TFormUserinfo>([&account](TFormUserinfo& window) {
        account = Centre(window);
        window.reject();
    });
    QTest::mouseClick(Control<QPushButton>(*form, "RzButton2"), Qt::LeftButton);
    // The update notice stays in the middle of the screen.
    form->FServerUrl = newer.BaseUrl();
    // Yes answers the box shown before the notice opens; the notice's step then records its
    // centre.
    script.Box(QMessageBox::Yes).On<TFormUpdateInfo>([&notice](TFormUpdateInfo& window) {
        notice = Centre(window);
        window.reject();
    });
    form->lblUpInfoClick();
    CHECK_SCRIPT(script);

    QVERIFY2(Near(editor, main), qPrintable(QStringLiteral("editor at %1,%2, main window at %3,%4")
                                                .arg(editor.x())
                                                .arg(editor.y())
                                                .arg(main.x())
                                                .arg(main.y())));
    QVERIFY(Near(changer, main));
    QVERIFY(Near(account, main));
    QVERIFY2(Near(notice, screen), qPrintable(QStringLiteral("notice at %1,%2, screen at %3,%4")
                                                  .arg(notice.x())
                                                  .arg(notice.y())
                                                  .arg(screen.x())
                                                  .arg(screen.y())));
}

void TestCurrentRow::raisedTitles() {
    const QColor light(255, 255, 255);
    const QColor dark(128, 128, 128);
    const TDemoServer server;
    const auto form = OpenLoggedIn(server.BaseUrl());
    // The main window's title must show both edge colours, like the two dialogs' titles below.
    QVERIFY(ShowsColours(*Control<QLabel>(*form, "lb_title"), light, dark));

    bool editor = false;
    bool account = false;
    TModalScript script;
    script.On<TFormAddStu>([&](TFormAddStu& window) {
        editor = ShowsColours(*Control<QLabel>(window, "lb_title"), light, dark);
        window.reject();
    });
    QTest::mouseClick(Control<QPushButton>(*form, "BtnAdd"), Qt::LeftButton);
    script.On<TFormUserinfo>([&](TFormUserinfo& window) {
        account = ShowsColours(*Control<QLabel>(window, "lb_title"), light, dark);
        window.reject();
    });
    QTest::mouseClick(Control<QPushButton>(*form, "RzButton2"), Qt::LeftButton);
    CHECK_SCRIPT(script);
    QVERIFY(editor);
    QVERIFY(account);
    // The other labels are drawn flat.
    QVERIFY(!ShowsColours(*Control<QLabel>(*form, "LabelCurpage"), light, dark));
}

void TestCurrentRow::powerRequestTimer() {
    // Buses that cannot be reached: each request ends in its log line.
    const ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tarvo-session");
    const ScopedEnv system("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tarvo-system");
    const TLogFile log;
    // The form is never shown; only its timer is exercised here.
    const auto form = OpenUnshown(DeadUrl());
    QTimer& timer = form->TimerOnline;
    QVERIFY(timer.isActive());
    QVERIFY(!timer.isSingleShot());
    // The timer starts at 30 seconds and repeats, with no power request logged yet.
    QCOMPARE(timer.interval(), 30000);
    QCOMPARE(log.Texts("Tarvo", "SetThreadExecutionState").size(), std::size_t{0});

    // Each timeout, invoked directly instead of waited for, adds one log line and sets the
    // interval to 600000, ten minutes, with the timer still running.
    for (const std::size_t tick : {1U, 2U}) {
        QVERIFY(QMetaObject::invokeMethod(&timer, "timeout"));
        QCOMPARE(log.Texts("Tarvo", "SetThreadExecutionState").size(), tick);
        QCOMPARE(timer.interval(), 600000);
        QVERIFY(timer.isActive());
    }
    for (const std::string& text : log.Texts("Tarvo", "SetThreadExecutionState")) {
        // Every request fails on the unreachable buses set above, so each line logs an exception.
        QVERIFY2(text.starts_with("Exception: "), text.c_str());
    }
}

void TestCurrentRow::pageWithoutDisplayField() {
    // Each display field is left out in turn.
    for (const char* field : {"Name", "Account", "verifycode", "RegDate", "DueDate"}) {
        const std::string packet = PagePacket(3, 3, field);
        // The server answers every request with the same packet.
        testsupport::ScriptedServer server([&packet](const testsupport::ReceivedRequest&) {
            return testsupport::Reply{JsonReply(1, packet)};
        });
        const auto form = OpenUnshown(server.Url(""));
        // Loading must still work: the data set is active and the grid shows three rows.
        form->BtnStuListClick();
        QVERIFY2(form->ClientDataSet1.Active(), field);
        QCOMPARE(GridRows(*form), 3);
        const QAbstractItemModel& model = *Control<QTableView>(*form, "DBGridDB")->model();
        for (int column = 1; column < model.columnCount(); ++column) {
            // Columns from 1 follow this list, so the missing field's column is one past its
            // index; leaving out RegDate, index 3, empties column 4. The flag is false whenever
            // the data set has the field after all.
            const bool missing =
                form->ClientDataSet1.FieldIndex(field) < 0 &&
                column == 1 + QStringList{QStringLiteral("Name"), QStringLiteral("Account"),
                                          QStringLiteral("verifycode"), QStringLiteral("RegDate"),
                                          QStringLiteral("DueDate")}
                                  .indexOf(QLatin1String(field));
            const QString text = model.index(0, column).data().toString();
            // The missing column must be empty in row 0, and every other column must have text.
            QVERIFY2(missing == text.isEmpty(),
                     qPrintable(QStringLiteral("%1 left out, column %2: \"%3\"")
                                    .arg(QLatin1String(field))
                                    .arg(column)
                                    .arg(text)));
        }
        CheckFirstRowCurrent(*form, field);

        // The row's actions go on with the field empty.
        const std::string left(field);
        // With Name missing, the delete question shows an empty name between its quotes.
        if (left == "Name") {
            TModalScript script;
            script.Box(QMessageBox::No);
            QTest::mouseClick(Control<QPushButton>(*form, "BtnDel"), Qt::LeftButton);
            CHECK_SCRIPT(script);
            QCOMPARE(script.Boxes()[0].Text, Q(u8"删除学员“”，是否继续？"));
        } else if (left == "Account") {
            QStringList shown;
            TModalScript script;
            script.On<TFormAddStu>([&shown](TFormAddStu& editor) {
                shown = Fields(editor);
                editor.reject();
            });
            form->RzButton1Click();
            CHECK_SCRIPT(script);
            // With Account missing, the changer opens with an empty account beside the name
            // "Student3".
            QCOMPARE(shown.mid(0, 2), (QStringList{QString(), QStringLiteral("Student3")}));
        }
    }
}
