// Checks of a modal-window script for the QTest window tests.
#pragma once

#include "ModalScript.h"

#include <QStringList>
#include <QTest>

// Nothing unexpected came up while the script watched; ends the test function
// otherwise.
#define CHECK_NO_PROBLEMS(script)                                                                  \
    QVERIFY2((script).Problems().isEmpty(),                                                        \
             qPrintable((script).Problems().join(QStringLiteral("; "))))

// Runs `step`, a call that checks with QVERIFY and QCOMPARE, and ends the
// test function when it failed.
#define CHECK_STEP(step)                                                                           \
    do {                                                                                           \
        step;                                                                                      \
        if (QTest::currentTestFailed())                                                            \
            return;                                                                                \
    } while (false)

// Every step of the script ran and nothing unexpected came up; ends the
// test function otherwise.
#define CHECK_SCRIPT(script)                                                                       \
    do {                                                                                           \
        CHECK_NO_PROBLEMS(script);                                                                 \
        QVERIFY((script).Finished());                                                              \
    } while (false)
