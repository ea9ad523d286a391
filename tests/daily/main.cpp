// Runs the tests of the main window's further actions on the offscreen
// platform: all test classes, or the one named by the first argument.
#include "BatchTest.h"
#include "ExportTest.h"
#include "QtSuites.h"
#include "SheetTest.h"
#include "SlipTest.h"

int main(int argc, char** argv) {
    return testsupport::RunQtProgram(
        argc, argv,
        {.Name = "daily_test",
         .Suites = testsupport::MakeSuites<TestSheetFiles, TestStudentExport, TestBatchAdd,
                                           TestLoginSlips>});
}
