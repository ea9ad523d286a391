// What the shell's window tests share: the development server as a child
// process with its request log, a scripted loopback server that plays the
// whole service, the debuglog file of one test, and child processes of this
// program for the paths that end the process. Modal windows are driven by
// testsupport's TModalScript.
#pragma once

#include "LogFile.h"
#include "LoopbackServer.h"
#include "ModalScript.h"
#include "ScriptChecks.h"
#include "ServerProcess.h"
#include "TempDir.h"

#include <QMessageBox>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

// Scripted answers as a column of a QTest table.
Q_DECLARE_METATYPE(testsupport::Reply)

// Texts and lists of texts in the failure messages of QCOMPARE.
namespace QTest {
template <> inline char* toString(const std::string& text) {
    return qstrdup(('"' + text + '"').c_str());
}
template <> inline char* toString(const std::vector<std::string>& texts) {
    std::string joined = "{";
    for (const std::string& text : texts) {
        joined += (joined.size() > 1 ? ", \"" : "\"") + text + '"';
    }
    return qstrdup((joined + '}').c_str());
}
} // namespace QTest

namespace shelltest {

using namespace std::chrono_literals;

using Strings = std::vector<std::string>;

// True when `text` holds `part`.
inline bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The demo agent of the development server.
inline constexpr char kDemoAccount[] = "13800138000";
inline constexpr char kDemoPassword[] = "tarvo123";

// A UTF-8 literal as the widgets show it.
inline QString Q(const char8_t* text) {
    return QString::fromUtf8(text);
}
// A UTF-8 literal as a GBK text, the form the system keeps.
std::string G(const char8_t* text);

// A control of `window` found by its object name; a missing one ends the
// test program with a message (the steps that look for controls run inside
// Qt's event loop, where no exception may pass).
template <class T> T* Child(const QObject& window, const char* name) {
    T* control = window.findChild<T*>(QString::fromLatin1(name));
    if (control == nullptr) {
        std::fprintf(stderr, "%s has no control %s\n", window.metaObject()->className(), name);
        std::abort();
    }
    return control;
}

// --- development server --------------------------------------------------

struct SServerRequest {
    std::string Method;
    std::string Path;
    int Status = 0;
};

// tarvo-devserver on a free port with an in-memory demo database; its
// request log ("METHOD PATH STATUS ms" on standard error) is kept in a file.
// The server logs a request before it answers, so the log is complete for
// every call that has returned.
class TDevServer {
public:
    explicit TDevServer(std::vector<std::string> extraArgs = {});
    ~TDevServer();
    TDevServer(const TDevServer&) = delete;
    TDevServer& operator=(const TDevServer&) = delete;

    // "http://127.0.0.1:PORT"
    std::string BaseUrl() const { return FProcess->BaseUrl(); }
    // The requests logged so far, in order.
    std::vector<SServerRequest> Requests() const;
    // The paths of Requests().
    std::vector<std::string> Paths() const;

private:
    testsupport::TempDir FDir{"shell-devserver"};
    std::string FLogPath;
    std::unique_ptr<devtest::ServerProcess> FProcess;
};

// Logs the demo agent in over the protocol layer with a session of its own;
// the session identifier.
std::string DemoSession(const std::string& baseUrl);
// Ends a session on the server with "/alogout" from a session of its own.
void DropSession(const std::string& baseUrl, const std::string& sessionId);
// True when the server still confirms the session ("/ahb").
bool SessionAlive(const std::string& baseUrl, const std::string& sessionId);

// --- scripted loopback server --------------------------------------------

// Answers by path; a path without an answer gets 404.
class TScriptedService {
public:
    using Answer = std::function<testsupport::Reply(const testsupport::ReceivedRequest&)>;

    TScriptedService();
    // Replaces the answer of `path`.
    void Set(const std::string& path, Answer answer);
    void SetJson(const std::string& path, const std::string& json);
    std::string BaseUrl() const { return FServer.Url(""); }
    std::vector<testsupport::ReceivedRequest> Requests() const { return FServer.Requests(); }
    std::vector<std::string> Paths() const;
    int Connections() const { return FServer.Connections(); }

private:
    struct SAnswers;
    std::shared_ptr<SAnswers> FAnswers;
    testsupport::ScriptedServer FServer;
};

// A 200 answer with `body` (GBK or ASCII), closing nothing.
testsupport::Reply JsonReply(const std::string& body);
// The version check's answer for a current client.
inline constexpr char kCurrentVersionAnswer[] =
    R"({"Code":1,"Content":"","UpgradeURL":"","UpgradeCode":"","NeedUpgrade":0})";
// A fixed session identifier for scripted logins.
inline constexpr char kScriptedSid[] = "0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0";
// A service that lets the demo agent in: a current version, the address
// 10.1.2.3, Code 1 with kScriptedSid for "/alogin", Code 1 for "/alogout".
void ScriptLogin(TScriptedService& service);

// `paths` with runs of the same path made one: a request that met a reset
// on a kept-alive connection is sent once more on a fresh one.
std::vector<std::string> Collapsed(std::vector<std::string> paths);

// The fields of a URL-encoded form body, decoded, in order.
std::vector<std::pair<std::string, std::string>> FormFields(const std::string& body);

// A base URL on which nothing listens: connections are refused at once.
std::string RefusingUrl();

// --- modal windows -------------------------------------------------------

using testsupport::SBox;
using testsupport::TModalScript;

// Types `account` and `password` into the login dialog and presses its
// button.
void TypeAndLogIn(QWidget& loginDialog, const QString& account, const QString& password);

// Takes the links handed to the desktop for one URL scheme while it lives
// (QDesktopServices::setUrlHandler) and writes each to standard output as
// "opened: URL" when `print` is set.
class TUrlCatcher : public QObject {
    Q_OBJECT

public:
    explicit TUrlCatcher(const QString& scheme, bool print = false);
    ~TUrlCatcher() override;
    const QStringList& Opened() const { return FOpened; }

public slots:
    void Open(const QUrl& url);

private:
    QString FScheme;
    bool FPrint;
    QStringList FOpened;
};

using testsupport::TLogFile;

// --- child processes -------------------------------------------------------

struct SChildResult {
    bool Exited = false; // ended by itself, not killed or timed out
    int ExitCode = -1;
    std::string Output; // standard output and error
};

// The command-line argument that makes this program run one child scenario.
inline constexpr char kChildFlag[] = "--shell-child=";

// Runs this program as a child with "--shell-child=<scenario>" and the
// environment plus `env`; at most `limit`.
SChildResult RunChild(const std::string& scenario, const std::map<std::string, std::string>& env,
                      std::chrono::seconds limit = 60s);

// Runs the scenario named by a "--shell-child=" argument in this process;
// its exit code. A scenario that returns did not end the process itself.
int RunChildScenario(const std::string& name);

} // namespace shelltest
