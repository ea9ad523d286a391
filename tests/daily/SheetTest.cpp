/*
 * Checks the spreadsheet code without a server. It covers CSV field quoting and parsing, the
 * choice of format from a file's ending, the text of spreadsheet date serials, and the CSV and
 * XLSX writers, whose output is read back through the sheet readers and compared with the rows
 * written. Most checks are data-driven: each *_data slot fills a QTest table whose columns the
 * matching slot reads with QFETCH. The writer tests open a sheet in a temporary directory, feed it
 * rows and call Finish inside an inner scope, so the sheet object is destroyed before the file is
 * read.
 */
#include "SheetTest.h"

#include "CodePage.h"
#include "Export.h"
#include "ReadFile.h"
#include "SheetRead.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <string>
#include <vector>

using tarvo::exporting::SStudentRow;
using tarvo::exporting::TFormat;

namespace {

using TTable = std::vector<std::vector<std::string>>;

// Reinterprets the bytes of a UTF-8 literal as a std::string with no conversion, since a
// std::string cannot be built from char8_t data directly.
std::string U8(std::u8string_view text) {
    return {reinterpret_cast<const char*>(text.data()), text.size()};
}

} // namespace

// QTest columns and QFETCH need these types registered as metatypes; without this the std::string
// and TTable columns would not compile.
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(TTable)

void TestSheetFiles::csvField_data() {
    // Only text holding a comma, a quote, a line feed or a carriage return is wrapped in quotes,
    // with each inner quote doubled; a leading zero and an empty text pass through unchanged.
    QTest::addColumn<std::string>("text");
    QTest::addColumn<std::string>("field");
    QTest::newRow("plain") << U8(u8"王伟") << U8(u8"王伟");
    QTest::newRow("leading zero") << std::string("0123") << std::string("0123");
    QTest::newRow("comma") << std::string("a,b") << std::string("\"a,b\"");
    QTest::newRow("quote") << std::string("say \"hi\"") << std::string("\"say \"\"hi\"\"\"");
    QTest::newRow("line feed") << std::string("a\nb") << std::string("\"a\nb\"");
    QTest::newRow("carriage return") << std::string("a\rb") << std::string("\"a\rb\"");
    QTest::newRow("empty") << std::string() << std::string();
}

void TestSheetFiles::csvField() {
    QFETCH(std::string, text);
    QFETCH(std::string, field);
    QCOMPARE(tarvo::exporting::CsvField(text), field);
}

void TestSheetFiles::parseCsv_data() {
    QTest::addColumn<std::string>("bytes");
    QTest::addColumn<TTable>("rows");
    const std::string name = U8(u8"张三");
    // The parser takes off a leading UTF-8 byte-order mark and accepts CRLF or bare LF line ends;
    // a last line without an end is still a row.
    QTest::newRow("UTF-8 with BOM, CRLF")
        << "\xEF\xBB\xBF" + U8(u8"姓名,手机号\r\n") + name + ",13912345678\r\n"
        << TTable{{U8(u8"姓名"), U8(u8"手机号")}, {name, "13912345678"}};
    QTest::newRow("UTF-8 without BOM, LF, no final line end")
        << U8(u8"姓名,手机号\n") + name + ",139"
        << TTable{{U8(u8"姓名"), U8(u8"手机号")}, {name, "139"}};
    // A file without a byte-order mark that holds GBK bytes comes back as UTF-8, giving the same
    // table as the UTF-8 rows.
    QTest::newRow("GBK") << tarvo::cp::Utf8ToGbk(U8(u8"姓名,手机号\r\n张三,139\r\n"))
                         << TTable{{U8(u8"姓名"), U8(u8"手机号")}, {name, "139"}};
    // Inside quotes a comma, a doubled quote and a CRLF belong to the field rather than ending it
    // or the row.
    QTest::newRow("quoted comma, quote and line break")
        << std::string("\"a,b\",\"x\"\"y\",\"l1\r\nl2\"\r\n")
        << TTable{{"a,b", "x\"y", "l1\r\nl2"}};
    // Two commas give three empty fields, while a blank line gives a row with no fields rather
    // than one empty field.
    QTest::newRow("empty fields and an empty line keep their places")
        << std::string(",,\r\n\r\nz\r\n") << TTable{{"", "", ""}, {}, {"z"}};
}

void TestSheetFiles::parseCsv() {
    QFETCH(std::string, bytes);
    QFETCH(TTable, rows);
    QCOMPARE(tarvo::sheet::ParseCsv(bytes), rows);
}

void TestSheetFiles::formatOf_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("format"); // -1: none
    // The ending is matched without regard to case and only after the last dot of the last path
    // part: a.b.csv is CSV, anything inside a folder named a.csv is not, and .xls is no known
    // format.
    QTest::newRow("xlsx") << QStringLiteral("/tmp/a.xlsx") << static_cast<int>(TFormat::kXlsx);
    QTest::newRow("XLSX") << QStringLiteral("/tmp/A.XLSX") << static_cast<int>(TFormat::kXlsx);
    QTest::newRow("csv") << QStringLiteral("/tmp/a.b.csv") << static_cast<int>(TFormat::kCsv);
    QTest::newRow("Csv") << QStringLiteral("a.Csv") << static_cast<int>(TFormat::kCsv);
    QTest::newRow("xls") << QStringLiteral("a.xls") << -1;
    QTest::newRow("no ending") << QStringLiteral("/tmp/xlsx") << -1;
    QTest::newRow("csv folder") << QStringLiteral("/tmp/a.csv/b") << -1;
}

void TestSheetFiles::formatOf() {
    QFETCH(QString, path);
    QFETCH(int, format);
    const auto found = tarvo::exporting::FormatOf(path.toStdString());
    QCOMPARE(found ? static_cast<int>(*found) : -1, format);
}

void TestSheetFiles::serialDate_data() {
    QTest::addColumn<double>("serial");
    QTest::addColumn<QString>("text");
    // The expected texts fit day 0 being 1899-12-30: serial 2 is 1900-01-01, and 25569.5 is 25569
    // days on, 1970-01-01, plus half a day, 12:00.
    QTest::newRow("1900-01-01") << 2.0 << QStringLiteral("1900-01-01 00:00:00");
    QTest::newRow("1970-01-01 noon") << 25569.5 << QStringLiteral("1970-01-01 12:00:00");
    QTest::newRow("2000-02-29") << 36585.0 << QStringLiteral("2000-02-29 00:00:00");
    // 0.395833 of a day is 9.5 hours, 09:30; the last row checks that 86399/86400 of a day stays
    // at 23:59:59 rather than rounding into the next day.
    QTest::newRow("2024-03-01 09:30")
        << 45352.395833333336 << QStringLiteral("2024-03-01 09:30:00");
    QTest::newRow("last second") << 45352.0 + 86399.0 / 86400.0
                                 << QStringLiteral("2024-03-01 23:59:59");
}

void TestSheetFiles::serialDate() {
    QFETCH(double, serial);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(tarvo::sheet::SerialDateText(serial)), text);
}

void TestSheetFiles::writersReadBack_data() {
    QTest::addColumn<int>("format");
    QTest::newRow("csv") << static_cast<int>(TFormat::kCsv);
    QTest::newRow("xlsx") << static_cast<int>(TFormat::kXlsx);
}

// Texts that a careless writer breaks: a leading zero, a quote and a comma
// in a name, a line break, an empty value, a date that is not one.
void TestSheetFiles::writersReadBack() {
    QFETCH(int, format);
    // Names are given in GBK, as SStudentRow carries them, and the expected table turns them back
    // to UTF-8; the 21-digit password would lose digits if it were stored as a double.
    const std::vector<SStudentRow> rows{
        {Gbk(u8"王伟"), "01391234500", "000123", "2024-03-01 09:30:00", "2025-03-01 09:30:00"},
        {Gbk(u8"李\"小\",芳"), "13912345037", "7", "", "2024-02-29 23:59:59"},
        {"a\r\nb", "", "123456789012345678901", "not a date", "1999-12-31 00:00:00"},
    };
    const QTemporaryDir dir;
    const std::string path =
        dir.filePath(format == static_cast<int>(TFormat::kCsv) ? "s.csv" : "s.xlsx").toStdString();
    {
        // The inner scope ends the sheet after Finish, so the file is complete before it is read
        // below.
        const auto sheet = tarvo::exporting::OpenSheet(static_cast<TFormat>(format), path);
        for (const auto& row : rows) {
            sheet->Row(row);
        }
        sheet->Finish();
    }

    TTable read;
    if (format == static_cast<int>(TFormat::kCsv)) {
        const std::string bytes = testsupport::ReadFile(path);
        // The CSV writer must start with a UTF-8 byte-order mark and end its last row with CRLF.
        QVERIFY(bytes.starts_with("\xEF\xBB\xBF"));
        QVERIFY(bytes.ends_with("\r\n"));
        read = tarvo::sheet::ParseCsv(bytes);
    } else {
        // Number cells are read back as serials and turned into date text, so dates the writer
        // stored as numbers compare equal to the strings given.
        for (const auto& row : tarvo::sheet::ReadXlsx(path)) {
            std::vector<std::string> texts;
            for (std::size_t c = 0; c < row.size(); ++c) {
                const auto& cell = row[c];
                if (c < 3) { // phone numbers and passwords stay text
                    QVERIFY2(!cell.Number, cell.Text.c_str());
                }
                texts.push_back(cell.Number ? tarvo::sheet::SerialDateText(std::stod(cell.Text))
                                            : cell.Text);
            }
            // Rows whose trailing cells are absent in the file are padded to the five columns so
            // they compare with the expected rows.
            texts.resize(5);
            read.push_back(texts);
        }
    }
    // The first expected row is the writers' column titles; each input row follows with its name
    // in UTF-8.
    TTable expected{{}};
    for (const auto title : tarvo::exporting::kColumnTitles) {
        expected[0].push_back(U8(title));
    }
    for (const auto& row : rows) {
        expected.push_back(
            {tarvo::cp::GbkToUtf8(row.Name), row.Account, row.Password, row.RegDate, row.DueDate});
    }
    QCOMPARE(read, expected);
}

// The header row frozen, the columns' widths set, the dates carrying a date
// format.
void TestSheetFiles::xlsxLayout() {
    const QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("l.xlsx")).toStdString();
    {
        const auto sheet = tarvo::exporting::OpenSheet(TFormat::kXlsx, path);
        sheet->Row({"n", "13912345678", "1", "2024-03-01 09:30:00", "2025-03-01 09:30:00"});
        sheet->Finish();
    }
    const QString xml =
        QString::fromStdString(tarvo::sheet::ReadXlsxPart(path, "xl/worksheets/sheet1.xml"));
    // A frozen pane below row 1 keeps the header row in view while scrolling.
    QVERIFY2(xml.contains(QStringLiteral("<pane ySplit=\"1\" topLeftCell=\"A2\" "
                                         "activePane=\"bottomLeft\" state=\"frozen\"/>")),
             qPrintable(xml));
    // Five customWidth marks mean each of the five columns got a set width.
    QCOMPARE(xml.count(QStringLiteral("customWidth=\"1\"")), 5);
    const auto rows = tarvo::sheet::ReadXlsx(path);
    // There are two rows, the header and the one data row; the date cells in columns 3 and 4 must
    // be numbers whose style points at the date-time format.
    QCOMPARE(rows.size(), 2U);
    for (const int column : {3, 4}) {
        const auto& cell = rows[1][static_cast<std::size_t>(column)];
        QVERIFY(cell.Number);
        QCOMPARE(QString::fromStdString(tarvo::sheet::XlsxNumberFormat(path, cell.Style)),
                 QStringLiteral("yyyy-mm-dd hh:mm:ss"));
    }
}

// Both a CSV text saved under an .xlsx name and a file that does not exist must raise ESheetError
// rather than return rows.
void TestSheetFiles::unreadableXlsx() {
    const QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bad.xlsx"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("name,phone\r\n");
    file.close();
    QVERIFY_THROWS_EXCEPTION(tarvo::sheet::ESheetError, tarvo::sheet::ReadXlsx(path.toStdString()));
    QVERIFY_THROWS_EXCEPTION(tarvo::sheet::ESheetError,
                             tarvo::sheet::ReadXlsx(dir.filePath("missing.xlsx").toStdString()));
}
