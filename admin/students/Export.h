// The agent's students written to a spreadsheet file: the list fetched a
// page at a time, each row written as it comes into a temporary file beside
// the chosen one, which takes the chosen name only when all went well.
// Qt-free; the window shows the progress and the outcome.
#pragma once

#include "Agentcalls.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::exporting {

// A student as the list gives him; texts in GBK, dates as
// "YYYY-MM-DD HH:MM:SS" or empty.
struct SStudentRow {
    std::string Name;
    std::string Account;
    std::string Password;
    std::string RegDate;
    std::string DueDate;
};

// The grid's column titles (UTF-8), in the order of SStudentRow.
inline constexpr std::array<std::u8string_view, 5> kColumnTitles{
    u8"学员姓名", u8"手机号码", u8"登录密码", u8"登记日期", u8"有效截止日期"};

enum class TFormat { kCsv, kXlsx };

// The format a file's ending names (".csv", ".xlsx", any case); none for
// any other ending.
std::optional<TFormat> FormatOf(std::string_view path);

// One field of a CSV record, quoted as RFC 4180 asks when it holds a comma,
// a quote, CR or LF.
std::string CsvField(std::string_view text);

// Writes a sheet: the header row when opened, then a row per call.
class TSheetWriter {
public:
    virtual ~TSheetWriter() = default;
    virtual void Row(const SStudentRow& row) = 0;
    // Completes the file; throws std::runtime_error when it cannot.
    virtual void Finish() = 0;
};

// A writer of `format` creating the file `path`; throws std::runtime_error
// when it cannot. CSV: UTF-8 with a byte order mark, CRLF line ends. XLSX:
// phone numbers and passwords as text, dates as dates, column widths set,
// the header row frozen.
std::unique_ptr<TSheetWriter> OpenSheet(TFormat format, const std::string& path);

struct SExportProgress {
    int Page = 0; // the page just read, 1-based
    int Rows = 0; // rows written so far
};
// Called after each page; false cancels.
using TExportProgress = std::function<bool(const SExportProgress&)>;

struct SExportResult {
    enum TOutcome { kDone, kCancelled, kFailed } Outcome = kFailed;
    int Rows = 0;
    std::string Message; // GBK, for the agent when Failed
};

// Every student matching the search (an empty `findValue`: all of them),
// written to `path` in `format`. Nothing is left under `path` unless Done;
// an older file there is replaced only then.
SExportResult ExportStudents(SCallContext context, const std::string& findField,
                             const std::string& findValue, const std::string& path, TFormat format,
                             const TExportProgress& progress);

} // namespace tarvo::exporting
