/*
 * Shows message boxes through one helper that sets the caption "提示" and plain text. Also builds
 * the refusal messages for typed fields, and wraps the desktop's link opening, the clipboard, the
 * immediate end of the process and the wait cursor.
 */
#include "UiServices.h"

#include "AsciiText.h"
#include "CodePage.h"
#include "QtGbk.h"
#include "Unitcommon.h"
#include "Unitdatafunc.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMessageBox>
#include <QUrl>
#include <cstdio>
#include <cstdlib>

namespace shell {

namespace {

// The text as it is: no markup, and no link to follow.
void MakePlain(QMessageBox& box) {
    box.setTextFormat(Qt::PlainText);
    box.setTextInteractionFlags(box.textInteractionFlags() &
                                ~(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard));
}

QMessageBox::StandardButton Box(QMessageBox::Icon icon, const QString& text,
                                QMessageBox::StandardButtons buttons, QWidget* owner) {
    QMessageBox box(icon, ToQ(Gbk(u8"提示")), text, buttons, owner);
    MakePlain(box);
    // exec returns the pressed standard button; AskQuestion counts every other result as No.
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

QMessageBox::StandardButton Box(QMessageBox::Icon icon, const std::string& text,
                                QMessageBox::StandardButtons buttons, QWidget* owner) {
    return Box(icon, ToQ(text), buttons, owner);
}

} // namespace

void ShowWarning(const std::string& text, QWidget* owner) {
    Box(QMessageBox::Warning, text, QMessageBox::Ok, owner);
}

void ShowWarning(const QString& text, QWidget* owner) {
    Box(QMessageBox::Warning, text, QMessageBox::Ok, owner);
}

bool AskQuestion(const std::string& text, QWidget* owner) {
    return Box(QMessageBox::Question, text, QMessageBox::Yes | QMessageBox::No, owner) ==
           QMessageBox::Yes;
}

void ShowInformation(const std::string& text, QWidget* owner) {
    Box(QMessageBox::Information, text, QMessageBox::Ok, owner);
}

// The box has no owner, so it can still show after the main window is gone.
void ShowCritical(const QString& caption, const QString& text) {
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok);
    MakePlain(box);
    box.exec();
}

QString UnsendableMessage(std::u8string_view caption, const tarvo::cp::SGbkText& typed) {
    if (typed.Complete()) {
        return {};
    }
    return ToQ(Gbk(caption) + Gbk(u8"中含有无法提交的字符：")) + CharsToQ(typed.Unencodable);
}

QString PhoneNumberMessage(std::u8string_view caption, const tarvo::cp::SGbkText& typed) {
    QString message = UnsendableMessage(caption, typed);
    const std::string number(tarvo::ascii::TrimControls(typed.Text));
    // Characters GBK cannot hold take precedence: the trimmed number is checked only when there
    // are none, first for being empty, then with IsValidPhoneNumber. A field never gets both kinds
    // of message.
    if (message.isEmpty() && number.empty()) {
        message = ToQ(Gbk(u8"请输入手机号码"));
    } else if (message.isEmpty() && !IsValidPhoneNumber(number)) {
        message = ToQ(Gbk(u8"请输入有效的手机号码"));
    }
    return message;
}

void OpenLink(const std::string& url) {
    if (!IsWebLink(url)) {
        return;
    }
    // The link is trimmed of control characters before fromUserInput parses it; IsWebLink has
    // already required an http or https scheme.
    QDesktopServices::openUrl(QUrl::fromUserInput(ToQ(tarvo::ascii::TrimControls(url))));
}

void CopyToClipboard(const std::string& text) {
    QGuiApplication::clipboard()->setText(ToQ(text));
}

void EndProcess() {
    // std::_Exit flushes nothing and runs no atexit handler, so pending output of the C streams is
    // flushed first.
    std::fflush(nullptr);
    std::_Exit(0);
}

TWaitCursor::TWaitCursor() {
    // Qt keeps override cursors on a stack, so nested waits each push one and each destructor pops
    // only its own.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
}

TWaitCursor::~TWaitCursor() {
    QGuiApplication::restoreOverrideCursor();
}

} // namespace shell
