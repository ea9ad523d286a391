// The configuration file that names the server, the base URL made from it,
// and the program file's version.
#include "CodePage.h"
#include "ReadFile.h"
#include "TempDir.h"
#include "Unitfunction.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

using Installation = testsupport::TempInstallation;

using testsupport::ReadFile;

} // namespace

// Each case expects the configuration file in a Conf folder inside the parent of the program's
// folder. For /opt/tarvo/bin/TarvoAdmin the program's folder is /opt/tarvo/bin, its parent is
// /opt/tarvo, and the result is /opt/tarvo/Conf/Tarvo.conf.
TEST(ConfFilePath, ParentOfTheProgramsFolder) {
    const struct {
        std::string program;
        std::string conf;
    } cases[] = {
        {"/opt/tarvo/bin/TarvoAdmin", "/opt/tarvo/Conf/Tarvo.conf"},
        {"/opt/tarvo/TarvoAdmin", "/opt/Conf/Tarvo.conf"},
        {"/bin/TarvoAdmin", "/Conf/Tarvo.conf"},
        // At the root the folder and its parent are both "/".
        {"/TarvoAdmin", "/Conf/Tarvo.conf"},
    };
    for (const auto& c : cases) {
        // The program path is streamed into the failure message so a failing row can be told apart
        // from the others.
        EXPECT_EQ(GetConfFilePath(c.program), c.conf) << c.program;
    }
}

// Table-driven check of how the key is found in the INI text: how section and key names match,
// blank trimming, quote removal, where the value is cut, and every way the lookup falls back to
// the default.
TEST(ServerHost, IniRules) {
    const std::string host = "http://10.1.2.3";
    // A non-ASCII host name in GBK bytes, which the reader must return unchanged rather than
    // convert.
    const std::string gbkHost = "http://" + Gbk(u8"服务器") + ".cn";
    // 3000 characters is longer than the 2047-character limit, so this value must come back cut to
    // its first 2047 characters.
    const std::string longValue(3000, 'h');
    struct Case {
        const char* what;
        std::string conf;
        std::string value;
        bool isDefault;
    };
    // Rows with isDefault false expect the parsed text even when it is empty, so an empty value is
    // a different outcome from a missing key or section.
    const Case cases[] = {
        {"plain", "[default]\nTarvoSWHost=" + host + "\n", host, false},
        {"CRLF lines, no line end at the end", "[default]\r\nTarvoSWHost=" + host, host, false},
        {"section and key in other case", "[DeFault]\ntarvoswhost=" + host + "\n", host, false},
        {"blanks around = and after the value",
         "[default]\n  TarvoSWHost \t=  " + host + " \t \r\n", host, false},
        {"double quotes removed", "[default]\nTarvoSWHost=\"" + host + "\"\n", host, false},
        {"single quotes removed", "[default]\nTarvoSWHost='" + host + "'\n", host, false},
        {"quotes after the blanks, blanks inside kept",
         "[default]\nTarvoSWHost = \" " + host + " \" \n", " " + host + " ", false},
        {"unpaired quotes kept", "[default]\nTarvoSWHost=\"" + host + "'\n", "\"" + host + "'",
         false},
        {"a lone quote kept", "[default]\nTarvoSWHost=\"\n", "\"", false},
        {"the first = splits", "[default]\nTarvoSWHost=" + host + "/?a=b\n", host + "/?a=b", false},
        {"GBK bytes as they are", "[default]\nTarvoSWHost=" + gbkHost + "\n", gbkHost, false},
        {"empty value is the empty text", "[default]\nTarvoSWHost=\n", "", false},
        {"blanks only is the empty text", "[default]\nTarvoSWHost=   \n", "", false},
        {"empty quotes are the empty text", "[default]\nTarvoSWHost=\"\"\n", "", false},
        {"the first of two keys", "[default]\nTarvoSWHost=" + host + "\nTarvoSWHost=http://b\n",
         host, false},
        {"among other keys and sections",
         "; installation\n[paths]\nroot=/opt\n\n[default]\nother=1\nTarvoSWHost=" + host +
             "\nmore=2\n[last]\nTarvoSWHost=http://b\n",
         host, false},
        {"a cut at 2047 characters", "[default]\nTarvoSWHost=" + longValue + "\n",
         longValue.substr(0, 2047), false},
        {"2047 characters whole", "[default]\nTarvoSWHost=" + longValue.substr(0, 2047) + "\n",
         longValue.substr(0, 2047), false},
        {"empty file", "", kDefaultServerHost, true},
        {"section missing", "[other]\nTarvoSWHost=" + host + "\n", kDefaultServerHost, true},
        {"key missing", "[default]\nServer=" + host + "\n", kDefaultServerHost, true},
        {"key in the section before", "[other]\nTarvoSWHost=" + host + "\n[default]\nx=1\n",
         kDefaultServerHost, true},
        {"key in the section after", "[default]\nx=1\n[other]\nTarvoSWHost=" + host + "\n",
         kDefaultServerHost, true},
        {"key before any section", "TarvoSWHost=" + host + "\n[default]\n", kDefaultServerHost,
         true},
        {"key commented out", "[default]\n;TarvoSWHost=" + host + "\n", kDefaultServerHost, true},
        {"section commented out", ";[default]\nTarvoSWHost=" + host + "\n", kDefaultServerHost,
         true},
        {"a longer key name", "[default]\nTarvoSWHostName=" + host + "\n", kDefaultServerHost,
         true},
        {"a key line without =", "[default]\nTarvoSWHost\n", kDefaultServerHost, true},
        {"a longer section name", "[defaults]\nTarvoSWHost=" + host + "\n", kDefaultServerHost,
         true},
    };
    for (const auto& c : cases) {
        // Each row gets its own temporary installation, so no configuration file carries over from
        // one row to the next.
        Installation inst;
        inst.WriteConf(c.conf);
        // ReadServerHost reports both the value and whether it fell back to the default, while
        // GetServerHost must give the same value as text alone.
        const SServerHost got = ReadServerHost(inst.Program());
        EXPECT_EQ(got.Value, c.value) << c.what;
        EXPECT_EQ(got.IsDefault, c.isDefault) << c.what;
        EXPECT_EQ(GetServerHost(inst.Program()), c.value) << c.what;
        // Reading the file back byte for byte shows that the lookup left it unchanged, including
        // CRLF line ends and a missing final line end.
        EXPECT_EQ(ReadFile(inst.ConfFile()), c.conf) << c.what << ": the file is never written";
    }
}

TEST(ServerHost, MissingOrUnreadableFileGivesTheDefaultAndCreatesNothing) {
    {
        Installation inst;
        const SServerHost got = ReadServerHost(inst.Program());
        EXPECT_EQ(got.Value, kDefaultServerHost);
        EXPECT_TRUE(got.IsDefault);
        // Looking up the host must not create the Conf folder as a side effect.
        EXPECT_FALSE(fs::exists(inst.Root() / "Conf"));
    }
    {
        Installation inst;
        // Opening a folder as the file fails, and that failure must give the default just as a
        // missing file does.
        fs::create_directories(inst.ConfFile()); // a folder in the file's place
        EXPECT_TRUE(ReadServerHost(inst.Program()).IsDefault);
    }
}

// The configuration is written under the folder that becomes the working folder. An empty program
// path could therefore find it only through a path taken relative to the working folder, and the
// result must still be the default.
TEST(ServerHost, AnUnknownProgramPathNeverReadsTheWorkingFolder) {
    Installation inst;
    inst.WriteConf("[default]\nTarvoSWHost=http://from-the-working-folder\n");
    const auto saved = fs::current_path();
    fs::current_path(inst.Root());
    const SServerHost got = ReadServerHost("");
    // The working folder is shared by the whole process, so it is put back before the checks.
    fs::current_path(saved);
    EXPECT_TRUE(got.IsDefault);
    EXPECT_EQ(got.Value, kDefaultServerHost);
}

// No value is cached: a rewrite is seen by the next call, and removing the file brings back the
// default.
TEST(ServerHost, EveryCallReadsTheFileAnew) {
    Installation inst;
    inst.WriteConf("[default]\nTarvoSWHost=http://first\n");
    EXPECT_EQ(GetServerHost(inst.Program()), "http://first");
    inst.WriteConf("[default]\nTarvoSWHost=http://second\n");
    EXPECT_EQ(GetServerHost(inst.Program()), "http://second");
    fs::remove(inst.ConfFile());
    EXPECT_EQ(GetServerHost(inst.Program()), kDefaultServerHost);
}

TEST(ServerBaseUrl, ConfiguredValueAndThePort) {
    const struct {
        const char* what;
        std::string conf; // "": no file
        std::string url;
    } cases[] = {
        {"scheme and host", "[default]\nTarvoSWHost=http://10.1.2.3\n", "http://10.1.2.3:8041"},
        {"quoted, with blanks", "[Default]\nTARVOSWHOST = \"https://svc.example\" \n",
         "https://svc.example:8041"},
        {"empty value stays empty", "[default]\nTarvoSWHost=\n", ""},
        {"no file: the default as it stands", "", kDefaultServerHost},
        {"no key: the default as it stands", "[default]\n", kDefaultServerHost},
    };
    for (const auto& c : cases) {
        Installation inst;
        // An empty conf here means no file is written, unlike the empty-file row in IniRules,
        // which writes a file with no content.
        if (!c.conf.empty()) {
            inst.WriteConf(c.conf);
        }
        EXPECT_EQ(GetServerBaseUrl(inst.Program()), c.url) << c.what;
    }
    // The default already names the port the windows would append.
    EXPECT_TRUE(std::string(kDefaultServerHost).ends_with(kServerPort));
}

// The test binary is compared with /proc/self/exe by equivalence, so the check holds even if the
// returned path reaches the file by another route.
TEST(ProgramFile, PathOfTheRunningProgram) {
    const std::string path = GetProgramFilePath();
    EXPECT_TRUE(fs::path(path).is_absolute()) << path;
    EXPECT_EQ(fs::path(path).filename(), "protocol_test");
    EXPECT_TRUE(fs::equivalent(path, "/proc/self/exe"));
}

// Only a file that carries the version note gives text. Plain files, empty files, programs without
// the note, folders, missing files and the empty path all give the empty text.
TEST(GetExeVersion, TheNoteOfTheFileOrTheEmptyText) {
    Installation inst;
    const std::string text = (inst.Root() / "notes.txt").string();
    // The file's content is the same version text, so getting the empty text for it shows the
    // version is not taken from raw file content.
    std::ofstream(text) << "1.0.0.1\n";
    const std::string empty = (inst.Root() / "empty").string();
    // A temporary stream creates a zero-byte file.
    std::ofstream{empty};
    const struct {
        const char* what;
        std::string path;
        std::string version;
    } cases[] = {
        {"this test program", "/proc/self/exe", "1.0.0.1"},
        {"this test program by its path", GetProgramFilePath(), "1.0.0.1"},
        {"a text file", text, ""},
        {"an empty file", empty, ""},
        {"a program without the note", "/bin/sh", ""},
        {"a folder", inst.Root().string(), ""},
        {"a missing file", (inst.Root() / "missing").string(), ""},
        {"the empty path", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetExeVersion(c.path), c.version) << c.what;
    }
}
