#include "UnitUpdateInfo.h"

#include "AsciiText.h"
#include "CodePage.h"
#include "Outside.h"
#include "QtGbk.h"
#include "UiServices.h"
#include "Unitdatafunc.h"

#include <QApplication>
#include <memory>

TFormUpdateInfo::TFormUpdateInfo(QWidget* parent) : TWindowBase(parent) {
    setupUi(this);
    setFixedSize(size());
    connect(BitBtnCopy, &QPushButton::clicked, this, &TFormUpdateInfo::BitBtnCopyClick);
    connect(ButtonLogin, &QPushButton::clicked, this, &TFormUpdateInfo::ButtonLoginClick);
    // Keys and names for the keyboard and assistive tools.
    BitBtnCopy->setShortcut(QKeySequence::Copy);
    ButtonLogin->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
    RzLabel1->setBuddy(edtUpgradeURL);
    lblUpgradeCode->setBuddy(edtUpgradeCode);
}

void TFormUpdateInfo::HandOver(const std::string& url, const std::string& code) {
    FUpgradeURL = url;
    FUpgradeCode = code;
}

void TFormUpdateInfo::FormShow() {
    edtUpgradeURL->setText(ToQ(FUpgradeURL));
    edtUpgradeURL->setCursorPosition(0);
    edtUpgradeCode->setText(ToQ(FUpgradeCode));
    if (FUpgradeCode.empty()) {
        lblUpgradeCode->hide();
        edtUpgradeCode->hide();
        BitBtnCopy->hide();
        ButtonLogin->move(ButtonLogin->x(), 68);
        // The code row's 28 pixels go with it: 135 pixels high in all with
        // the usual caption and borders, whatever the frame is known to be
        // at this point.
        const int rowsRemoved = 96 - 68;
        setFixedSize(width(), height() - rowsRemoved);
    }
}

void TFormUpdateInfo::BitBtnCopyClick() {
    // The read-only box holds the GBK code as shown: all of it converts back.
    if (tarvo::ascii::TrimControls(FromQ(edtUpgradeCode->text()).Text).empty()) {
        return;
    }
    edtUpgradeCode->selectAll();
    shell::CopyToClipboard(FromQ(edtUpgradeCode->selectedText()).Text);
    shell::ShowInformation(Gbk(u8"复制成功"));
}

void TFormUpdateInfo::ButtonLoginClick() {
    const std::string link(tarvo::ascii::TrimControls(FUpgradeURL));
    if (!IsWebLink(link)) {
        // Refused as if the agent had said No: the notice stays open.
        const std::string refusal = Gbk(u8"无法打开此下载地址：") + link;
        shell::ShowWarning(refusal);
        Log("TarvoAdmin", "ButtonLoginClick", "Content: " + refusal);
        return;
    }
    if (!shell::AskQuestion(Gbk(u8"立即下载并退出此程序？"))) {
        return;
    }
    shell::OpenLink(link);
    shell::EndProcess();
}

void ShowUpdateInfo(std::int16_t centreOnScreen, const std::string& url, const std::string& code) {
    auto form = std::make_unique<TFormUpdateInfo>();
    form->HandOver(url, code);
    form->CentreOn(centreOnScreen == 1 ? nullptr : QApplication::activeWindow());
    form->exec();
}

void OfferUpdate(const SUpdateInfo& info) {
    if (info.UpgradeURL.empty()) {
        shell::ShowWarning(info.Content);
    } else if (shell::AskQuestion(info.Content)) {
        ShowUpdateInfo(1, info.UpgradeURL, info.UpgradeCode);
    }
}
