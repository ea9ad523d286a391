/*
 * Runs the main window of the student list. It owns the HTTP session object, the login window, the
 * data set with its model and delegate, the timers and the 更多 actions. After FormShow's login puts
 * a session in FGUID, each load goes through InitDBGrid: it fetches one page for the current
 * search and page number and resets the model. The grid's current row and the data set's 1-based
 * RecNo follow each other both ways. Beside this, a heartbeat timer shows the login again when the
 * session is not confirmed, and a power request repeats every ten minutes.
 */
#include "UnitStuList.h"

#include "Agentcalls.h"
#include "AsciiText.h"
#include "CodePage.h"
#include "Outside.h"
#include "PowerRequest.h"
#include "QtGbk.h"
#include "StuListMore.h"
#include "Studentcalls.h"
#include "UiServices.h"
#include "UnitAddStu.h"
#include "UnitAdminBase.h"
#include "UnitAdminLogin.h"
#include "UnitUpdateInfo.h"
#include "UnitUserinfo.h"
#include "Unitdatafunc.h"
#include "Unitfunction.h"
#include "WinHttpClass.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <exception>

TFormStuList* FormStuList = nullptr;

namespace {

// The field a page cannot do without: the row's actions name the student by
// it. A display field the page lacks shows empty.
const std::vector<std::string> kPageFields{"Id"};

// In milliseconds: the heartbeat runs every 10 minutes; the first power request comes 30 seconds
// after start, then one every 10 minutes.
constexpr int kHeartBeatInterval = 600000;
constexpr int kFirstPowerRequest = 30000;
constexpr int kPowerRequestInterval = 600000;

} // namespace

TFormStuList::TFormStuList(QWidget* parent)
    : TFormBase(parent), DataSource1(ClientDataSet1), FFindKey(QKeySequence::Find, this) {
    setupUi(this);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFixedSize(size());
    ShowRaised(lb_title);
    // Points at the main window while it exists; cleared in the destructor.
    FormStuList = this;

    // FormCreate: the session, the base URL, then the login window.
    FHttp = NewPreparedHttp();
    FServerUrl = GetServerBaseUrl();
    FLogin = std::make_unique<TFormAdminLogin>();
    FPower = std::make_unique<TPowerRequest>();

    // The column titles come up with the window: measuring them loads a
    // bold face that the login does not need.
    DBGridDB->horizontalHeader()->hide();
    SetUpStudentGrid(DBGridDB, &DataSource1, &FDelegate);
    lblUpInfo->setStyleSheet(lblUpInfo->styleSheet() + " color: rgb(0, 73, 188);");
    UpdatePager(FCurPage);

    TimerHeartBeat.setInterval(kHeartBeatInterval);
    TimerOnline.setInterval(kFirstPowerRequest);
    // Only the power timer starts here. The heartbeat starts in FormShow, once the login gave a
    // session.
    TimerOnline.start();

    connect(BtnStuList, &QPushButton::clicked, this, &TFormStuList::BtnStuListClick);
    connect(BtnAdd, &QPushButton::clicked, this, &TFormStuList::BtnAddClick);
    connect(RzButton1, &QPushButton::clicked, this, &TFormStuList::RzButton1Click);
    connect(BtnDel, &QPushButton::clicked, this, &TFormStuList::BtnDelClick);
    connect(RzButton2, &QPushButton::clicked, this, &TFormStuList::RzButton2Click);
    connect(BtnLogout, &QPushButton::clicked, this, &TFormStuList::BtnLogoutClick);
    connect(RzToolbarBtnPageUp, &QToolButton::clicked, this, [this] { ChangePage(-1); });
    connect(RzToolbarBtnPageDown, &QToolButton::clicked, this, [this] { ChangePage(+1); });
    connect(DBGridDB, &QTableView::doubleClicked, this, &TFormStuList::RzButton1Click);
    connect(lblUpInfo, &TClickArea::clicked, this, &TFormStuList::lblUpInfoClick);
    connect(lblUpInfo, &TClickArea::entered, this, &TFormStuList::lblUpInfoMouseEnter);
    connect(lblUpInfo, &TClickArea::left, this, &TFormStuList::lblUpInfoMouseLeave);
    BindKeys();
    connect(&TimerHeartBeat, &QTimer::timeout, this, &TFormStuList::TimerHeartBeatTimer);
    connect(&TimerOnline, &QTimer::timeout, this, &TFormStuList::TimerOnlineTimer);
    connect(DBGridDB->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                if (current.isValid()) {
                    // The grid row is 0-based and RecNo is 1-based: row 4 sets RecNo 5.
                    ClientDataSet1.SetRecNo(current.row() + 1);
                }
                // The whole row changes colour, not just the cell.
                DBGridDB->viewport()->update();
            });
    // Every load puts the data set on its first record: the view follows.
    connect(&DataSource1, &QAbstractItemModel::modelReset, this, [this] {
        const int recNo = ClientDataSet1.RecNo();
        if (recNo > 0) {
            // Column 1 is the first field column, past the row number. NoUpdate moves the current
            // index without selecting: RecNo 1 becomes row 0.
            DBGridDB->selectionModel()->setCurrentIndex(DataSource1.index(recNo - 1, 1),
                                                        QItemSelectionModel::NoUpdate);
        }
    });
    // Made last, because its constructor uses RzGroupBox1, BtnDel and DBGridDB, which setupUi
    // creates.
    FMore = std::make_unique<TStuListMore>(*this);
}

TFormStuList::~TFormStuList() {
    // FormDestroy
    TimerHeartBeat.stop();
    TimerOnline.stop();
    // The model and delegate are members and are destroyed before the base destructor deletes the
    // child grid. Detaching them here keeps the grid from pointing at them by then.
    DBGridDB->setItemDelegate(nullptr);
    DBGridDB->setModel(nullptr);
    FHttp.reset();
    FLogin.reset();
    FPower->Clear();
    Log("TarvoAdmin", "FormDestroy",
        Gbk(u8"结束程序，FUserName: ") + FUserName + Gbk(u8"; FGUID：") + FGUID);
    if (FormStuList == this) {
        FormStuList = nullptr;
    }
}

void TFormStuList::BindKeys() {
    // The keys of a Windows program: F5 refreshes, Ctrl+F goes to the search,
    // Enter there searches; the buttons keep their captions.
    BtnStuList->setShortcut(QKeySequence(Qt::Key_F5));
    BtnAdd->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    RzButton1->setShortcut(QKeySequence(Qt::Key_F2));
    BtnDel->setShortcut(QKeySequence(Qt::Key_Delete));
    RzButton2->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_U));
    BtnLogout->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    RzToolbarBtnPageUp->setShortcut(QKeySequence(Qt::Key_PageUp));
    RzToolbarBtnPageDown->setShortcut(QKeySequence(Qt::Key_PageDown));
    connect(&FFindKey, &QShortcut::activated, this, [this] { FocusEdit(EditCondition); });
    connect(EditCondition, &QLineEdit::returnPressed, this, &TFormStuList::BtnStuListClick);
    // The update link is a button for the keyboard and assistive tools too.
    lblUpInfo->setFocusPolicy(Qt::TabFocus);
    // The controls without a caption or a label beside them.
    cb_SearchType->setAccessibleName(ToQ(Gbk(u8"查询方式")));
    EditCondition->setAccessibleName(ToQ(Gbk(u8"查询条件")));
    DBGridDB->setAccessibleName(ToQ(Gbk(u8"学员列表")));
}

void TFormStuList::FormShow() {
    // The login fills FUserName and FGUID. With no session the heartbeat stays off, and the list
    // load stops at its 36-character check.
    FLogin->ShowLoginDialog(FUserName, FGUID);
    DBGridDB->horizontalHeader()->show();
    if (!FGUID.empty()) {
        TimerHeartBeat.start();
    }
    LabelUserAccount->setText(FUserName.empty() ? QStringLiteral("        ")
                                                : ToQ(Gbk(u8"在线用户：") + FUserName));
    BtnStuListClick();
}

void TFormStuList::closeEvent(QCloseEvent* event) {
    // FormCloseQuery: the logout's answer does not hold the window.
    TimerHeartBeat.stop();
    {
        const shell::TWaitCursor wait;
        DoLogout(*FHttp, FGUID, FServerUrl);
    }
    event->accept();
}

void TFormStuList::reject() {
    // Esc does not close the main window.
}

std::string TFormStuList::SearchField() const {
    // Combo index 1 sends "2"; any other index sends "1". The same codes go to the export.
    return cb_SearchType->currentIndex() == 1 ? "2" : "1";
}

std::string TFormStuList::SearchValue() const {
    return std::string(tarvo::ascii::TrimControls(FromQReplacing(EditCondition->text())));
}

std::string TFormStuList::CurrentText(const char* field) const {
    // A field the page lacks gives an empty string instead of being read.
    return ClientDataSet1.FieldIndex(field) < 0 ? std::string()
                                                : ClientDataSet1.FieldAsString(field);
}

void TFormStuList::BtnStuListClick() {
    // Without a 36-character session nothing is loaded.
    if (FGUID.size() != 36) {
        return;
    }
    FCurPage = 1;
    // The button is disabled during the blocking load and enabled again whatever the result.
    BtnStuList->setEnabled(false);
    InitDBGrid();
    BtnStuList->setEnabled(true);
}

void TFormStuList::InitDBGrid() {
    // The data set is closed and the view reset first, so a failed load leaves an empty grid, not
    // the previous page.
    ClientDataSet1.Close();
    DataSource1.Reload();
    SStuListResult page;
    {
        const shell::TWaitCursor wait;
        page = LoadStudentPage(SCallContext{*FHttp, FServerUrl, FGUID}, FCurPage, SearchField(),
                               SearchValue());
    }
    if (page.Loaded) {
        try {
            // A parse failure is only logged; the model reloads from whatever state the data set
            // is left in.
            ClientDataSet1.SetXMLData(page.Packet, kPageFields);
        } catch (const std::exception& e) {
            Log("Tarvo", "InitDBGrid", std::string("Exception: ") + e.what());
        }
        DataSource1.Reload();
    }
    UpdatePager(FCurPage);
}

void TFormStuList::ChangePage(int step) {
    // Going forward is always allowed; going back only above page 1. On page 1 a step of -1
    // changes nothing.
    if (FCurPage > 1 || step == 1) {
        FCurPage += step;
        InitDBGrid();
    }
}

void TFormStuList::UpdatePager(int page) {
    RzToolbarBtnPageUp->setEnabled(page >= 2);
    // Page down is offered only after a full page of kPageSize records; a shorter page is taken as
    // the last one.
    RzToolbarBtnPageDown->setEnabled(ClientDataSet1.Active() &&
                                     ClientDataSet1.RecordCount() >= kPageSize);
    LabelCurpage->setText(ToQ(Gbk(u8"第 ") + std::to_string(page) + Gbk(u8" 页")));
}

bool TFormStuList::RunEditor(std::int16_t mode) {
    TFormAddStu editor;
    if (mode == 1) {
        // Mode 1 hands over the current record's Id, account and name; mode 0 hands over none.
        editor.HandOver(mode, FServerUrl, FGUID, ClientDataSet1.FieldAsInteger("Id"),
                        CurrentText("Account"), CurrentText("Name"));
    } else {
        editor.HandOver(mode, FServerUrl, FGUID);
    }
    editor.CentreOn(this);
    return editor.exec() == QDialog::Accepted;
}

void TFormStuList::BtnAddClick() {
    BtnAdd->setEnabled(false);
    // Only an accepted editor reloads the list, which goes back to page 1.
    if (RunEditor(0)) {
        BtnStuListClick();
    }
    BtnAdd->setEnabled(true);
}

void TFormStuList::RzButton1Click() {
    // With no record there is nothing to edit.
    if (!ClientDataSet1.Active() || ClientDataSet1.RecordCount() < 1) {
        return;
    }
    RzButton1->setEnabled(false);
    try {
        RunEditor(1);
    } catch (const std::exception& e) {
        Log("Tarvo", "RzButton1Click", std::string("Exception: ") + e.what());
    }
    RzButton1->setEnabled(true);
}

void TFormStuList::BtnDelClick() {
    if (!ClientDataSet1.Active() || ClientDataSet1.RecordCount() < 1) {
        return;
    }
    try {
        const std::string name = CurrentText("Name");
        const std::string id = ClientDataSet1.FieldAsString("Id");
        // Answering No sends nothing.
        if (!shell::AskQuestion(Gbk(u8"删除学员“") + name + Gbk(u8"”，是否继续？"))) {
            return;
        }
        SDeleteResult result;
        {
            const shell::TWaitCursor wait;
            result = DeleteStudent(SCallContext{*FHttp, FServerUrl, FGUID}, id);
        }
        // A failed call returns silently here. Code 1 reports success and reloads the list; any
        // other code reports failure.
        if (result.Failed) {
            return;
        }
        std::string message;
        if (result.Code == 1) {
            message = Gbk(u8"删除成功！");
            BtnStuListClick();
        } else {
            message = Gbk(u8"删除失败！");
        }
        shell::ShowWarning(message);
    } catch (const std::exception& e) {
        Log("Tarvo", "BtnDelClick", std::string("Exception: ") + e.what());
    }
}

void TFormStuList::RzButton2Click() {
    TFormUserinfo info;
    info.HandOver(FServerUrl, FGUID);
    info.CentreOn(this);
    info.exec();
}

void TFormStuList::lblUpInfoClick() {
    SUpdateInfo info;
    {
        const shell::TWaitCursor wait;
        IsUsableOfAppVer_Intf(*FHttp, FServerUrl, 1, info);
    }
    // Code other than 1 shows Content as the warning. Code 1 with empty Content means no update is
    // available.
    if (info.Code != 1) {
        shell::ShowWarning(info.Content);
        return;
    }
    if (info.Content.empty()) {
        shell::ShowWarning(Gbk(u8"已是最新版本，不需要更新！"));
    } else {
        OfferUpdate(info);
    }
}

void TFormStuList::lblUpInfoMouseEnter() {
    lblUpInfo->setCursor(Qt::PointingHandCursor);
}

void TFormStuList::lblUpInfoMouseLeave() {
    const QColor text = palette().color(QPalette::WindowText);
    // Replaces the whole style sheet, including the blue colour added in the constructor, with the
    // palette's text colour.
    lblUpInfo->setStyleSheet(QStringLiteral("font-family: \"Tahoma\"; font-size: 12px; "
                                            "text-decoration: underline; color: %1;")
                                 .arg(text.name()));
    lblUpInfo->unsetCursor();
}

void TFormStuList::BtnLogoutClick() {
    Log("TarvoAdmin", "BtnLogoutClick",
        Gbk(u8"用户退出，FUserName: ") + FUserName + Gbk(u8"; FGUID：") + FGUID);
    if (shell::AskQuestion(Gbk(u8"是否确认退出！"))) {
        QApplication::exit(0); // ends the loop without closing the windows: no logout call
    }
}

void TFormStuList::TimerHeartBeatTimer() {
    // The timer is stopped during the blocking check and any login dialog, so no second timeout
    // runs meanwhile. Restarting afterwards sets the next check 10 minutes after this one ends.
    TimerHeartBeat.stop();
    bool confirmed = false;
    {
        const shell::TWaitCursor wait;
        confirmed = CheckUserLogin(*FHttp, FGUID, FServerUrl);
    }
    if (!confirmed) {
        FLogin->ShowLoginDialog(FUserName, FGUID);
    }
    TimerHeartBeat.start();
}

void TFormStuList::TimerOnlineTimer() {
    TimerOnline.stop();
    try {
        FPower->Request();
    } catch (const std::exception& e) {
        Log("Tarvo", "SetThreadExecutionState", std::string("Exception: ") + e.what());
    }
    // After the first 30-second shot, each further request comes every 10 minutes.
    TimerOnline.setInterval(kPowerRequestInterval);
    TimerOnline.start();
}

void TFormStuList::BringToFront() {
    // While the login window is visible, it is brought forward instead of the main window.
    if (FLogin && FLogin->isVisible()) {
        FLogin->raise();
        FLogin->activateWindow();
        return;
    }
    if (isMinimized()) {
        showNormal();
    }
    raise();
    activateWindow();
}
