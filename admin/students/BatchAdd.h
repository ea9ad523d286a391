// Students added from a spreadsheet file: the rows read and checked before
// anything is sent, one by-hand add per valid row, and the outcome of every
// row written beside the source file. Qt-free; texts in UTF-8 unless said.
#pragma once

#include "Agentcalls.h"

#include <string>
#include <vector>

namespace tarvo::batch {

// What the check found in a row.
enum class TCheck { kValid, kEmptyName, kInvalidPhone, kDuplicate, kUnsendable, kOverQuota };
// How a row ended.
enum class TOutcome { kPending, kAdded, kRefused, kSkipped, kNotSent };

struct SBatchRow {
    int SourceRow = 0; // 1-based row of the file
    std::string Name;  // trimmed
    std::string Phone; // trimmed
    TCheck Check = TCheck::kValid;
    std::string Problem; // what the check found, for the agent
    TOutcome Outcome = TOutcome::kPending;
    std::string Message; // the server's answer
};

// The rows below the header (the first row that has a name column, "姓名"
// or "学员姓名", and a phone column, "手机号码" or "手机号"); wholly empty
// rows are left out. Raises tarvo::sheet::ESheetError when no row is a
// header or the file cannot be read. `.xlsx` by its ending, CSV otherwise.
std::vector<SBatchRow> ReadBatchFile(const std::string& path);
std::vector<SBatchRow> RowsOfTable(const std::vector<std::vector<std::string>>& table);

// Checks every row: the editor's phone rule, an empty name, a phone number
// met earlier in the file, a name GBK cannot hold; valid rows beyond the
// first `quota` are OverQuota. Rows that fail are Skipped. The number of
// rows to send.
int CheckRows(std::vector<SBatchRow>& rows, int quota);

// Whether a row is to be sent by a run: valid and not yet added.
bool ToSend(const SBatchRow& row);

// The by-hand add of a row (no card fields, no photo): Added on Code 1,
// Refused otherwise, with the server's message.
void SendRow(SCallContext context, SBatchRow& row);

const char* OutcomeText(TOutcome outcome);

// "<folder>/<name without ending>.结果.csv" for a source file.
std::string ResultPath(const std::string& source);
// The rows' outcomes as CSV (UTF-8 with a byte order mark): source row,
// name, phone, outcome, message. Raises std::runtime_error when the file
// cannot be written.
void WriteResult(const std::string& path, const std::vector<SBatchRow>& rows);

} // namespace tarvo::batch
