/*
 * Reads spreadsheet data without Qt. An .xlsx is opened with minizip and its members are parsed
 * with pugixml; ReadXlsx joins the shared-string table to the cells of the first listed worksheet,
 * placing each cell at the row and column its reference gives. ReadXlsxPart and XlsxNumberFormat
 * reopen the archive on each call and read one member. CSV bytes are first decoded to UTF-8, then
 * split by a quote-aware state machine. Failures to read or parse are raised as ESheetError.
 */
#include "SheetRead.h"

#include "CodePage.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <pugixml.hpp>
#include <unzip.h>

namespace tarvo::sheet {

namespace {

struct TZipCloser {
    void operator()(void* zip) const { unzClose(zip); }
};
using TZip = std::unique_ptr<void, TZipCloser>;

TZip OpenZip(const std::string& path) {
    TZip zip(unzOpen64(path.c_str()));
    if (!zip) {
        throw ESheetError("not a zip file: " + path);
    }
    return zip;
}

// A member's bytes; none (empty optional-like: found = false) when absent.
bool ReadMember(void* zip, const std::string& name, std::string& out) {
    // A missing member is not an error here; the caller decides whether it was required.
    if (unzLocateFile(zip, name.c_str(), 0) != UNZ_OK) {
        return false;
    }
    if (unzOpenCurrentFile(zip) != UNZ_OK) {
        throw ESheetError("cannot open " + name);
    }
    out.clear();
    char buffer[65536];
    int got = 0;
    while ((got = unzReadCurrentFile(zip, buffer, sizeof buffer)) > 0) {
        out.append(buffer, static_cast<std::size_t>(got));
    }
    // The member is closed even after a read error, and the close result counts too, since minizip
    // reports a checksum mismatch there once the whole member has been read.
    const int closed = unzCloseCurrentFile(zip);
    if (got < 0 || closed != UNZ_OK) {
        throw ESheetError("cannot read " + name);
    }
    return true;
}

pugi::xml_document ParseMember(void* zip, const std::string& name, bool required) {
    pugi::xml_document doc;
    std::string bytes;
    if (!ReadMember(zip, name, bytes)) {
        if (required) {
            throw ESheetError("the file has no " + name);
        }
        // An absent optional member gives an empty document whose first_child is a null node, so
        // callers iterate over nothing.
        return doc;
    }
    if (!doc.load_buffer(bytes.data(), bytes.size())) {
        throw ESheetError(name + " is not well-formed");
    }
    return doc;
}

// Element names without their namespace prefix.
std::string_view Local(const pugi::xml_node& node) {
    // For example "x:row" gives "row", so files written with a namespace prefix and without one
    // are read alike.
    const std::string_view name = node.name();
    const auto colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The first child with that local name, or a null node; pugixml lets calls on a null node return
// further null nodes, so chains such as Child(Child(...)) need no checks.
pugi::xml_node Child(const pugi::xml_node& node, std::string_view name) {
    for (const pugi::xml_node child : node.children()) {
        if (Local(child) == name) {
            return child;
        }
    }
    return {};
}

// A string item's text with its "_xHHHH_" escapes (characters XML cannot
// carry, such as CR) undone.
std::string Unescaped(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned code = 0;
        // An escape takes seven characters: "_x", four hex digits, then "_". For example "_x000D_"
        // gives code 13, which is one CR byte. The hex-digit test keeps sscanf from accepting a
        // shorter prefix such as "1g".
        if (text[i] == '_' && i + 6 < text.size() && text[i + 1] == 'x' && text[i + 6] == '_' &&
            std::sscanf(std::string(text.substr(i + 2, 4)).c_str(), "%4x", &code) == 1 &&
            text.substr(i + 2, 4).find_first_not_of("0123456789abcdefABCDEF") ==
                std::string_view::npos) {
            // Four hex digits never exceed 0xFFFF, so one, two or three UTF-8 bytes always
            // suffice.
            if (code < 0x80) {
                out += static_cast<char>(code);
            } else if (code < 0x800) {
                out += static_cast<char>(0xC0 | (code >> 6));
                out += static_cast<char>(0x80 | (code & 0x3F));
            } else {
                out += static_cast<char>(0xE0 | (code >> 12));
                out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (code & 0x3F));
            }
            i += 6;
        } else {
            out += text[i];
        }
    }
    return out;
}

// All <t> texts below the node, in order (rich text runs joined).
void Texts(const pugi::xml_node& node, std::string& out) {
    for (const pugi::xml_node child : node.children()) {
        if (Local(child) == "t") {
            out += Unescaped(child.text().get());
        } else if (Local(child) != "rPh") { // phonetic hints are not the text
            Texts(child, out);
        }
    }
}

// The worksheet part the workbook lists first.
std::string FirstSheetPart(void* zip) {
    const pugi::xml_document book = ParseMember(zip, "xl/workbook.xml", true);
    // A missing <sheets> or <sheet> gives null nodes, which leaves id empty and falls through to
    // the default part.
    const pugi::xml_node sheet = Child(Child(book.first_child(), "sheets"), "sheet");
    std::string id;
    for (const pugi::xml_attribute a : sheet.attributes()) {
        const std::string_view name = a.name();
        // The relationship id is matched by its suffix, so any prefix the file binds to that
        // namespace is accepted.
        if (name.size() >= 3 && name.substr(name.size() - 3) == ":id") {
            id = a.value();
        }
    }
    const pugi::xml_document rels = ParseMember(zip, "xl/_rels/workbook.xml.rels", false);
    for (const pugi::xml_node rel : rels.first_child().children()) {
        if (id.empty() || rel.attribute("Id").value() != id) {
            continue;
        }
        std::string target = rel.attribute("Target").value();
        // A leading slash makes the target relative to the archive root; otherwise it is relative
        // to xl/, so "worksheets/sheet2.xml" becomes "xl/worksheets/sheet2.xml".
        if (!target.empty() && target.front() == '/') {
            return target.substr(1);
        }
        return "xl/" + target;
    }
    return "xl/worksheets/sheet1.xml";
}

// "BC12" -> column 54 (0-based: 54).
int ColumnOf(std::string_view ref) {
    // Leading capitals are read as base-26 digits with A=1: "BC12" gives 2*26+3 = 55, returned as
    // 54. A reference with no leading capital gives -1.
    int column = 0;
    std::size_t i = 0;
    for (; i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z'; ++i) {
        column = column * 26 + (ref[i] - 'A' + 1);
    }
    return i == 0 ? -1 : column - 1;
}

bool ValidUtf8(std::string_view text) {
    return tarvo::cp::IsValid(text, "UTF-8");
}

} // namespace

TRows ReadXlsx(const std::string& path) {
    const TZip zip = OpenZip(path);
    std::vector<std::string> shared;
    // Index i of shared is the i-th <si>, which is the number that type "s" cells hold.
    const pugi::xml_document strings = ParseMember(zip.get(), "xl/sharedStrings.xml", false);
    for (const pugi::xml_node si : strings.first_child().children()) {
        if (Local(si) != "si") {
            continue;
        }
        std::string text;
        Texts(si, text);
        shared.push_back(std::move(text));
    }
    const pugi::xml_document sheet = ParseMember(zip.get(), FirstSheetPart(zip.get()), true);
    TRows rows;
    for (const pugi::xml_node row : Child(sheet.first_child(), "sheetData").children()) {
        if (Local(row) != "row") {
            continue;
        }
        // A row without r gets the number after the rows read so far. Rows the sheet skips stay as
        // empty vectors, so rows[n-1] is always sheet row n.
        const long number = row.attribute("r").as_int(static_cast<int>(rows.size()) + 1);
        if (number < 1 || number > 1048576) {
            throw ESheetError("a row number out of range");
        }
        rows.resize(std::max(rows.size(), static_cast<std::size_t>(number)));
        // Two <row> elements with the same number fill the same vector; a later cell replaces an
        // earlier one in the same column.
        auto& cells = rows[static_cast<std::size_t>(number - 1)];
        for (const pugi::xml_node c : row.children()) {
            if (Local(c) != "c") {
                continue;
            }
            int column = ColumnOf(c.attribute("r").value());
            // A cell without a usable reference goes right after the row's last cell so far.
            if (column < 0) {
                column = static_cast<int>(cells.size());
            }
            if (column > 16383) {
                throw ESheetError("a column out of range");
            }
            SCell cell;
            cell.Style = c.attribute("s").as_int();
            const std::string_view type = c.attribute("t").value();
            const std::string value = Child(c, "v").text().get();
            if (type == "s") {
                const auto index =
                    static_cast<std::size_t>(std::stoul(value.empty() ? "0" : value));
                if (index >= shared.size()) {
                    throw ESheetError("a shared string out of range");
                }
                cell.Text = shared[index];
            } else if (type == "inlineStr") {
                Texts(Child(c, "is"), cell.Text);
            } else {
                cell.Text = value;
                // Only untyped or "n" cells count as numbers; "b", "e", "str" and other types keep
                // their text with Number false.
                cell.Number = type.empty() || type == "n";
            }
            // Skipped columns are filled with default cells: a first cell at C leaves two empty
            // cells before it.
            cells.resize(std::max(cells.size(), static_cast<std::size_t>(column) + 1));
            cells[static_cast<std::size_t>(column)] = std::move(cell);
        }
    }
    return rows;
}

std::string ReadXlsxPart(const std::string& path, const std::string& name) {
    const TZip zip = OpenZip(path);
    std::string bytes;
    if (!ReadMember(zip.get(), name, bytes)) {
        throw ESheetError("the file has no " + name);
    }
    return bytes;
}

std::string XlsxNumberFormat(const std::string& path, int style) {
    const TZip zip = OpenZip(path);
    const pugi::xml_document styles = ParseMember(zip.get(), "xl/styles.xml", true);
    const pugi::xml_node root = styles.first_child();
    int index = 0;
    // The style counts <xf> children of cellXfs from zero; an index past their end reaches the
    // throw below.
    for (const pugi::xml_node xf : Child(root, "cellXfs").children()) {
        if (index++ != style) {
            continue;
        }
        const int id = xf.attribute("numFmtId").as_int();
        // A custom format with the same id wins. Otherwise id 0, the general format, gives an
        // empty string, and any other built-in id gives its number, such as "builtin:14".
        for (const pugi::xml_node fmt : Child(root, "numFmts").children()) {
            if (fmt.attribute("numFmtId").as_int() == id) {
                return fmt.attribute("formatCode").value();
            }
        }
        return id == 0 ? std::string() : "builtin:" + std::to_string(id);
    }
    throw ESheetError("no style " + std::to_string(style));
}

std::vector<std::vector<std::string>> ParseCsv(std::string_view bytes) {
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        bytes.remove_prefix(3);
    }
    std::string converted;
    if (!ValidUtf8(bytes)) {
        // converted owns the decoded bytes and bytes then views it, so converted must outlive the
        // loop.
        converted = tarvo::cp::GbkToUtf8(bytes);
        bytes = converted;
    }
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    bool quoted = false;
    // Tells a line that held only quotes or commas, which still yields fields, apart from a truly
    // empty line.
    bool any = false; // the record has begun
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (quoted) {
            // Inside quotes a doubled quote is one literal quote, and commas, CR and LF are plain
            // text.
            if (c == '"' && i + 1 < bytes.size() && bytes[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
            continue;
        }
        // A quote opens quoting anywhere in a field; text after the closing quote joins the same
        // field.
        if (c == '"') {
            quoted = true;
            any = true;
        } else if (c == ',') {
            row.push_back(std::move(field));
            field.clear();
            any = true;
        } else if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
                ++i;
            }
            // The line a,, gives the three fields a, empty and empty; a line of two quotes gives
            // one empty field; an empty line gives a row with no fields.
            if (any || !field.empty()) {
                row.push_back(std::move(field));
                rows.push_back(std::move(row));
            } else {
                rows.emplace_back(); // an empty line keeps its row number
            }
            field.clear();
            row.clear();
            any = false;
        } else {
            field += c;
            any = true;
        }
    }
    // A last record without a line end is kept, and a final line end adds no extra row.
    if (any || !field.empty()) {
        row.push_back(std::move(field));
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<std::vector<std::string>> ReadCsv(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw ESheetError("cannot open " + path);
    }
    const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (file.bad()) {
        throw ESheetError("cannot read " + path);
    }
    return ParseCsv(bytes);
}

std::string SerialDateText(double serial) {
    // Whole seconds, rounded: the file keeps a binary fraction of the day.
    const auto seconds = static_cast<long long>(std::llround(serial * 86400.0));
    long long days = seconds / 86400;
    const long long rest = seconds % 86400;
    // Civil date from days since 1970-01-01 (H. Hinnant's algorithm).
    days -= 25569; // 1899-12-30 -> 1970-01-01
    // The steps below work in 400-year eras of 146097 days with years that start in March, which
    // is why January and February add one to the year at the end.
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long doe = days - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long year = yoe + era * 400;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long day = doy - (153 * mp + 2) / 5 + 1;
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    if (month <= 2) {
        ++year;
    }
    char text[96];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld", year, month, day,
                  rest / 3600, rest / 60 % 60, rest % 60);
    return text;
}

} // namespace tarvo::sheet
