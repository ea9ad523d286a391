// Files and modules: size by wildcard, tree copy and delete, module folders,
// version numbers.
#include "FuncLib.h"
#include "TestUtil.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace {

namespace fs = std::filesystem;
using funclibtest::ReadFile;
using funclibtest::TempDir;
using funclibtest::WriteFile;

// Four files of 7, 3, 5 and 2 bytes plus a folder, so each pattern's result shows which entry it
// picked.
class GetFileSizeTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteFile(FDir / "b.log", std::string(7, 'x'));
        WriteFile(FDir / "c.log", std::string(3, 'x'));
        WriteFile(FDir / "a[1].txt", std::string(5, 'x'));
        WriteFile(FDir / "a1.txt", std::string(2, 'x'));
        fs::create_directory(FDir / "a.log"); // a folder that also matches *.log
    }
    TempDir FDir;
};

struct SizeCase {
    std::string pattern;
    std::uint64_t expected;
};

class GetFileSizeCases : public GetFileSizeTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(GetFileSizeCases, FirstMatchingFile) {
    EXPECT_EQ(Funclib::GetFileSize(FDir / GetParam().pattern), GetParam().expected);
}

// For *.log the sorted matches are a.log, b.log and c.log; a.log is a folder and is skipped, so
// b.log's 7 comes back. Read as a pattern, a[1].txt would match only a1.txt and give 2, so 5 shows
// the literal name is tried first.
INSTANTIATE_TEST_SUITE_P(Cases, GetFileSizeCases,
                         ::testing::Values(SizeCase{"b.log", 7},
                                           SizeCase{"*.log", 7}, // sorted; the folder is skipped
                                           SizeCase{"c.l?g", 3}, SizeCase{"*.none", 0},
                                           SizeCase{"missing.log", 0},
                                           SizeCase{"a[1].txt", 5}, // the name as it is first
                                           SizeCase{"a.log", 0}));  // a folder has no size

TEST(GetFileSize, EmptyPathIsZero) {
    EXPECT_EQ(Funclib::GetFileSize(""), 0u);
}

class FileTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(FDir.Path() / "src" / "sub" / "deeper");
        WriteFile(FDir / "src/top.txt", "top");
        WriteFile(FDir / "src/sub/mid.txt", "mid");
        // The binary file holds a NUL byte, so only a byte-exact copy passes ExpectTree.
        WriteFile(FDir / "src/sub/deeper/low.bin", std::string("\0\1\2", 3));
    }
    void ExpectTree(const std::string& root) {
        EXPECT_EQ(ReadFile(root + "/top.txt"), "top");
        EXPECT_EQ(ReadFile(root + "/sub/mid.txt"), "mid");
        EXPECT_EQ(ReadFile(root + "/sub/deeper/low.bin"), std::string("\0\1\2", 3));
    }
    TempDir FDir;
};

TEST_F(FileTreeTest, CopiesTreeToNewName) {
    // Neither the destination nor its parents exist, so they are created and the tree's contents
    // go directly into the new folder, not into a child named src.
    EXPECT_TRUE(Funclib::CopyFileAndDir(FDir / "src", FDir / "made/on/the/way"));
    ExpectTree(FDir / "made/on/the/way");
}

TEST_F(FileTreeTest, CopiesIntoExistingFolderAndOverwrites) {
    // The destination already exists, so the copy goes to dest/src: top.txt is replaced while
    // extra.txt, absent from the source, survives, so copying merges rather than replaces.
    fs::create_directories(FDir.Path() / "dest" / "src");
    WriteFile(FDir / "dest/src/top.txt", "old");
    WriteFile(FDir / "dest/src/extra.txt", "kept");
    EXPECT_TRUE(Funclib::CopyFileAndDir(FDir / "src", FDir / "dest"));
    ExpectTree(FDir / "dest/src");
    EXPECT_EQ(ReadFile(FDir / "dest/src/extra.txt"), "kept");
}

TEST_F(FileTreeTest, LinksAreCopiedAsLinksAlsoOverAnEarlierCopy) {
    // The link's stored target is the relative text sub.
    fs::create_directory_symlink("sub", FDir.Path() / "src" / "link");
    // The second round repeats the call with the first copy in place; it must still succeed and
    // leave copy/link a link whose stored text is sub, not a resolved path or a copied folder.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_TRUE(Funclib::CopyFileAndDir(FDir / "src", FDir / "copy"));
        ExpectTree(FDir / "copy");
        EXPECT_TRUE(fs::is_symlink(FDir.Path() / "copy" / "link"));
        EXPECT_EQ(fs::read_symlink(FDir.Path() / "copy" / "link"), "sub");
    }
}

TEST_F(FileTreeTest, CopiesSingleFile) {
    fs::create_directory(FDir.Path() / "dest");
    // An existing folder as destination receives the file under its own name; an existing file as
    // destination is overwritten.
    EXPECT_TRUE(Funclib::CopyFileAndDir(FDir / "src/top.txt", FDir / "dest"));
    EXPECT_EQ(ReadFile(FDir / "dest/top.txt"), "top");
    EXPECT_TRUE(Funclib::CopyFileAndDir(FDir / "src/sub/mid.txt", FDir / "dest/top.txt"));
    EXPECT_EQ(ReadFile(FDir / "dest/top.txt"), "mid");
}

TEST_F(FileTreeTest, RefusesWhatCannotBeCopied) {
    // Each case returns false: a missing source, a folder copied into its own subfolder, a file
    // onto itself and an empty source.
    EXPECT_FALSE(Funclib::CopyFileAndDir(FDir / "nothing", FDir / "dest"));
    EXPECT_FALSE(Funclib::CopyFileAndDir(FDir / "src", FDir / "src/sub")); // into itself
    EXPECT_FALSE(Funclib::CopyFileAndDir(FDir / "src/top.txt", FDir / "src/top.txt"));
    EXPECT_FALSE(Funclib::CopyFileAndDir("", FDir / "dest"));
    // A folder over an existing file.
    EXPECT_FALSE(Funclib::CopyFileAndDir(FDir / "src/sub", FDir / "src/top.txt"));
    // The refused folder copy leaves the file's contents untouched.
    EXPECT_EQ(ReadFile(FDir / "src/top.txt"), "top");
}

TEST_F(FileTreeTest, DeletesTreeAndFile) {
    EXPECT_TRUE(Funclib::DelFileAndDir(FDir / "src/top.txt"));
    EXPECT_FALSE(fs::exists(FDir / "src/top.txt"));
    EXPECT_TRUE(Funclib::DelFileAndDir(FDir / "src"));
    EXPECT_FALSE(fs::exists(FDir / "src"));
    EXPECT_FALSE(Funclib::DelFileAndDir(FDir / "src")); // nothing left to delete
    EXPECT_FALSE(Funclib::DelFileAndDir(""));
}

TEST(GetModulePath, ProgramAndLibraryFolders) {
    const std::string program = fs::read_symlink("/proc/self/exe").string();
    // The expected folder keeps the trailing slash: for /x/bin/test the part up to and including
    // the last slash is /x/bin/.
    const std::string programFolder = program.substr(0, program.rfind('/') + 1);
    EXPECT_EQ(Funclib::GetModulePath(0, nullptr), programFolder);
    // Naming the program by its file name resolves to the same folder as a null name.
    EXPECT_EQ(Funclib::GetModulePath(0, fs::path(program).filename().c_str()), programFolder);

    // The library lies in the build's lib/ folder.
    const char* build = std::getenv("TARVO_BUILD_DIR");
    const std::string libFolder =
        build != nullptr ? fs::weakly_canonical(fs::path(build) / "lib").string() + "/" : "";
    // The bare name, the name with .so and the versioned file name must all find the same loaded
    // library.
    for (const char* name : {"libnetvane", "libnetvane.so", "libnetvane.so.1"}) {
        const std::string folder = Funclib::GetModulePath(0, name);
        ASSERT_FALSE(folder.empty()) << name;
        EXPECT_EQ(folder.back(), '/');
        EXPECT_TRUE(fs::exists(folder + "libnetvane.so.1")) << folder;
        if (!libFolder.empty()) {
            // Both sides are canonical, so links or dot parts in either path do not break the
            // comparison.
            EXPECT_EQ(fs::canonical(folder).string() + "/", libFolder);
        }
    }
}

TEST(GetModulePath, UnknownGivesEmpty) {
    EXPECT_EQ(Funclib::GetModulePath(0, "libnot-loaded-here"), "");
    EXPECT_EQ(Funclib::GetModulePath(0, "libnetv"), ""); // a prefix is not a name
    EXPECT_EQ(Funclib::GetModulePath(0, ""), "");
    // A nonzero first argument with a null name also gives the empty text.
    EXPECT_EQ(Funclib::GetModulePath(0x1000, nullptr), "");
}

TEST(GetFileVersion, ZeroWithoutVersionNote) {
    const TempDir dir;
    WriteFile(dir / "plain.txt", "no version here");
    // A readable file without a version note, a missing file and an empty path all give 0.
    EXPECT_EQ(Funclib::GetFileVersion(dir / "plain.txt"), 0);
    EXPECT_EQ(Funclib::GetFileVersion(dir / "missing"), 0);
    EXPECT_EQ(Funclib::GetFileVersion(""), 0);
}

TEST(GetFileVersion, MajorOfProgramNote) {
    // The test program's own note is compared with the major number fixed when it was built.
    EXPECT_EQ(Funclib::GetFileVersion(fs::read_symlink("/proc/self/exe").string()),
              FUNCLIB_TEST_VERSION_MAJOR);
}

} // namespace
