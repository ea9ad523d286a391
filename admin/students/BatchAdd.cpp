/*
 * Turns a spreadsheet of student names and phone numbers into checked rows and sends them one at a
 * time. ReadBatchFile reads CSV or XLSX into a table of UTF-8 texts, and RowsOfTable finds the
 * header and collects the rows. CheckRows then marks each row and sets its Outcome. ToSend and
 * SendRow add the valid rows through AddStudent, and WriteResult records each row's outcome in a
 * CSV beside the source.
 */
#include "BatchAdd.h"

#include "AsciiText.h"
#include "CodePage.h"
#include "Export.h"
#include "SheetRead.h"
#include "Studentcalls.h"
#include "Unitcommon.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>

namespace tarvo::batch {

namespace {

std::string U8(std::u8string_view text) {
    return {reinterpret_cast<const char*>(text.data()), text.size()};
}

// Blanks (also the ideographic space) and control characters trimmed.
std::string Trim(std::string_view text) {
    const std::string ideographic = U8(u8"\u3000");
    // Repeats until a pass removes nothing, because control characters and ideographic spaces can
    // alternate. A tab, an ideographic space, then a tab needs the control trim, the ideographic
    // prefix and the control trim again.
    for (bool changed = true; changed;) {
        changed = false;
        const std::string_view trimmed = tarvo::ascii::TrimControls(text);
        if (trimmed.size() != text.size()) {
            changed = true;
        }
        text = trimmed;
        if (text.starts_with(ideographic)) {
            text.remove_prefix(ideographic.size());
            changed = true;
        }
        if (text.ends_with(ideographic)) {
            text.remove_suffix(ideographic.size());
            changed = true;
        }
    }
    return std::string(text);
}

// A number cell as its digits: 13912345678 may come as "1.3912345678E10".
std::string NumberText(const std::string& text) {
    if (text.find_first_of(".eE") == std::string::npos) {
        return text;
    }
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // Left as it came unless the whole text parses as a whole number no larger than 1e15 in size,
    // a range in which a double still holds every digit. For example, "1.3912345678E10" parses to
    // 13912345678 and prints as "13912345678", while "12.5" stays "12.5".
    if (end == nullptr || *end != '\0' || value != std::floor(value) || std::fabs(value) > 1e15) {
        return text;
    }
    char digits[32];
    std::snprintf(digits, sizeof digits, "%.0f", value);
    return digits;
}

std::u16string Utf16(std::string_view utf8) {
    const std::string bytes = tarvo::cp::Convert(utf8, tarvo::cp::kUtf8, "UTF-16LE");
    std::u16string text(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        text[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                        static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    }
    return text;
}

std::string Utf8(char32_t c) {
    std::string out;
    // Encodes one code point in one to four bytes chosen by its range; U+3000, for example,
    // becomes E3 80 80.
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

bool IsName(const std::string& title) {
    return title == U8(u8"姓名") || title == U8(u8"学员姓名");
}
bool IsPhone(const std::string& title) {
    return title == U8(u8"手机号码") || title == U8(u8"手机号");
}

} // namespace

std::vector<SBatchRow> RowsOfTable(const std::vector<std::vector<std::string>>& table) {
    for (std::size_t header = 0; header < table.size(); ++header) {
        int name = -1;
        int phone = -1;
        for (std::size_t c = 0; c < table[header].size(); ++c) {
            const std::string title = Trim(table[header][c]);
            // The first matching column of each kind wins, and a column taken as the name is never
            // also taken as the phone.
            if (name < 0 && IsName(title)) {
                name = static_cast<int>(c);
            } else if (phone < 0 && IsPhone(title)) {
                phone = static_cast<int>(c);
            }
        }
        // Rows above the header are ignored, and any later row with these titles is read as data.
        if (name < 0 || phone < 0) {
            continue;
        }
        std::vector<SBatchRow> rows;
        for (std::size_t r = header + 1; r < table.size(); ++r) {
            const auto& cells = table[r];
            const auto cell = [&cells](int c) {
                return static_cast<std::size_t>(c) < cells.size()
                           ? Trim(cells[static_cast<std::size_t>(c)])
                           : std::string();
            };
            bool empty = true;
            for (const auto& text : cells) {
                empty = empty && Trim(text).empty();
            }
            if (empty) {
                continue;
            }
            SBatchRow row;
            // 1-based: with the header at table row 0, the first data row is SourceRow 2.
            row.SourceRow = static_cast<int>(r) + 1;
            row.Name = cell(name);
            row.Phone = cell(phone);
            rows.push_back(std::move(row));
        }
        return rows;
    }
    throw tarvo::sheet::ESheetError(U8(u8"文件中没有“姓名”和“手机号码”两列的标题行"));
}

std::vector<SBatchRow> ReadBatchFile(const std::string& path) {
    if (tarvo::exporting::FormatOf(path) != tarvo::exporting::TFormat::kXlsx) {
        return RowsOfTable(tarvo::sheet::ReadCsv(path));
    }
    std::vector<std::vector<std::string>> table;
    for (const auto& row : tarvo::sheet::ReadXlsx(path)) {
        std::vector<std::string> texts;
        for (const auto& cell : row) {
            // Only cells the sheet marks as numbers go through NumberText; text cells keep their
            // digits as typed.
            texts.push_back(cell.Number ? NumberText(cell.Text) : cell.Text);
        }
        table.push_back(std::move(texts));
    }
    return RowsOfTable(table);
}

int CheckRows(std::vector<SBatchRow>& rows, int quota) {
    std::set<std::string> phones;
    int valid = 0;
    for (SBatchRow& row : rows) {
        row.Check = TCheck::kValid;
        row.Problem.clear();
        const tarvo::cp::SGbkText gbk = tarvo::cp::Utf16ToGbkChecked(Utf16(row.Name));
        // The tests run in this order, and the first failure names the row. A phone enters the set
        // only once the name and phone pass, so a skipped row never makes a later one a duplicate.
        // Rows past the quota still enter it, so a later repeat of theirs is Duplicate. With a
        // quota of 2 and three good rows, the third is OverQuota; a quota of 0 or less makes every
        // good row OverQuota.
        if (row.Name.empty()) {
            row.Check = TCheck::kEmptyName;
            row.Problem = U8(u8"姓名为空");
        } else if (!gbk.Complete()) {
            row.Check = TCheck::kUnsendable;
            row.Problem = U8(u8"姓名中含有无法提交的字符：");
            for (std::size_t i = 0; i < gbk.Unencodable.size(); ++i) {
                row.Problem += (i > 0 ? U8(u8"、") : std::string()) + Utf8(gbk.Unencodable[i]);
            }
        } else if (!IsValidPhoneNumber(row.Phone)) {
            row.Check = TCheck::kInvalidPhone;
            row.Problem = U8(u8"手机号码无效");
        } else if (!phones.insert(row.Phone).second) {
            row.Check = TCheck::kDuplicate;
            row.Problem = U8(u8"手机号码在文件中重复");
        } else if (valid >= quota) {
            row.Check = TCheck::kOverQuota;
            row.Problem = U8(u8"超出剩余名额");
        } else {
            ++valid;
        }
        // Outcome and Message are reset as well, so checking again starts the run afresh.
        row.Outcome = row.Check == TCheck::kValid ? TOutcome::kPending : TOutcome::kSkipped;
        row.Message.clear();
    }
    return valid;
}

bool ToSend(const SBatchRow& row) {
    // Valid rows that are Pending, Refused or NotSent are sent; Added rows never are again.
    return row.Check == TCheck::kValid && row.Outcome != TOutcome::kAdded;
}

void SendRow(SCallContext context, SBatchRow& row) {
    SNewStudent student;
    student.Account = row.Phone;
    student.Name = tarvo::cp::Utf8ToGbk(row.Name);
    const SEditResult result = AddStudent(context, student);
    // Code 1 alone counts as added; a refusal without a server message takes FailureText instead.
    row.Outcome = result.Code == 1 ? TOutcome::kAdded : TOutcome::kRefused;
    row.Message = tarvo::cp::GbkToUtf8(result.Message);
    if (row.Message.empty() && row.Outcome == TOutcome::kRefused) {
        row.Message = tarvo::cp::GbkToUtf8(FailureText);
    }
}

const char* OutcomeText(TOutcome outcome) {
    switch (outcome) {
    case TOutcome::kAdded:
        return reinterpret_cast<const char*>(u8"已添加");
    case TOutcome::kRefused:
        return reinterpret_cast<const char*>(u8"被拒绝");
    case TOutcome::kSkipped:
        return reinterpret_cast<const char*>(u8"已跳过");
    case TOutcome::kNotSent:
        return reinterpret_cast<const char*>(u8"未发送");
    case TOutcome::kPending:
        break;
    }
    // Pending falls out of the switch to this text, as does any value outside the enum.
    return reinterpret_cast<const char*>(u8"待添加");
}

std::string ResultPath(const std::string& source) {
    const std::filesystem::path path(source);
    // "/data/list.xlsx" gives "/data/list.结果.csv".
    return (path.parent_path() / (path.stem().string() + U8(u8".结果.csv"))).string();
}

void WriteResult(const std::string& path, const std::vector<SBatchRow>& rows) {
    using tarvo::exporting::CsvField;
    // Binary mode so the CRLF endings reach the file unchanged; trunc overwrites an earlier
    // result.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << "\xEF\xBB\xBF" << U8(u8"源行号,姓名,手机号码,结果,信息") << "\r\n";
    for (const SBatchRow& row : rows) {
        file << row.SourceRow << ',' << CsvField(row.Name) << ',' << CsvField(row.Phone) << ','
             << OutcomeText(row.Outcome) << ','
             << CsvField(row.Outcome == TOutcome::kSkipped ? row.Problem : row.Message) << "\r\n";
    }
    // Closing flushes first, so a failed write or flush shows in the stream state tested next.
    file.close();
    if (!file) {
        throw std::runtime_error("cannot write " + path);
    }
}

} // namespace tarvo::batch
