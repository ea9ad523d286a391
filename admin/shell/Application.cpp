/*
 * Errors are caught at two points: each event handler's delivery through notify, and the whole
 * program run by RunGuarded. Both go to ShowLastResortError, which logs the message under
 * TarvoAdmin and shows it in the critical box.
 */
#include "Application.h"

#include "CodePage.h"
#include "Outside.h"
#include "QtGbk.h"
#include "UiServices.h"

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ShowLastResortError(std::current_exception());
    }
    // An event whose handler threw counts as not handled.
    return false;
}

void ShowLastResortError(const std::exception_ptr& error) {
    std::string message;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
        // any other kind: an empty message
    }
    Log("TarvoAdmin", "Application", "Exception: " + message);
    shell::ShowCritical(ToQ(Gbk(u8"Quorvi管理系统")), ToQ(message));
}

int RunGuarded(const std::function<int()>& program) {
    try {
        return program();
    } catch (...) {
        ShowLastResortError(std::current_exception());
    }
    return 0;
}
