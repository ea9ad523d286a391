// Runs the window tests on the offscreen platform: all test classes, or the
// one named by the first argument (further arguments go to QTest).
#include "CurrentRowTest.h"
#include "DesktopTest.h"
#include "EditorTest.h"
#include "FailureTest.h"
#include "ListWindowTest.h"
#include "QtSuites.h"
#include "QtTranslations.h"

#include <QTranslator>

int main(int argc, char** argv) {
    return testsupport::RunQtProgram(
        argc, argv,
        {.Name = "students_test",
         .Suites = testsupport::MakeSuites<TestStudentList, TestStudentEditor, TestStudentFailures,
                                           TestCurrentRow, TestDesktop>,
         // As the program: Qt's own texts in Chinese.
         .Prepare = [] { return std::unique_ptr<QObject>(InstallQtTranslations()); }});
}
