/*
 * Turns the paged student list into one CSV or XLSX file. ExportStudents loads one page after
 * another, reads each packet into a TClientDataSet by its five required fields, and passes each
 * row to the TSheetWriter that OpenSheet picked. That writer fills a temporary file that
 * TTempBeside made in the target's folder. The file is renamed over the target only after Finish
 * succeeds; on any early return or exception it is deleted instead. Writers must get their Row
 * calls in order and Finish once, at the end.
 */
#include "Export.h"

#include "ClientDataSet.h"
#include "CodePage.h"
#include "Studentcalls.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <unistd.h>
#include <utility>
#include <vector>
#include <xlsxwriter.h>

namespace tarvo::exporting {

namespace {

using tarvo::cp::GbkToUtf8;

// The fields read from each page, in the order of SStudentRow; a page lacking any of them makes
// SetXMLData raise, which fails the export.
const std::vector<std::string> kPageFields{"Name", "Account", "verifycode", "RegDate", "DueDate"};

std::string Utf8(std::u8string_view text) {
    return {reinterpret_cast<const char*>(text.data()), text.size()};
}

// Lowers only the characters of `text`, so `end` must already be lower case: "LIST.CSV" ends with
// ".csv", but nothing ends with ".CSV". The size check keeps the start of the tail within `text`.
bool EndsWith(std::string_view text, std::string_view end) {
    if (text.size() < end.size()) {
        return false;
    }
    return std::equal(end.begin(), end.end(), text.end() - static_cast<std::ptrdiff_t>(end.size()),
                      [](char a, char b) {
                          return a ==
                                 static_cast<char>(std::tolower(static_cast<unsigned char>(b)));
                      });
}

class TCsvSheet final : public TSheetWriter {
public:
    // Opening with trunc empties the file that mkstemp made. The header line is written at once,
    // so even an empty list yields a file with titles.
    explicit TCsvSheet(const std::string& path) : FFile(path, std::ios::binary | std::ios::trunc) {
        if (!FFile) {
            throw std::runtime_error("cannot create " + path);
        }
        FFile << "\xEF\xBB\xBF";
        std::string line;
        for (const auto title : kColumnTitles) {
            line += (line.empty() ? "" : ",") + CsvField(Utf8(title));
        }
        FFile << line << "\r\n";
    }
    // Name, account and password come in GBK and are converted to UTF-8; the dates are written as
    // they come.
    void Row(const SStudentRow& row) override {
        FFile << CsvField(GbkToUtf8(row.Name)) << ',' << CsvField(GbkToUtf8(row.Account)) << ','
              << CsvField(GbkToUtf8(row.Password)) << ',' << CsvField(row.RegDate) << ','
              << CsvField(row.DueDate) << "\r\n";
    }
    // A write error may only show when close flushes the buffer, so the fail bit is checked after
    // closing.
    void Finish() override {
        FFile.close();
        if (FFile.fail()) {
            throw std::runtime_error("cannot write the file");
        }
    }

private:
    std::ofstream FFile;
};

// "YYYY-MM-DD HH:MM:SS" as a spreadsheet date; none when it is not one.
std::optional<lxw_datetime> DateOf(const std::string& text) {
    lxw_datetime date{};
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // Only a 19-character text whose six numbers all convert counts as a date; an empty date or
    // any other length gives none, and the caller writes it as text.
    if (text.size() != 19 || std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d", &year, &month,
                                         &day, &hour, &minute, &second) != 6) {
        return std::nullopt;
    }
    date.year = year;
    date.month = static_cast<std::uint8_t>(month);
    date.day = static_cast<std::uint8_t>(day);
    date.hour = static_cast<std::uint8_t>(hour);
    date.min = static_cast<std::uint8_t>(minute);
    date.sec = second;
    return date;
}

class TXlsxSheet final : public TSheetWriter {
public:
    explicit TXlsxSheet(const std::string& path) {
        lxw_workbook_options options{};
        // Rows go straight to a temporary file: memory stays flat.
        options.constant_memory = LXW_TRUE;
        // libxlsxwriter's temporary files go in the target's folder, or in the current one when
        // the path has no folder.
        const std::string folder = std::filesystem::path(path).parent_path().string();
        options.tmpdir = const_cast<char*>(folder.empty() ? "." : folder.c_str());
        FBook = workbook_new_opt(path.c_str(), &options);
        if (FBook == nullptr) {
            throw std::runtime_error("cannot create " + path);
        }
        FSheet = workbook_add_worksheet(FBook, Utf8(u8"学员").c_str());
        lxw_format* header = workbook_add_format(FBook);
        format_set_bold(header);
        FText = workbook_add_format(FBook);
        format_set_num_format(FText, "@");
        FDate = workbook_add_format(FBook);
        format_set_num_format(FDate, "yyyy-mm-dd hh:mm:ss");
        // Columns 0 to 2 (name, phone number, password) get the text format "@", so a spreadsheet
        // keeps them as typed rather than as numbers; columns 3 and 4 get the date format.
        const std::array<double, 5> widths{12, 14, 12, 20, 20};
        for (lxw_col_t c = 0; c < widths.size(); ++c) {
            worksheet_set_column(FSheet, c, c, widths[c], c < 3 ? FText : FDate);
        }
        worksheet_freeze_panes(FSheet, 1, 0);
        for (lxw_col_t c = 0; c < kColumnTitles.size(); ++c) {
            Check(worksheet_write_string(FSheet, 0, c, Utf8(kColumnTitles[c]).c_str(), header));
        }
    }
    // Finish clears FBook, so this close runs only after an early return or exception, and never
    // twice.
    ~TXlsxSheet() override {
        if (FBook != nullptr) {
            workbook_close(FBook); // unfinished: the caller removes the file
        }
    }
    TXlsxSheet(const TXlsxSheet&) = delete;
    TXlsxSheet& operator=(const TXlsxSheet&) = delete;

    // FRow starts at 0, the header row, and is raised before writing, so the first student lands
    // on row 1. Rows only move forward, as constant-memory mode needs.
    void Row(const SStudentRow& row) override {
        ++FRow;
        Text(0, GbkToUtf8(row.Name));
        Text(1, GbkToUtf8(row.Account));
        Text(2, GbkToUtf8(row.Password));
        Date(3, row.RegDate);
        Date(4, row.DueDate);
    }
    void Finish() override {
        // FBook is cleared before closing, so the destructor does not close a book whose close
        // failed a second time.
        lxw_workbook* book = std::exchange(FBook, nullptr);
        Check(workbook_close(book));
    }

private:
    static void Check(lxw_error error) {
        if (error != LXW_NO_ERROR) {
            throw std::runtime_error(std::string("xlsx: ") + lxw_strerror(error));
        }
    }
    void Text(lxw_col_t column, const std::string& text) {
        if (!text.empty()) {
            Check(worksheet_write_string(FSheet, FRow, column, text.c_str(), FText));
        }
    }
    // A text that DateOf cannot read falls back to Text: an empty date leaves the cell blank, and
    // anything else shows as written.
    void Date(lxw_col_t column, const std::string& text) {
        if (auto date = DateOf(text)) {
            Check(worksheet_write_datetime(FSheet, FRow, column, &*date, FDate));
        } else {
            Text(column, text);
        }
    }

    lxw_workbook* FBook = nullptr;
    lxw_worksheet* FSheet = nullptr;
    lxw_format* FText = nullptr;
    lxw_format* FDate = nullptr;
    lxw_row_t FRow = 0;
};

// A new empty file beside `path`, removed again unless kept.
class TTempBeside {
public:
    explicit TTempBeside(const std::string& path) {
        const std::filesystem::path target(path);
        // For "out/list.csv" the pattern is "out/.list.csv.XXXXXX"; mkstemp replaces the six X
        // characters to make a name no other file has. Keeping the file in the target's folder
        // lets the final rename replace the target in place.
        std::string pattern =
            (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0) {
            throw std::runtime_error("cannot create a file beside " + path + ": " +
                                     std::strerror(errno));
        }
        ::close(fd);
        // The descriptor is closed at once; the writers open the file again by this path.
        FPath = pattern;
    }
    ~TTempBeside() {
        if (!FKept) {
            std::remove(FPath.c_str());
        }
    }
    TTempBeside(const TTempBeside&) = delete;
    TTempBeside& operator=(const TTempBeside&) = delete;

    const std::string& Path() const { return FPath; }
    void RenameTo(const std::string& path) {
        if (std::rename(FPath.c_str(), path.c_str()) != 0) {
            throw std::runtime_error("cannot rename to " + path + ": " + std::strerror(errno));
        }
        FKept = true;
    }

private:
    std::string FPath;
    bool FKept = false;
};

} // namespace

std::optional<TFormat> FormatOf(std::string_view path) {
    if (EndsWith(path, ".csv")) {
        return TFormat::kCsv;
    }
    if (EndsWith(path, ".xlsx")) {
        return TFormat::kXlsx;
    }
    return std::nullopt;
}

// Text with no comma, quote, CR or LF is returned as it is; otherwise every quote is doubled and
// the whole is quoted, so a,b becomes "a,b" and a"b becomes "a""b".
std::string CsvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        return std::string(text);
    }
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"') {
            out += '"';
        }
        out += c;
    }
    return out + '"';
}

// Any format other than XLSX gets CSV.
std::unique_ptr<TSheetWriter> OpenSheet(TFormat format, const std::string& path) {
    if (format == TFormat::kXlsx) {
        return std::make_unique<TXlsxSheet>(path);
    }
    return std::make_unique<TCsvSheet>(path);
}

SExportResult ExportStudents(SCallContext context, const std::string& findField,
                             const std::string& findValue, const std::string& path, TFormat format,
                             const TExportProgress& progress) {
    SExportResult result;
    try {
        TTempBeside temp(path);
        {
            // The sheet lives in an inner scope so its file is closed before the rename. On an
            // early return it is also destroyed before temp, which was declared first and is
            // removed last.
            const auto sheet = OpenSheet(format, temp.Path());
            TClientDataSet page;
            for (int number = 1;; ++number) {
                const SStuListResult got = LoadStudentPage(context, number, findField, findValue);
                // A failed load returns kFailed at once, with the call's own message or, when it
                // gives none, one naming the page number.
                if (!got.Loaded) {
                    result.Message =
                        got.Message.empty()
                            ? Gbk(u8"读取第 ") + std::to_string(number) + Gbk(u8" 页学员失败！")
                            : got.Message;
                    return result;
                }
                page.SetXMLData(got.Packet, kPageFields);
                // RecNo is 1-based, so rows run from 1 to RecordCount; an empty page skips the
                // loop.
                for (int row = 1; row <= page.RecordCount(); ++row) {
                    page.SetRecNo(row);
                    sheet->Row({page.FieldAsString("Name"), page.FieldAsString("Account"),
                                page.FieldAsString("verifycode"), page.FieldAsString("RegDate"),
                                page.FieldAsString("DueDate")});
                    ++result.Rows;
                }
                // Progress is reported after each page's rows are written, so a cancel takes
                // effect between pages and the temporary file is then removed.
                if (progress && !progress({number, result.Rows})) {
                    result.Outcome = SExportResult::kCancelled;
                    return result;
                }
                // A page shorter than kPageSize is the last. When the total is an exact multiple
                // of kPageSize, one more page is loaded, and being shorter it ends the loop.
                if (page.RecordCount() < kPageSize) {
                    break;
                }
            }
            sheet->Finish();
        }
        // Done is set only once the rename succeeds; a failed rename is caught as kFailed.
        temp.RenameTo(path);
        result.Outcome = SExportResult::kDone;
    } catch (const std::exception& e) {
        result.Outcome = SExportResult::kFailed;
        result.Message = Gbk(u8"导出失败：") + e.what();
    }
    return result;
}

} // namespace tarvo::exporting
