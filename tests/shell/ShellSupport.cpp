/*
 * Implements the helpers the window tests share. It starts a development server as a child process
 * and reads its request log file back as method, path and status. It calls that server directly
 * over the protocol layer to make, drop and probe sessions. It runs a loopback server whose
 * handler looks up answers by path in a locked map that the test fills with Set, and it re-runs
 * this same executable as a child to collect output and exit status within a time limit. Small
 * helpers decode form bodies, find a refusing port, type into the login dialog and catch URLs
 * handed to the desktop.
 */
#include "ShellSupport.h"

#include "Agentcalls.h"
#include "ChildProcess.h"
#include "CodePage.h"
#include "Encryptpwd.h"
#include "Json.h"
#include "ReadFile.h"
#include "Unitcommon.h"
#include "WinHttpClass.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QLineEdit>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <netinet/in.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The POSIX global that holds this process's environment; EnvironmentWith copies from it to build
// a child's environment.
extern char** environ;

namespace shelltest {

namespace {

using Clock = std::chrono::steady_clock;

// Splits on '\n' only, so a trailing newline adds no empty last line ("a\nb\n" gives {"a","b"}),
// and a '\r' stays in its line.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The environment with `overrides` put in, as "NAME=value" texts.
std::vector<std::string> EnvironmentWith(const std::map<std::string, std::string>& overrides) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        // The name is the text before the first '='. An overridden entry is dropped so the name
        // appears once: with PATH in `overrides`, only the override's PATH line is kept.
        if (!overrides.contains(text.substr(0, text.find('=')))) {
            env.push_back(text);
        }
    }
    // Overrides come after the kept entries, in the map's key order.
    for (const auto& [name, value] : overrides) {
        env.push_back(name + "=" + value);
    }
    return env;
}

std::unique_ptr<Winhttpclass::THTTP> NewHttp() {
    // Each helper call gets a client object of its own, set up by PrepareHttp, so its session
    // never mixes with one the window holds.
    auto http = std::make_unique<Winhttpclass::THTTP>("", "", "", "");
    PrepareHttp(*http);
    return http;
}

} // namespace

std::string G(const char8_t* text) {
    return Gbk(text);
}

// --- development server --------------------------------------------------

TDevServer::TDevServer(std::vector<std::string> extraArgs) : FLogPath(FDir / "requests.log") {
    // Port 0 lets the system choose a free port, and ":memory:" gives every server fresh demo
    // data. `extraArgs` come after these defaults; FLogPath can be built from FDir because FDir is
    // declared first.
    std::vector<std::string> args{"--demo", "--db", ":memory:", "--listen", "127.0.0.1:0"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    FProcess = std::make_unique<devtest::ServerProcess>(std::move(args), FLogPath);
}

TDevServer::~TDevServer() = default;

std::vector<SServerRequest> TDevServer::Requests() const {
    std::vector<SServerRequest> requests;
    for (const std::string& line : SplitLines(testsupport::ReadFile(FLogPath))) {
        std::istringstream fields(line);
        SServerRequest request;
        // A line is kept only when its first three fields read as word, word, integer and the path
        // starts with '/'. "GET /ahb 200 3" gives {GET, /ahb, 200}, with the time ignored; other
        // lines on standard error are skipped.
        if (fields >> request.Method >> request.Path >> request.Status && !request.Path.empty() &&
            request.Path.front() == '/') {
            requests.push_back(request);
        }
    }
    return requests;
}

std::vector<std::string> TDevServer::Paths() const {
    std::vector<std::string> paths;
    for (const auto& request : Requests()) {
        paths.push_back(request.Path);
    }
    return paths;
}

std::string DemoSession(const std::string& baseUrl) {
    const auto http = NewHttp();
    return AgentLogin(SCallContext{*http, baseUrl, {}}, kDemoAccount,
                      EncryptPassword(kDemoAccount, kDemoPassword), "127.0.0.1")
        .SessionId;
}

void DropSession(const std::string& baseUrl, const std::string& sessionId) {
    const auto http = NewHttp();
    DoLogout(*http, sessionId, baseUrl);
}

bool SessionAlive(const std::string& baseUrl, const std::string& sessionId) {
    // Read here rather than through CheckUserLogin, which logs a refusal.
    const auto http = NewHttp();
    // The cookie makes "/ahb" ask about exactly this session; the body is empty.
    SetSessionCookie(*http, sessionId, kSessionType);
    const std::string answer = http->Post(baseUrl + "/ahb", "", Winhttpclass::cpNone);
    // A failed transfer or an empty body counts as not alive, so nothing is parsed. Any code other
    // than 1 also means not alive.
    if (!AnsweredOk(*http) || answer.empty()) {
        return false;
    }
    return ReadCode(*Json::ParseJSON(answer)) == 1;
}

// --- scripted loopback server --------------------------------------------

struct TScriptedService::SAnswers {
    // Lock serialises Set against Find, which the server's request handler calls.
    std::mutex Lock;
    std::map<std::string, Answer> ByPath;

    Answer Find(const std::string& path) {
        const std::lock_guard guard(Lock);
        const auto it = ByPath.find(path);
        // Returns a copy, so the answer runs after the lock is released. An unknown path gives an
        // empty Answer.
        return it == ByPath.end() ? Answer() : it->second;
    }
};

TScriptedService::TScriptedService()
    : FAnswers(std::make_shared<SAnswers>()),
      FServer([answers = FAnswers](const testsupport::ReceivedRequest& request) {
          // The query is cut off before the lookup: "/ahb?x=1" finds the answer set for "/ahb".
          const Answer answer = answers->Find(request.target.substr(0, request.target.find('?')));
          if (!answer) {
              return testsupport::Reply{testsupport::HttpResponse(404, "Not Found", "Not Found")};
          }
          return answer(request);
      }) {}

void TScriptedService::Set(const std::string& path, Answer answer) {
    const std::lock_guard guard(FAnswers->Lock);
    FAnswers->ByPath[path] = std::move(answer);
}

void TScriptedService::SetJson(const std::string& path, const std::string& json) {
    Set(path, [json](const testsupport::ReceivedRequest&) { return JsonReply(json); });
}

std::vector<std::string> TScriptedService::Paths() const {
    std::vector<std::string> paths;
    for (const auto& request : Requests()) {
        // Strips the query the same way as the handler, so paths compare with the keys given to
        // Set.
        paths.push_back(request.target.substr(0, request.target.find('?')));
    }
    return paths;
}

testsupport::Reply JsonReply(const std::string& body) {
    return testsupport::Reply{
        testsupport::HttpResponse(200, "OK", body, {{"Content-Type", "application/json"}})};
}

void ScriptLogin(TScriptedService& service) {
    service.SetJson("/aupdateinfo", kCurrentVersionAnswer);
    service.Set("/agetclientip", [](const testsupport::ReceivedRequest&) {
        return testsupport::Reply{testsupport::HttpResponse(200, "OK", "10.1.2.3")};
    });
    service.SetJson("/alogin", std::string(R"({"Code":1,"SID":")") + kScriptedSid + "\"}");
    service.SetJson("/alogout", R"({"Code":1,"Content":""})");
}

std::vector<std::string> Collapsed(std::vector<std::string> paths) {
    // std::unique merges only adjacent repeats: {"/a","/a","/b","/a"} becomes {"/a","/b","/a"}.
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    return paths;
}

namespace {

std::string PercentDecoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Form encoding writes a space as '+'.
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size()) {
            // The two hex digits after '%' become one byte ("%2F" gives '/'); i += 2 plus the
            // loop's ++i steps past both.
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace

std::vector<std::pair<std::string, std::string>> FormFields(const std::string& body) {
    std::vector<std::pair<std::string, std::string>> fields;
    std::istringstream in(body);
    for (std::string piece; std::getline(in, piece, '&');) {
        // Empty pieces come from "&&" or from a leading or trailing '&'.
        if (piece.empty()) {
            continue;
        }
        const auto equals = piece.find('=');
        // The piece is split at its first raw '=' before decoding, so an encoded "%3D" stays
        // inside its field. A piece without '=' gets an empty value: "a&b=1" gives {a,""},
        // {b,"1"}.
        fields.emplace_back(PercentDecoded(piece.substr(0, equals)),
                            equals == std::string::npos ? std::string()
                                                        : PercentDecoded(piece.substr(equals + 1)));
    }
    return fields;
}

std::string RefusingUrl() {
    // SOCK_CLOEXEC keeps the descriptor out of any program spawned meanwhile.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // sin_port stays 0, so bind picks a free loopback port, which getsockname then reads back.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // Bound but never listening: the port is taken by nobody else meanwhile
    // and refuses every connection.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        throw std::runtime_error("no loopback port");
    }
    const int port = ntohs(address.sin_port);
    close(fd);
    return "http://127.0.0.1:" + std::to_string(port);
}

void TypeAndLogIn(QWidget& loginDialog, const QString& account, const QString& password) {
    // A null account leaves the user-name field as it is, while an empty but non-null QString
    // clears it.
    if (!account.isNull()) {
        Child<QLineEdit>(loginDialog, "EditUserName")->setText(account);
    }
    Child<QLineEdit>(loginDialog, "EditPassword")->setText(password);
    TModalScript::Press(Child<QAbstractButton>(loginDialog, "ButtonLogin"));
}

TUrlCatcher::TUrlCatcher(const QString& scheme, bool print) : FScheme(scheme), FPrint(print) {
    // Registers the slot by name: QDesktopServices::openUrl with this scheme then calls Open
    // instead of the desktop. The destructor unregisters it, so no call reaches a destroyed
    // object.
    QDesktopServices::setUrlHandler(FScheme, this, "Open");
}

TUrlCatcher::~TUrlCatcher() {
    QDesktopServices::unsetUrlHandler(FScheme);
}

void TUrlCatcher::Open(const QUrl& url) {
    FOpened.push_back(url.toString());
    if (FPrint) {
        // The flush makes the line reach the parent's pipe even if the process ends abruptly right
        // after.
        std::printf("opened: %s\n", url.toString().toUtf8().constData());
        std::fflush(stdout);
    }
}

// --- child processes -------------------------------------------------------

SChildResult RunChild(const std::string& scenario, const std::map<std::string, std::string>& env,
                      std::chrono::seconds limit) {
    // /proc/self/exe resolves to this executable, so the child is the same test program.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<std::string> environment = EnvironmentWith(env);

    int fds[2];
    // Close-on-exec keeps both ends out of other spawned programs. A stray copy of the write end
    // would keep the read below from ever reaching end of file.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    SChildResult result;
    pid_t pid = -1;
    try {
        pid =
            testsupport::SpawnProcess({self, kChildFlag + scenario}, fds[1], fds[1], &environment);
    } catch (const std::exception&) {
        close(fds[0]);
        close(fds[1]);
        result.Output = "spawn failed";
        return result;
    }
    // The parent drops its write end; while it held one, end of file could never arrive.
    close(fds[1]);
    const auto end = Clock::now() + limit;
    // Reading and waiting share one deadline, so the whole run is bounded by `limit`.
    result.Output = testsupport::ReadUntil(fds[0], end, false);
    close(fds[0]);
    int status = 0;
    if (!testsupport::WaitChild(pid, end, status)) {
        // The child is killed and reaped so it leaves no zombie; Exited stays false and ExitCode
        // stays -1.
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        result.Output += "\n(killed after the time limit)";
        return result;
    }
    // A child ended by a signal, such as from abort, gives Exited false and ExitCode -1.
    result.Exited = WIFEXITED(status);
    result.ExitCode = result.Exited ? WEXITSTATUS(status) : -1;
    return result;
}

} // namespace shelltest
