// One instance per user and display: the lock, the knock that brings the
// first instance forward, a start after the first one crashed, and the
// private folder that holds lock and socket. Each case runs in a runtime
// folder of its own.
#include "SingleInstance.h"

#include "ShellSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace shelltest {
namespace {

// Sets an environment variable (or unsets it) for the life of the object.
class TEnv {
public:
    TEnv(const char* name, const std::optional<std::string>& value) : FName(name) {
        if (const char* old = std::getenv(name))
            FOld = old;
        Set(value);
    }
    ~TEnv() { Set(FOld); }
    TEnv(const TEnv&) = delete;
    TEnv& operator=(const TEnv&) = delete;

private:
    void Set(const std::optional<std::string>& value) {
        if (value)
            setenv(FName, value->c_str(), 1);
        else
            unsetenv(FName);
    }
    const char* FName;
    std::optional<std::string> FOld;
};

// A runtime folder of the test's own, and a state folder and a temporary
// folder of its own for whatever lands elsewhere.
class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Runtime.isValid());
        ASSERT_TRUE(Places.isValid());
        ASSERT_TRUE(QDir(Places.path()).mkpath(QStringLiteral("tmp")));
        RuntimeEnv.emplace("XDG_RUNTIME_DIR", Runtime.path().toStdString());
        StateEnv.emplace("XDG_STATE_HOME", State());
        TempEnv.emplace("TMPDIR", Places.filePath(QStringLiteral("tmp")).toStdString());
    }
    void TearDown() override {
        TempEnv.reset();
        StateEnv.reset();
        RuntimeEnv.reset();
    }
    // Files the instances left in the runtime folder.
    QStringList Left() const { return QDir(Runtime.path()).entryList(QDir::Files | QDir::System); }
    std::string State() const { return Places.filePath(QStringLiteral("state")).toStdString(); }
    // The program's own folder in the state folder.
    std::string Own() const { return State() + "/tarvo"; }

    QTemporaryDir Runtime;
    QTemporaryDir Places;
    std::optional<TEnv> RuntimeEnv;
    std::optional<TEnv> StateEnv;
    std::optional<TEnv> TempEnv;
};

// Mode bits of a file or folder, without following a link; -1 when absent.
int ModeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// One instance holds, a second is refused and knocks it forward.
void ExpectOneInstance() {
    TSingleInstance first(QStringLiteral("TarvoAdmin"));
    ASSERT_TRUE(first.Acquire());
    int knocks = 0;
    first.OnKnock([&knocks] { ++knocks; });
    TSingleInstance second(QStringLiteral("TarvoAdmin"));
    EXPECT_FALSE(second.Acquire());
    EXPECT_TRUE(second.NotifyRunning());
    EXPECT_TRUE(QTest::qWaitFor([&knocks] { return knocks == 1; }, 5000));
}

TEST_F(SingleInstanceTest, TheFirstHoldsUntilItEnds) {
    {
        TSingleInstance first(QStringLiteral("TarvoAdmin"));
        ASSERT_TRUE(first.Acquire());
        TSingleInstance second(QStringLiteral("TarvoAdmin"));
        EXPECT_FALSE(second.Acquire());
        // Another program name is another instance.
        TSingleInstance other(QStringLiteral("OtherProgram"));
        EXPECT_TRUE(other.Acquire());
    }
    TSingleInstance later(QStringLiteral("TarvoAdmin"));
    EXPECT_TRUE(later.Acquire());
}

TEST_F(SingleInstanceTest, AKnockBringsTheFirstForward) {
    TSingleInstance first(QStringLiteral("TarvoAdmin"));
    ASSERT_TRUE(first.Acquire());
    int knocks = 0;
    first.OnKnock([&knocks] { ++knocks; });

    TSingleInstance second(QStringLiteral("TarvoAdmin"));
    ASSERT_FALSE(second.Acquire());
    EXPECT_TRUE(second.NotifyRunning());
    EXPECT_TRUE(QTest::qWaitFor([&knocks] { return knocks == 1; }, 5000));
    EXPECT_TRUE(second.NotifyRunning());
    EXPECT_TRUE(QTest::qWaitFor([&knocks] { return knocks == 2; }, 5000));
}

TEST_F(SingleInstanceTest, NobodyToKnockOnWithoutAFirstInstance) {
    const TSingleInstance alone(QStringLiteral("TarvoAdmin"));
    EXPECT_FALSE(alone.NotifyRunning());
}

TEST_F(SingleInstanceTest, AStartAfterACrashTakesOver) {
    const SChildResult child =
        RunChild("instance-crash", {{"XDG_RUNTIME_DIR", Runtime.path().toStdString()}}, 30s);
    ASSERT_EQ(child.Output, "held\n");
    ASSERT_FALSE(child.Exited);
    // The dead instance's socket file is still there; nobody answers on it.
    ASSERT_EQ(Left().filter(QStringLiteral(".sock")).size(), 1) << Left().join(' ').toStdString();

    TSingleInstance next(QStringLiteral("TarvoAdmin"));
    ASSERT_TRUE(next.Acquire());
    int knocks = 0;
    next.OnKnock([&knocks] { ++knocks; });
    TSingleInstance third(QStringLiteral("TarvoAdmin"));
    ASSERT_FALSE(third.Acquire());
    EXPECT_TRUE(third.NotifyRunning());
    EXPECT_TRUE(QTest::qWaitFor([&knocks] { return knocks == 1; }, 5000));
}

TEST_F(SingleInstanceTest, RunsWhenTheLockCannotBeMade) {
    setenv("XDG_RUNTIME_DIR", (Runtime.path() + "/missing").toLocal8Bit().constData(), 1);
    // Nor can the private folder be made: a file stands where it would go.
    ASSERT_TRUE(QFile(QString::fromStdString(State())).open(QIODevice::WriteOnly));
    TSingleInstance first(QStringLiteral("TarvoAdmin"));
    EXPECT_TRUE(first.Acquire());
    EXPECT_FALSE(first.NotifyRunning());
    EXPECT_TRUE(QDir(Places.filePath(QStringLiteral("tmp"))).isEmpty());
}

// Runtime folders that are not the user's alone: the lock and the socket go
// to the program's private folder instead, never into the runtime folder
// nor the temporary one.
TEST_F(SingleInstanceTest, WithoutAPrivateRuntimeFolderThePrivateStateFolderServes) {
    struct Case {
        const char* what;
        std::function<std::optional<std::string>()> runtime; // nullopt: unset
        bool needsRoot = false;
    };
    const std::string base = Places.path().toStdString();
    const Case cases[] = {
        {"unset", [] { return std::nullopt; }},
        {"relative", [] { return std::string("run"); }},
        {"missing", [&] { return base + "/missing"; }},
        {"a file",
         [&] {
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
             ::symlink(Runtime.path().toLocal8Bit().constData(), (base + "/link").c_str());
             return base + "/link";
         }},
        {"another user's",
         [&] {
             ::mkdir((base + "/other").c_str(), 0700);
             if (::chown((base + "/other").c_str(), 65534, 65534) != 0)
                 ADD_FAILURE() << "chown";
             return base + "/other";
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && ::geteuid() != 0)
            continue; // only root can give a folder away
        const std::optional<std::string> runtime = c.runtime();
        const TEnv env("XDG_RUNTIME_DIR", runtime);
        ExpectOneInstance();
        EXPECT_EQ(ModeOf(Own()), 0700);
        EXPECT_EQ(QDir(QString::fromStdString(Own())).entryList(QDir::Files).size(), 1)
            << "the lock file";
        if (runtime && runtime->starts_with('/') && std::filesystem::is_directory(*runtime)) {
            EXPECT_TRUE(QDir(QString::fromStdString(*runtime)).isEmpty()) << *runtime;
        }
        EXPECT_TRUE(QDir(Places.filePath(QStringLiteral("tmp"))).isEmpty());
        std::filesystem::remove_all(Own());
    }
    EXPECT_TRUE(Left().isEmpty()) << "the linked runtime folder was used";
}

TEST_F(SingleInstanceTest, ThePrivateFolderIsMadeAndKeptPrivate) {
    unsetenv("XDG_RUNTIME_DIR");
    {
        // Made with every missing folder on the way, all 0700.
        const std::string deep = Places.filePath(QStringLiteral("deep/state")).toStdString();
        const TEnv state("XDG_STATE_HOME", deep);
        ExpectOneInstance();
        EXPECT_EQ(ModeOf(deep + "/tarvo"), 0700);
        EXPECT_EQ(ModeOf(deep), 0700);
        EXPECT_EQ(ModeOf(Places.filePath(QStringLiteral("deep")).toStdString()), 0700);
    }
    {
        // Without XDG_STATE_HOME: ~/.local/state/tarvo.
        const std::string home = Places.filePath(QStringLiteral("home")).toStdString();
        const TEnv state("XDG_STATE_HOME", std::nullopt);
        const TEnv user("HOME", home);
        ExpectOneInstance();
        EXPECT_EQ(ModeOf(home + "/.local/state/tarvo"), 0700);
    }
    {
        // The program's own folder left open by someone: narrowed.
        ASSERT_EQ(::mkdir(State().c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(Own().c_str(), 0755), 0);
        ASSERT_EQ(::chmod(Own().c_str(), 0755), 0);
        ExpectOneInstance();
        EXPECT_EQ(ModeOf(Own()), 0700);
        std::filesystem::remove_all(Own());
    }
    {
        // A link in its place is not followed: the program runs alone.
        const std::string target = Places.filePath(QStringLiteral("target")).toStdString();
        ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
        ASSERT_EQ(::symlink(target.c_str(), Own().c_str()), 0);
        TSingleInstance first(QStringLiteral("TarvoAdmin"));
        EXPECT_TRUE(first.Acquire());
        EXPECT_FALSE(first.NotifyRunning());
        EXPECT_TRUE(QDir(QString::fromStdString(target)).isEmpty());
        TSingleInstance second(QStringLiteral("TarvoAdmin"));
        EXPECT_TRUE(second.Acquire());
    }
}

} // namespace
} // namespace shelltest
