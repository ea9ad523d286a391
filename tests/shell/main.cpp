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
#include <string_view>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const std::string_view childFlag = shelltest::kChildFlag;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with(childFlag)) {
            QApplication app(argc, argv);
            QApplication::setQuitOnLastWindowClosed(false);
            return shelltest::RunChildScenario(std::string(arg.substr(childFlag.size())));
        }
    }

    return testsupport::RunQtProgram(
        argc, argv,
        {.Name = "shell_test",
         .Suites = testsupport::MakeSuites<TestLoginDialog, TestSession, TestAccountWindow,
                                           TestUpdateNotice, TestSingleInstance>,
         // Closing a test's last window must not stop a later test's event loop.
         .Prepare = [] {
             QApplication::setQuitOnLastWindowClosed(false);
             return std::unique_ptr<QObject>();
         }});
}
