/*
 * Tests the login slips. DrawLoginSlips renders slips into a PDF, and poppler's command-line tools
 * (pdfinfo, pdftotext, pdffonts) read back the page count, the text and the embedded fonts. The
 * window tests log in against a test server and start the print action or Ctrl+P. A TModalScript
 * answers the modal dialogs that follow, printing the preview to a PDF file and rejecting it so
 * the action returns. Expected texts go through the same NFKC form as the PDF text before they are
 * searched for.
 */
#include "SlipTest.h"

#include "DailySupport.h"
#include "LoginSlips.h"
#include "StudentsSupport.h"
#include "UnitBatchAdd.h"
#include "UnitStuList.h"

#include <QAction>
#include <QFile>
#include <QItemSelectionModel>
#include <QPdfWriter>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace dailytest;
using namespace studentstest;

namespace {

// A poppler tool's output for a PDF file.
QString Poppler(const QString& tool, const QStringList& args) {
    // Waits up to 30 seconds. A tool that times out or fails yields a marked text holding its
    // error output instead of throwing, so the checks that use it fail and show why.
    QProcess process;
    process.start(tool, args);
    if (!process.waitForFinished(30000) || process.exitCode() != 0) {
        return QStringLiteral("<%1 failed: %2>")
            .arg(tool, QString::fromUtf8(process.readAllStandardError()));
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

// A text as PdfText gives it.
QString Norm(const QString& text) {
    return text.normalized(QString::NormalizationForm_KC);
}

int PdfPages(const QString& pdf) {
    // pdfinfo prints a Pages: line; -1 stands for no such line and cannot equal any expected
    // count.
    const auto match =
        QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(Poppler("pdfinfo", {pdf}));
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

// The text of a PDF with all blanks taken out (pdftotext spaces CJK text),
// in NFKC: the CJK face maps some ideographs to their Kangxi radicals.
QString PdfText(const QString& pdf) {
    QString text = Poppler(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")})
                       .normalized(QString::NormalizationForm_KC);
    // Removing every blank also joins text across line and page breaks, so a label and its value
    // are found as one run.
    text.remove(QRegularExpression(QStringLiteral("\\s")));
    return text;
}

// Prints what the preview shows into a PDF file; the pages it counted.
int PrintPreviewTo(QPrintPreviewDialog& preview, const QString& pdf) {
    // The preview dialog's widget holds the rendered pages; without it there is nothing to print
    // and -1 is returned.
    auto* widget = preview.findChild<QPrintPreviewWidget*>();
    if (widget == nullptr) {
        return -1;
    }
    // Switching the dialog's own printer to PDF output makes print() write the file the checks
    // read.
    preview.printer()->setOutputFormat(QPrinter::PdfFormat);
    preview.printer()->setOutputFileName(pdf);
    widget->print();
    return widget->pageCount();
}

} // namespace

void TestLoginSlips::pdfPages_data() {
    QTest::addColumn<int>("count");
    // The counts sit around eight slips a page: 1 and 8 fill one page, 9 needs a second and 17 a
    // third, as (count + 7) / 8 gives 1, 1, 2, 3.
    QTest::newRow("1") << 1;
    QTest::newRow("8") << 8;
    QTest::newRow("9") << 9;
    QTest::newRow("17") << 17;
}

void TestLoginSlips::pdfPages() {
    QFETCH(int, count);
    std::vector<SLoginSlip> slips;
    for (int i = 0; i < count; ++i) {
        // Each slip is unique: slip 16 has phone 13912345616, password 500016 and due date
        // 2027-01-17, from i % 28 + 1 padded to two digits.
        slips.push_back({Q(u8"学员") + QString::number(i), QString::number(13912345600LL + i),
                         QString::number(500000 + i),
                         QStringLiteral("2027-01-%1").arg(i % 28 + 1, 2, 10, QLatin1Char('0'))});
    }
    const QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("slips.pdf"));
    {
        // The writer lives in its own scope, so the PDF is finished and closed before the tools
        // read it.
        QPdfWriter writer(pdf);
        writer.setResolution(300);
        QVERIFY(DrawLoginSlips(writer, slips, {Q(u8"演示代理商"), QStringLiteral("13800138000")}));
    }
    // TARVO_KEEP_SLIPS=PREFIX keeps a copy to look at.
    if (qEnvironmentVariableIsSet("TARVO_KEEP_SLIPS")) {
        QFile::copy(pdf, qEnvironmentVariable("TARVO_KEEP_SLIPS") + QString::number(count) +
                             QStringLiteral(".pdf"));
    }
    // SlipPages must agree with the page count the file really has, not only with the formula.
    QCOMPARE(PdfPages(pdf), SlipPages(count));
    QCOMPARE(SlipPages(count), (count + 7) / 8);
    const QString text = PdfText(pdf);
    for (const SLoginSlip& slip : slips) {
        QVERIFY2(text.contains(Norm(Q(u8"姓名：") + slip.Name)), qPrintable(slip.Name));
        QVERIFY2(text.contains(Norm(Q(u8"账号（手机号码）：") + slip.Phone)),
                 qPrintable(slip.Phone));
        QVERIFY2(text.contains(Norm(Q(u8"登录密码：") + slip.Password)), qPrintable(slip.Password));
        QVERIFY2(text.contains(Norm(Q(u8"有效截止日期：") + slip.DueDate)),
                 qPrintable(slip.DueDate));
    }
    // The agent line appears once on each slip.
    QCOMPARE(text.count(Norm(Q(u8"代理商：演示代理商（13800138000）"))), count);
    // The Chinese text drawn in the CJK face, embedded.
    QVERIFY(Poppler(QStringLiteral("pdffonts"), {pdf}).contains(QStringLiteral("NotoSansCJK")));
}

// Rows picked with Ctrl and Shift: slips for exactly those, the agent's
// name and account from the server.
void TestLoginSlips::selectedRows() {
    const TDemoServer server;
    const auto form = OpenLoggedIn(server.BaseUrl());
    QTableView& grid = *Control<QTableView>(*form, "DBGridDB");
    // Clicks go to column 1 of each row in the grid's viewport; a plain click on row 1, Shift on
    // row 3 and Ctrl on row 6 select rows 1 to 3 and row 6, four in all.
    const auto click = [&grid](int row, Qt::KeyboardModifiers keys) {
        const QRect cell = grid.visualRect(grid.model()->index(row, 1));
        QTest::mouseClick(grid.viewport(), Qt::LeftButton, keys, cell.center());
    };
    click(1, Qt::NoModifier);
    click(3, Qt::ShiftModifier); // rows 1 to 3
    click(6, Qt::ControlModifier);
    QCOMPARE(grid.selectionModel()->selectedRows().size(), 4);
    // The editor's and delete's record is the one clicked last.
    QCOMPARE(form->ClientDataSet1.RecNo(), 7);

    const QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("picked.pdf"));
    int pages = 0;
    TModalScript script;
    // The preview opens modally, so the script handles it while trigger() is still running: it
    // prints to the PDF and rejects, which lets trigger() return.
    script.On<QPrintPreviewDialog>([&](QPrintPreviewDialog& preview) {
        pages = PrintPreviewTo(preview, pdf);
        preview.reject();
    });
    FormAction(*form, QStringLiteral("ActPrintSlips"))->trigger();
    CHECK_SCRIPT(script);
    // Four slips fit on one page.
    QCOMPARE(pages, 1);
    QCOMPARE(PdfPages(pdf), 1);
    const QString text = PdfText(pdf);
    // Each of the first ten rows is checked both ways: a picked row's phone number must be in the
    // PDF and an unpicked row's must not.
    for (int row = 0; row < 10; ++row) {
        const bool picked = row == 6 || (row >= 1 && row <= 3);
        const QString phone = PageCell(*form, row, "Account");
        QCOMPARE(text.contains(Norm(phone)), picked);
        if (picked) {
            QVERIFY(text.contains(Norm(Q(u8"姓名：") + PageCell(*form, row, "Name"))));
            QVERIFY(text.contains(Norm(Q(u8"登录密码：") + PageCell(*form, row, "verifycode"))));
            // Only the first ten characters of DueDate, the date part, are expected on the slip.
            QVERIFY(text.contains(
                Norm(Q(u8"有效截止日期：") + PageCell(*form, row, "DueDate").left(10))));
        }
    }
    QCOMPARE(text.count(Norm(Q(u8"代理商：演示代理商（13800138000）"))), 4);
}

// After a batch add, Ctrl+P offers the students it added.
void TestLoginSlips::lastBatch() {
    const TQuotaServer server(10);
    const QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("b.csv"));
    {
        QFile file(csv);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Of the three CSV rows, the one with phone 123 is not added, so the server ends with two
        // students.
        file.write(Q(u8"姓名,手机号码\r\n甲,13912345701\r\n乙,123\r\n丙,13912345703\r\n").toUtf8());
    }
    const auto form =
        OpenLoggedIn(server.BaseUrl(), TQuotaServer::kAccount, TQuotaServer::kPassword);
    {
        TModalScript batch;
        TypePathInFileDialog(batch, csv);
        // The batch window runs modally: the script starts the run, waits for RunFinished to fire
        // once, then closes the window so the action can return.
        batch.On<TFormBatchAdd>([](TFormBatchAdd& window) {
            const QSignalSpy finished(&window, &TFormBatchAdd::RunFinished);
            Control<QPushButton>(window, "BtnStart")->click();
            QTRY_COMPARE(finished.count(), 1);
            Control<QPushButton>(window, "BtnClose")->click();
        });
        FormAction(*form, QStringLiteral("ActBatchAdd"))->trigger();
        CHECK_SCRIPT(batch);
        QCOMPARE(server.Students().size(), 2U);
    }

    const QString pdf = dir.filePath(QStringLiteral("batch.pdf"));
    TModalScript script;
    // Ctrl+P first shows a box naming the size of the last batch; answering Yes leads on to the
    // preview.
    script.Box(QMessageBox::Yes, [](const SBox& box) {
        QVERIFY2(box.Text.contains(Q(u8"最近一次批量添加的 2 名学员")), qPrintable(box.Text));
    });
    script.On<QPrintPreviewDialog>([&](QPrintPreviewDialog& preview) {
        PrintPreviewTo(preview, pdf);
        preview.reject();
    });
    // The key click only reaches the window's shortcut once the window is active.
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    QTest::keyClick(form.get(), Qt::Key_P, Qt::ControlModifier);
    CHECK_SCRIPT(script);
    const QString text = PdfText(pdf);
    QVERIFY2(text.contains(Norm(Q(u8"姓名：甲"))) &&
                 text.contains(Norm(Q(u8"账号（手机号码）：13912345701"))),
             qPrintable(text));
    QVERIFY(text.contains(Norm(Q(u8"姓名：丙"))) &&
            text.contains(Norm(QStringLiteral("13912345703"))));
    // The refused row gets no slip, and the agent line shows the server's own agent twice, once
    // for each added student.
    QVERIFY(!text.contains(Norm(Q(u8"姓名：乙"))));
    QCOMPARE(text.count(Norm(Q(u8"代理商：配额代理（13700137000）"))), 2);
}
