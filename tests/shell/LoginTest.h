// The login dialog on its own: the checks of what the agent typed, the
// version check, the public address, the login call's answers and the
// keyboard.
#pragma once

#include "LogFile.h"

#include <QObject>
#include <memory>
#include <optional>

class TFormAdminLogin;
class QLineEdit;
class QPushButton;

class TestLoginDialog : public QObject {
    Q_OBJECT

public:
    TestLoginDialog();
    ~TestLoginDialog() override;

private slots:
    void init();
    void cleanup();

    void warnsFocusesAndSendsNothing_data();
    void warnsFocusesAndSendsNothing();
    void sendsTrimmedAccountAndPasswordInTheLoginBody();
    void asksWarnsAndStopsAsTheServerSays_data();
    void asksWarnsAndStopsAsTheServerSays();
    void goesOnOrStopsWithoutAMessage_data();
    void goesOnOrStopsWithoutAMessage();
    void warnsLogsAndDoesNotLogIn_data();
    void warnsLogsAndDoesNotLogIn();
    void wrongPasswordShowsTheServersContentAndKeepsTheFields();
    void refusalWithMarkupIsShownAsText();
    void showsAndLogsAndKeepsTheDialogOpen_data();
    void showsAndLogsAndKeepsTheDialogOpen();
    void opensItsConnectionWhileTheAgentTypes();
    void movesTheFocusOrClosesWithoutLoggingIn_data();
    void movesTheFocusOrClosesWithoutLoggingIn();
    void otherKeysReachTheBox();
    void enterOnTheFocusedButtonPressesIt();
    void keyboardAloneLogsIn();
    void bannerAndIconArePainted();

private:
    QLineEdit* Account() const;
    QLineEdit* Password() const;
    QPushButton* Button() const;
    void Type(const QString& account, const QString& password);
    // The dialog shown and active, as the agent has it in front of him.
    bool ShowDialog();

    std::optional<testsupport::TLogFile> FLog;
    std::unique_ptr<TFormAdminLogin> FDialog;
};
