// The update notice: its code row, the copy of the code, and the download
// question (Yes ends the process and runs in a child process).
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <string>

class TFormUpdateInfo;

class TestUpdateNotice : public QObject {
    Q_OBJECT

private slots:
    void emptyCodeHidesTheCodeRow();
    void codeKeepsTheDesignedLayout();
    void copyPutsTheCodeOnTheClipboard();
    void copyOfSpacesDoesNothing();
    void noKeepsTheNoticeOpen();
    void warnsLogsOpensNothingAndKeepsTheNoticeOpen_data();
    void warnsLogsOpensNothingAndKeepsTheNoticeOpen();
    void yesOpensTheLinkAndEndsTheProcess();
    void yesFromTheLoginPostsNothingMore();

private:
    // The notice as it was while shown.
    struct SNoticeSeen {
        QString Title;
        QString Url;
        QString Code;
        bool CodeRowVisible = false;
        bool LabelVisible = false;
        bool CopyVisible = false;
        int ButtonTop = 0;
        int Height = 0;
    };

    // Shows the notice for `code`; the script of the test runs its steps.
    static void Show(const std::string& code);
    // A first step that records the notice in FSeen, then `action`.
    std::function<void(TFormUpdateInfo&)> LookThen(std::function<void(TFormUpdateInfo&)> action);

    SNoticeSeen FSeen;
};
