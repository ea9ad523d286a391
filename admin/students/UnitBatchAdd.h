// The batch add window: the rows of a spreadsheet file with what the check
// found, then one add per valid row from the event loop (the window and the
// main window's timers stay alive), each row's outcome, and the result file
// beside the source.
#pragma once

#include "Agentcalls.h"
#include "BatchAdd.h"
#include "ui_UnitBatchAdd.h"

#include <QDialog>
#include <memory>
#include <string>
#include <vector>

namespace Winhttpclass {
class THTTP;
}

class TFormBatchAdd : public QDialog, private Ui::TFormBatchAdd {
    Q_OBJECT

public:
    // `rows` as read from `source` (UTF-8 path), `quota` the agent's
    // remaining count.
    TFormBatchAdd(std::vector<tarvo::batch::SBatchRow> rows, int quota, std::string source,
                  std::string serverUrl, std::string session, QWidget* parent = nullptr);
    ~TFormBatchAdd() override;

    const std::vector<tarvo::batch::SBatchRow>& Rows() const { return FRows; }

    void BtnStartClick();
    void BtnCancelRunClick();
    void BtnRetryClick();

signals:
    // A run ended (all sent or cancelled); the line below the grid says
    // where its result file was written, or that it could not be.
    void RunFinished();

protected:
    void reject() override;

private:
    void ShowRow(std::size_t index);
    void StartRun();
    void SendNext();
    void EndRun();
    void UpdateButtons();

    std::vector<tarvo::batch::SBatchRow> FRows;
    int FToSend = 0;
    std::string FSource;
    std::string FServerUrl;
    std::string FSession;
    std::unique_ptr<Winhttpclass::THTTP> FHttp;
    std::vector<std::size_t> FQueue;
    std::size_t FNext = 0;
    bool FRunning = false;
    bool FCancel = false;
};
