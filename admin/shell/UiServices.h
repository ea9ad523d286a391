// The platform services the windows call on: message boxes, the immediate
// end of the process, the desktop's "open" of a link, the clipboard, and the
// wait cursor of a blocking server call.
//
// Every box shows its text as it is: texts of the server, the card and the
// log are never taken for markup, and no link in a box can be followed.
#pragma once

#include "CodePage.h"

#include <QString>
#include <string>
#include <string_view>

class QWidget;

namespace shell {

// Warning box: caption "提示", warning icon, OK.
void ShowWarning(const std::string& text, QWidget* owner = nullptr);
void ShowWarning(const QString& text, QWidget* owner = nullptr);
// Question box: caption "提示", question icon, Yes and No; true on Yes only.
bool AskQuestion(const std::string& text, QWidget* owner = nullptr);
// Information box: caption "提示", information icon, OK.
void ShowInformation(const std::string& text, QWidget* owner = nullptr);

// Error box of the last resort: `caption`, critical icon, OK.
void ShowCritical(const QString& caption, const QString& text);

// The message that refuses a typed text holding characters GBK cannot hold,
// "<caption>中含有无法提交的字符：<those characters>"; empty when it holds
// none. `caption` is the field's caption.
QString UnsendableMessage(std::u8string_view caption, const tarvo::cp::SGbkText& typed);

// The message that refuses a typed phone number: its characters GBK cannot
// hold, then "请输入手机号码" when it is empty and "请输入有效的手机号码" when it
// is not a phone number, once trimmed; empty when it passes. `caption` is
// the field's caption.
QString PhoneNumberMessage(std::u8string_view caption, const tarvo::cp::SGbkText& typed);

// Hands a link (GBK) to the desktop's default handler when it is a web link
// (IsWebLink), and does nothing otherwise; the outcome is not checked.
void OpenLink(const std::string& url);
// Puts a text (GBK) on the clipboard.
void CopyToClipboard(const std::string& text);

// Ends the process at once with exit code 0: no window closes in order, no
// destructor runs.
[[noreturn]] void EndProcess();

// The wait cursor while a server call blocks the window.
class TWaitCursor {
public:
    TWaitCursor();
    ~TWaitCursor();
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;
};

} // namespace shell
