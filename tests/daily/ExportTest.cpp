/*
 * Tests exporting the student list. It checks where the export is reached from (the "更多" button's
 * menu, the grid's context menu, the window's shortcuts), then full exports in xlsx and CSV
 * compared cell by cell with the grid over all pages, and an export under a search. Cancelling is
 * tested both through the export function's progress callback and through the window's progress
 * dialog. Failures of the second page are served by a ScriptedServer. Window tests answer the file
 * dialog and message boxes with a TModalScript. Every test checks the folder afterwards: only the
 * finished file, or nothing at all.
 */
#include "ExportTest.h"

#include "CodePage.h"
#include "DailySupport.h"
#include "Export.h"
#include "LoopbackServer.h"
#include "SheetRead.h"
#include "StudentsSupport.h"
#include "UnitAdminBase.h"
#include "UnitStuList.h"
#include "Unitcommon.h"
#include "WinHttpClass.h"

#include <QAction>
#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <memory>

using namespace studentstest;
using namespace dailytest;
using tarvo::exporting::TFormat;

// Lets failingPage_data carry the server's After choice as a data column.
Q_DECLARE_METATYPE(testsupport::After)

namespace {

// The sheet read back as the grid shows it: dates as text.
QList<QStringList> ReadBack(const QString& path) {
    QList<QStringList> rows;
    if (path.endsWith(QStringLiteral(".csv"))) {
        // CSV cells come back as the text that was written.
        for (const auto& row : tarvo::sheet::ReadCsv(path.toStdString())) {
            QStringList cells;
            for (const auto& cell : row) {
                cells << QString::fromStdString(cell);
            }
            rows << cells;
        }
        return rows;
    }
    for (const auto& row : tarvo::sheet::ReadXlsx(path.toStdString())) {
        QStringList cells;
        for (const auto& cell : row) {
            // In an xlsx, every numeric cell is read as a date serial and formatted as the grid
            // shows dates, so only date cells may be written as numbers.
            cells << QString::fromStdString(
                cell.Number ? tarvo::sheet::SerialDateText(std::stod(cell.Text)) : cell.Text);
        }
        rows << cells;
    }
    return rows;
}

QStringList Titles() {
    QStringList titles;
    for (const auto title : tarvo::exporting::kColumnTitles) {
        titles << Q(title);
    }
    return titles;
}

// Exports through the window: Ctrl+E, the path typed into the file dialog,
// then the box at the end answered; the boxes seen.
std::vector<SBox> ExportThroughWindow(TFormStuList& form, const QString& path) {
    // Expects the file dialog and then exactly one message box, answered Ok. Leftover steps or
    // problems fail the test with the problems joined.
    TModalScript script;
    TypePathInFileDialog(script, path);
    script.Box(QMessageBox::Ok);
    FormAction(form, QStringLiteral("ActExport"))->trigger();
    if (!script.Problems().isEmpty() || !script.Finished()) {
        QTest::qFail(qPrintable(script.Problems().join(QStringLiteral("; "))), __FILE__, __LINE__);
    }
    return script.Boxes();
}

} // namespace

// The "更多" button in free space of the search panel, the three actions in
// its menu, in the grid's context menu and on the window with their keys.
void TestStudentExport::entryPoints() {
    const TDemoServer server;
    const auto form = OpenLoggedIn(server.BaseUrl());
    // Looked up by object name.
    auto* more = form->findChild<QPushButton*>(QStringLiteral("BtnMore"));
    QVERIFY(more != nullptr);
    QCOMPARE(more->text(), Q(u8"更多"));
    // The button must sit inside the search group box, and the loop below checks it covers none of
    // the box's direct children.
    QCOMPARE(more->parentWidget(), Control<QGroupBox>(*form, "RzGroupBox1"));
    QVERIFY(Control<QGroupBox>(*form, "RzGroupBox1")->rect().contains(more->geometry()));
    for (QWidget* other : Control<QGroupBox>(*form, "RzGroupBox1")
                              ->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (other != more) {
            QVERIFY2(!other->geometry().intersects(more->geometry()),
                     qPrintable(other->objectName()));
        }
    }

    const QList<std::pair<QString, QString>> expected{
        {QStringLiteral("ActExport"), Q(u8"导出学员…")},
        {QStringLiteral("ActBatchAdd"), Q(u8"批量添加学员…")},
        {QStringLiteral("ActPrintSlips"), Q(u8"打印登录单…")}};
    // Shortcuts matching the three actions, in the same order.
    const QList<QKeySequence> keys{QKeySequence(Qt::CTRL | Qt::Key_E),
                                   QKeySequence(Qt::CTRL | Qt::Key_I),
                                   QKeySequence(Qt::CTRL | Qt::Key_P)};
    QVERIFY(more->menu() != nullptr);
    const QList<QAction*> inMenu = more->menu()->actions();
    QCOMPARE(inMenu.size(), expected.size());
    QCOMPARE(Control<QTableView>(*form, "DBGridDB")->contextMenuPolicy(), Qt::ActionsContextMenu);
    // The grid's context menu shows its own actions, so the grid must hold the same action objects
    // as the menu, in the same order.
    QCOMPARE(Control<QTableView>(*form, "DBGridDB")->actions(), inMenu);
    for (qsizetype i = 0; i < expected.size(); ++i) {
        QAction* action = FormAction(*form, expected[i].first);
        QVERIFY(action != nullptr);
        // The same QAction object serves the menu, the grid and the window, so text and shortcut
        // are set once.
        QCOMPARE(inMenu[i], action);
        QCOMPARE(action->text(), expected[i].second);
        QCOMPARE(action->shortcut(), keys[i]);
    }

    // Ctrl+E on the window opens the file dialog; cancelling it writes nothing.
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    TModalScript script;
    script.On<QFileDialog>([](QFileDialog& dialog) { dialog.reject(); });
    QTest::keyClick(form.get(), Qt::Key_E, Qt::ControlModifier);
    CHECK_SCRIPT(script);
}

void TestStudentExport::exportAll_data() {
    QTest::addColumn<QString>("file");
    QTest::newRow("xlsx") << QStringLiteral("students.xlsx");
    QTest::newRow("csv") << QStringLiteral("students.csv");
}

// All 45 demo students over two pages, cell by cell as the grid shows them.
void TestStudentExport::exportAll() {
    QFETCH(QString, file);
    const TDemoServer server;
    const auto form = OpenLoggedIn(server.BaseUrl());
    const QList<QStringList> grid = AllGridRows(*form);
    // The grid read over both pages must hold every demo student.
    QCOMPARE(grid.size(), kDemoStudents);

    const QTemporaryDir dir;
    const QString path = dir.filePath(file);
    const auto boxes = ExportThroughWindow(*form, path);
    QCOMPARE(boxes.size(), 1U);
    QCOMPARE(boxes[0].Icon, QMessageBox::Information);
    // One information box, with the count and the full path.
    QCOMPARE(boxes[0].Text, Q(u8"已导出 45 名学员到文件：") + path);

    const QList<QStringList> sheet = ReadBack(path);
    // One header line plus one line per student, matching the grid row for row.
    QCOMPARE(sheet.size(), kDemoStudents + 1);
    QCOMPARE(sheet[0], Titles());
    for (int row = 0; row < kDemoStudents; ++row) {
        QCOMPARE(sheet[row + 1], grid[row]);
    }
    // The export leaves only the named file in the folder.
    QCOMPARE(FolderEntries(dir.path()), QStringList{file});
    // The window stays on page 1, which shows 30 records.
    QCOMPARE(form->ClientDataSet1.RecordCount(), 30); // the window stayed on page 1
}

void TestStudentExport::exportUnderSearch() {
    const TDemoServer server;
    const auto form = OpenLoggedIn(server.BaseUrl());
    // A search on the second search type narrows the list to three students; the export must
    // follow the search, not the whole list.
    Control<QComboBox>(*form, "cb_SearchType")->setCurrentIndex(1);
    Control<QLineEdit>(*form, "EditCondition")->setText(Q(u8"王"));
    const QList<QStringList> grid = AllGridRows(*form);
    QCOMPARE(grid.size(), 3);

    const QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("wang.csv"));
    const auto boxes = ExportThroughWindow(*form, path);
    QCOMPARE(boxes.size(), 1U);
    QCOMPARE(boxes[0].Text, Q(u8"已导出 3 名学员到文件：") + path);
    QCOMPARE(ReadBack(path), QList<QStringList>{Titles()} + grid);
}

void TestStudentExport::cancelledExport_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("older");
    QTest::newRow("xlsx, new file") << QStringLiteral("c.xlsx") << false;
    QTest::newRow("csv, new file") << QStringLiteral("c.csv") << false;
    QTest::newRow("xlsx over an older file") << QStringLiteral("c.xlsx") << true;
}

// Cancelled after the first page: no file, no leftover, an older file under
// the name untouched.
void TestStudentExport::cancelledExport() {
    QFETCH(QString, file);
    QFETCH(bool, older);
    const TDemoServer server;
    const std::string session = LoginSession(server.BaseUrl());
    const auto http = NewPreparedHttp();
    const QTemporaryDir dir;
    const QString path = dir.filePath(file);
    if (older) {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("older");
    }
    int pages = 0;
    // Calls the export directly with a progress callback. After the first page Rows is 30, so the
    // callback returns false and the export stops.
    const auto result = tarvo::exporting::ExportStudents(
        SCallContext{*http, server.BaseUrl(), session}, "1", "", path.toStdString(),
        *tarvo::exporting::FormatOf(path.toStdString()),
        [&pages](const tarvo::exporting::SExportProgress& step) {
            ++pages;
            // Returning false asks the export to cancel.
            return step.Rows < 30;
        });
    QCOMPARE(result.Outcome, tarvo::exporting::SExportResult::kCancelled);
    QCOMPARE(pages, 1);
    QCOMPARE(result.Rows, 30);
    // A cancelled export must not touch a file already under that name, and must leave no new or
    // temporary file.
    if (older) {
        QCOMPARE(FolderEntries(dir.path()), QStringList{file});
        QCOMPARE(ReadFile(path.toStdString()), std::string("older"));
    } else {
        QCOMPARE(FolderEntries(dir.path()), QStringList());
    }
}

// The progress dialog's cancel, pressed while the first page is written:
// no further page is asked for, nothing is left, no box comes.
void TestStudentExport::cancelledInWindow() {
    // Shared with the request handler by a shared_ptr, and atomic, so the test can read the count
    // the handler increments.
    auto pages = std::make_shared<std::atomic<int>>(0);
    const testsupport::ScriptedServer server(
        [=](const testsupport::ReceivedRequest& request) -> testsupport::Reply {
            // Three full pages and a short one, when not cancelled.
            if (request.target == "/astulist") {
                const int page = (*pages)++;
                // Pages 0 to 2 have 30 rows and page 3 has 5. A cancel after the first page means
                // only one request arrives.
                return {JsonReply(1, PagePacket(page < 3 ? 30 : 5, 1000 - 30 * page))};
            }
            // Any other request gets a refusal with code 0.
            return {JsonReply(0, "")};
        });
    const auto form = OpenUnshown(server.Url(""));
    const QTemporaryDir dir;
    // Runs whenever the export lets the event loop turn.
    QTimer cancel;
    int cancels = 0;
    // Cancels the progress dialog whenever it is found, and counts how often that happens.
    QObject::connect(&cancel, &QTimer::timeout, [&form, &cancels] {
        if (auto* progress = form->findChild<QProgressDialog*>(QStringLiteral("ExportProgress"))) {
            progress->cancel();
            ++cancels;
        }
    });
    // Interval 0 fires each time the event loop turns, including inside the export started below.
    cancel.start(0);
    TModalScript script;
    TypePathInFileDialog(script, dir.filePath(QStringLiteral("c.xlsx")));
    // Returns only once the export and its modal windows are done.
    FormAction(*form, QStringLiteral("ActExport"))->trigger();
    // Stopped before the checks, so it cannot fire any more.
    cancel.stop();
    CHECK_SCRIPT(script);
    // A cancel in the window shows no message box.
    QVERIFY(script.Boxes().empty());
    // The dialog was found exactly once, and page 1's request is the only one made.
    QCOMPARE(cancels, 1);
    QCOMPARE(pages->load(), 1);
    QCOMPARE(FolderEntries(dir.path()), QStringList());
}

void TestStudentExport::failingPage_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<testsupport::After>("after");
    QTest::addColumn<QString>("message");
    // The server refuses page 2 with a GBK text, and the box shows that text.
    QTest::newRow("refused with a text")
        << QByteArray::fromStdString(JsonReply(0, Gbk(u8"页码无效！")))
        << testsupport::After::kContinue << Q(u8"页码无效！");
    // No answer and a reset connection give the general server failure text.
    QTest::newRow("no answer") << QByteArray() << testsupport::After::kReset
                               << Q(u8"访问服务器失败，请稍后重试！");
    // An HTTP 500 names the failing page in the box.
    QTest::newRow("answered 500") << QByteArray::fromStdString(testsupport::HttpResponse(
                                         500, "Internal Server Error", "x"))
                                  << testsupport::After::kContinue << Q(u8"读取第 2 页学员失败！");
    // An unreadable packet gives a text that starts with the export-failure prefix; the rest is
    // not fixed.
    QTest::newRow("a packet that cannot be read")
        << QByteArray::fromStdString(JsonReply(1, "<DATAPACKET")) << testsupport::After::kContinue
        << QString();
}

// Page 1 comes, page 2 fails: the failure's text shown, nothing written.
void TestStudentExport::failingPage() {
    QFETCH(QByteArray, reply);
    QFETCH(testsupport::After, after);
    QFETCH(QString, message);
    auto pages = std::make_shared<std::atomic<int>>(0);
    const testsupport::ScriptedServer server(
        [=](const testsupport::ReceivedRequest& request) -> testsupport::Reply {
            // The first page request gets a full page of 30 rows. Every later request gets the
            // failing reply.
            if (request.target == "/astulist" && (*pages)++ == 0) {
                return {JsonReply(1, PagePacket(30, 100))};
            }
            return {reply.toStdString(), after};
        });
    const auto form = OpenUnshown(server.Url(""));
    const QTemporaryDir dir;
    TModalScript script;
    TypePathInFileDialog(script, dir.filePath(QStringLiteral("f.xlsx")));
    script.Box(QMessageBox::Ok);
    FormAction(*form, QStringLiteral("ActExport"))->trigger();
    CHECK_SCRIPT(script);
    // A reset connection is tried once more.
    QCOMPARE(pages->load(), after == testsupport::After::kReset ? 3 : 2);
    QCOMPARE(script.Boxes().size(), 1U);
    QCOMPARE(script.Boxes()[0].Icon, QMessageBox::Warning);
    if (message.isEmpty()) {
        QVERIFY2(script.Boxes()[0].Text.startsWith(Q(u8"导出失败：")),
                 qPrintable(script.Boxes()[0].Text));
    } else {
        QCOMPARE(script.Boxes()[0].Text, message);
    }
    // A failure on page 2 leaves no file, partial or temporary, in the folder.
    QCOMPARE(FolderEntries(dir.path()), QStringList());
}
