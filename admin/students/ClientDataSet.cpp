/*
 * Loads an XML data packet, a DATAPACKET holding METADATA/FIELDS and ROWDATA, into a read-only
 * table. SetXMLData parses the packet as UTF-8 and reads the fields and then the rows into a
 * TPage. It turns non-ASCII texts into GBK and checks the required names before replacing the
 * set's state. Rows are kept as one flat list of (field, text) cells, sorted by field within each
 * row, with FRowStart giving each row's range; a row stores only the fields it names. FRecNo is
 * the 1-based current record read by FieldAs*, and it is 0 when there is none.
 */
#include "ClientDataSet.h"

#include "AsciiText.h"
#include "CivilDate.h"
#include "CodePage.h"
#include "DecimalText.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <pugixml.hpp>
#include <unordered_map>
#include <utility>

namespace {

using TField = TClientDataSet::TField;

[[noreturn]] void Fail(const std::string& message) {
    throw EDataSetError(message);
}

using tarvo::ascii::IsAscii;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// How a field's values are shown.
enum class TKind { kText, kDateTime, kDate, kTime };

TKind KindOf(std::string_view fieldType) {
    if (fieldType == "dateTime" || fieldType == "SQLdateTime") {
        return TKind::kDateTime;
    }
    if (fieldType == "date") {
        return TKind::kDate;
    }
    if (fieldType == "time") {
        return TKind::kTime;
    }
    return TKind::kText;
}

// Reads `count` decimal digits at `pos`; -1 when they are not all digits.
int Digits(std::string_view text, std::size_t pos, std::size_t count) {
    // The length is tested first, so a short text yields -1 instead of a read past its end;
    // reading two digits of "0912" at 0 gives 9.
    if (pos + count > text.size()) {
        return -1;
    }
    int value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (!IsDigit(text[i])) {
            return -1;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// "YYYYMMDD" as "YYYY-MM-DD".
std::optional<std::string> PacketDate(std::string_view text) {
    const int year = Digits(text, 0, 4);
    const int month = Digits(text, 4, 2);
    const int day = Digits(text, 6, 2);
    // Digits returns -1 rather than reading past a short text, so the reads are safe before the
    // size test. A year of 0000 or an unreadable year fails year < 1, and the month and day go to
    // IsValidDate.
    if (text.size() != 8 || year < 1 || !tarvo::calendar::IsValidDate(year, month, day)) {
        return std::nullopt;
    }
    std::string out(text.substr(0, 4));
    out += '-';
    out += text.substr(4, 2);
    out += '-';
    out += text.substr(6, 2);
    return out;
}

// "HH:MM:SS" followed by up to three digits of milliseconds, which are not
// shown, as "HH:MM:SS".
std::optional<std::string> PacketTime(std::string_view text) {
    // The size test comes first so that text[2] and text[5] are in range. Its limits of 8 to 11
    // characters allow zero to three millisecond digits. For example, "07:05:09123" gives
    // "07:05:09", while "07:05:09.1" fails on the dot.
    if (text.size() < 8 || text.size() > 11 || text[2] != ':' || text[5] != ':') {
        return std::nullopt;
    }
    const int hour = Digits(text, 0, 2);
    const int minute = Digits(text, 3, 2);
    const int second = Digits(text, 6, 2);
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
        !std::all_of(text.begin() + 8, text.end(), IsDigit)) {
        return std::nullopt;
    }
    return std::string(text.substr(0, 8));
}

// A value as the grid shows it; nullopt when a date or time value is not in
// the packet's form ("YYYYMMDDTHH:MM:SSmmm", "YYYYMMDD", "HH:MM:SSmmm").
std::optional<std::string> DisplayText(TKind kind, std::string_view value) {
    // An empty value is an empty cell for every kind, never a format failure.
    if (value.empty()) {
        return std::string();
    }
    switch (kind) {
    case TKind::kText:
        return std::string(value);
    case TKind::kDate:
        return PacketDate(value);
    case TKind::kTime:
        return PacketTime(value);
    case TKind::kDateTime: {
        // Eight date characters, a 'T' at index 8, then the time from index 9, each part checked
        // by its own reader.
        if (value.size() < 9 || value[8] != 'T') {
            return std::nullopt;
        }
        auto date = PacketDate(value.substr(0, 8));
        const auto time = PacketTime(value.substr(9));
        if (!date || !time) {
            return std::nullopt;
        }
        *date += ' ';
        *date += *time;
        return date;
    }
    }
    return std::nullopt;
}

// The one child element `name` of `parent`.
pugi::xml_node OnlyChild(pugi::xml_node parent, const char* name) {
    const pugi::xml_node first = parent.child(name);
    if (!first) {
        Fail(std::string("The data packet has no ") + name);
    }
    if (first.next_sibling(name)) {
        Fail(std::string("The data packet has more than one ") + name);
    }
    return first;
}

// The packet's fields and rows while it is read: names and values in UTF-8
// until ToGbk turns them into the system's text.
struct TPage {
    std::vector<TField> Fields;
    std::vector<TKind> Kinds;
    std::vector<std::pair<int, std::string>> Cells; // (field, text), each row's sorted by field
    // Starts at 0 so that row r's cells are Cells[RowStart[r], RowStart[r+1]) and the row count is
    // RowStart.size() - 1.
    std::vector<std::size_t> RowStart{0};
};

void ReadFields(pugi::xml_node fieldList, TPage& page) {
    for (pugi::xml_node node = fieldList.first_child(); node; node = node.next_sibling()) {
        if (node.type() != pugi::node_element) {
            continue;
        }
        if (std::strcmp(node.name(), "FIELD") != 0) {
            Fail("The data packet's FIELDS holds an element other than FIELD");
        }
        TField field;
        bool hasName = false;
        bool hasType = false;
        bool hasWidth = false;
        for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
            const std::string_view attr = a.name();
            // Points at the flag for whichever of the three kept attributes this is, so a repeat
            // of any of them is caught by one test.
            bool* seen = attr == "attrname"    ? &hasName
                         : attr == "fieldtype" ? &hasType
                         : attr == "WIDTH"     ? &hasWidth
                                               : nullptr;
            if (seen == nullptr) {
                continue; // SUBTYPE, required, DECIMALS and the like: not used here
            }
            if (*seen) {
                Fail("A FIELD of the data packet gives " + std::string(attr) + " twice");
            }
            *seen = true;
            const std::string_view value = a.value();
            if (attr == "attrname") {
                field.Name = value;
            } else if (attr == "fieldtype") {
                field.FieldType = value;
            } else {
                // The value must be all digits, with an optional minus that the Width < 0 test
                // then refuses. For example, "12" gives 12, while "", "12px" and "-3" fail. A
                // FIELD without WIDTH keeps the width TField starts with.
                const auto [end, ec] =
                    std::from_chars(value.data(), value.data() + value.size(), field.Width);
                if (value.empty() || ec != std::errc() || end != value.data() + value.size() ||
                    field.Width < 0) {
                    Fail("A FIELD of the data packet has a WIDTH that is not a number");
                }
            }
        }
        if (field.Name.empty()) {
            Fail("A FIELD of the data packet has no attrname");
        }
        if (field.FieldType.empty()) {
            // The messages convert the UTF-8 name to GBK, the form the set's texts end up in.
            Fail("Field '" + tarvo::cp::Utf8ToGbk(field.Name) + "' of the data packet has no " +
                 "fieldtype");
        }
        if (field.FieldType == "nested") {
            Fail("Field '" + tarvo::cp::Utf8ToGbk(field.Name) +
                 "' is a nested data set, which is not supported");
        }
        page.Kinds.push_back(KindOf(field.FieldType));
        page.Fields.push_back(std::move(field));
    }
    if (page.Fields.empty()) {
        Fail("The data packet defines no fields");
    }
}

void ReadRows(pugi::xml_node rowData, TPage& page) {
    const int fieldCount = static_cast<int>(page.Fields.size());
    // The keys are views of the names in page.Fields, which must stay unchanged while the map is
    // in use; a name given twice fails here.
    std::unordered_map<std::string_view, int> byName;
    for (int f = 0; f < fieldCount; ++f) {
        const std::string& name = page.Fields[static_cast<std::size_t>(f)].Name;
        if (!byName.emplace(name, f).second) {
            Fail("The data packet defines field '" + tarvo::cp::Utf8ToGbk(name) + "' twice");
        }
    }
    // Each entry holds the number of the last row that gave that field, so nothing needs resetting
    // per row: 0 never matches, because rows count from 1.
    std::vector<std::size_t> seenInRow(page.Fields.size(), 0); // 1-based row number
    std::size_t row = 0;
    for (pugi::xml_node node = rowData.first_child(); node; node = node.next_sibling()) {
        if (node.type() != pugi::node_element) {
            continue;
        }
        if (std::strcmp(node.name(), "ROW") != 0) {
            Fail("The data packet's ROWDATA holds an element other than ROW");
        }
        if (row == INT_MAX - 1) {
            Fail("The data packet holds too many rows");
        }
        ++row;
        const std::size_t first = page.Cells.size();
        int expected = 0; // rows usually give their values in field order
        for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
            const char* name = a.name();
            int f = -1;
            // The field after the last one matched is tried first, so values in field order need
            // no hash lookup; any other name goes through byName.
            if (expected < fieldCount &&
                page.Fields[static_cast<std::size_t>(expected)].Name == name) {
                f = expected;
            } else if (const auto it = byName.find(name); it != byName.end()) {
                f = it->second;
            } else if (std::strcmp(name, "RowState") == 0) {
                continue; // the change log's mark: the values are the row all the same
            } else {
                Fail("Record " + std::to_string(row) + " of the data packet has a value for '" +
                     tarvo::cp::Utf8ToGbk(name) + "', which is no field");
            }
            const auto fi = static_cast<std::size_t>(f);
            if (seenInRow[fi] == row) {
                Fail("Record " + std::to_string(row) + " of the data packet gives '" +
                     tarvo::cp::Utf8ToGbk(name) + "' twice");
            }
            seenInRow[fi] = row;
            expected = f + 1;
            // Dates and times are rewritten into the grid's form here; a field the row omits gets
            // no cell and later reads back as empty.
            auto text = DisplayText(page.Kinds[fi], a.value());
            if (!text) {
                Fail("Record " + std::to_string(row) + " of the data packet has no valid " +
                     page.Fields[fi].FieldType + " value in field '" +
                     tarvo::cp::Utf8ToGbk(page.Fields[fi].Name) + "'");
            }
            page.Cells.emplace_back(f, std::move(*text));
        }
        const auto byField = [](const auto& a, const auto& b) { return a.first < b.first; };
        const auto begin = page.Cells.begin() + static_cast<std::ptrdiff_t>(first);
        // Sorted only when the row's values came out of field order; names are unique within a
        // row, so no two keys are equal.
        if (!std::is_sorted(begin, page.Cells.end(), byField)) {
            std::sort(begin, page.Cells.end(), byField);
        }
        page.RowStart.push_back(page.Cells.size());
    }
}

// Turns every name and value that is not plain ASCII from UTF-8 into GBK in
// one conversion: the texts are joined by zero bytes, which neither form uses
// otherwise (the parser ends its texts at zero, and GBK trail bytes are never
// zero).
void ToGbk(TPage& page) {
    std::vector<std::string*> texts;
    for (TField& field : page.Fields) {
        texts.push_back(&field.Name);
        texts.push_back(&field.FieldType);
    }
    for (auto& cell : page.Cells) {
        texts.push_back(&cell.second);
    }
    // ASCII-only texts are the same in UTF-8 and GBK, so they stay out of the conversion.
    std::erase_if(texts, [](const std::string* text) { return IsAscii(*text); });
    if (texts.empty()) {
        return;
    }
    std::string joined;
    for (const std::string* text : texts) {
        joined += *text;
        joined += '\0';
    }
    const std::string gbk = tarvo::cp::Utf8ToGbk(joined);
    std::size_t pos = 0;
    for (std::string* text : texts) {
        // Each text takes the bytes up to the next zero; if fewer zeros come back than texts were
        // sent, the call fails instead of assigning wrongly.
        const std::size_t end = gbk.find('\0', pos);
        if (end == std::string::npos) {
            Fail("The data packet's texts could not be converted to GBK");
        }
        text->assign(gbk, pos, end - pos);
        pos = end + 1;
    }
}

} // namespace

void TClientDataSet::SetXMLData(std::string_view packet, const std::vector<std::string>& required) {
    // Closed first and filled only at the end, so a packet that fails any check leaves the set
    // closed and empty.
    Close();
    // Zero bytes are refused because the parser ends its texts at zero and ToGbk uses zero as its
    // separator.
    if (packet.find('\0') != std::string_view::npos) {
        Fail("The data packet holds a zero byte");
    }
    // Parsed as UTF-8 so that character references and the packet's own
    // characters come back in the same form.
    std::string text = IsAscii(packet) ? std::string(packet) : tarvo::cp::GbkToUtf8(packet);
    pugi::xml_document doc;
    // A non-ASCII packet is read as GBK. It is parsed in place inside text, which lives to the end
    // of the function, and every value read is copied out before then.
    const pugi::xml_parse_result parsed =
        doc.load_buffer_inplace(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!parsed) {
        Fail(std::string("The data packet is not well-formed XML: ") + parsed.description());
    }
    pugi::xml_node root;
    // Only element nodes count here; there must be exactly one, and it must be named DATAPACKET.
    for (pugi::xml_node node = doc.first_child(); node; node = node.next_sibling()) {
        if (node.type() == pugi::node_element) {
            if (root) {
                Fail("The data packet has more than one document element");
            }
            root = node;
        }
    }
    if (!root || std::strcmp(root.name(), "DATAPACKET") != 0) {
        Fail("The data packet has no DATAPACKET");
    }
    const pugi::xml_node metadata = OnlyChild(root, "METADATA");
    const pugi::xml_node fieldList = OnlyChild(metadata, "FIELDS");
    const pugi::xml_node rowData = OnlyChild(root, "ROWDATA");

    TPage page;
    ReadFields(fieldList, page);
    ReadRows(rowData, page);
    ToGbk(page);
    // The required names are compared after ToGbk, so they must be given in GBK.
    for (const std::string& name : required) {
        if (std::none_of(page.Fields.begin(), page.Fields.end(),
                         [&](const TField& field) { return field.Name == name; })) {
            Fail("The data packet has no field '" + name + "'");
        }
    }

    FCells.reserve(page.Cells.size());
    for (auto& [field, value] : page.Cells) {
        FCells.push_back(TCell{field, std::move(value)});
    }
    FFields = std::move(page.Fields);
    FRowStart = std::move(page.RowStart);
    // The first record is current when there are rows; a packet with no rows opens with RecNo 0.
    FRecNo = FRowStart.size() > 1 ? 1 : 0;
    FActive = true;
}

void TClientDataSet::Close() {
    FActive = false;
    FFields.clear();
    FCells.clear();
    FRowStart.clear();
    FRecNo = 0;
}

bool TClientDataSet::Active() const {
    return FActive;
}

int TClientDataSet::RecordCount() const {
    // A closed set has an empty FRowStart, where size() - 1 would wrap, hence the guard.
    return FActive ? static_cast<int>(FRowStart.size() - 1) : 0;
}

int TClientDataSet::RecNo() const {
    return FRecNo;
}

void TClientDataSet::SetRecNo(int recNo) {
    const int count = RecordCount();
    // With 3 records, 7 gives 3 and 0 gives 1; with no records, RecNo stays as it is.
    if (count > 0) {
        FRecNo = std::clamp(recNo, 1, count);
    }
}

const std::vector<TClientDataSet::TField>& TClientDataSet::Fields() const {
    return FFields;
}

int TClientDataSet::FieldIndex(std::string_view name) const {
    for (std::size_t i = 0; i < FFields.size(); ++i) {
        if (FFields[i].Name == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

const std::string& TClientDataSet::Cell(int row, int field) const {
    // Returned for any field the row has no cell for, as a reference that outlives every call.
    static const std::string kAbsent;
    // No bounds checks here: callers pass a row from 0 to RecordCount() - 1 and a valid field, as
    // CurrentField and CellText ensure.
    const auto r = static_cast<std::size_t>(row);
    const auto begin = FCells.begin() + static_cast<std::ptrdiff_t>(FRowStart[r]);
    const auto end = FCells.begin() + static_cast<std::ptrdiff_t>(FRowStart[r + 1]);
    // Binary search over the row's cells, which ReadRows left sorted by field.
    const auto it = std::lower_bound(begin, end, field,
                                     [](const TCell& cell, int f) { return cell.Field < f; });
    return it != end && it->Field == field ? it->Text : kAbsent;
}

int TClientDataSet::CurrentField(std::string_view name) const {
    // Checked in this order: a closed set, then an unknown field, then no current record.
    if (!FActive) {
        Fail("The data set is closed");
    }
    const int field = FieldIndex(name);
    if (field < 0) {
        Fail("Field '" + std::string(name) + "' not found");
    }
    if (FRecNo == 0) {
        Fail("The data set has no current record");
    }
    return field;
}

std::string TClientDataSet::FieldAsString(std::string_view name) const {
    // RecNo is 1-based and Cell takes a 0-based row, hence the minus one; a field absent from the
    // record reads as an empty string.
    return Cell(FRecNo - 1, CurrentField(name));
}

std::int32_t TClientDataSet::FieldAsInteger(std::string_view name) const {
    const int field = CurrentField(name);
    // An optional sign and at least one decimal digit, nothing else.
    const auto value = tarvo::decimal::ParseSigned<std::int32_t>(Cell(FRecNo - 1, field));
    // An absent or empty cell fails too, since it holds no digit: "-42" gives -42, while "" and
    // "4.2" raise.
    if (!value) {
        Fail("Field '" + std::string(name) + "' does not hold a valid integer value");
    }
    return *value;
}

std::string TClientDataSet::CellText(int row, int field) const {
    if (!FActive) {
        Fail("The data set is closed");
    }
    // Unlike FieldAs*, this takes a 0-based row and ignores the current record.
    if (row < 0 || row >= RecordCount() || field < 0 || field >= static_cast<int>(FFields.size())) {
        Fail("Cell " + std::to_string(row) + ", " + std::to_string(field) +
             " is outside the data set");
    }
    return Cell(row, field);
}
