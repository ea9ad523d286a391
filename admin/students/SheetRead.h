// Spreadsheet files read as rows of texts: the first worksheet of an .xlsx
// (a zip of XML parts), or a CSV file in UTF-8 (with or without a byte order
// mark) or GBK. Qt-free.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::sheet {

class ESheetError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct SCell {
    std::string Text;    // UTF-8; a number as the file writes it
    bool Number = false; // a numeric cell (dates are numbers with a date style)
    int Style = 0;       // the cell's style index ("s")
};

// Rows in sheet order; a row holds cells up to its last one, the missing
// ones empty. Row i of the result is the sheet's row i + 1.
using TRows = std::vector<std::vector<SCell>>;

// The first worksheet of an .xlsx file; ESheetError when it cannot be read.
TRows ReadXlsx(const std::string& path);
// A member of an .xlsx file as it is stored (its XML); ESheetError when
// the file or the member cannot be read.
std::string ReadXlsxPart(const std::string& path, const std::string& name);
// The number format code of a style index in an .xlsx file ("" for the
// general format and for built-in formats other than dates: "14" etc. are
// given as "builtin:N").
std::string XlsxNumberFormat(const std::string& path, int style);

// A CSV text (RFC 4180) as rows of UTF-8 texts: a byte order mark is
// dropped; text that is not valid UTF-8 is read as GBK.
std::vector<std::vector<std::string>> ParseCsv(std::string_view bytes);
// The file's bytes parsed as above; ESheetError when it cannot be read.
std::vector<std::vector<std::string>> ReadCsv(const std::string& path);

// Days since 1899-12-30 (a spreadsheet date) as "YYYY-MM-DD HH:MM:SS".
std::string SerialDateText(double serial);

} // namespace tarvo::sheet
