/*
 * Drives the batch add dialog. The constructor checks the rows against the quota and fills the
 * grid and the summary. Start and Retry each build FQueue, a list of row indexes, and start a run.
 * A run sends one queued row per zero-delay timer shot through SendNext, refreshing that row's
 * grid line and the progress bar. It stops when the queue is done or FCancel is set. EndRun then
 * marks the unsent rows, writes the result file and emits RunFinished, and UpdateButtons matches
 * the buttons to FRunning and the rows' outcomes.
 */
#include "UnitBatchAdd.h"

#include "UnitAdminBase.h"
#include "WinHttpClass.h"

#include <QHeaderView>
#include <QTimer>
#include <exception>

using tarvo::batch::SBatchRow;
using tarvo::batch::TCheck;
using tarvo::batch::TOutcome;

namespace {

QString Q(std::u8string_view text) {
    return QString::fromUtf8(reinterpret_cast<const char*>(text.data()),
                             static_cast<qsizetype>(text.size()));
}

QString Q(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

// The grid's column order; kColCount must stay last, as it is the count of columns.
enum TColumn { kColRow, kColName, kColPhone, kColCheck, kColOutcome, kColMessage, kColCount };

} // namespace

TFormBatchAdd::TFormBatchAdd(std::vector<SBatchRow> rows, int quota, std::string source,
                             std::string serverUrl, std::string session, QWidget* parent)
    : QDialog(parent), FRows(std::move(rows)), FSource(std::move(source)),
      FServerUrl(std::move(serverUrl)), FSession(std::move(session)) {
    setupUi(this);
    setFixedSize(size());
    // CheckRows judges each row against the quota; its result, the number of rows to send, goes to
    // FToSend.
    FToSend = tarvo::batch::CheckRows(FRows, quota);

    GridRows->setColumnCount(kColCount);
    GridRows->setHorizontalHeaderLabels(
        {Q(u8"行号"), Q(u8"姓名"), Q(u8"手机号码"), Q(u8"检查"), Q(u8"结果"), Q(u8"信息")});
    GridRows->verticalHeader()->hide();
    GridRows->setRowCount(static_cast<int>(FRows.size()));
    for (int c = 0; c < kColCount; ++c) {
        // One width per column, indexed in TColumn order.
        GridRows->setColumnWidth(c, std::array{44, 80, 100, 150, 60, 170}[c]);
    }
    for (std::size_t i = 0; i < FRows.size(); ++i) {
        ShowRow(i);
    }

    LabelFile->setText(Q(u8"文件：") + QString::fromStdString(FSource));
    int valid = 0;
    for (const SBatchRow& row : FRows) {
        // Rows over the quota still count as valid here. For example, 10 valid rows with a quota
        // of 7 show 10, plus the note that only the first FToSend rows are added.
        valid += row.Check == TCheck::kValid || row.Check == TCheck::kOverQuota ? 1 : 0;
    }
    QString summary =
        Q(u8"共 %1 行，有效 %2 行，剩余名额 %3。").arg(FRows.size()).arg(valid).arg(quota);
    if (valid > quota) {
        summary += Q(u8"有效行多于剩余名额：只添加前 %1 行。").arg(FToSend);
    }
    LabelSummary->setText(summary);
    // At least 1, since a 0 to 0 range would show a busy bar when nothing is to be sent.
    ProgressBar->setRange(0, std::max(FToSend, 1));
    LabelCurrent->setText(Q(u8"将添加 %1 名学员。").arg(FToSend));

    connect(BtnStart, &QPushButton::clicked, this, &TFormBatchAdd::BtnStartClick);
    connect(BtnCancelRun, &QPushButton::clicked, this, &TFormBatchAdd::BtnCancelRunClick);
    connect(BtnRetry, &QPushButton::clicked, this, &TFormBatchAdd::BtnRetryClick);
    connect(BtnClose, &QPushButton::clicked, this, &TFormBatchAdd::reject);
    UpdateButtons();
}

TFormBatchAdd::~TFormBatchAdd() = default;

void TFormBatchAdd::ShowRow(std::size_t index) {
    const SBatchRow& row = FRows[index];
    const int r = static_cast<int>(index);
    const auto set = [this, r](int column, const QString& text) {
        auto* item = GridRows->item(r, column);
        if (item == nullptr) {
            // The item is created once per cell and later only has its text set; the table takes
            // ownership of the released item.
            GridRows->setItem(r, column, std::make_unique<QTableWidgetItem>(text).release());
            return;
        }
        item->setText(text);
    };
    set(kColRow, QString::number(row.SourceRow));
    set(kColName, Q(row.Name));
    set(kColPhone, Q(row.Phone));
    set(kColCheck, row.Check == TCheck::kValid ? Q(u8"有效") : Q(row.Problem));
    set(kColOutcome,
        row.Outcome == TOutcome::kPending ? QString() : Q(tarvo::batch::OutcomeText(row.Outcome)));
    set(kColMessage, Q(row.Message));
}

void TFormBatchAdd::UpdateButtons() {
    bool retry = false;
    for (const SBatchRow& row : FRows) {
        // Retry is offered when any row that ToSend selects already has an outcome.
        retry = retry || (tarvo::batch::ToSend(row) && row.Outcome != TOutcome::kPending);
    }
    bool pending = false;
    for (const SBatchRow& row : FRows) {
        pending = pending || row.Outcome == TOutcome::kPending;
    }
    BtnStart->setEnabled(!FRunning && pending);
    BtnCancelRun->setEnabled(FRunning);
    BtnRetry->setEnabled(!FRunning && retry);
    BtnClose->setEnabled(!FRunning);
    if (!FRunning) {
        (pending ? BtnStart : retry ? BtnRetry : BtnClose)->setDefault(true);
    }
}

void TFormBatchAdd::BtnStartClick() {
    FQueue.clear();
    for (std::size_t i = 0; i < FRows.size(); ++i) {
        // Start queues only pending rows whose check is kValid. Rows checked kOverQuota, or with a
        // problem, are not queued.
        if (FRows[i].Outcome == TOutcome::kPending && FRows[i].Check == TCheck::kValid) {
            FQueue.push_back(i);
        }
    }
    StartRun();
}

void TFormBatchAdd::BtnRetryClick() {
    FQueue.clear();
    for (std::size_t i = 0; i < FRows.size(); ++i) {
        if (tarvo::batch::ToSend(FRows[i])) {
            FQueue.push_back(i);
        }
    }
    StartRun();
}

void TFormBatchAdd::BtnCancelRunClick() {
    FCancel = true;
}

void TFormBatchAdd::StartRun() {
    // A run never starts over a running one, and an empty queue starts nothing.
    if (FRunning || FQueue.empty()) {
        return;
    }
    // One HTTP object is made on the first run and kept for this window's later runs.
    if (!FHttp) {
        FHttp = NewPreparedHttp();
    }
    FRunning = true;
    FCancel = false;
    FNext = 0;
    ProgressBar->setRange(0, static_cast<int>(FQueue.size()));
    ProgressBar->setValue(0);
    UpdateButtons();
    BtnCancelRun->setFocus();
    // The first send waits for the event loop, so the disabled buttons and the focus on cancel
    // show before the first blocking call.
    QTimer::singleShot(0, this, &TFormBatchAdd::SendNext);
}

// One add per turn of the event loop: the window repaints, the cancel
// button and the timers are served in between.
void TFormBatchAdd::SendNext() {
    // Cancel is seen only between rows; a row being sent is finished first.
    if (FCancel || FNext >= FQueue.size()) {
        EndRun();
        return;
    }
    const std::size_t index = FQueue[FNext];
    SBatchRow& row = FRows[index];
    LabelCurrent->setText(
        Q(u8"正在添加第 %1 行：%2 %3").arg(row.SourceRow).arg(Q(row.Name), Q(row.Phone)));
    tarvo::batch::SendRow(SCallContext{*FHttp, FServerUrl, FSession}, row);
    ShowRow(index);
    GridRows->scrollToItem(GridRows->item(static_cast<int>(index), kColRow));
    ++FNext;
    ProgressBar->setValue(static_cast<int>(FNext));
    QTimer::singleShot(0, this, &TFormBatchAdd::SendNext);
}

void TFormBatchAdd::EndRun() {
    // After a cancel, the queued rows from FNext on are marked kNotSent with their message
    // cleared. After a full run FNext equals the queue size and nothing is marked.
    for (std::size_t i = FNext; i < FQueue.size(); ++i) {
        FRows[FQueue[i]].Outcome = TOutcome::kNotSent;
        FRows[FQueue[i]].Message.clear();
        ShowRow(FQueue[i]);
    }
    FRunning = false;
    int added = 0, refused = 0, skipped = 0, notSent = 0;
    for (const SBatchRow& row : FRows) {
        added += row.Outcome == TOutcome::kAdded;
        refused += row.Outcome == TOutcome::kRefused;
        skipped += row.Outcome == TOutcome::kSkipped;
        notSent += row.Outcome == TOutcome::kNotSent;
    }
    QString text = Q(u8"已添加 %1，被拒绝 %2，已跳过 %3，未发送 %4。")
                       .arg(added)
                       .arg(refused)
                       .arg(skipped)
                       .arg(notSent);
    // The path is derived from the source file. A write that throws is reported in the label, not
    // passed on.
    const std::string resultFile = tarvo::batch::ResultPath(FSource);
    try {
        tarvo::batch::WriteResult(resultFile, FRows);
        text += Q(u8"结果已写入：") + QString::fromStdString(resultFile);
    } catch (const std::exception&) {
        text += Q(u8"结果文件无法写入：") + QString::fromStdString(resultFile);
    }
    LabelCurrent->setText(text);
    UpdateButtons();
    emit RunFinished();
}

void TFormBatchAdd::reject() {
    // Esc and the title bar's close box both arrive here; the Close button is disabled during a
    // run.
    if (FRunning) { // Esc during a run cancels the run first
        FCancel = true;
    } else {
        QDialog::reject();
    }
}
