// Runs the tests of the main window's further actions on the offscreen
// platform: all test classes, or the one named by the first argument.
#include "BatchTest.h"
#include "ExportTest.h"
#include "QtSuites.h"
#include "SheetTest.h"
#include "SlipTest.h"

#include <QApplication>
#include <memory>
#include <vector>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    const testsupport::TRunTempDir scratch("daily_test");
    if (!scratch.Valid())
        return 2;

    std::vector<std::unique_ptr<QObject>> suites;
    suites.push_back(std::make_unique<TestSheetFiles>());
    suites.push_back(std::make_unique<TestStudentExport>());
    suites.push_back(std::make_unique<TestBatchAdd>());
    suites.push_back(std::make_unique<TestLoginSlips>());

    return testsupport::RunQtSuites(argc, argv, suites);
}
