// One instance per user and display: the lock, the knock that brings the
// first instance forward, a start after the first one crashed, and the
// private folder that holds lock and socket. Each case runs in a runtime
// folder of its own.
#pragma once

#include "ScopedEnv.h"

#include <QObject>
#include <QStringList>
#include <QTemporaryDir>
#include <optional>
#include <string>

class TestSingleInstance : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void theFirstHoldsUntilItEnds();
    void aKnockBringsTheFirstForward();
    void nobodyToKnockOnWithoutAFirstInstance();
    void aStartAfterACrashTakesOver();
    void runsWhenTheLockCannotBeMade();
    void withoutAPrivateRuntimeFolderThePrivateStateFolderServes();
    void thePrivateFolderIsMadeAndKeptPrivate();

private:
    // Files the instances left in the runtime folder.
    QStringList Left() const;
    std::string State() const;
    // The program's own folder in the state folder.
    std::string Own() const;

    // A runtime folder of the test's own, and a state folder and a temporary
    // folder of its own for whatever lands elsewhere.
    std::optional<QTemporaryDir> FRuntime;
    std::optional<QTemporaryDir> FPlaces;
    std::optional<testsupport::ScopedEnv> FRuntimeEnv;
    std::optional<testsupport::ScopedEnv> FStateEnv;
    std::optional<testsupport::ScopedEnv> FTempEnv;
};
