// What the QTest window test programs share in their main: a temporary
// folder of the run's own, and running every test class or the one named.
#pragma once

#include <QTemporaryDir>
#include <memory>
#include <vector>

class QObject;

namespace testsupport {

// Points TMPDIR at a folder of this run's own while it lives, in memory where
// the system offers /dev/shm (the stand-in card reader writes its photos
// there, and the test servers keep their stores there). Valid() is false
// when no folder could be made.
class TRunTempDir {
public:
    explicit TRunTempDir(const char* program);
    bool Valid() const { return FScratch != nullptr; }

private:
    QTemporaryDir FInMemory;
    QTemporaryDir FOnDisk;
    const QTemporaryDir* FScratch = nullptr;
};

// Runs every test class of `suites`, or only the one the first argument names
// (further arguments go to QTest); the OR of their results, 2 when no class
// has that name.
int RunQtSuites(int argc, char** argv, const std::vector<std::unique_ptr<QObject>>& suites);

} // namespace testsupport
