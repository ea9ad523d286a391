/*
 * Tests adding students in batches, in two layers. The row checks (CheckRows) and the header
 * search (RowsOfTable) run on their own, with no server. The whole flow runs through the main
 * window against a TQuotaServer, using xlsx and CSV files in UTF-8 with and without BOM and in
 * GBK. In the window tests a TModalScript lists the modal windows in the order they appear: first
 * the file dialog, answered by typing the path, then the batch window, whose callback drives the
 * run and takes snapshots. Triggering ActBatchAdd plays the script, and CHECK_SCRIPT checks it
 * afterwards. The outcome is checked three ways: the window's grid, the result CSV at ResultPath,
 * and the server's store read back with Students().
 */
#include "BatchTest.h"

#include "BatchAdd.h"
#include "CodePage.h"
#include "DailySupport.h"
#include "Encryptpwd.h"
#include "Export.h"
#include "SheetRead.h"
#include "Studentcalls.h"
#include "StudentsSupport.h"
#include "UnitAdminBase.h"
#include "UnitBatchAdd.h"
#include "UnitStuList.h"
#include "WinHttpClass.h"

#include <QAction>
#include <QFile>
#include <QFileDialog>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <xlsxwriter.h>

using namespace dailytest;
using studentstest::Control;
using studentstest::OpenLoggedIn;
using studentstest::Q;
using tarvo::batch::SBatchRow;
using tarvo::batch::TCheck;
using tarvo::batch::TOutcome;

namespace {

using TTable = std::vector<std::vector<std::string>>;

// Reinterprets the char8_t bytes of a u8 literal as a std::string holding the same bytes, so UTF-8
// text compares directly with the std::string values the batch code produces; nothing is
// converted.
std::string U8(std::u8string_view text) {
    return {reinterpret_cast<const char*>(text.data()), text.size()};
}

// The file's table: the header, then the rows of the batch.
const TTable& BatchTable() {
    // Built once and shared by every fromFile data row. The rows cover: a valid row, a short
    // phone, a missing name, a phone repeated from the first row, the phone AddDirectly registers
    // first, an all-empty row, a phone padded with spaces, and four more valid rows. That makes
    // six valid rows against five free places.
    static const TTable table{
        {U8(u8"学员姓名"), U8(u8"备注"), U8(u8"手机号")},
        {U8(u8"张三"), "", "13912345601"},
        {U8(u8"李四"), "", "12345"},
        {"", U8(u8"没有姓名"), "13912345602"},
        {U8(u8"王五"), "", "13912345601"},
        {U8(u8"赵六"), U8(u8"已注册"), "13912340001"},
        {"", "", ""},
        {U8(u8"孙七"), "", " 13912345603 "},
        {U8(u8"周八"), "", "13912345604"},
        {U8(u8"吴九"), "", "13912345605"},
        {U8(u8"郑十"), "", "13912345606"},
    };
    return table;
}

// Builds the whole file as one string before writing: an optional BOM, each field through
// CsvField, and CRLF after every row.
void WriteCsvFile(const QString& path, const TTable& table, bool bom, bool gbk) {
    std::string text = bom ? "\xEF\xBB\xBF" : "";
    for (const auto& row : table) {
        for (std::size_t c = 0; c < row.size(); ++c) {
            // The comma goes before every field except the first, so rows have no trailing comma.
            text += (c ? "," : "") + tarvo::exporting::CsvField(row[c]);
        }
        text += "\r\n";
    }
    // The whole assembled text is recoded at once, after the quoting, so the GBK file has the same
    // fields as the UTF-8 one.
    if (gbk) {
        text = tarvo::cp::Utf8ToGbk(text);
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        QTest::qFail("cannot write the csv", __FILE__, __LINE__);
    }
    // The file is flushed and closed when `file` goes out of scope at the end of the function.
    file.write(text.data(), static_cast<qint64>(text.size()));
}

// As a spreadsheet program writes it: shared strings, a blank row before
// the header, and phone numbers typed as numbers.
void WriteXlsxFile(const QString& path, const TTable& table) {
    // libxlsxwriter takes a C-string file name, so the QString path, which may hold non-ASCII
    // characters, goes through the local 8-bit encoding.
    lxw_workbook* book = workbook_new(path.toLocal8Bit().constData());
    lxw_worksheet* sheet = workbook_add_worksheet(book, nullptr);
    for (std::size_t r = 0; r < table.size(); ++r) {
        for (std::size_t c = 0; c < table[r].size(); ++c) {
            const std::string& text = table[r][c];
            // Sheet row 0 is left empty, so table row r lands on sheet row r + 1. The first data
            // row (r = 1) is sheet index 2, which a spreadsheet shows as row 3.
            const auto row = static_cast<lxw_row_t>(r + 1);
            const auto column = static_cast<lxw_col_t>(c);
            // Only this one phone cell, outside the header, is written as a number. The reader
            // must turn the numeric cell back into the digits "13912345604", which the checked
            // grid expects as text.
            if (r > 0 && c == 2 && text == "13912345604") {
                worksheet_write_number(sheet, row, column, 13912345604.0, nullptr);
            } else if (!text.empty()) {
                worksheet_write_string(sheet, row, column, text.c_str(), nullptr);
            }
        }
    }
    // The xlsx exists on disk only once workbook_close has written it, and this call also frees
    // the workbook.
    if (workbook_close(book) != LXW_NO_ERROR) {
        QTest::qFail("cannot write the xlsx", __FILE__, __LINE__);
    }
}

// Adds a student as the agent, outside the window.
void AddDirectly(const std::string& url, const std::string& account, const std::string& password,
                 const std::string& phone) {
    // Uses its own HTTP object and session, separate from the window's, so the student exists on
    // the server before the batch window loads and already takes one place of the quota.
    const auto http = NewPreparedHttp();
    // The login takes the password in the form EncryptPassword gives, not in plain text.
    const SLoginResult login = AgentLogin(SCallContext{*http, url, {}}, account,
                                          EncryptPassword(account, password), "127.0.0.1");
    SNewStudent student;
    student.Account = phone;
    student.Name = Gbk(u8"老学员");
    // The second context carries the session id that the login returned.
    const SEditResult added = AddStudent(SCallContext{*http, url, login.SessionId}, student);
    // Any code other than 1 counts as a failed add and fails the test.
    if (added.Code != 1) {
        QTest::qFail("the student was not added", __FILE__, __LINE__);
    }
}

// Callers call trigger() on the result straight away, so the named action must exist on the form.
QAction* Action(const TFormStuList& form, const char* name) {
    return FormAction(form, QString::fromLatin1(name));
}

// The window's grid as texts, row by row.
QList<QStringList> WindowRows(const TFormBatchAdd& window) {
    // Every cell is read through item(r, c)->text(), so the grid must hold an item in every cell,
    // even empty ones.
    const QTableWidget& grid = *Control<QTableWidget>(window, "GridRows");
    QList<QStringList> rows;
    for (int r = 0; r < grid.rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < grid.columnCount(); ++c) {
            cells << grid.item(r, c)->text();
        }
        rows << cells;
    }
    return rows;
}

} // namespace

// Lets QTest::addColumn<TTable> and QFETCH carry whole tables in headerFound's data rows; the
// macro has to stand at global scope.
Q_DECLARE_METATYPE(TTable)

void TestBatchAdd::checkRows() {
    std::vector<SBatchRow> rows;
    // Pre-incremented, so the rows get source numbers 2 to 8, as if row 1 were the header.
    int source = 1;
    for (const auto& [name, phone] : std::vector<std::pair<std::string, std::string>>{
             {U8(u8"张三"), "13912345601"},
             {U8(u8"𠀀三"), "13912345602"},    // a character GBK cannot hold
             {U8(u8"李四"), "1391234560"},     // ten digits
             {"", "13912345603"},              // no name
             {U8(u8"王五"), "13912345601"},    // met above
             {U8(u8"赵六"), "13912345604"},    // the quota's second
             {U8(u8"钱七"), "13912345605"}}) { // beyond the quota
        // Only the name, phone and source row are set; Check, Problem and Outcome are left for
        // CheckRows to fill in.
        SBatchRow row;
        row.SourceRow = ++source;
        row.Name = name;
        row.Phone = phone;
        rows.push_back(row);
    }
    // Quota 2. The rows that pass every other check are the first, sixth and seventh. The first
    // two stay valid and the seventh becomes over quota, so the returned count of valid rows is 2.
    // The quota is applied only after the other checks, which is why the fifth row, a duplicate,
    // does not use up a place.
    QCOMPARE(tarvo::batch::CheckRows(rows, 2), 2);
    // Each row's check and problem text, in order. The unsendable text names the offending
    // character. The duplicate is the later row, while the first row with that phone stays valid.
    const std::vector<std::pair<TCheck, std::string>> expected{
        {TCheck::kValid, ""},
        {TCheck::kUnsendable, U8(u8"姓名中含有无法提交的字符：𠀀")},
        {TCheck::kInvalidPhone, U8(u8"手机号码无效")},
        {TCheck::kEmptyName, U8(u8"姓名为空")},
        {TCheck::kDuplicate, U8(u8"手机号码在文件中重复")},
        {TCheck::kValid, ""},
        {TCheck::kOverQuota, U8(u8"超出剩余名额")}};
    // A valid row has an empty problem and waits to be sent (kPending). Every other row is already
    // marked skipped before anything is sent.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        QCOMPARE(static_cast<int>(rows[i].Check), static_cast<int>(expected[i].first));
        QCOMPARE(rows[i].Problem, expected[i].second);
        QCOMPARE(rows[i].Outcome,
                 expected[i].first == TCheck::kValid ? TOutcome::kPending : TOutcome::kSkipped);
    }
}

void TestBatchAdd::headerFound_data() {
    QTest::addColumn<TTable>("table");
    QTest::addColumn<int>("rows"); // -1: no header
    // The header on the first row gives one data row.
    QTest::newRow("姓名, 手机号码") << TTable{{U8(u8"姓名"), U8(u8"手机号码")}, {"a", "1"}} << 1;
    // A title row comes above the header, and the columns are in another order behind an unrelated
    // column. So the header must be searched for and the columns placed by their titles, accepting
    // the alternative title forms.
    QTest::newRow("reordered, with a title row above")
        << TTable{{U8(u8"学员名单")}, {"x", U8(u8"手机号"), U8(u8"学员姓名")}, {"", "1", "a"}} << 1;
    // Without a phone column the table has no header, and RowsOfTable throws.
    QTest::newRow("a name column only") << TTable{{U8(u8"姓名")}, {"a"}} << -1;
    // English titles are not recognised as a header.
    QTest::newRow("English titles") << TTable{{"name", "phone"}, {"a", "1"}} << -1;
}

void TestBatchAdd::headerFound() {
    QFETCH(TTable, table);
    QFETCH(int, rows);
    if (rows < 0) {
        // Tables without a header must throw ESheetError rather than return no rows.
        QVERIFY_THROWS_EXCEPTION(tarvo::sheet::ESheetError, tarvo::batch::RowsOfTable(table));
        return;
    }
    const auto found = tarvo::batch::RowsOfTable(table);
    QCOMPARE(static_cast<int>(found.size()), rows);
    QCOMPARE(found[0].Name, std::string("a"));
    QCOMPARE(found[0].Phone, std::string("1"));
    // In every data row here the one data row is the table's last, and SourceRow counts rows from
    // 1. So a two-row table gives 2, and the table with a title row gives 3.
    QCOMPARE(found[0].SourceRow, static_cast<int>(table.size()));
}

void TestBatchAdd::fromFile_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("bom");
    QTest::addColumn<bool>("gbk");
    // The xlsx and BOM CSV cases use a non-ASCII file name, which TypePathInFileDialog types as
    // key events carrying text.
    QTest::newRow("xlsx") << QStringLiteral("班级.xlsx") << false << false;
    QTest::newRow("csv, UTF-8 with BOM") << QStringLiteral("班级.csv") << true << false;
    QTest::newRow("csv, UTF-8") << QStringLiteral("class.csv") << false << false;
    // A GBK file with no BOM, holding the same table as the UTF-8 cases, so the reader must accept
    // this encoding and still give the same rows.
    QTest::newRow("csv, GBK") << QStringLiteral("class.csv") << false << true;
}

// Quota 6 with one student already there: five left for the file's six
// valid rows, one of which the server refuses as registered.
void TestBatchAdd::fromFile() {
    QFETCH(QString, file);
    QFETCH(bool, bom);
    QFETCH(bool, gbk);
    // Quota 6, with the student added below already taking one place, leaves 5.
    const TQuotaServer server(6);
    // Uses the same phone as the table's already-registered row, so the server refuses that row
    // when it is sent.
    AddDirectly(server.BaseUrl(), TQuotaServer::kAccount, TQuotaServer::kPassword, "13912340001");
    const QTemporaryDir dir;
    const QString path = dir.filePath(file);
    if (file.endsWith(QStringLiteral(".xlsx"))) {
        WriteXlsxFile(path, BatchTable());
    } else {
        WriteCsvFile(path, BatchTable(), bom, gbk);
    }
    const int firstRow = file.endsWith(QStringLiteral(".xlsx")) ? 3 : 2; // the blank row above

    const auto form =
        OpenLoggedIn(server.BaseUrl(), TQuotaServer::kAccount, TQuotaServer::kPassword);
    QList<QStringList> before;
    QList<QStringList> after;
    QString summary;
    // Each step answers the next modal window in order: the file dialog comes first, then the
    // batch window.
    testsupport::TModalScript script;
    TypePathInFileDialog(script, path);
    script.On<TFormBatchAdd>([&](TFormBatchAdd& window) {
        // Created before Start, so the count covers only the runs in this window.
        const QSignalSpy finished(&window, &TFormBatchAdd::RunFinished);
        // Taken once the file is loaded and checked, before anything is sent.
        before = WindowRows(window);
        summary = Control<QLabel>(window, "LabelSummary")->text();
        QVERIFY(Control<QPushButton>(window, "BtnStart")->isDefault());
        // Return on the window presses the default button, which the check above showed is
        // BtnStart.
        QTest::keyClick(&window, Qt::Key_Return);
        // Spins the event loop until the run reports it has finished, failing after QTRY_COMPARE's
        // timeout.
        QTRY_COMPARE(finished.count(), 1);
        QVERIFY(Control<QLabel>(window, "LabelCurrent")->text().contains(Q(u8"结果已写入：")));
        after = WindowRows(window);
        QVERIFY(Control<QPushButton>(window, "BtnRetry")->isEnabled()); // the refused row
        // Closing ends the modal batch window, so trigger() below can return.
        Control<QPushButton>(window, "BtnClose")->click();
    });
    // Runs the scripted steps while the action's modal windows are open, and returns after both
    // have closed.
    Action(*form, "ActBatchAdd")->trigger();
    CHECK_SCRIPT(script);

    // The source row number of data row i. For example, xlsx row 6 is "9". Index 5, the all-empty
    // row, has no entry in the grid.
    const auto r = [firstRow](int i) { return QString::number(firstRow + i); };
    // Columns: source row, name, phone, check, outcome, message. Before the run only skipped rows
    // show an outcome. The padded phone shows trimmed, and the number cell shows as digits.
    const QList<QStringList> checked{
        {r(0), Q(u8"张三"), QStringLiteral("13912345601"), Q(u8"有效"), QString(), QString()},
        {r(1), Q(u8"李四"), QStringLiteral("12345"), Q(u8"手机号码无效"), Q(u8"已跳过"), QString()},
        {r(2), QString(), QStringLiteral("13912345602"), Q(u8"姓名为空"), Q(u8"已跳过"), QString()},
        {r(3), Q(u8"王五"), QStringLiteral("13912345601"), Q(u8"手机号码在文件中重复"),
         Q(u8"已跳过"), QString()},
        {r(4), Q(u8"赵六"), QStringLiteral("13912340001"), Q(u8"有效"), QString(), QString()},
        {r(6), Q(u8"孙七"), QStringLiteral("13912345603"), Q(u8"有效"), QString(), QString()},
        {r(7), Q(u8"周八"), QStringLiteral("13912345604"), Q(u8"有效"), QString(), QString()},
        {r(8), Q(u8"吴九"), QStringLiteral("13912345605"), Q(u8"有效"), QString(), QString()},
        {r(9), Q(u8"郑十"), QStringLiteral("13912345606"), Q(u8"超出剩余名额"), Q(u8"已跳过"),
         QString()},
    };
    QCOMPARE(before, checked);
    // Nine rows, because the empty one is not counted. Six are valid against five places, so the
    // sixth valid row is skipped as over quota.
    QCOMPARE(summary, Q(u8"共 9 行，有效 6 行，剩余名额 5。有效行多于剩余名额：只添加前 5 行。"));

    // What the server stored: the five sent rows less the refused one.
    const std::vector<std::pair<std::string, std::string>> stored{{"13912340001", U8(u8"老学员")},
                                                                  {"13912345601", U8(u8"张三")},
                                                                  {"13912345603", U8(u8"孙七")},
                                                                  {"13912345604", U8(u8"周八")},
                                                                  {"13912345605", U8(u8"吴九")}};
    // Ordered by id: the student added directly, then the four accepted rows. The refused row and
    // the over-quota row are absent.
    QCOMPARE(server.Students(), stored);

    // The outcome of every row, in the window and in the result file.
    const auto result =
        tarvo::sheet::ReadCsv(tarvo::batch::ResultPath(QFile::encodeName(path).toStdString()));
    // The header plus one line for each of the nine grid rows.
    QCOMPARE(result.size(), 10U);
    QCOMPARE(result[0], (std::vector<std::string>{U8(u8"源行号"), U8(u8"姓名"), U8(u8"手机号码"),
                                                  U8(u8"结果"), U8(u8"信息")}));
    // For each row in grid order: the four skipped rows, one refused, four added.
    const QStringList outcomes{Q(u8"已添加"), Q(u8"已跳过"), Q(u8"已跳过"),
                               Q(u8"已跳过"), Q(u8"被拒绝"), Q(u8"已添加"),
                               Q(u8"已添加"), Q(u8"已添加"), Q(u8"已跳过")};
    // The outcome must match between the file and the window's outcome column, and the message
    // column must match the file for rows that were sent.
    for (int i = 0; i < checked.size(); ++i) {
        const auto& line = result[static_cast<std::size_t>(i) + 1];
        QCOMPARE(QString::fromStdString(line[0]), checked[i][0]);
        QCOMPARE(QString::fromStdString(line[1]), checked[i][1]);
        QCOMPARE(QString::fromStdString(line[2]), checked[i][2]);
        QCOMPARE(QString::fromStdString(line[3]), outcomes[i]);
        QCOMPARE(after[i][4], outcomes[i]);
        // A skipped row's message in the file is its check text. A sent row, added or refused,
        // carries the server's reply instead, which the window shows too.
        if (outcomes[i] == Q(u8"已跳过")) {
            QCOMPARE(QString::fromStdString(line[4]), checked[i][3]);
        } else {
            QVERIFY2(!line[4].empty(), line[1].c_str()); // the server's message
        }
        QCOMPARE(after[i][5],
                 outcomes[i] == Q(u8"已跳过") ? QString() : QString::fromStdString(line[4]));
    }
    // The list shows page 1 again, with the new students.
    QCOMPARE(form->FCurPage, 1);
    QCOMPARE(form->ClientDataSet1.RecordCount(), 5);
}

// Cancelled after the second add: the rest not sent; the retry sends them
// and the refused one again.
void TestBatchAdd::cancelAndRetry() {
    // Quota 20 is large enough that the quota plays no part here.
    const TQuotaServer server(20);
    // Gives row 2's phone to an existing student, so row 2 is refused each time it is sent.
    AddDirectly(server.BaseUrl(), TQuotaServer::kAccount, TQuotaServer::kPassword, "13912340001");
    const QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("c.csv"));
    TTable table{{U8(u8"姓名"), U8(u8"手机号码")}};
    // Phone "1391234570" + i for every row except row 2. For example, row 3 gets "13912345703".
    for (int i = 1; i <= 6; ++i) {
        table.push_back({U8(u8"学员") + std::to_string(i),
                         i == 2 ? "13912340001" : "1391234570" + std::to_string(i)});
    }
    WriteCsvFile(path, table, true, false);
    // Computed before the run, because the callback reads this file after each of the two runs.
    const std::string resultFile = tarvo::batch::ResultPath(QFile::encodeName(path).toStdString());

    const auto form =
        OpenLoggedIn(server.BaseUrl(), TQuotaServer::kAccount, TQuotaServer::kPassword);
    std::vector<std::vector<std::string>> cancelled;
    std::vector<std::vector<std::string>> retried;
    testsupport::TModalScript script;
    TypePathInFileDialog(script, path);
    script.On<TFormBatchAdd>([&](TFormBatchAdd& window) {
        const QSignalSpy finished(&window, &TFormBatchAdd::RunFinished);
        // Cancel once the second add has come back.
        const auto connection =
            QObject::connect(Control<QProgressBar>(window, "ProgressBar"),
                             &QProgressBar::valueChanged, &window, [&window](int value) {
                                 // The progress reaches 2 once the second add has come back, and
                                 // the cancel is clicked then, so rows 3 to 6 are never sent.
                                 if (value == 2) {
                                     Control<QPushButton>(window, "BtnCancelRun")->click();
                                 }
                             });
        // A timer of the event loop (as the main window's heartbeat) runs
        // between every two adds.
        int ticks = 0;
        QList<int> ticksAtAdd;
        // A zero-interval timer fires each time the event loop is idle, so a rise in `ticks`
        // between two adds shows the loop ran between them.
        QTimer beat;
        QObject::connect(&beat, &QTimer::timeout, [&ticks] { ++ticks; });
        beat.start(0);
        const auto counting = QObject::connect(Control<QProgressBar>(window, "ProgressBar"),
                                               &QProgressBar::valueChanged, &window,
                                               [&ticks, &ticksAtAdd](int value) {
                                                   // Records the tick count each time an add comes
                                                   // back.
                                                   if (value > 0) {
                                                       ticksAtAdd << ticks;
                                                   }
                                               });
        Control<QPushButton>(window, "BtnStart")->click();
        // Start returns before the run ends, because the run goes on through the event loop.
        QCOMPARE(finished.count(), 0);
        // While the run is going, it can be cancelled but the window cannot be closed.
        QVERIFY(Control<QPushButton>(window, "BtnCancelRun")->isEnabled());
        QVERIFY(!Control<QPushButton>(window, "BtnClose")->isEnabled());
        QTRY_COMPARE(finished.count(), 1);
        // Both handlers are removed before the retry. Otherwise the retry's progress reaching 2
        // would cancel it again.
        QObject::disconnect(connection);
        QObject::disconnect(counting);
        // Cancelled after the second add, so exactly two adds reported progress.
        QCOMPARE(ticksAtAdd.size(), 2);
        QVERIFY2(ticksAtAdd[1] > ticksAtAdd[0], qPrintable(QString::number(ticksAtAdd[0])));
        cancelled = tarvo::sheet::ReadCsv(resultFile);
        QVERIFY(Control<QPushButton>(window, "BtnRetry")->isEnabled());
        QVERIFY(Control<QPushButton>(window, "BtnRetry")->isDefault());
        // Retry sends the rows not yet sent and the refused row again.
        Control<QPushButton>(window, "BtnRetry")->click();
        QTRY_COMPARE(finished.count(), 2);
        retried = tarvo::sheet::ReadCsv(resultFile);
        QVERIFY(
            Control<QPushButton>(window, "BtnRetry")->isEnabled()); // the refused row stays refused
        Control<QPushButton>(window, "BtnClose")->click();
    });
    Action(*form, "ActBatchAdd")->trigger();
    CHECK_SCRIPT(script);

    // The outcome column of each result line after the header, in row order.
    const auto outcomes = [](const std::vector<std::vector<std::string>>& lines) {
        QStringList texts;
        for (std::size_t i = 1; i < lines.size(); ++i) {
            texts << QString::fromStdString(lines[i][3]);
        }
        return texts;
    };
    // After the cancel: row 1 added, row 2 refused, the last four not sent.
    QCOMPARE(outcomes(cancelled), (QStringList{Q(u8"已添加"), Q(u8"被拒绝"), Q(u8"未发送"),
                                               Q(u8"未发送"), Q(u8"未发送"), Q(u8"未发送")}));
    // After the retry the four unsent rows are added, and row 2 is refused again.
    QCOMPARE(outcomes(retried), (QStringList{Q(u8"已添加"), Q(u8"被拒绝"), Q(u8"已添加"),
                                             Q(u8"已添加"), Q(u8"已添加"), Q(u8"已添加")}));
    // Six students: the one added directly and the five from the file.
    QCOMPARE(server.Students().size(), 6U);
    QCOMPARE(form->ClientDataSet1.RecordCount(), 6);
}
