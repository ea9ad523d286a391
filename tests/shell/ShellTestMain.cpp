// The window tests: GoogleTest cases on one QApplication on the offscreen
// platform; with "--shell-child=<scenario>" the program instead runs one
// scenario that is meant to end the process.
#include "ShellSupport.h"
#include "WidgetTestMain.h"

#include <QApplication>
#include <cstdlib>
#include <string_view>

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::string_view childFlag = "--shell-child=";
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.rfind(childFlag, 0) == 0) {
            QApplication app(argc, argv);
            QApplication::setQuitOnLastWindowClosed(false);
            return shelltest::RunChildScenario(std::string(arg.substr(childFlag.size())));
        }
    }

    return testsupport::RunWidgetTests(argc, argv);
}
