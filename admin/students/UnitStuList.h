// The main window: the agent's students a page at a time, the search, and
// the start of every other action.
#pragma once

#include "ClientDataSet.h"
#include "StuGrid.h"
#include "UnitBase.h"
#include "ui_UnitStuList.h"

#include <QShortcut>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <string>

namespace Winhttpclass {
class THTTP;
}
class TFormAdminLogin;
class TPowerRequest;
class TStuListMore;

class TFormStuList : public TFormBase, private Ui::TFormStuList {
    Q_OBJECT
    // The further actions are the window's own: they read its search, grid
    // and session.
    friend class TStuListMore;

public:
    explicit TFormStuList(QWidget* parent = nullptr);
    ~TFormStuList() override;

    std::unique_ptr<Winhttpclass::THTTP> FHttp;
    std::string FServerUrl;
    std::int32_t FCurPage = 1;

    TClientDataSet ClientDataSet1;
    TStuListModel DataSource1;
    QTimer TimerHeartBeat;
    QTimer TimerOnline;

    // The login dialog, kept from creation to destruction.
    TFormAdminLogin& LoginDialog() { return *FLogin; }

    void FormShow() override;
    void BtnStuListClick();
    void InitDBGrid();
    void ChangePage(int step);
    void UpdatePager(int page);
    void BtnAddClick();
    void RzButton1Click();
    void BtnDelClick();
    void RzButton2Click();
    void lblUpInfoClick();
    void BtnLogoutClick();
    void TimerHeartBeatTimer();
    void TimerOnlineTimer();

    // Brings the window, or the login dialog while that is up, to the front.
    void BringToFront();

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void BindKeys();
    void lblUpInfoMouseEnter();
    void lblUpInfoMouseLeave();
    // The search type's value: "1" phone number, "2" name.
    std::string SearchField() const;
    // The search's text, trimmed; a character GBK cannot hold goes as '?'.
    std::string SearchValue() const;
    // A display field of the current record; empty when the page lacks it.
    std::string CurrentText(const char* field) const;
    // Runs the student editor over this window in `mode` (0 add, 1 change of
    // the current student's phone number); true when it was accepted.
    bool RunEditor(std::int16_t mode);

    std::unique_ptr<TFormAdminLogin> FLogin;
    std::unique_ptr<TPowerRequest> FPower;
    TStuGridDelegate FDelegate;
    QShortcut FFindKey;
    std::unique_ptr<TStuListMore> FMore;
};

// The main window while it exists.
extern TFormStuList* FormStuList;
