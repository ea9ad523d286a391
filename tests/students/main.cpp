// Runs the window tests on the offscreen platform: all test classes, or the
// one named by the first argument (further arguments go to QTest).
#include "CurrentRowTest.h"
#include "DesktopTest.h"
#include "EditorTest.h"
#include "FailureTest.h"
#include "ListWindowTest.h"
#include "QtSuites.h"
#include "QtTranslations.h"

#include <QApplication>
#include <memory>
#include <vector>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // As the program: Qt's own texts in Chinese.
    const auto qtTexts = InstallQtTranslations();

    const testsupport::TRunTempDir scratch("students_test");
    if (!scratch.Valid())
        return 2;

    std::vector<std::unique_ptr<QObject>> suites;
    suites.push_back(std::make_unique<TestStudentList>());
    suites.push_back(std::make_unique<TestStudentEditor>());
    suites.push_back(std::make_unique<TestStudentFailures>());
    suites.push_back(std::make_unique<TestCurrentRow>());
    suites.push_back(std::make_unique<TestDesktop>());

    return testsupport::RunQtSuites(argc, argv, suites);
}
