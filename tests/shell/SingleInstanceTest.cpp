/*
 * Tests the single-instance lock inside folders the test controls. init gives each case a fresh
 * runtime folder and a second folder for state and temporary files. It points XDG_RUNTIME_DIR,
 * XDG_STATE_HOME and TMPDIR at them through scoped overrides, which cleanup undoes before deleting
 * the folders. Cases create TSingleInstance objects by program name and check three things:
 * Acquire succeeds only for the first holder, NotifyRunning reaches the holder's OnKnock callback,
 * and the expected files and modes appear in the runtime folder, in the program's folder under the
 * state folder and in the temporary folder.
 */
#include "SingleInstanceTest.h"

#include "ShellSupport.h"
#include "SingleInstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTest>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace shelltest;
using testsupport::ScopedEnv;

namespace {

// Mode bits of a file or folder, without following a link; -1 when absent.
int ModeOf(const std::string& path) {
    // lstat reports a link's own mode rather than its target's. The 07777 mask drops the file
    // type, so a private folder compares as 0700.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// One instance holds, a second is refused and knocks it forward, `knocks`
// times. Use through CHECK_STEP.
void CheckOneInstance(int knocks) {
    TSingleInstance first(QStringLiteral("TarvoAdmin"));
    // A failing QVERIFY only returns from this helper, which is why callers need CHECK_STEP to end
    // the test.
    QVERIFY(first.Acquire());
    int heard = 0;
    first.OnKnock([&heard] { ++heard; });
    TSingleInstance second(QStringLiteral("TarvoAdmin"));
    QVERIFY(!second.Acquire());
    for (int knock = 1; knock <= knocks; ++knock) {
        QVERIFY(second.NotifyRunning());
        // Waits up to 5000 ms, processing events, until the count equals the knock number. With
        // knocks = 2 it waits for 1, then 2, so a knock heard twice misses the expected count.
        QVERIFY(QTest::qWaitFor([&heard, knock] { return heard == knock; }, 5000));
    }
}

} // namespace

void TestSingleInstance::init() {
    FRuntime.emplace();
    FPlaces.emplace();
    QVERIFY(FRuntime->isValid());
    QVERIFY(FPlaces->isValid());
    // The folder that TMPDIR will name, so cases can check that nothing lands there.
    QVERIFY(QDir(FPlaces->path()).mkpath(QStringLiteral("tmp")));
    FRuntimeEnv.emplace("XDG_RUNTIME_DIR", FRuntime->path().toStdString());
    // State() reads FPlaces, so FPlaces must be emplaced first.
    FStateEnv.emplace("XDG_STATE_HOME", State());
    FTempEnv.emplace("TMPDIR", FPlaces->filePath(QStringLiteral("tmp")).toStdString());
}

void TestSingleInstance::cleanup() {
    // Reversed order: the variables are restored before the folders they name are deleted.
    FTempEnv.reset();
    FStateEnv.reset();
    FRuntimeEnv.reset();
    FPlaces.reset();
    FRuntime.reset();
}

QStringList TestSingleInstance::Left() const {
    // QDir::System is needed to list socket files, which are not regular files.
    return QDir(FRuntime->path()).entryList(QDir::Files | QDir::System);
}

std::string TestSingleInstance::State() const {
    return FPlaces->filePath(QStringLiteral("state")).toStdString();
}

std::string TestSingleInstance::Own() const {
    return State() + "/tarvo";
}

void TestSingleInstance::theFirstHoldsUntilItEnds() {
    {
        // first and second end with this block, which releases the hold, so `later` can acquire.
        TSingleInstance first(QStringLiteral("TarvoAdmin"));
        QVERIFY(first.Acquire());
        TSingleInstance second(QStringLiteral("TarvoAdmin"));
        QVERIFY(!second.Acquire());
        // Another program name is another instance.
        TSingleInstance other(QStringLiteral("OtherProgram"));
        QVERIFY(other.Acquire());
    }
    TSingleInstance later(QStringLiteral("TarvoAdmin"));
    QVERIFY(later.Acquire());
}

void TestSingleInstance::aKnockBringsTheFirstForward() {
    CHECK_STEP(CheckOneInstance(2));
}

void TestSingleInstance::nobodyToKnockOnWithoutAFirstInstance() {
    const TSingleInstance alone(QStringLiteral("TarvoAdmin"));
    QVERIFY(!alone.NotifyRunning());
}

void TestSingleInstance::aStartAfterACrashTakesOver() {
    const SChildResult child =
        RunChild("instance-crash", {{"XDG_RUNTIME_DIR", FRuntime->path().toStdString()}}, 30s);
    QCOMPARE(child.Output, "held\n");
    QVERIFY(!child.Exited);
    // The dead instance's socket file is still there; nobody answers on it.
    QVERIFY2(Left().filter(QStringLiteral(".sock")).size() == 1, qPrintable(Left().join(' ')));

    // The next start holds, and a third knocks it forward.
    CHECK_STEP(CheckOneInstance(1));
}

void TestSingleInstance::runsWhenTheLockCannotBeMade() {
    // A runtime folder that does not exist.
    FRuntimeEnv->Set((FRuntime->path() + "/missing").toStdString());
    // Nor can the private folder be made: a file stands where it would go.
    QVERIFY(QFile(QString::fromStdString(State())).open(QIODevice::WriteOnly));
    TSingleInstance first(QStringLiteral("TarvoAdmin"));
    QVERIFY(first.Acquire());
    // With no lock made, a knock finds nobody, and nothing falls back into the temporary folder.
    QVERIFY(!first.NotifyRunning());
    QVERIFY(QDir(FPlaces->filePath(QStringLiteral("tmp"))).isEmpty());
}

// Runtime folders that are not the user's alone: the lock and the socket go
// to the program's private folder instead, never into the runtime folder
// nor the temporary one.
void TestSingleInstance::withoutAPrivateRuntimeFolderThePrivateStateFolderServes() {
    struct Case {
        const char* what;
        // A nullopt makes ScopedEnv unset the variable.
        std::function<std::optional<std::string>()> runtime; // nullopt: unset
        bool needsRoot = false;
    };
    const std::string base = FPlaces->path().toStdString();
    const std::string runtimePath = FRuntime->path().toStdString();
    const Case cases[] = {
        {"unset", [] { return std::nullopt; }},
        {"relative", [] { return std::string("run"); }},
        {"missing", [&] { return base + "/missing"; }},
        {"a file",
         [&] {
             // The temporary QFile closes on destruction, leaving an empty file.
             QFile(QString::fromStdString(base + "/file")).open(QIODevice::WriteOnly);
             return base + "/file";
         }},
        {"open to all",
         [&] {
             ::mkdir((base + "/open").c_str(), 0700);
             ::chmod((base + "/open").c_str(), 01777);
             return base + "/open";
         }},
        {"open to the group",
         [&] {
             ::mkdir((base + "/group").c_str(), 0750);
             return base + "/group";
         }},
        {"a link to a private folder",
         [&] {
             ::symlink(runtimePath.c_str(), (base + "/link").c_str());
             return base + "/link";
         }},
        {"another user's",
         [&] {
             ::mkdir((base + "/other").c_str(), 0700);
             // chown needs root, hence needsRoot. The lambda returns a path, so it reports a
             // failure through qFail rather than QVERIFY.
             if (::chown((base + "/other").c_str(), 65534, 65534) != 0) {
                 QTest::qFail("chown", __FILE__, __LINE__);
             }
             return base + "/other";
         },
         true},
    };
    for (const Case& c : cases) {
        if (c.needsRoot && ::geteuid() != 0) {
            continue; // only root can give a folder away
        }
        const std::optional<std::string> runtime = c.runtime();
        // Restores XDG_RUNTIME_DIR at the end of each pass.
        const ScopedEnv env("XDG_RUNTIME_DIR", runtime);
        CHECK_STEP(CheckOneInstance(1));
        QVERIFY2(ModeOf(Own()) == 0700, c.what);
        QVERIFY2(QDir(QString::fromStdString(Own())).entryList(QDir::Files).size() == 1,
                 (std::string(c.what) + ": the lock file").c_str());
        // The emptiness check applies only to an absolute path naming an existing folder. That
        // skips the unset, relative, missing and file cases.
        if (runtime && runtime->starts_with('/') && std::filesystem::is_directory(*runtime)) {
            QVERIFY2(QDir(QString::fromStdString(*runtime)).isEmpty(), runtime->c_str());
        }
        QVERIFY2(QDir(FPlaces->filePath(QStringLiteral("tmp"))).isEmpty(), c.what);
        // Removed so the next case makes the folder afresh and its mode check means something.
        std::filesystem::remove_all(Own());
    }
    QVERIFY2(Left().isEmpty(), "the linked runtime folder was used");
}

void TestSingleInstance::thePrivateFolderIsMadeAndKeptPrivate() {
    // With no runtime folder, the state folder must serve.
    FRuntimeEnv->Set(std::nullopt);
    {
        // Made with every missing folder on the way, all 0700.
        const std::string deep = FPlaces->filePath(QStringLiteral("deep/state")).toStdString();
        const ScopedEnv state("XDG_STATE_HOME", deep);
        CHECK_STEP(CheckOneInstance(1));
        QCOMPARE(ModeOf(deep + "/tarvo"), 0700);
        QCOMPARE(ModeOf(deep), 0700);
        // The intermediate "deep" folder, made on the way, is 0700 too.
        QCOMPARE(ModeOf(FPlaces->filePath(QStringLiteral("deep")).toStdString()), 0700);
    }
    {
        // Without XDG_STATE_HOME: ~/.local/state/tarvo.
        const std::string home = FPlaces->filePath(QStringLiteral("home")).toStdString();
        // With XDG_STATE_HOME unset, HOME is pointed inside the test's folder so the fallback
        // lands there.
        const ScopedEnv state("XDG_STATE_HOME", std::nullopt);
        const ScopedEnv user("HOME", home);
        CHECK_STEP(CheckOneInstance(1));
        QCOMPARE(ModeOf(home + "/.local/state/tarvo"), 0700);
    }
    {
        // The program's own folder left open by someone: narrowed.
        QCOMPARE(::mkdir(State().c_str(), 0700), 0);
        QCOMPARE(::mkdir(Own().c_str(), 0755), 0);
        // chmod makes the mode exactly 0755, whatever the umask did to mkdir.
        QCOMPARE(::chmod(Own().c_str(), 0755), 0);
        CHECK_STEP(CheckOneInstance(1));
        QCOMPARE(ModeOf(Own()), 0700);
        std::filesystem::remove_all(Own());
    }
    {
        // A link in its place is not followed: the program runs alone.
        const std::string target = FPlaces->filePath(QStringLiteral("target")).toStdString();
        QCOMPARE(::mkdir(target.c_str(), 0700), 0);
        // After the link is set, Acquire still succeeds, but a knock reaches nobody, the target
        // stays empty and a second Acquire succeeds too.
        QCOMPARE(::symlink(target.c_str(), Own().c_str()), 0);
        TSingleInstance first(QStringLiteral("TarvoAdmin"));
        QVERIFY(first.Acquire());
        QVERIFY(!first.NotifyRunning());
        QVERIFY(QDir(QString::fromStdString(target)).isEmpty());
        TSingleInstance second(QStringLiteral("TarvoAdmin"));
        QVERIFY(second.Acquire());
    }
}
