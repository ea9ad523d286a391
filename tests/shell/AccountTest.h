// The account window: the agent's record fetched at each showing.
#pragma once

#include "LogFile.h"

#include <QObject>
#include <QStringList>
#include <optional>
#include <string>

// QtTest runs each private slot as a test: init before and cleanup after each one, with the _data
// slot feeding rows to its namesake.
class TestAccountWindow : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void showsTheFiveValuesOfTheServer();
    void refusalShowsContentAndLeavesTheLabelsEmpty();
    void sendsTheSessionAsCookieAndFieldOnEachShowing();
    void showsMarkupAsText();
    void showsOnlyWhatTheRulesSay_data();
    void showsOnlyWhatTheRulesSay();

private:
    std::optional<testsupport::TLogFile> FLog;
};
