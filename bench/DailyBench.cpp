// daily_bench: the agent's weekly chores against the development server on
// loopback: exporting the whole list (30-row pages) to .xlsx and .csv, and a
// batch add from a file, each in a child process of its own so that its peak
// memory is its own.
//
//   daily_bench [--students 1000] [--adds 200]
//
// Prints, per chore, the wall time, the time per student and the child's
// peak resident memory.
#include "Agentcalls.h"
#include "BatchAdd.h"
#include "Encryptpwd.h"
#include "Export.h"
#include "ServerProcess.h"
#include "TempDir.h"
#include "UnitAdminBase.h"
#include "WinHttpClass.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr char kAccount[] = "13700137000";
constexpr char kPassword[] = "bench123";

std::string Session(Winhttpclass::THTTP& http, const std::string& url) {
    const SLoginResult login = AgentLogin(SCallContext{http, url, {}}, kAccount,
                                          EncryptPassword(kAccount, kPassword), "127.0.0.1");
    if (login.SessionId.size() != 36) {
        std::fprintf(stderr, "daily_bench: the login failed\n");
        std::exit(1);
    }
    return login.SessionId;
}

// A file of `count` students with phone numbers from `first`.
std::string WriteBatchFile(const std::string& path, int count, long long first) {
    std::ofstream file(path, std::ios::binary);
    file << "\xEF\xBB\xBF" << reinterpret_cast<const char*>(u8"姓名,手机号码") << "\r\n";
    for (int i = 0; i < count; ++i) {
        file << reinterpret_cast<const char*>(u8"学员") << i << ',' << first + i << "\r\n";
    }
    return path;
}

// Adds the file's rows as the batch window does: checked, then one by one.
int BatchAdd(const std::string& url, const std::string& file) {
    const auto http = NewPreparedHttp();
    const std::string session = Session(*http, url);
    auto rows = tarvo::batch::ReadBatchFile(file);
    tarvo::batch::CheckRows(rows, 1000000);
    int added = 0;
    for (auto& row : rows) {
        if (tarvo::batch::ToSend(row)) {
            tarvo::batch::SendRow(SCallContext{*http, url, session}, row);
            added += row.Outcome == tarvo::batch::TOutcome::kAdded;
        }
    }
    return added;
}

int Export(const std::string& url, const std::string& path) {
    const auto http = NewPreparedHttp();
    const std::string session = Session(*http, url);
    const auto result = tarvo::exporting::ExportStudents(
        SCallContext{*http, url, session}, "1", "", path, *tarvo::exporting::FormatOf(path), {});
    return result.Outcome == tarvo::exporting::SExportResult::kDone ? result.Rows : -1;
}

// Runs `chore` in a child process; prints its time and peak memory.
void Measure(const char* name, int expected, const std::function<int()>& chore) {
    std::fflush(stdout);
    const auto start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        _exit(chore() == expected ? 0 : 1);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "daily_bench: %s did not give %d students\n", name, expected);
        std::exit(1);
    }
    std::printf("%-28s %6d students  %8.3f s  %7.3f ms/student  peak RSS %6.1f MiB\n", name,
                expected, seconds, seconds * 1000 / expected, usage.ru_maxrss / 1024.0);
}

} // namespace

int main(int argc, char** argv) {
    int students = 1000;
    int adds = 200;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--students") == 0) {
            students = std::atoi(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--adds") == 0) {
            adds = std::atoi(argv[i + 1]);
        }
    }
    const devtest::TempDir dir;
    const std::string db = (dir / "store.db");
    if (devtest::RunServerCommand({"add-agent", "--db", db, "--account", kAccount, "--password",
                                   kPassword, "--name", "bench", "--quota",
                                   std::to_string(students + adds)}) != 0) {
        std::fprintf(stderr, "daily_bench: add-agent failed\n");
        return 1;
    }
    const devtest::ServerProcess server({"--db", db, "--listen", "127.0.0.1:0"},
                                        dir / "server.log");
    const std::string url = server.BaseUrl();

    std::printf("daily_bench: development server on loopback, %d students, %d adds\n", students,
                adds);
    const std::string list = WriteBatchFile(dir / "list.csv", students, 13912300000LL);
    Measure("batch add (the list)", students, [&] { return BatchAdd(url, list); });
    Measure("export to .xlsx", students, [&] { return Export(url, dir / "all.xlsx"); });
    Measure("export to .csv", students, [&] { return Export(url, dir / "all.csv"); });
    const std::string more = WriteBatchFile(dir / "more.csv", adds, 13912400000LL);
    Measure("batch add", adds, [&] { return BatchAdd(url, more); });
    return 0;
}
