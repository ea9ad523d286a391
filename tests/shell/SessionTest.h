// The session from the main window's side: the login at its first showing,
// the heartbeat and its re-login, closing the window, the logout button, and
// the paths that end the process (run in a child process).
#pragma once

#include "LogFile.h"

#include <QObject>
#include <memory>
#include <optional>
#include <string>

class TFormStuList;

class TestSession : public QObject {
    Q_OBJECT

public:
    TestSession();
    ~TestSession() override;

private slots:
    void init();
    void cleanup();

    void successfulLoginFillsTheMainWindow();
    void confirmedHeartbeatKeepsTheSession();
    void onlyCodeOneKeepsTheSession_data();
    void onlyCodeOneKeepsTheSession();
    void lostSessionBringsBackTheLoginWithTheAccountFixed_data();
    void lostSessionBringsBackTheLoginWithTheAccountFixed();
    void closingLogsOutAndDestructionWritesTheLastLine();
    void carriesTheSessionCookieAndAnEmptyPayload_data();
    void carriesTheSessionCookieAndAnEmptyPayload();
    void asksAndEndsTheLoopOnYesOnly_data();
    void asksAndEndsTheLoopOnYesOnly();
    void leavingTheLoginAtStartEndsTheProcess_data();
    void leavingTheLoginAtStartEndsTheProcess();
    void showsTheErrorBoxThenEnds_data();
    void showsTheErrorBoxThenEnds();
    void closePanelOfTheReloginEndsTheProcess();

private:
    // The main window shown against `url`; its login dialog answered with
    // the demo agent. Use through CHECK_STEP.
    void LogIn(const std::string& url);

    std::optional<testsupport::TLogFile> FLog;
    std::unique_ptr<TFormStuList> FMain;
};
