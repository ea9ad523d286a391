/*
 * Adds the 更多 button, its menu and three actions to the student list window, and runs them against
 * the form's session: export of the searched students to .xlsx or .csv, batch add from a
 * spreadsheet file, and printing of login slips. Each action first needs a 36-character session in
 * FForm.FGUID and otherwise does nothing. When a batch add run finishes, the students it added are
 * recorded in FLastBatch. Slip printing can later offer those students, looked up again on the
 * server, in place of the grid's selection.
 */
#include "StuListMore.h"

#include "Agentcalls.h"
#include "BatchAdd.h"
#include "CodePage.h"
#include "Export.h"
#include "Outside.h"
#include "QtGbk.h"
#include "SlipPrint.h"
#include "Studentcalls.h"
#include "UiServices.h"
#include "UnitBatchAdd.h"
#include "UnitStuList.h"
#include "WinHttpClass.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProgressDialog>
#include <algorithm>

namespace {

// Turns a UTF-8 literal into a QString. The cast is needed because char8_t data is not char data.
// The size is passed, so the view needs no terminating zero.
QString Q(std::u8string_view text) {
    return QString::fromUtf8(reinterpret_cast<const char*>(text.data()),
                             static_cast<qsizetype>(text.size()));
}

} // namespace

TStuListMore::TStuListMore(TFormStuList& form)
    : BtnMore(form.RzGroupBox1), ActExport(Q(u8"导出学员…")), ActBatchAdd(Q(u8"批量添加学员…")),
      ActPrintSlips(Q(u8"打印登录单…")), FForm(form) {
    // In the free part of the top panel, after the row of buttons.
    BtnMore.setObjectName(QStringLiteral("BtnMore"));
    BtnMore.setText(Q(u8"更多"));
    // Fixed position and size in pixels, inside RzGroupBox1, the parent given above.
    BtnMore.setGeometry(608, 18, 75, 25);
    BtnMore.setMenu(&MenuMore);
    // Keeps the button from becoming the default button when it has focus, where it would catch
    // Enter.
    BtnMore.setAutoDefault(false);
    // In the tab order where it stands: after 删除学员.
    QWidget::setTabOrder(form.BtnDel, &BtnMore);

    ActExport.setObjectName(QStringLiteral("ActExport"));
    ActExport.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    ActBatchAdd.setObjectName(QStringLiteral("ActBatchAdd"));
    ActBatchAdd.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_I));
    ActPrintSlips.setObjectName(QStringLiteral("ActPrintSlips"));
    ActPrintSlips.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    // Each action goes three ways. It goes into the menu, and onto the form so that its shortcut
    // works anywhere in the window. It also goes onto the grid, whose ActionsContextMenu policy
    // below turns the grid's actions into its right-click menu.
    for (QAction* action : {&ActExport, &ActBatchAdd, &ActPrintSlips}) {
        action->setShortcutContext(Qt::WindowShortcut);
        MenuMore.addAction(action);
        form.addAction(action);
        form.DBGridDB->addAction(action);
    }
    form.DBGridDB->setContextMenuPolicy(Qt::ActionsContextMenu);

    connect(&ActExport, &QAction::triggered, this, &TStuListMore::ActExportClick);
    connect(&ActBatchAdd, &QAction::triggered, this, &TStuListMore::ActBatchAddClick);
    connect(&ActPrintSlips, &QAction::triggered, this, &TStuListMore::ActPrintSlipsClick);
}

QString TStuListMore::ChooseFile(QFileDialog::AcceptMode mode, const QString& title,
                                 const QString& filters) {
    QFileDialog dialog(&FForm, title);
    dialog.setObjectName(QStringLiteral("FileDialog"));
    dialog.setAcceptMode(mode);
    // Saving may name a new file; opening needs one that exists.
    dialog.setFileMode(mode == QFileDialog::AcceptSave ? QFileDialog::AnyFile
                                                       : QFileDialog::ExistingFile);
    // The filter text is split at ";;": "A (*.xlsx);;B (*.csv)" becomes two entries in the dialog.
    dialog.setNameFilters(filters.split(QStringLiteral(";;")));
    if (mode == QFileDialog::AcceptSave) {
        // A name typed without a suffix gets .xlsx: "list" becomes "list.xlsx".
        dialog.setDefaultSuffix(QStringLiteral("xlsx"));
    }
    // Cancel, or no file chosen, gives an empty QString, which every caller tests.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    return dialog.selectedFiles().constFirst();
}

void TStuListMore::ActExportClick() {
    if (FForm.FGUID.size() != 36) {
        return;
    }
    const QString path = ChooseFile(QFileDialog::AcceptSave, Q(u8"导出学员"),
                                    Q(u8"Excel 工作簿 (*.xlsx);;CSV 文件 (*.csv)"));
    if (path.isEmpty()) {
        return;
    }
    // The path goes to the export as local 8-bit bytes. A name whose ending yields no format gets
    // a warning and no export.
    const auto format = tarvo::exporting::FormatOf(QFile::encodeName(path).toStdString());
    if (!format) {
        shell::ShowWarning(Q(u8"请选择 .xlsx 或 .csv 文件！"), &FForm);
        return;
    }
    // The search as it stands, as the list sends it.
    const std::string findField = FForm.SearchField();
    const std::string findValue = FForm.SearchValue();

    // With minimum and maximum both 0 the bar is a busy indicator, as the number of pages is not
    // known in advance.
    QProgressDialog progress(Q(u8"正在导出学员…"), Q(u8"取消"), 0, 0, &FForm);
    progress.setObjectName(QStringLiteral("ExportProgress"));
    progress.setWindowTitle(Q(u8"导出学员"));
    progress.setWindowModality(Qt::WindowModal);
    // Shows only when the export takes a while.
    progress.setMinimumDuration(1500);
    progress.setValue(0);
    const auto result = tarvo::exporting::ExportStudents(
        SCallContext{*FForm.FHttp, FForm.FServerUrl, FForm.FGUID}, findField, findValue,
        QFile::encodeName(path).toStdString(), *format,
        [&progress](const tarvo::exporting::SExportProgress& step) {
            progress.setLabelText(
                Q(u8"正在导出学员：已读 %1 页，%2 名").arg(step.Page).arg(step.Rows));
            QCoreApplication::processEvents();
            return !progress.wasCanceled();
        });
    // The progress dialog goes away before any message box, so it does not stand over it.
    progress.reset();
    progress.hide();
    switch (result.Outcome) {
    case tarvo::exporting::SExportResult::kDone:
        shell::ShowInformation(Gbk(u8"已导出 ") + std::to_string(result.Rows) +
                                   Gbk(u8" 名学员到文件：") +
                                   FromQReplacing(QDir::toNativeSeparators(path)),
                               &FForm);
        break;
    case tarvo::exporting::SExportResult::kFailed:
        shell::ShowWarning(result.Message, &FForm);
        break;
    // A cancelled export reports nothing.
    case tarvo::exporting::SExportResult::kCancelled:
        break;
    }
}

void TStuListMore::ActBatchAddClick() {
    if (FForm.FGUID.size() != 36) {
        return;
    }
    const QString path = ChooseFile(QFileDialog::AcceptOpen, Q(u8"批量添加学员"),
                                    Q(u8"表格文件 (*.xlsx *.csv);;所有文件 (*)"));
    if (path.isEmpty()) {
        return;
    }
    std::vector<tarvo::batch::SBatchRow> rows;
    try {
        rows = tarvo::batch::ReadBatchFile(QFile::encodeName(path).toStdString());
    } catch (const std::exception& e) {
        shell::ShowWarning(Q(u8"无法读取文件：") + QString::fromUtf8(e.what()), &FForm);
        return;
    }
    SUserInfoResult info;
    {
        const shell::TWaitCursor wait;
        info = GetAgentInfo(SCallContext{*FForm.FHttp, FForm.FServerUrl, FForm.FGUID});
    }
    // The remaining quota must be known. A failed call or an absent count stops here, with the
    // server's message when it gave one.
    if (info.Code != 1 || !info.UsableCount) {
        shell::ShowWarning(
            info.Message.empty() ? Gbk(u8"无法读取剩余名额，请稍后重试！") : info.Message, &FForm);
        return;
    }
    // atoi gives 0 for text that is not a number, and negatives are clamped to 0: "12" gives 12,
    // "-3" gives 0.
    const int quota = std::max(0, std::atoi(info.UsableCount->c_str()));
    TFormBatchAdd window(std::move(rows), quota, QFile::encodeName(path).toStdString(),
                         FForm.FServerUrl, FForm.FGUID, &FForm);
    // At the end of each run, FLastBatch is rebuilt from every row of the window marked added, not
    // only this run's rows, and the list reloads. A window closed without a run leaves FLastBatch
    // as it was.
    connect(&window, &TFormBatchAdd::RunFinished, this, [this, &window] {
        FLastBatch.clear();
        for (const auto& row : window.Rows()) {
            if (row.Outcome == tarvo::batch::TOutcome::kAdded) {
                FLastBatch.push_back({row.Name, row.Phone});
            }
        }
        FForm.BtnStuListClick();
    });
    window.exec();
}

namespace {

// Builds one slip from a row by field name. A field the page lacks gives an empty text, and the
// due date keeps only its first 10 characters.
SLoginSlip SlipOf(const TClientDataSet& page, int row) {
    const auto cell = [&page, row](const char* field) {
        const int index = page.FieldIndex(field);
        return index < 0 ? QString() : ToQ(page.CellText(row, index));
    };
    return {cell("Name"), cell("Account"), cell("verifycode"), cell("DueDate").left(10)};
}

} // namespace

std::vector<SLoginSlip> TStuListMore::SelectedSlips() const {
    const TClientDataSet& page = FForm.ClientDataSet1;
    std::vector<SLoginSlip> slips;
    // An inactive or empty page gives no slips, which the caller turns into a warning.
    if (!page.Active() || page.RecordCount() < 1) {
        return slips;
    }
    std::vector<int> rows;
    for (const QModelIndex& index : FForm.DBGridDB->selectionModel()->selectedRows()) {
        rows.push_back(index.row());
    }
    // With no selection the current record is used: its 1-based RecNo minus one is the grid row.
    // RecNo 0 adds nothing.
    if (rows.empty() && page.RecNo() > 0) {
        rows.push_back(page.RecNo() - 1);
    }
    // Sorted so the slips come in grid order, whatever order the rows were selected in.
    std::sort(rows.begin(), rows.end());
    for (const int row : rows) {
        // Rows past the page's record count are dropped.
        if (row < page.RecordCount()) {
            slips.push_back(SlipOf(page, row));
        }
    }
    return slips;
}

// Makes one server call per recorded student, all under one wait cursor: page 1, search field "1",
// the phone as value. A page that fails to load or parse skips that student. Several rows with the
// same Account give several slips.
std::vector<SLoginSlip> TStuListMore::LastBatchSlips() const {
    std::vector<SLoginSlip> slips;
    const shell::TWaitCursor wait;
    for (const SAdded& added : FLastBatch) {
        // The student's page when searched by his phone number.
        const SStuListResult found = LoadStudentPage(
            SCallContext{*FForm.FHttp, FForm.FServerUrl, FForm.FGUID}, 1, "1", added.Phone);
        if (!found.Loaded) {
            continue;
        }
        TClientDataSet page;
        try {
            page.SetXMLData(found.Packet, {"Name", "Account", "verifycode", "DueDate"});
        } catch (const std::exception&) {
            continue;
        }
        for (int row = 0; row < page.RecordCount(); ++row) {
            if (page.CellText(row, page.FieldIndex("Account")) == added.Phone) {
                slips.push_back(SlipOf(page, row));
            }
        }
    }
    return slips;
}

void TStuListMore::ActPrintSlipsClick() {
    if (FForm.FGUID.size() != 36) {
        return;
    }
    std::vector<SLoginSlip> slips;
    // The question comes only when a batch add recorded students. Yes prints those students; No,
    // or no record, prints the grid's selection.
    if (!FLastBatch.empty() &&
        shell::AskQuestion(Gbk(u8"打印最近一次批量添加的 ") + std::to_string(FLastBatch.size()) +
                               Gbk(u8" 名学员的登录单？（选“否”则打印表格中选中的学员）"),
                           &FForm)) {
        slips = LastBatchSlips();
    } else {
        slips = SelectedSlips();
    }
    if (slips.empty()) {
        shell::ShowWarning(Gbk(u8"请先在表格中选择学员！"), &FForm);
        return;
    }
    SUserInfoResult info;
    {
        const shell::TWaitCursor wait;
        info = GetAgentInfo(SCallContext{*FForm.FHttp, FForm.FServerUrl, FForm.FGUID});
    }
    // The issuer printed on the slips needs both the agent's name and account.
    if (info.Code != 1 || !info.Name || !info.Account) {
        shell::ShowWarning(info.Message.empty() ? Gbk(u8"无法读取代理商信息，请稍后重试！")
                                                : info.Message,
                           &FForm);
        return;
    }
    const SSlipIssuer issuer{ToQ(*info.Name), ToQ(*info.Account)};
    QString error;
    // LoadSlipPreview gives a callable, or null with the reason in error, which is logged and
    // shown.
    const TPreviewLoginSlips preview = LoadSlipPreview(error);
    if (preview == nullptr) {
        Log("Tarvo", "ActPrintSlipsClick", "Exception: " + FromQReplacing(error));
        shell::ShowWarning(Q(u8"无法打开打印功能：") + error, &FForm);
        return;
    }
    preview(&FForm, slips, issuer);
}
