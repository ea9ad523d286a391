// The agent's own record and quota, fetched anew each time it is shown.
#pragma once

#include "UnitBase.h"
#include "ui_UnitUserinfo.h"

#include <string>

class TFormUserinfo : public TFormBase, private Ui::TFormUserinfo {
    Q_OBJECT

public:
    explicit TFormUserinfo(QWidget* parent = nullptr);
    ~TFormUserinfo() override;

    std::string FServerUrl;

    // The opener's session and server, before the window is shown.
    void HandOver(const std::string& serverUrl, const std::string& session);
    void FormShow() override;
};

// The account window while it is open.
extern TFormUserinfo* FormUserinfo;
