/*
 * These tests check PrepareIDCardLibs, which copies the three vendor files from the source folder
 * into the program's folder. Each missing file is copied whole, with no temporary file left behind
 * and its mode kept except for group and others' write bits. Anything the folder already holds is
 * never replaced, not even a dangling link. A missing or non-file source, or a folder that cannot
 * take a copy, changes nothing and throws nothing. They also check how GetIDCardSourceFolder
 * derives the source folder from the program's folder.
 */
#include "TempTree.h"
#include "Unitidcardreader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Kept in sorted order so it compares directly with the sorted names Entries returns.
const std::vector<std::string> kAllThree = {"libSyn_IDCardRead.so", "libWltRS.so", "libsdtapi.so"};

// The source folder holding the given vendor files, each with its own bytes.
void PutSources(const TTempTree& tree, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        // Each file gets different bytes, so a copy taken from the wrong source would show.
        WriteFile(tree.Conf() / name, "source of " + name);
        fs::permissions(tree.Conf() / name, fs::perms(0755));
    }
}

} // namespace

TEST(IDCardSourceFolder, IsConfInTheParentOfTheProgramsFolder) {
    // The parent of the program's folder is used with or without the trailing '/'. For example,
    // /opt/tarvo/bin gives /opt/tarvo/Conf/DKQ-116D/, and /bin/ gives the root's Conf.
    EXPECT_EQ(GetIDCardSourceFolder("/opt/tarvo/bin/"), "/opt/tarvo/Conf/DKQ-116D/");
    EXPECT_EQ(GetIDCardSourceFolder("/opt/tarvo/bin"), "/opt/tarvo/Conf/DKQ-116D/");
    EXPECT_EQ(GetIDCardSourceFolder("/bin/"), "/Conf/DKQ-116D/");

    const std::string folder = GetProgramFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    // The program's folder joined with the executable's own name must name the running program.
    EXPECT_TRUE(fs::equivalent(folder + fs::read_symlink("/proc/self/exe").filename().string(),
                               "/proc/self/exe"));
}

TEST(PrepareIDCardLibs, CopiesEachMissingFileWhole) {
    TTempTree tree;
    fs::create_directories(tree.Bin());
    PutSources(tree, kAllThree);

    PrepareIDCardLibs(tree.ProgramFolder());

    // The three files and nothing else: no temporary file is left behind.
    EXPECT_EQ(Entries(tree.Bin()),
              (std::vector<std::string>{"libSyn_IDCardRead.so", "libWltRS.so", "libsdtapi.so"}));
    for (const std::string& name : kAllThree) {
        EXPECT_EQ(ReadFile(tree.Bin() / name), "source of " + name);
        EXPECT_EQ(fs::status(tree.Bin() / name).permissions(), fs::perms(0755)) << name;
    }
}

TEST(PrepareIDCardLibs, NeverReplacesWhatTheFolderHolds) {
    TTempTree tree;
    fs::create_directories(tree.Bin());
    PutSources(tree, kAllThree);
    WriteFile(tree.Bin() / "libSyn_IDCardRead.so", "the program's own");
    fs::create_symlink(tree.Root() / "nowhere", tree.Bin() / "libsdtapi.so");

    PrepareIDCardLibs(tree.ProgramFolder());
    // The second call omits the slash and must still find all three files present.
    PrepareIDCardLibs(tree.Bin().string()); // also without the trailing '/'

    EXPECT_EQ(ReadFile(tree.Bin() / "libSyn_IDCardRead.so"), "the program's own");
    EXPECT_TRUE(fs::is_symlink(tree.Bin() / "libsdtapi.so"));
    // The dangling link is not followed, so nothing is written at its target.
    EXPECT_FALSE(fs::exists(tree.Root() / "nowhere"));
    EXPECT_EQ(ReadFile(tree.Bin() / "libWltRS.so"), "source of libWltRS.so");
    EXPECT_EQ(Entries(tree.Bin()).size(), 3u);
}

TEST(PrepareIDCardLibs, AMissingSourceLeavesTheFolderAsItWas) {
    TTempTree tree;
    fs::create_directories(tree.Bin());
    PutSources(tree, {"libWltRS.so"});
    // A folder with a library's name counts as no source at all.
    fs::create_directory(tree.Conf() / "libsdtapi.so"); // not a file

    PrepareIDCardLibs(tree.ProgramFolder());
    EXPECT_EQ(Entries(tree.Bin()), std::vector<std::string>{"libWltRS.so"});

    // With no source folder left, nothing is copied.
    fs::remove_all(tree.Root() / "Conf");
    fs::remove(tree.Bin() / "libWltRS.so");
    PrepareIDCardLibs(tree.ProgramFolder());
    EXPECT_TRUE(Entries(tree.Bin()).empty());
}

TEST(PrepareIDCardLibs, AFolderThatTakesNoCopyIsLeftAlone) {
    TTempTree tree;
    PutSources(tree, kAllThree);

    // The program's folder does not exist; nothing is made and nothing thrown.
    EXPECT_NO_THROW(PrepareIDCardLibs(tree.ProgramFolder()));
    EXPECT_FALSE(fs::exists(tree.Bin()));
    // An empty folder string is accepted as well.
    EXPECT_NO_THROW(PrepareIDCardLibs(""));

    // A folder without write permission (only where permissions bind).
    if (::geteuid() != 0) {
        fs::create_directories(tree.Bin());
        fs::permissions(tree.Bin(), fs::perms(0555));
        EXPECT_NO_THROW(PrepareIDCardLibs(tree.ProgramFolder()));
        EXPECT_TRUE(Entries(tree.Bin()).empty());
        // Write permission is restored so the tree can be removed.
        fs::permissions(tree.Bin(), fs::perms(0755));
    }
}

TEST(PrepareIDCardLibs, CopiesAreWritableByTheirOwnerOnly) {
    struct Case {
        unsigned source;
        unsigned copy;
    };
    // Only the group and others' write bits are cleared: 0777 becomes 0755, 0664 becomes 0644, and
    // 0600 stays as it is.
    for (const Case c : {Case{0777, 0755}, Case{0775, 0755}, Case{0664, 0644}, Case{0600, 0600}}) {
        SCOPED_TRACE(c.source);
        TTempTree tree;
        fs::create_directories(tree.Bin());
        PutSources(tree, kAllThree);
        for (const std::string& name : kAllThree) {
            ASSERT_EQ(::chmod((tree.Conf() / name).c_str(), c.source), 0);
        }
        PrepareIDCardLibs(tree.ProgramFolder());
        for (const std::string& name : kAllThree) {
            struct stat st {};
            // lstat describes the entry itself, so a copy made as a symbolic link would not show
            // its target's mode.
            ASSERT_EQ(::lstat((tree.Bin() / name).c_str(), &st), 0) << name;
            EXPECT_EQ(st.st_mode & 07777, c.copy) << name;
        }
    }
}
