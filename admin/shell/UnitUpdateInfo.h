// The update notice: where the new version can be downloaded and the
// extraction code of the share; the download ends the program.
#pragma once

#include "UnitBase.h"
#include "ui_UnitUpdateInfo.h"

#include <cstdint>
#include <string>

struct SUpdateInfo;

class TFormUpdateInfo : public TWindowBase, private Ui::TFormUpdateInfo {
    Q_OBJECT

public:
    explicit TFormUpdateInfo(QWidget* parent = nullptr);

    // The download link and the share's extraction code (GBK), before the
    // notice is shown.
    void HandOver(const std::string& url, const std::string& code);
    void FormShow() override;
    void BitBtnCopyClick();
    void ButtonLoginClick();

private:
    std::string FUpgradeURL;
    std::string FUpgradeCode;
};

// Shows the notice modally for `url` and `code`, centred on the screen when
// `centreOnScreen` is 1, else on the active window.
void ShowUpdateInfo(std::int16_t centreOnScreen, const std::string& url, const std::string& code);

// The server's word on a newer version (`info.Content`, not empty): a
// question that leads to the notice when there is a download link, a
// warning otherwise.
void OfferUpdate(const SUpdateInfo& info);
