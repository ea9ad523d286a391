/*
 * Drives the main window through a whole session: logging in, the ten-minute heartbeat and its
 * re-login dialog, closing, the logout button, and the paths that end the process. Each case
 * starts from a fresh log file, which `init` emplaces into `FLog`. It builds the window through
 * `LogIn`, which must come before any check that reads `FMain`. `TModalScript` answers each modal
 * window and message box in the order the steps were queued. The error and close-panel cases run
 * as child processes, because those paths end the process itself. `cleanup` destroys `FMain`
 * before `FLog`, so the line the window writes when it is destroyed still reaches the open log.
 */
#include "SessionTest.h"

#include "Json.h"
#include "ShellSupport.h"
#include "UnitAdminLogin.h"
#include "UnitStuList.h"
#include "Unitcommon.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <utility>

using namespace shelltest;

namespace {

// How the heartbeat's re-login dialog is left.
enum class EReloginEnd { kEscape, kWrongPasswordThenEscape, kLogInAgain };

// What the re-login dialog showed when it came up.
struct SReloginSeen {
    // True when the heartbeat timer was already inactive while the re-login dialog was up.
    bool HeartbeatStopped = false;
    QString Account;
    bool ReadOnly = false;
    // True when the account box's Base colour equals the dialog's Button colour, so the fixed
    // account looks like part of the dialog's face.
    bool FaceColour = false;
    QString Password;
};

// The window writes a line with this prefix when it is destroyed; the cases check that it is
// absent until `FMain.reset()` and is the last line afterwards.
const std::string kEndLinePrefix = "TarvoAdmin FormDestroy: 结束程序，FUserName: ";

// Builds the complete end-of-program line for one account and session, to compare with the log's
// last line.
std::string EndLine(const std::string& account, const std::string& session) {
    return kEndLinePrefix + account + "; FGUID：" + session;
}

// True when one of `lines` starts with `prefix`.
bool AnyStartsWith(const Strings& lines, const std::string& prefix) {
    return std::any_of(lines.begin(), lines.end(),
                       [&prefix](const std::string& line) { return line.starts_with(prefix); });
}

} // namespace

// Needed so `QTest::addColumn` and `QFETCH` can carry `EReloginEnd` through the data table.
Q_DECLARE_METATYPE(EReloginEnd)

TestSession::TestSession() = default;
TestSession::~TestSession() = default;

// Runs before every data row, so each row reads only the lines its own run wrote.
void TestSession::init() {
    FLog.emplace();
}

void TestSession::cleanup() {
    // The window goes first: its destructor writes the end line, and `FLog` must still hold the
    // file when that happens.
    FMain.reset();
    FLog.reset();
}

// Logs in the demo agent by hand. The script types into the login dialog once `show` brings it up,
// and `Finished` proves that step ran. Callers wrap this in `CHECK_STEP` so a failure in here also
// stops the caller.
void TestSession::LogIn(const std::string& url) {
    FMain = std::make_unique<TFormStuList>();
    FMain->FServerUrl = url;
    // The dialog keeps its own server URL, so both objects must point at the same server.
    FMain->LoginDialog().FServerUrl = url;
    TModalScript script;
    script.On<TFormAdminLogin>([](TFormAdminLogin& dialog) {
        TypeAndLogIn(dialog, QString::fromLatin1(kDemoAccount), QString::fromLatin1(kDemoPassword));
    });
    FMain->show();
    QVERIFY(script.Finished());
    CHECK_NO_PROBLEMS(script);
}

void TestSession::successfulLoginFillsTheMainWindow() {
    TDevServer server;
    CHECK_STEP(LogIn(server.BaseUrl()));

    QCOMPARE(FMain->FUserName, kDemoAccount);
    // 36 characters is a GUID written as 8-4-4-4-12 hex digits with four hyphens.
    QCOMPARE(FMain->FGUID.size(), 36U);
    QCOMPARE(FMain->FGUID, FMain->LoginDialog().FGUID);
    QCOMPARE(FMain->LoginDialog().FUserName, kDemoAccount);
    QCOMPARE(FMain->findChild<QLabel*>(QStringLiteral("LabelUserAccount"))->text(),
             Q(u8"在线用户：13800138000"));
    QVERIFY(FMain->TimerHeartBeat.isActive());
    // 600000 ms is ten minutes between heartbeats.
    QCOMPARE(FMain->TimerHeartBeat.interval(), 600000);
    QVERIFY(FMain->isVisible());
    QVERIFY(!FMain->LoginDialog().isVisible());
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr); // the wait cursor is gone
    // The first page of the demo agent's 45 students.
    QCOMPARE(FMain->DataSource1.rowCount(), 30);
    QCOMPARE(FMain->FCurPage, 1);
    // The version check, the public address and the login come before the first page, in this
    // order.
    QCOMPARE(server.Paths(), (Strings{"/aupdateinfo", "/agetclientip", "/alogin", "/astulist"}));
    QCOMPARE(FLog->Lines(), Strings{std::string("TarvoAdmin DoLogin: 登陆成功：FUserName: ") +
                                    kDemoAccount + "; FGUID：" + FMain->FGUID});
    QVERIFY(SessionAlive(server.BaseUrl(), FMain->FGUID));
}

void TestSession::confirmedHeartbeatKeepsTheSession() {
    TDevServer server;
    CHECK_STEP(LogIn(server.BaseUrl()));
    const std::string session = FMain->FGUID;
    TModalScript script; // no window may come up
    // Calls the heartbeat handler directly instead of waiting ten minutes for the timer.
    FMain->TimerHeartBeatTimer();

    CHECK_NO_PROBLEMS(script);
    QCOMPARE(FMain->FGUID, session);
    QVERIFY(FMain->TimerHeartBeat.isActive());
    QCOMPARE(server.Paths().back(), "/ahb");
    QCOMPARE(server.Requests().back().Status, 200);
    // A confirmed heartbeat writes no `CheckUserLogin` line.
    QCOMPARE(FLog->Texts("TarvoAdmin", "CheckUserLogin"), Strings{});
}

// Only Code 1 confirms the session: any other code, a text that is no
// number or no code at all brings the re-login.
void TestSession::onlyCodeOneKeepsTheSession_data() {
    QTest::addColumn<QByteArray>("answer"); // of "/ahb"
    QTest::addColumn<bool>("relogin");

    QTest::newRow("Code1") << QByteArray(R"({"Code":1})") << false;
    // The code is accepted as the number 1 or as the text "1".
    QTest::newRow("Code1AsText") << QByteArray(R"({"Code":"1"})") << false;
    QTest::newRow("Code2") << QByteArray(R"({"Code":2})") << true;
    QTest::newRow("CodeMinus1") << QByteArray(R"({"Code":-1})") << true;
    QTest::newRow("CodeNotANumber") << QByteArray(R"({"Code":"one"})") << true;
    QTest::newRow("CodeMissing") << QByteArray(R"({"Content":""})") << true;
}

void TestSession::onlyCodeOneKeepsTheSession() {
    QFETCH(QByteArray, answer);
    QFETCH(bool, relogin);

    // The scripted service lets each row set its own `/ahb` body, while `ScriptLogin` answers the
    // login requests.
    TScriptedService service;
    ScriptLogin(service);
    service.SetJson("/ahb", answer.toStdString());
    CHECK_STEP(LogIn(service.BaseUrl()));
    const std::string session = FMain->FGUID;
    bool reloginShown = false;
    TModalScript script;
    // The dialog step is queued only for rows that expect the re-login; in the other rows any
    // window that appears is reported by `CHECK_NO_PROBLEMS`.
    if (relogin) {
        script.On<TFormAdminLogin>([&reloginShown](TFormAdminLogin& dialog) {
            reloginShown = true;
            QTest::keyClick(Child<QLineEdit>(dialog, "EditPassword"), Qt::Key_Escape);
        });
    }
    FMain->TimerHeartBeatTimer();

    QVERIFY(script.Finished());
    CHECK_NO_PROBLEMS(script);
    QCOMPARE(reloginShown, relogin);
    // Escape leaves the session the window already had, so the GUID is the same in every row.
    QCOMPARE(FMain->FGUID, session);
    QVERIFY(FMain->TimerHeartBeat.isActive());
    QCOMPARE(service.Paths().back(), "/ahb");
    if (relogin) {
        // On a re-login, the logged text is the prefix followed by the raw `/ahb` body, exactly as
        // it was received.
        QCOMPARE(FLog->Texts("TarvoAdmin", "CheckUserLogin"),
                 Strings{"CheckAgentLogin：" + answer.toStdString()});
    } else {
        QCOMPARE(FLog->Texts("TarvoAdmin", "CheckUserLogin"), Strings{});
    }
}

void TestSession::lostSessionBringsBackTheLoginWithTheAccountFixed_data() {
    QTest::addColumn<bool>("outage"); // the heartbeat finds no server at all
    QTest::addColumn<EReloginEnd>("end");

    QTest::newRow("EscKeepsThePair") << false << EReloginEnd::kEscape;
    QTest::newRow("WrongPasswordThenEsc") << false << EReloginEnd::kWrongPasswordThenEscape;
    QTest::newRow("LogInAgain") << false << EReloginEnd::kLogInAgain;
    QTest::newRow("NetworkOutageThenEsc") << true << EReloginEnd::kEscape;
}

void TestSession::lostSessionBringsBackTheLoginWithTheAccountFixed() {
    QFETCH(bool, outage);
    QFETCH(EReloginEnd, end);

    TDevServer server;
    CHECK_STEP(LogIn(server.BaseUrl()));
    const std::string session = FMain->FGUID;
    // In an outage the heartbeat reaches no server at all; otherwise the server forgets the
    // session, so `/ahb` answers with Code 0.
    if (outage) {
        FMain->FServerUrl = RefusingUrl();
    } else {
        DropSession(server.BaseUrl(), session);
    }

    SReloginSeen seen;
    SReloginSeen afterRefusal;
    // Records what the dialog shows the moment it comes up, before any key is pressed.
    const auto look = [this](TFormAdminLogin& dialog, SReloginSeen& into) {
        into.HeartbeatStopped = !FMain->TimerHeartBeat.isActive();
        auto* account = Child<QLineEdit>(dialog, "EditUserName");
        into.Account = account->text();
        into.ReadOnly = account->isReadOnly();
        into.FaceColour =
            account->palette().color(QPalette::Base) == dialog.palette().color(QPalette::Button);
        into.Password = Child<QLineEdit>(dialog, "EditPassword")->text();
    };
    const auto escape = [](TFormAdminLogin& dialog) {
        QTest::keyClick(Child<QLineEdit>(dialog, "EditPassword"), Qt::Key_Escape);
    };
    TModalScript script;
    switch (end) {
    case EReloginEnd::kEscape:
        script.On<TFormAdminLogin>([&](TFormAdminLogin& dialog) {
            look(dialog, seen);
            escape(dialog);
        });
        break;
    case EReloginEnd::kWrongPasswordThenEscape:
        // The wrong password brings an error box; after OK, the same dialog comes back, and it is
        // looked at a second time.
        script
            .On<TFormAdminLogin>([&](TFormAdminLogin& dialog) {
                look(dialog, seen);
                TypeAndLogIn(dialog, {}, QStringLiteral("tarvo124"));
            })
            .Box(QMessageBox::Ok)
            .On<TFormAdminLogin>([&](TFormAdminLogin& dialog) {
                look(dialog, afterRefusal);
                escape(dialog);
            });
        break;
    case EReloginEnd::kLogInAgain:
        script.On<TFormAdminLogin>([&](TFormAdminLogin& dialog) {
            look(dialog, seen);
            TypeAndLogIn(dialog, {}, QString::fromLatin1(kDemoPassword));
        });
        break;
    }
    FMain->TimerHeartBeatTimer();

    QVERIFY(script.Finished());
    CHECK_NO_PROBLEMS(script);
    QVERIFY(seen.HeartbeatStopped);
    QCOMPARE(seen.Account, QString::fromLatin1(kDemoAccount));
    QVERIFY(seen.ReadOnly);
    QVERIFY(seen.FaceColour);
    // The password box comes up empty, even though the account is filled in.
    QVERIFY(seen.Password.isEmpty());
    QVERIFY(!FMain->LoginDialog().isVisible());
    // Whichever way the dialog is left, the heartbeat timer runs again afterwards.
    QVERIFY(FMain->TimerHeartBeat.isActive());
    QCOMPARE(FMain->FUserName, kDemoAccount);

    const auto heartbeat = FLog->Texts("TarvoAdmin", "CheckUserLogin");
    // Only one line is logged, even when the dialog comes up twice in the wrong-password row.
    QCOMPARE(heartbeat.size(), 1U);
    if (outage) {
        // With no server, no body follows the prefix.
        QCOMPARE(heartbeat[0], "CheckAgentLogin：");
    } else {
        QCOMPARE(heartbeat[0],
                 R"(CheckAgentLogin：{"Code":0,"Content":"登录已失效，请重新登录！"})");
    }

    if (end == EReloginEnd::kLogInAgain) {
        QCOMPARE(FMain->FGUID.size(), 36U);
        // A successful re-login replaces the session with a new one that the server knows.
        QVERIFY(FMain->FGUID != session);
        QVERIFY(SessionAlive(server.BaseUrl(), FMain->FGUID));
    } else {
        QCOMPARE(FMain->FGUID, session); // Esc keeps the pair the window had
    }
    if (end == EReloginEnd::kWrongPasswordThenEscape) {
        QCOMPARE(script.Boxes().size(), 1U);
        QCOMPARE(script.Boxes()[0].Text, Q(u8"账号或密码错误！"));
        QCOMPARE(afterRefusal.Account, QString::fromLatin1(kDemoAccount));
        QVERIFY(afterRefusal.ReadOnly);
    }
}

void TestSession::closingLogsOutAndDestructionWritesTheLastLine() {
    TDevServer server;
    CHECK_STEP(LogIn(server.BaseUrl()));
    const std::string session = FMain->FGUID;
    TModalScript script;
    // `close` returns true: the close is accepted, and on the way it posts `/alogout` and stops
    // the heartbeat.
    QVERIFY(FMain->close());

    CHECK_NO_PROBLEMS(script);
    QVERIFY(!FMain->isVisible());
    QVERIFY(!FMain->TimerHeartBeat.isActive());
    QCOMPARE(server.Paths().back(), "/alogout");
    QCOMPARE(server.Requests().back().Status, 200);
    // The server took the cookie and the payload: the session is gone.
    QVERIFY(!SessionAlive(server.BaseUrl(), session));
    // Closing alone writes no end line; only destruction does.
    QVERIFY(!AnyStartsWith(FLog->Lines(), kEndLinePrefix));

    FMain.reset();
    QVERIFY(!FLog->Lines().empty());
    QCOMPARE(FLog->Lines().back(), EndLine(kDemoAccount, session));
}

void TestSession::carriesTheSessionCookieAndAnEmptyPayload_data() {
    QTest::addColumn<testsupport::Reply>("answer");

    QTest::newRow("Accepted") << JsonReply(R"({"Code":1,"Content":""})");
    QTest::newRow("Status500") << testsupport::Reply{
        testsupport::HttpResponse(500, "Internal Server Error", "")};
    // The connection is reset with no answer at all.
    QTest::newRow("NoAnswer") << testsupport::Reply{"", testsupport::After::kReset};
}

// The request as the server saw it; the window closes whatever the answer.
void TestSession::carriesTheSessionCookieAndAnEmptyPayload() {
    QFETCH(testsupport::Reply, answer);

    TScriptedService service;
    ScriptLogin(service);
    service.Set("/alogout", [answer](const testsupport::ReceivedRequest&) { return answer; });
    CHECK_STEP(LogIn(service.BaseUrl()));
    // The scripted login hands out the fixed session `kScriptedSid`, so the cookie and the key
    // below are known in advance.
    QCOMPARE(FMain->FGUID, kScriptedSid);
    QVERIFY(FMain->close());

    QVERIFY(!FMain->isVisible());
    const auto requests = service.Requests();
    QVERIFY(!requests.empty());
    const testsupport::ReceivedRequest& logout = requests.back();
    QCOMPARE(logout.target, "/alogout");
    QCOMPARE(logout.method, "POST");
    // The session travels in the cookie together with `SType=1`.
    QCOMPARE(logout.Header("Cookie"), std::string("SID=") + kScriptedSid + "; SType=1");
    // The body holds exactly one form field, `data`. Decrypted with the session id as its key, it
    // yields an empty JSON object.
    const auto fields = FormFields(logout.body);
    QVERIFY2(fields.size() == 1U, logout.body.c_str());
    QCOMPARE(fields[0].first, "data");
    std::string plainText;
    QVERIFY(DecryptPayload(fields[0].second, kScriptedSid, plainText));
    QCOMPARE(plainText, "{}");
}

void TestSession::asksAndEndsTheLoopOnYesOnly_data() {
    QTest::addColumn<bool>("yes");

    QTest::newRow("No") << false;
    QTest::newRow("Yes") << true;
}

// The button's line is written before the question; No keeps the program
// running, Yes ends its loop without "/alogout".
void TestSession::asksAndEndsTheLoopOnYesOnly() {
    QFETCH(bool, yes);

    TDevServer server;
    CHECK_STEP(LogIn(server.BaseUrl()));
    const std::string session = FMain->FGUID;
    const std::string buttonLine = std::string("TarvoAdmin BtnLogoutClick: 用户退出，FUserName: ") +
                                   kDemoAccount + "; FGUID：" + session;

    bool lineBeforeQuestion = false;
    TModalScript script;
    // Checks the log at the moment the question box is shown, to prove the button's line came
    // first.
    script.Box(yes ? QMessageBox::Yes : QMessageBox::No, [&](const SBox&) {
        lineBeforeQuestion = !FLog->Texts("TarvoAdmin", "BtnLogoutClick").empty();
    });
    // The loop ends with 0 when the button ends it, else with 7 from here.
    QTimer stillRunning;
    // Fires only if the loop is still running after `BtnLogoutClick` returns, making `exec` return
    // 7. When Yes has already ended the loop, `exec` returns 0 before this timer can fire.
    stillRunning.setSingleShot(true);
    QObject::connect(&stillRunning, &QTimer::timeout, [] { QApplication::exit(7); });
    // After 30 s the loop is ended with 99, so no row can hang; 99 then fails the code check
    // below.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QApplication::exit(99); });
    guard.start(30000);
    // Posted with zero delay so `BtnLogoutClick` runs inside the loop that `exec` starts.
    QTimer::singleShot(0, FMain.get(), [&] {
        FMain->BtnLogoutClick();
        stillRunning.start(0);
    });
    const int code = QApplication::exec();

    QVERIFY(script.Finished());
    CHECK_NO_PROBLEMS(script);
    QCOMPARE(script.Boxes().size(), 1U);
    QCOMPARE(script.Boxes()[0].Icon, QMessageBox::Question);
    QCOMPARE(script.Boxes()[0].Text, Q(u8"是否确认退出！"));
    QVERIFY(lineBeforeQuestion);
    QCOMPARE(code, yes ? 0 : 7);
    QVERIFY(FMain->isVisible());
    const Strings paths = server.Paths();
    // No `/alogout` is posted, even on Yes, so the server still holds the session.
    QVERIFY(std::find(paths.begin(), paths.end(), "/alogout") == paths.end());
    QVERIFY(SessionAlive(server.BaseUrl(), session));

    FMain.reset();
    const auto lines = FLog->Lines();
    QVERIFY(lines.size() >= 2U);
    // Destroying the window writes the end line right after the button's line.
    QCOMPARE(lines[lines.size() - 2], buttonLine);
    QCOMPARE(lines.back(), EndLine(kDemoAccount, session));
}

// --- paths that end the process ----------------------------------------------

// Closing the login dialog at start ends the process before the main window
// appears: nothing is posted and no end-of-program line is written.
void TestSession::leavingTheLoginAtStartEndsTheProcess_data() {
    QTest::addColumn<QByteArray>("scenario");
    // Each row pairs its name with the scenario the child process runs.
    for (const auto& [name, scenario] :
         {std::pair{"ClosePanel", "login-close-panel"}, std::pair{"Escape", "login-escape"}}) {
        QTest::newRow(name) << QByteArray(scenario);
    }
}

void TestSession::leavingTheLoginAtStartEndsTheProcess() {
    QFETCH(QByteArray, scenario);

    TScriptedService service;
    ScriptLogin(service);
    // The child gets the server URL and the log path through its environment; the checks below
    // read its exit status and printed output.
    const SChildResult child =
        RunChild(scenario.toStdString(),
                 {{"TARVO_SHELL_URL", service.BaseUrl()}, {"TARVO_LOG_FILE", FLog->Path()}});

    QVERIFY2(child.Exited, child.Output.c_str());
    QVERIFY2(child.ExitCode == 0, child.Output.c_str());
    QVERIFY2(Has(child.Output, "login dialog up; main window visible: no"), child.Output.c_str());
    // The child's output never contains "returned".
    QVERIFY2(!Has(child.Output, "returned"), child.Output.c_str());
    QVERIFY(service.Requests().empty());
    // The child wrote nothing to the log.
    QCOMPARE(FLog->Lines(), Strings{});
}

// An error outside the message loop, while the main window is created or
// after the login, is shown in the error box, decoded as GBK; the program
// then ends by itself.
void TestSession::showsTheErrorBoxThenEnds_data() {
    QTest::addColumn<QByteArray>("scenario");
    QTest::addColumn<QString>("text");

    QTest::newRow("WhileCreating")
        << QByteArray("error-creating-main") << Q(u8"窗口创建失败：缺少资源");
    QTest::newRow("AfterTheLogin")
        << QByteArray("error-after-login") << Q(u8"窗口创建失败：缺少资源");
    // An error of another kind is shown with empty text.
    QTest::newRow("OtherKind") << QByteArray("error-other-kind") << Q(u8"");
}

void TestSession::showsTheErrorBoxThenEnds() {
    QFETCH(QByteArray, scenario);
    QFETCH(QString, text);

    const TDevServer server;
    const SChildResult child =
        RunChild(scenario.toStdString(),
                 {{"TARVO_SHELL_URL", server.BaseUrl()}, {"TARVO_LOG_FILE", FLog->Path()}});

    QVERIFY2(child.Exited, child.Output.c_str());
    QVERIFY2(child.ExitCode == 0, child.Output.c_str());
    const std::string shown = text.toStdString();
    // The child prints each box as its title, its text and the number of its icon, separated by "
    // | ".
    QVERIFY2(Has(child.Output, "box: Quorvi管理系统 | " + shown + " | icon " +
                                   std::to_string(int(QMessageBox::Critical)) + "\n"),
             child.Output.c_str());
    QVERIFY2(Has(child.Output, "program ended with 0\n"), child.Output.c_str());
    QCOMPARE(FLog->Texts("TarvoAdmin", "Application"), Strings{"Exception: " + shown});
    if (scenario == "error-after-login") {
        // Here the child reports a 36-character session before the error, proving the login
        // happened first.
        QVERIFY2(Has(child.Output, "logged in: 36\n"), child.Output.c_str());
    }
}

// The close panel of the heartbeat's re-login ends the process: nothing is
// posted after the heartbeat, no end-of-program line.
void TestSession::closePanelOfTheReloginEndsTheProcess() {
    const TDevServer server;
    const SChildResult child =
        RunChild("relogin-close-panel",
                 {{"TARVO_SHELL_URL", server.BaseUrl()}, {"TARVO_LOG_FILE", FLog->Path()}});

    QVERIFY2(child.Exited, child.Output.c_str());
    QVERIFY2(child.ExitCode == 0, child.Output.c_str());
    QVERIFY2(Has(child.Output, "session dropped"), child.Output.c_str());
    QVERIFY2(Has(child.Output, "re-login dialog up"), child.Output.c_str());
    QVERIFY2(!Has(child.Output, "returned"), child.Output.c_str());
    // The login, the first page, the session ended from outside, the heartbeat.
    QCOMPARE(server.Paths(), (Strings{"/aupdateinfo", "/agetclientip", "/alogin", "/astulist",
                                      "/alogout", "/ahb"}));
    // Exactly one heartbeat line is logged before the close panel ends the process.
    QCOMPARE(FLog->Texts("TarvoAdmin", "CheckUserLogin").size(), 1U);
    QVERIFY(!AnyStartsWith(FLog->Lines(), kEndLinePrefix));
}
