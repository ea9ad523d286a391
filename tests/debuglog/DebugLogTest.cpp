/*
 * Tests DebugLog, which appends one time-stamped line per call to the file named by
 * TARVO_LOG_FILE, or else to tarvo/tarvo.log under XDG_STATE_HOME or under HOME/.local/state. The
 * fixture gives each test a fresh temporary folder and points TARVO_LOG_FILE into it, and tests
 * override variables in nested ScopedEnv scopes that restore them on exit. The checks cover the
 * line format and escaping, null arguments, writes being visible at once, failures staying silent,
 * 0600 files and 0700 folders, rotation at 5 MiB, and links not being followed.
 */
#include "DebugLog.h"

#include "CodePage.h"
#include "ScopedEnv.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using testsupport::ScopedEnv;

// The permission bits of a file or folder, without following a link.
unsigned Mode(const fs::path& path) {
    // lstat rather than stat, so a link reports its own bits and not its target's.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        // The mask below keeps real results within 07777, so this failure value never equals an
        // expected mode and a missing path fails every mode check.
        return 0xFFFFFFFF;
    }
    return st.st_mode & 07777;
}

std::vector<std::string> ReadLines(const fs::path& file) {
    std::vector<std::string> lines;
    // Binary mode keeps the bytes as written; a file that cannot be opened yields an empty vector,
    // because getline fails at once.
    std::ifstream in(file, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// A fresh folder per test and TARVO_LOG_FILE pointing into it.
class DebugLogTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable string that is
        // read back afterwards.
        std::string pattern = (fs::temp_directory_path() / "debuglog-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        FDir = pattern;
        FFile = FDir / "test.log";
        // Held in an optional so TearDown can restore the variable before the folder is removed.
        FEnv.emplace("TARVO_LOG_FILE", FFile.string());
    }
    void TearDown() override {
        FEnv.reset();
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        fs::remove_all(FDir, ignored);
    }

    std::string LastLine() const {
        const auto lines = ReadLines(FFile);
        // An empty result on a missing or empty file makes ends_with checks fail instead of
        // indexing an empty vector.
        return lines.empty() ? std::string() : lines.back();
    }

    fs::path FDir;
    fs::path FFile;
    std::optional<ScopedEnv> FEnv;
};

// Matches a date, a time with milliseconds and the trailing space; groups 1 to 6 capture year,
// month, day, hour, minute and second, and the milliseconds are not captured.
const std::string kStampPattern = R"((\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})\.\d{3} )";

TEST_F(DebugLogTest, LineHasLocalTimeSourceWhereAndUtf8Text) {
    const auto before = std::chrono::system_clock::now();
    // A first argument of 0 adds no "(n)" marker; the text passed through Gbk must come back as
    // the UTF-8 original.
    DebugLog(0, "TarvoAdmin", "DoLogin", Gbk(u8"Exception: 访问服务器失败，请稍后重试！").c_str());

    const std::string line = LastLine();
    std::smatch m;
    // regex_match must cover the whole line; the cast is needed because u8 literals are char8_t
    // arrays in C++20.
    ASSERT_TRUE(std::regex_match(
        line, m,
        std::regex("^" + kStampPattern +
                   reinterpret_cast<const char*>(
                       u8"TarvoAdmin DoLogin: Exception: 访问服务器失败，请稍后重试！") +
                   "$")))
        << line;

    // The stamp is local time, within a minute of the call.
    std::tm tm{};
    // tm_year counts from 1900 and tm_mon from 0, so a stamped month of 03 becomes tm_mon 2.
    tm.tm_year = std::stoi(m[1]) - 1900;
    tm.tm_mon = std::stoi(m[2]) - 1;
    tm.tm_mday = std::stoi(m[3]);
    tm.tm_hour = std::stoi(m[4]);
    tm.tm_min = std::stoi(m[5]);
    tm.tm_sec = std::stoi(m[6]);
    // -1 lets mktime work out daylight saving itself, reading the fields as local time; a UTC
    // stamp would then be off by the zone offset.
    tm.tm_isdst = -1;
    const auto stamped = std::chrono::system_clock::from_time_t(std::mktime(&tm));
    // abs because truncation to whole seconds can put the stamp slightly before the call.
    EXPECT_LT(std::chrono::abs(stamped - before), std::chrono::minutes(1));
}

struct LineCase {
    const char* label;
    int first;
    const char* source;
    const char* where;
    std::string text;
    std::string expected; // after the time stamp
};

class DebugLogLines : public DebugLogTest, public testing::WithParamInterface<LineCase> {};

TEST_P(DebugLogLines, WrittenAsOneLine) {
    const auto& c = GetParam();
    // text is a std::string so raw bytes such as \xFF reach DebugLog unchanged.
    DebugLog(c.first, c.source, c.where, c.text.c_str());
    const auto lines = ReadLines(FFile);
    // A single line proves that line breaks inside the text were escaped rather than written.
    ASSERT_EQ(lines.size(), 1u);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(lines[0], m, std::regex("^" + kStampPattern))) << lines[0];
    // The suffix is everything after the stamp, which is exactly what expected holds.
    EXPECT_EQ(m.suffix().str(), c.expected);
}

// Cases show \r and \n as two-character escapes, other controls as \xHH in upper-case hex (ESC
// becomes \x1B, DEL \x7F), a tab kept raw, an invalid byte as '?', and a non-zero first argument
// as "(3) " before the text.
INSTANTIATE_TEST_SUITE_P(
    Cases, DebugLogLines,
    testing::Values(
        LineCase{"plain", 0, "Tarvo", "InitDBGrid", "Content: x", "Tarvo InitDBGrid: Content: x"},
        LineCase{"line breaks escaped", 0, "Tarvo", "LoadPic", "a\r\nb\nc",
                 R"(Tarvo LoadPic: a\r\nb\nc)"},
        LineCase{"other controls escaped", 0, "Tarvo", "LoadPic", "a\x01\x1b[2Jb\x7f\tc",
                 "Tarvo LoadPic: a\\x01\\x1B[2Jb\\x7F\tc"},
        LineCase{"format braces kept", 0, "Tarvo", "BtnAddClick", "{} {0} %s %v",
                 "Tarvo BtnAddClick: {} {0} %s %v"},
        LineCase{"invalid GBK", 0, "Tarvo", "BtnDelClick", "x\xFFy", "Tarvo BtnDelClick: x?y"},
        LineCase{"first argument shown when not 0", 3, "Tarvo", "DoLogout", "t",
                 "Tarvo DoLogout: (3) t"},
        LineCase{"break in where-name", 0, "Tarvo", "A\nB", "t", R"(Tarvo A\nB: t)"}),
    [](const auto& param) {
        std::string name = param.param.label;
        // Test names take only letters, digits and underscores, so "line breaks escaped" becomes
        // line_breaks_escaped.
        for (char& ch : name) {
            if (ch == ' ' || ch == '-')
                ch = '_';
        }
        return name;
    });

TEST_F(DebugLogTest, NullArgumentsCountAsEmptyTexts) {
    DebugLog(0, nullptr, nullptr, nullptr);
    DebugLog(0, "Tarvo", nullptr, "t");
    DebugLog(0, nullptr, "FormDestroy", nullptr);
    const auto lines = ReadLines(FFile);
    ASSERT_EQ(lines.size(), 3u);
    const std::regex stamp("^" + kStampPattern);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(lines[0], m, stamp));
    // An empty source, a space, an empty where-name, then ": " and empty text give " : ".
    EXPECT_EQ(m.suffix().str(), " : ");
    ASSERT_TRUE(std::regex_search(lines[1], m, stamp));
    EXPECT_EQ(m.suffix().str(), "Tarvo : t");
    ASSERT_TRUE(std::regex_search(lines[2], m, stamp));
    EXPECT_EQ(m.suffix().str(), " FormDestroy: ");
}

TEST_F(DebugLogTest, EachCallReadableAtOnceInOrder) {
    for (int i = 0; i < 5; ++i) {
        DebugLog(0, "Tarvo", "GetPublicIP", std::to_string(i).c_str());
        // Reading back before the next call shows each line is on disk already, not held in a
        // buffer.
        const auto lines = ReadLines(FFile);
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(i + 1));
        EXPECT_TRUE(lines.back().ends_with("GetPublicIP: " + std::to_string(i))) << lines.back();
    }
}

TEST_F(DebugLogTest, FollowsChangesOfTheFileVariable) {
    const fs::path other = FDir / "sub" / "other.log";
    DebugLog(0, "Tarvo", "W", "one");
    {
        // The folder "sub" does not exist yet, so the sink must create it; leaving the scope sends
        // "three" back to the first file.
        ScopedEnv env("TARVO_LOG_FILE", other.string());
        DebugLog(0, "Tarvo", "W", "two");
    }
    DebugLog(0, "Tarvo", "W", "three");

    const auto first = ReadLines(FFile);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_TRUE(first[0].ends_with("W: one"));
    EXPECT_TRUE(first[1].ends_with("W: three"));
    const auto second = ReadLines(other);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_TRUE(second[0].ends_with("W: two"));
}

TEST_F(DebugLogTest, UnwritableLocationDropsLineQuietly) {
    // A regular file where a folder should be: nothing can be created below it.
    const fs::path blocker = FDir / "blocker";
    // A regular file named blocker makes every path below it impossible to create.
    std::ofstream(blocker) << "x";
    const fs::path bad = blocker / "sub" / "x.log";
    {
        ScopedEnv env("TARVO_LOG_FILE", bad.string());
        EXPECT_NO_THROW(DebugLog(0, "Tarvo", "W", "lost"));
        EXPECT_NO_THROW(DebugLog(0, "Tarvo", "W", "lost again"));
        // Two failing calls in a row must both return quietly and leave nothing behind.
        EXPECT_FALSE(fs::exists(bad));
    }
    {
        // A folder named like the file.
        ScopedEnv env("TARVO_LOG_FILE", FDir.string());
        // Opening a folder as the log fails; the folder itself must not be replaced.
        EXPECT_NO_THROW(DebugLog(0, "Tarvo", "W", "lost"));
        EXPECT_TRUE(fs::is_directory(FDir));
    }
    // A writable place works again afterwards.
    DebugLog(0, "Tarvo", "W", "kept");
    // The failures leave no state that stops later writes to a good path.
    EXPECT_TRUE(LastLine().ends_with("W: kept"));
}

TEST_F(DebugLogTest, NoPlaceKnownDropsLine) {
    ScopedEnv file("TARVO_LOG_FILE", std::nullopt);
    ScopedEnv state("XDG_STATE_HOME", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    // With all three variables unset no path can be derived, and the call must still return
    // normally.
    EXPECT_NO_THROW(DebugLog(0, "Tarvo", "W", "nowhere"));
}

struct DefaultPlaceCase {
    const char* label;
    bool useState;        // XDG_STATE_HOME set to the test folder
    const char* relative; // where the file appears below the test folder
};

class DebugLogDefaultPlace : public DebugLogTest,
                             public testing::WithParamInterface<DefaultPlaceCase> {};

TEST_P(DebugLogDefaultPlace, UserStateFolder) {
    const auto& c = GetParam();
    ScopedEnv file("TARVO_LOG_FILE", std::nullopt);
    ScopedEnv state("XDG_STATE_HOME",
                    c.useState ? std::optional<std::string>(FDir.string()) : std::nullopt);
    // HOME points inside the test folder, so the fallback never touches the real home.
    ScopedEnv home("HOME", (FDir / "home").string());
    DebugLog(0, "TarvoAdmin", "FormDestroy", "end");
    const auto lines = ReadLines(FDir / c.relative);
    ASSERT_EQ(lines.size(), 1u) << c.relative;
    EXPECT_TRUE(lines[0].ends_with("TarvoAdmin FormDestroy: end"));
}

TEST_P(DebugLogDefaultPlace, FolderAndFileArePrivate) {
    const auto& c = GetParam();
    ScopedEnv file("TARVO_LOG_FILE", std::nullopt);
    ScopedEnv state("XDG_STATE_HOME",
                    c.useState ? std::optional<std::string>(FDir.string()) : std::nullopt);
    ScopedEnv home("HOME", (FDir / "home").string());
    DebugLog(0, "TarvoAdmin", "DoLogin", "session");
    const fs::path log = FDir / c.relative;
    ASSERT_EQ(ReadLines(log).size(), 1u);
    EXPECT_EQ(Mode(log), 0600u);
    // Every folder the sink made, up to the test folder, is the user's alone.
    for (fs::path folder = log.parent_path(); folder != FDir; folder = folder.parent_path()) {
        EXPECT_EQ(Mode(folder), 0700u) << folder;
    }
}

TEST_F(DebugLogTest, OwnFolderLeftWideIsNarrowed) {
    // The program's own folder from an earlier version, 0755 with a 0644 log.
    ScopedEnv file("TARVO_LOG_FILE", std::nullopt);
    ScopedEnv state("XDG_STATE_HOME", FDir.string());
    const fs::path folder = FDir / "tarvo";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    // mkdir's mode is reduced by the umask, so chmod sets exactly 0755.
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    std::ofstream(folder / "tarvo.log") << "old\n";
    ASSERT_EQ(::chmod((folder / "tarvo.log").c_str(), 0644), 0);
    DebugLog(0, "Tarvo", "W", "new");
    EXPECT_EQ(Mode(folder), 0700u);
    EXPECT_EQ(Mode(folder / "tarvo.log"), 0600u);
    // The old line stays and the new one is appended: 2 lines.
    EXPECT_EQ(ReadLines(folder / "tarvo.log").size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Places, DebugLogDefaultPlace,
                         testing::Values(DefaultPlaceCase{"state_home", true, "tarvo/tarvo.log"},
                                         DefaultPlaceCase{"home", false,
                                                          "home/.local/state/tarvo/tarvo.log"}),
                         [](const auto& param) { return std::string(param.param.label); });

TEST_F(DebugLogTest, RotatesAtSizeLimitKeepingThreeFiles) {
    constexpr std::uintmax_t kLimit = 5 * 1024 * 1024;
    const std::string filler(1000, 'x');
    const fs::path first = FDir / "test.1.log";
    const fs::path second = FDir / "test.2.log";
    const fs::path third = FDir / "test.3.log";

    int n = 0;
    std::uintmax_t written = 0;
    // Stops once test.1.log appears; the 2 * kLimit bound ends the loop if rotation never happens,
    // and written counts only filler bytes.
    while (!fs::exists(first) && written < 2 * kLimit) {
        DebugLog(0, "Tarvo", "Fill", (std::to_string(n++) + filler).c_str());
        written += filler.size();
    }
    ASSERT_TRUE(fs::exists(first)) << "no rotation after " << written << " bytes";
    // The full file moved aside: close to the limit, not over it.
    EXPECT_GT(fs::file_size(first), kLimit - 2 * filler.size());
    EXPECT_LE(fs::file_size(first), kLimit);
    // The line that did not fit starts the new file.
    const auto current = ReadLines(FFile);
    ASSERT_EQ(current.size(), 1u);
    // The trailing "x" ends the number, so "Fill: 1x" cannot match the line "Fill: 12x".
    EXPECT_NE(current[0].find("Fill: " + std::to_string(n - 1) + "x"), std::string::npos);

    // Fill three more files' worth: the oldest are dropped.
    for (std::uintmax_t more = 0; more < 3 * kLimit; more += filler.size()) {
        DebugLog(0, "Tarvo", "Fill", (std::to_string(n++) + filler).c_str());
    }
    EXPECT_TRUE(fs::exists(second));
    EXPECT_FALSE(fs::exists(third));
    for (const auto& f : {FFile, first, second}) {
        EXPECT_LE(fs::file_size(f), kLimit) << f;
    }
    EXPECT_NE(LastLine().find("Fill: " + std::to_string(n - 1) + "x"), std::string::npos);
    // Every file made by a rotation is the user's alone.
    for (const auto& f : {FFile, first, second}) {
        EXPECT_EQ(Mode(f), 0600u) << f;
    }
}

// The file TARVO_LOG_FILE names: made 0600, an existing one narrowed to it,
// only a missing folder made (0700) and an existing one left as it is.
struct NamedFileCase {
    const char* label;
    const char* relative;   // the file below the test folder
    int existingMode;       // -1: no file yet
    int existingFolderMode; // -1: the folder is made by the sink
};

class DebugLogNamedFile : public DebugLogTest, public testing::WithParamInterface<NamedFileCase> {};

TEST_P(DebugLogNamedFile, FileIsPrivate) {
    const auto& c = GetParam();
    const fs::path log = FDir / c.relative;
    const fs::path folder = log.parent_path();
    // The test folder already exists, so "x.log" gets no folder made; chmod follows because
    // mkdir's mode is masked.
    if (c.existingFolderMode >= 0 && folder != FDir) {
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(folder.c_str(), static_cast<mode_t>(c.existingFolderMode)), 0);
    }
    if (c.existingMode >= 0) {
        std::ofstream(log) << "earlier line\n";
        ASSERT_EQ(::chmod(log.c_str(), static_cast<mode_t>(c.existingMode)), 0);
    }
    ScopedEnv env("TARVO_LOG_FILE", log.string());
    DebugLog(0, "TarvoAdmin", "DoLogin", "sid");

    const auto lines = ReadLines(log);
    // A pre-existing file keeps its earlier line, so two lines are expected.
    ASSERT_EQ(lines.size(), c.existingMode >= 0 ? 2u : 1u);
    EXPECT_TRUE(lines.back().ends_with("TarvoAdmin DoLogin: sid")) << lines.back();
    EXPECT_EQ(Mode(log), 0600u);
    if (c.existingFolderMode >= 0) {
        // An existing folder keeps its mode, even the shared 01777 one.
        EXPECT_EQ(Mode(folder), static_cast<unsigned>(c.existingFolderMode)) << "folder changed";
    } else {
        // Runs zero times when the file sits directly in the test folder.
        for (fs::path f = folder; f != FDir; f = f.parent_path()) {
            EXPECT_EQ(Mode(f), 0700u) << f;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DebugLogNamedFile,
    testing::Values(NamedFileCase{"new_file_in_new_folders", "a/b/x.log", -1, -1},
                    NamedFileCase{"new_file_in_a_shared_folder", "shared/x.log", -1, 01777},
                    NamedFileCase{"wide_file_narrowed", "wide/x.log", 0644, 0755},
                    NamedFileCase{"group_writable_narrowed", "x.log", 0664, -1},
                    NamedFileCase{"narrow_file_kept", "narrow/x.log", 0600, 0750}),
    [](const auto& param) { return std::string(param.param.label); });

TEST_F(DebugLogTest, ALinkInTheFilesPlaceIsNotFollowed) {
    const fs::path target = FDir / "elsewhere";
    std::ofstream(target) << "";
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    const fs::path link = FDir / "link.log";
    // The log path is a link to a 0644 file the sink must not write through.
    fs::create_symlink(target, link);
    {
        ScopedEnv env("TARVO_LOG_FILE", link.string());
        EXPECT_NO_THROW(DebugLog(0, "Tarvo", "W", "secret"));
    }
    // Empty and still 0644: neither a write nor a chmod went through the link.
    EXPECT_EQ(fs::file_size(target), 0u);
    EXPECT_EQ(Mode(target), 0644u);
    // The link itself is neither replaced nor removed.
    EXPECT_TRUE(fs::is_symlink(link));
}

TEST_F(DebugLogTest, RotatedCopiesLeftWideAreNarrowed) {
    // Copies from an earlier version, written with the default mask.
    for (const char* name : {"test.1.log", "test.2.log"}) {
        std::ofstream(FDir / name) << "older\n";
        ASSERT_EQ(::chmod((FDir / name).c_str(), 0644), 0);
    }
    // One short line causes no rotation, yet the existing copies must still end up 0600.
    DebugLog(0, "Tarvo", "W", "x");
    EXPECT_EQ(Mode(FFile), 0600u);
    EXPECT_EQ(Mode(FDir / "test.1.log"), 0600u);
    EXPECT_EQ(Mode(FDir / "test.2.log"), 0600u);
}

} // namespace
