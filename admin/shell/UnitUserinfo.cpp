/*
 * Shows the agent's own details and quota counts in a fixed-size window. HandOver replaces the
 * server URL the constructor reads and sets the session, so it must come before the first show.
 * FormShow then fetches the record through a freshly prepared HTTP client.
 */
#include "UnitUserinfo.h"

#include "Agentcalls.h"
#include "Outside.h"
#include "QtGbk.h"
#include "UiServices.h"
#include "UnitAdminBase.h"
#include "Unitfunction.h"
#include "WinHttpClass.h"

TFormUserinfo* FormUserinfo = nullptr;

TFormUserinfo::TFormUserinfo(QWidget* parent) : TFormBase(parent) {
    setupUi(this);
    setFixedSize(size());
    ShowRaised(lb_title);
    FServerUrl = GetServerBaseUrl();
    // Set unconditionally, so the newest window replaces any earlier one; the destructor clears it
    // only while it still names this one.
    FormUserinfo = this;
}

TFormUserinfo::~TFormUserinfo() {
    if (FormUserinfo == this) {
        FormUserinfo = nullptr;
    }
}

void TFormUserinfo::HandOver(const std::string& serverUrl, const std::string& session) {
    FServerUrl = serverUrl;
    FGUID = session;
}

void TFormUserinfo::FormShow() {
    SUserInfoResult info;
    {
        const shell::TWaitCursor wait;
        const auto http = NewPreparedHttp();
        info = GetAgentInfo(SCallContext{*http, FServerUrl, FGUID});
    }
    // Only the fields the answer carries overwrite their labels; absent ones keep their current
    // text.
    if (info.Name) {
        LabelName->setText(ToQ(*info.Name));
    }
    if (info.IDCardNum) {
        LabelIDCardNum->setText(ToQ(*info.IDCardNum));
    }
    if (info.Account) {
        LabelUserAccount->setText(ToQ(*info.Account));
    }
    if (info.UsableCount) {
        LabelUsableCount->setText(ToQ(*info.UsableCount));
    }
    if (info.UsedCount) {
        LabelUsedCount->setText(ToQ(*info.UsedCount));
    }
    if (!info.Message.empty()) {
        shell::ShowWarning(info.Message);
        Log("Tarvo", "BtnDelClick", "Content: " + info.Message);
    }
}
