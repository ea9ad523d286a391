// Runs the shell's window tests on the offscreen platform: all test classes,
// or the one named by the first argument (further arguments go to QTest).
// With "--shell-child=<scenario>" the program instead runs one scenario that
// is meant to end the process.
#include "AccountTest.h"
#include "LoginTest.h"
#include "QtSuites.h"
#include "SessionTest.h"
#include "ShellSupport.h"
#include "SingleInstanceTest.h"
#include "UpdateNoticeTest.h"

#include <QApplication>
#include <memory>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Closing a test's last window must not stop a later test's event loop.
    QApplication::setQuitOnLastWindowClosed(false);

    const std::string_view childFlag = shelltest::ChildFlag;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with(childFlag))
            return shelltest::RunChildScenario(std::string(arg.substr(childFlag.size())));
    }

    std::vector<std::unique_ptr<QObject>> suites;
    suites.push_back(std::make_unique<TestLoginDialog>());
    suites.push_back(std::make_unique<TestSession>());
    suites.push_back(std::make_unique<TestAccountWindow>());
    suites.push_back(std::make_unique<TestUpdateNotice>());
    suites.push_back(std::make_unique<TestSingleInstance>());

    return testsupport::RunQtSuites(argc, argv, suites);
}
