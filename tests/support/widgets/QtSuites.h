// What the QTest window test programs share in their main: a temporary
// folder of the run's own, and running every test class or the one named.
#pragma once

#include <QObject>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <vector>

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

using TSuites = std::vector<std::unique_ptr<QObject>>;

// One object of each test class.
template <class... Suites> TSuites MakeSuites() {
    TSuites suites;
    (suites.push_back(std::make_unique<Suites>()), ...);
    return suites;
}

struct SQtProgram {
    // The program's name, for its temporary folder.
    const char* Name;
    // The test classes, made once the application is up.
    std::function<TSuites()> Suites;
    // Run once the application is up, before the classes are made; what it
    // gives lives until the tests end.
    std::function<std::unique_ptr<QObject>()> Prepare{};
};

// The whole main of a window test program: the offscreen platform unless
// QT_QPA_PLATFORM names another, one QApplication, a TRunTempDir, then
// RunQtSuites over the program's test classes.
int RunQtProgram(int argc, char** argv, const SQtProgram& program);

} // namespace testsupport
