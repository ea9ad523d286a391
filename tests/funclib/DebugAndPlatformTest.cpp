// The debug line of OutDebug, the functions this platform has no service for,
// and null C strings everywhere.
#include "FuncLib.h"
#include "TestUtil.h"

#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

namespace {

using funclibtest::ReadFile;
using funclibtest::ScopedEnv;
using funclibtest::TempDir;

// The debug variable names the log file; each call adds its text and a newline, so an empty text
// gives an empty line and bytes above 0x7F pass through unchanged.
TEST(OutDebug, WritesTextAsOneLine) {
    const TempDir dir;
    const std::string log = dir / "debug.log";
    const ScopedEnv debug("NETVANE_DEBUG", log);
    errno = 2; // no error code may be appended
    Funclib::OutDebug("first");
    Funclib::OutDebug("");
    Funclib::OutDebug("third \xD6\xD0");
    EXPECT_EQ(ReadFile(log), "first\n\nthird \xD6\xD0\n");
}

TEST(OutDebug, FileIsPrivateAndNoLinkIsFollowed) {
    const TempDir dir;
    struct stat st {};
    {
        const std::string log = dir / "new.log";
        const ScopedEnv debug("NETVANE_DEBUG", log);
        Funclib::OutDebug("line");
        ASSERT_EQ(::lstat(log.c_str(), &st), 0);
        // Masking with 07777 drops the file-type bits and keeps the permission and special bits,
        // so only read and write for the owner pass.
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
    {
        const std::string target = dir / "target";
        funclibtest::WriteFile(target, "");
        const std::string link = dir / "link.log";
        // The log path is a link to an existing empty file; the target staying empty shows the
        // write never went through the link.
        std::filesystem::create_symlink(target, link);
        const ScopedEnv debug("NETVANE_DEBUG", link);
        Funclib::OutDebug("line");
        EXPECT_EQ(ReadFile(target), "");
    }
}

TEST(PlatformWithoutService, ReportsFailure) {
    // Each call reports false, with a real name or with null.
    EXPECT_FALSE(Funclib::SetPrivilege("SeShutdownPrivilege"));
    EXPECT_FALSE(Funclib::SetPrivilege(nullptr));
    EXPECT_FALSE(Funclib::SelectDesktop("Default"));
    EXPECT_FALSE(Funclib::SelectDesktop(nullptr));
    EXPECT_FALSE(Funclib::InputDesktopSelected());
    Funclib::MousePosClick(-5, 100000); // nothing to drive; returns
}

TEST(NullCStrings, NothingCrashes) {
    const TempDir dir;
    // The config home points at a temporary folder, so the null-key write below lands there and
    // not in the user's store.
    const ScopedEnv config("XDG_CONFIG_HOME", dir.Path().string());
    EXPECT_EQ(Funclib::RegReadStr(Funclib::HKEY_CURRENT_USER, nullptr, nullptr), "");
    EXPECT_EQ(Funclib::RegReadInt(Funclib::HKEY_USERS, nullptr, nullptr), 0);
    // A null key and a null name address the root's default value, which this write creates and
    // the next read returns.
    EXPECT_TRUE(Funclib::RegWriteInt(Funclib::HKEY_USERS, nullptr, nullptr, 3));
    EXPECT_EQ(Funclib::RegReadInt(Funclib::HKEY_USERS, nullptr, nullptr), 3);
    EXPECT_FALSE(Funclib::RegDelValue(Funclib::HKEY_CLASSES_ROOT, nullptr, nullptr));
    EXPECT_NE(Funclib::GetModulePath(0, nullptr), "");
    // With a null name, only 0 as the first argument gives the program's folder.
    EXPECT_EQ(Funclib::GetModulePath(1, nullptr), "");
}

} // namespace
