// Reading passes against a vendor library that records its calls. The driver
// binds the library once per process, so the tests of how it is found run in
// a fresh process of this program each.
#include "ScopedEnv.h"
#include "TempTree.h"
#include "Unitidcardreader.h"

#include <cstdio>
#include <deque>
#include <dlfcn.h>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The whole of a good pass as the fake logs it, in the order the driver must make the calls. Each
// line expects port 1001 and ifOpen 0, and each buffer all zero over the size the fake checks:
// 128, 4, 8 and 531 bytes. So the driver has to clear every buffer before it hands it over.
const std::vector<std::string> kAllCalls = {
    "Syn_OpenPort 1001",
    "Syn_GetSAMIDToStr 1001 zero 0",
    "Syn_StartFindIDCard 1001 zero 0",
    "Syn_SelectIDCard 1001 zero 0",
    "Syn_ReadMsg 1001 0 zero",
    "Syn_ClosePort 1001",
};

// The four variables the fake reads its results from. Each tree takes them over, so a value left
// by an earlier case or by the shell cannot change a result.
const char* const kControls[] = {"TARVO_FAKE_VENDOR_OPEN", "TARVO_FAKE_VENDOR_SCAN",
                                 "TARVO_FAKE_VENDOR_READ", "TARVO_FAKE_VENDOR_SERIAL"};

// A tree whose source folder holds the recording library (or the one that
// lacks an entry point) and two companions; calls go to <root>/calls.log.
class TFakeVendorTree : public TTempTree {
public:
    // FAKE_VENDOR_PARTIAL_LIB is passed by the test whose library lacks Syn_ReadMsg. The
    // companions are only text, since just their presence matters to the copy step. Bin() is made
    // here so PrepareIDCardLibs has a folder to copy into, and a test removes it again to reach
    // the fallback.
    explicit TFakeVendorTree(const char* library = FAKE_VENDOR_LIB) {
        fs::create_directory(Bin());
        fs::copy_file(library, Conf() / "libSyn_IDCardRead.so");
        WriteFile(Conf() / "libWltRS.so", "companion");
        WriteFile(Conf() / "libsdtapi.so", "companion");
        // Points the fake at this tree's own log. Because the fake appends, a shared file would
        // mix the calls of different cases.
        FLogVariable.Set(Log().string());
        for (const char* control : kControls) {
            FControls.emplace_back(control, std::nullopt);
        }
    }

    // Sits under the root, beside bin/ and Conf/, so neither folder's listing nor its removal
    // touches it.
    fs::path Log() const { return Root() / "calls.log"; }
    // The calls since the last look, one per line.
    std::vector<std::string> TakeCalls() const {
        // The log is read and then deleted. The fake reopens it in append mode on its next call,
        // so a later TakeCalls returns only newer lines.
        std::vector<std::string> calls;
        std::istringstream lines(ReadFile(Log()));
        for (std::string line; std::getline(lines, line);) {
            calls.push_back(line);
        }
        std::remove(Log().c_str());
        return calls;
    }

private:
    // Put back when the tree goes, with the controls a case sets.
    testsupport::ScopedEnv FLogVariable{"TARVO_FAKE_VENDOR_LOG"};
    // A deque keeps elements already in it in place as it grows, so no ScopedEnv is moved after it
    // has taken its variable.
    std::deque<testsupport::ScopedEnv> FControls;
};

// Whether the library file at `path` is the one loaded in this process.
bool IsLoaded(const fs::path& path) {
    // With RTLD_NOLOAD, dlopen only returns a handle for a library already in the process and
    // never loads one. The handle it returns still counts as a reference, so it is closed at once.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) {
        ::dlclose(handle);
    }
    return handle != nullptr;
}

// Collects what a check in a fresh process found wrong; the process's exit
// code and error output carry it back.
class TFindings {
public:
    // Failures are gathered instead of asserted because gtest assertions inside the child would
    // not fail the parent test. Only the exit code and error output cross back.
    void Expect(bool ok, const std::string& what) {
        if (!ok) {
            FText += what + "\n";
        }
    }
    // The parent expects code 0 and accepts any output, so a nonempty FText fails the test with
    // its text shown as the child's output.
    [[noreturn]] void Exit() const {
        std::fputs(FText.c_str(), stderr);
        std::exit(FText.empty() ? 0 : 1);
    }

private:
    std::string FText;
};

// Runs `check` (returning its findings) in a new run of this program that has
// loaded no vendor library yet.
#define EXPECT_IN_FRESH_PROCESS(check)                                                             \
    do {                                                                                           \
        GTEST_FLAG_SET(death_test_style, "threadsafe");                                            \
        EXPECT_EXIT((check)().Exit(), testing::ExitedWithCode(0), "");                             \
    } while (false)

} // namespace

// Each case runs one pass in a fresh tree and compares the result, the logged calls and the
// serial.
TEST(ReadIDCardData, RunsOnePassInTheVendorsOrder) {
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, const char*>> controls;
        int result;
        std::vector<std::string> calls;
        std::string serial;
    };
    const std::vector<std::string> openAndClose = {"Syn_OpenPort 1001", "Syn_ClosePort 1001"};
    // The failing cases trace as follows. With TARVO_FAKE_VENDOR_OPEN=7 the pass returns 7 and
    // only open and close are logged. With SCAN=128 the pass still returns 0 and makes every call,
    // but the serial stays empty because the fake writes one only on 0. With READ=-2 the serial is
    // set and -2 comes back.
    const Case cases[] = {
        {"a card read", {}, 0, kAllCalls, "FAKE-SAM-0001"},
        {"the port does not open", {{"TARVO_FAKE_VENDOR_OPEN", "7"}}, 7, openAndClose, ""},
        {"a negative open result", {{"TARVO_FAKE_VENDOR_OPEN", "-1"}}, -1, openAndClose, ""},
        {"no card to read", {{"TARVO_FAKE_VENDOR_READ", "-2"}}, -2, kAllCalls, "FAKE-SAM-0001"},
        {"serial, find and select fail", {{"TARVO_FAKE_VENDOR_SCAN", "128"}}, 0, kAllCalls, ""},
        {"a serial without zero byte",
         {{"TARVO_FAKE_VENDOR_SERIAL", "full"}},
         0,
         kAllCalls,
         std::string(128, 'S')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TFakeVendorTree tree;
        // These are set after the tree is built, so the ScopedEnv entries it holds restore them
        // when the case's tree goes.
        for (const auto& [name, value] : c.controls) {
            ::setenv(name, value, 1);
        }
        PrepareIDCardLibs(tree.ProgramFolder());
        IDCardRecord record;
        // Any 0xEE byte left would make the fake log "dirty" for Syn_ReadMsg and the calls would
        // then differ from kAllCalls.
        record.fill(0xEE); // the pass zero-fills it before the read
        // A value from an earlier pass must be replaced, or emptied where a case expects "".
        std::string serial = "left from an earlier pass";

        EXPECT_EQ(ReadIDCardData(record, serial, tree.ProgramFolder()), c.result);
        EXPECT_EQ(tree.TakeCalls(), c.calls);
        EXPECT_EQ(serial, c.serial);
        // The fake fills the name's 4 bytes at offset 0 and the number's 18 at offset 132 only
        // when its read result is 0.
        if (c.result == 0) {
            const SStuInfo card = DecodeIDCardRecord(record);
            EXPECT_EQ(card.Name, "\xB2\xE2\xCA\xD4");
            EXPECT_EQ(card.IDCardNum, "110101199003070016");
        }
    }
}

TEST(ReadIDCardData, KeepsTheLibraryBoundOnceFound) {
    TFakeVendorTree tree;
    PrepareIDCardLibs(tree.ProgramFolder());
    IDCardRecord record{};
    std::string serial;
    ASSERT_EQ(ReadIDCardData(record, serial, tree.ProgramFolder()), 0);

    // With every file gone the bound library still serves the next pass.
    fs::remove_all(tree.Bin());
    fs::remove_all(tree.Conf());
    EXPECT_TRUE(LoadIDCardLib(tree.ProgramFolder()));
    EXPECT_EQ(ReadIDCardData(record, serial, tree.ProgramFolder()), 0);
    // Nothing was taken between the passes, so the log holds both: 2 × 6 = 12 lines.
    EXPECT_EQ(tree.TakeCalls().size(), 2 * kAllCalls.size());
}

// EXPECT_IN_FRESH_PROCESS uses the threadsafe death-test style, which starts the program anew
// instead of forking. The check therefore begins with no vendor library bound by earlier tests.
TEST(LoadIDCardLib, TakesTheCopyInTheProgramsFolder) {
    EXPECT_IN_FRESH_PROCESS([] {
        TFindings found;
        TFakeVendorTree tree;
        PrepareIDCardLibs(tree.ProgramFolder());
        IDCardRecord record{};
        std::string serial;
        found.Expect(ReadIDCardData(record, serial, tree.ProgramFolder()) == 0, "pass failed");
        found.Expect(IsLoaded(tree.Bin() / "libSyn_IDCardRead.so"), "program folder's copy unused");
        found.Expect(!IsLoaded(tree.Conf() / "libSyn_IDCardRead.so"), "source loaded as well");
        return found;
    });
}

TEST(LoadIDCardLib, FallsBackToTheSourceWhenTheFolderTakesNoCopy) {
    EXPECT_IN_FRESH_PROCESS([] {
        TFindings found;
        TFakeVendorTree tree;
        // The program's folder does not exist, so the copy fails.
        fs::remove(tree.Bin());
        PrepareIDCardLibs(tree.ProgramFolder());
        found.Expect(!fs::exists(tree.Bin()), "program folder made");
        IDCardRecord record{};
        std::string serial;
        found.Expect(ReadIDCardData(record, serial, tree.ProgramFolder()) == 0, "pass failed");
        found.Expect(IsLoaded(tree.Conf() / "libSyn_IDCardRead.so"), "source not loaded");
        return found;
    });
}

TEST(LoadIDCardLib, WithoutTheLibraryNothingIsCalledAndTheNextPassTriesAgain) {
    EXPECT_IN_FRESH_PROCESS([] {
        TFindings found;
        TFakeVendorTree tree;
        const fs::path parked = tree.Root() / "parked.so";
        // The library is parked outside Conf/, so no copy can be made and nothing is left to load.
        // The companions stay.
        fs::rename(tree.Conf() / "libSyn_IDCardRead.so", parked);
        PrepareIDCardLibs(tree.ProgramFolder());
        IDCardRecord record{};
        std::string serial = "stale";
        found.Expect(!LoadIDCardLib(tree.ProgramFolder()), "loaded without a library");
        found.Expect(ReadIDCardData(record, serial, tree.ProgramFolder()) == kIdCardLibMissing,
                     "pass without a library did not fail");
        // The serial is cleared even though no vendor call was made.
        found.Expect(serial.empty(), "serial not emptied");

        // The library appears: the next pass finds it.
        fs::rename(parked, tree.Conf() / "libSyn_IDCardRead.so");
        found.Expect(ReadIDCardData(record, serial, tree.ProgramFolder()) == 0,
                     "pass after the library appeared failed");
        // Only the last pass's six calls appear, showing the failed load called nothing.
        found.Expect(tree.TakeCalls() == kAllCalls, "calls differ");
        return found;
    });
}

TEST(LoadIDCardLib, ALibraryLackingAnEntryPointIsNotUsed) {
    EXPECT_IN_FRESH_PROCESS([] {
        TFindings found;
        // Both the source and its copy lack Syn_ReadMsg, so there is no other file to fall back
        // on.
        TFakeVendorTree tree(FAKE_VENDOR_PARTIAL_LIB);
        PrepareIDCardLibs(tree.ProgramFolder());
        IDCardRecord record{};
        std::string serial;
        found.Expect(!LoadIDCardLib(tree.ProgramFolder()), "bound without Syn_ReadMsg");
        found.Expect(ReadIDCardData(record, serial, tree.ProgramFolder()) == kIdCardLibMissing,
                     "pass did not fail");
        // Not even Syn_OpenPort is logged: a library missing one entry point is not used for any
        // call.
        found.Expect(tree.TakeCalls().empty(), "an entry point was called");
        return found;
    });
}

namespace {

// How a case leaves the program folder's copy, and why it must be refused
// (empty: it is loaded).
struct SLibraryFileCase {
    const char* what;
    std::function<void(const TFakeVendorTree&)> change;
    // Text expected after "refused <path>: " in the log, for example "a symbolic link".
    std::string refusal;
    // Set where the change needs root, and the case is skipped otherwise.
    bool needsRoot = false;
};

fs::path Copy(const TFakeVendorTree& tree) {
    return tree.Bin() / "libSyn_IDCardRead.so";
}

void Mode(const fs::path& path, unsigned mode) {
    ::chmod(path.c_str(), static_cast<mode_t>(mode));
}

// 0775 has the group write bit and 0757 the others' write bit, so both are refused. A symbolic
// link is refused even when it points to a good file. 0400 and 0644 are loaded.
const SLibraryFileCase kLibraryFileCases[] = {
    {"a symbolic link to a good file",
     [](const TFakeVendorTree& tree) {
         fs::rename(Copy(tree), tree.Root() / "real.so");
         fs::create_symlink(tree.Root() / "real.so", Copy(tree));
     },
     "a symbolic link"},
    {"writable by the group", [](const TFakeVendorTree& tree) { Mode(Copy(tree), 0775); },
     "writable by group or others"},
    {"writable by others", [](const TFakeVendorTree& tree) { Mode(Copy(tree), 0757); },
     "writable by group or others"},
    {"in a folder others may change", [](const TFakeVendorTree& tree) { Mode(tree.Bin(), 0777); },
     "its folder may be changed by others"},
    {"owned by another user",
     [](const TFakeVendorTree& tree) {
         // Without root this fails, but such a case is skipped before it runs. perror only reports
         // why.
         if (::chown(Copy(tree).c_str(), 65534, 65534) != 0) {
             std::perror("chown");
         }
     },
     "owned by another user", true},
    {"read-only for its owner", [](const TFakeVendorTree& tree) { Mode(Copy(tree), 0400); }, ""},
    {"readable by all", [](const TFakeVendorTree& tree) { Mode(Copy(tree), 0644); }, ""},
};

} // namespace

TEST(LoadIDCardLib, OnlyAFileNobodyElseMayChangeIsLoaded) {
    for (const SLibraryFileCase& c : kLibraryFileCases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && ::geteuid() != 0) {
            continue; // only root can give a file away
        }
        EXPECT_IN_FRESH_PROCESS([&c] {
            TFindings found;
            TFakeVendorTree tree;
            // The child exits without restoring the environment, so the log variable set next
            // needs no ScopedEnv.
            const fs::path log = tree.Root() / "tarvo.log";
            ::setenv("TARVO_LOG_FILE", log.c_str(), 1);
            PrepareIDCardLibs(tree.ProgramFolder());
            // No other copy to fall back on.
            fs::remove(tree.Conf() / "libSyn_IDCardRead.so");
            c.change(tree);

            IDCardRecord record{};
            std::string serial;
            // Two passes check that the refusal stays in force and is logged only once.
            const int first = ReadIDCardData(record, serial, tree.ProgramFolder());
            const int second = ReadIDCardData(record, serial, tree.ProgramFolder());
            const std::string lines = ReadFile(log);
            if (c.refusal.empty()) {
                found.Expect(first == 0 && second == 0, "pass failed");
                found.Expect(IsLoaded(Copy(tree)), "not loaded");
                found.Expect(lines.empty(), "logged: " + lines);
                return found;
            }
            found.Expect(first == kIdCardLibMissing && second == kIdCardLibMissing,
                         "pass did not fail as without a library");
            found.Expect(tree.TakeCalls().empty(), "an entry point was called");
            // Neither the symlink's target nor the copy may be in the process.
            found.Expect(!IsLoaded(tree.Root() / "real.so") && !IsLoaded(Copy(tree)), "loaded");
            // One line for both passes, naming the file and the reason.
            const std::string expected =
                "Tarvo LoadIDCardLib: refused " + Copy(tree).string() + ": " + c.refusal + "\n";
            // The log must end with the expected text after some prefix, and it must hold a single
            // newline, so there is exactly one line.
            found.Expect(
                lines.size() > expected.size() &&
                    lines.compare(lines.size() - expected.size(), expected.size(), expected) == 0 &&
                    lines.find('\n') == lines.size() - 1,
                "log: " + lines);
            return found;
        });
    }
}

TEST(LoadIDCardLib, ARefusedCopyGivesWayToTheSource) {
    EXPECT_IN_FRESH_PROCESS([] {
        TFindings found;
        TFakeVendorTree tree;
        ::setenv("TARVO_LOG_FILE", (tree.Root() / "tarvo.log").c_str(), 1);
        PrepareIDCardLibs(tree.ProgramFolder());
        // 0666 is writable by group and others, so the copy is refused and the pass loads the file
        // in Conf/.
        Mode(Copy(tree), 0666);
        IDCardRecord record{};
        std::string serial;
        found.Expect(ReadIDCardData(record, serial, tree.ProgramFolder()) == 0, "pass failed");
        found.Expect(IsLoaded(tree.Conf() / "libSyn_IDCardRead.so"), "source not loaded");
        found.Expect(!IsLoaded(Copy(tree)), "refused copy loaded");
        found.Expect(ReadFile(tree.Root() / "tarvo.log").find("refused") != std::string::npos,
                     "refusal not logged");
        return found;
    });
}
