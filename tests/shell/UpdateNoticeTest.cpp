/*
 * Drives the update notice through a scripted modal loop: each test builds a TModalScript whose
 * steps meet the notice and any message box in order, shows the notice, and then checks what the
 * steps recorded. LookThen wraps a step so that it first snapshots the notice into FSeen (title,
 * link, code, which parts of the code row are visible, the download button's top and the window
 * height) and only then runs its own action. The copy tests check the clipboard and the box that
 * reports the copy, and the download tests check the answer to the confirmation box and that no
 * link reaches the desktop. Both Yes cases run in a child process, because that answer ends the
 * process.
 */
#include "UpdateNoticeTest.h"

#include "ShellSupport.h"
#include "UnitUpdateInfo.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <memory>
#include <utility>
#include <vector>

using namespace shelltest;

namespace {

// The link every notice here shows; the Yes tests expect the child to print it back after "opened:
// ".
const char kUrl[] = "https://pan.example.com/s/1tarvo";

// Ends the notice's dialog through reject, which is how each script's last step closes it.
void Close(TFormUpdateInfo& notice) {
    notice.reject();
}

} // namespace

// Every caller uses the same link, so these tests differ only in the code, for example "" against
// "k3x9".
void TestUpdateNotice::Show(const std::string& code) {
    ShowUpdateInfo(1, kUrl, code);
}

std::function<void(TFormUpdateInfo&)>
TestUpdateNotice::LookThen(std::function<void(TFormUpdateInfo&)> action) {
    // Captures this so the snapshot lands in the test's own FSeen, and holds action by value
    // because the returned step outlives this call.
    return [this, action](TFormUpdateInfo& notice) {
        // The snapshot is taken before action runs, so it shows the notice as first displayed,
        // before any press or close changes it.
        FSeen.Title = notice.windowTitle();
        FSeen.Url = Child<QLineEdit>(notice, "edtUpgradeURL")->text();
        FSeen.Code = Child<QLineEdit>(notice, "edtUpgradeCode")->text();
        // Read while the notice is shown, so isVisible accounts for both the widget's own flag and
        // its parents'.
        FSeen.CodeRowVisible = Child<QLineEdit>(notice, "edtUpgradeCode")->isVisible();
        FSeen.LabelVisible = Child<QLabel>(notice, "lblUpgradeCode")->isVisible();
        FSeen.CopyVisible = Child<QPushButton>(notice, "BitBtnCopy")->isVisible();
        // The button's top shows the layout: it sits at 96 with the code row and at 68 without it.
        FSeen.ButtonTop = Child<QPushButton>(notice, "ButtonLogin")->y();
        FSeen.Height = notice.height();
        action(notice);
    };
}

void TestUpdateNotice::emptyCodeHidesTheCodeRow() {
    TModalScript script;
    script.On<TFormUpdateInfo>(LookThen(Close));
    // An empty code must take out the code row, its label and the copy button.
    Show("");
    CHECK_SCRIPT(script);

    QCOMPARE(FSeen.Title, Q(u8"版本更新信息"));
    QCOMPARE(FSeen.Url, QString::fromLatin1(kUrl));
    QVERIFY(!FSeen.CodeRowVisible);
    QVERIFY(!FSeen.LabelVisible);
    QVERIFY(!FSeen.CopyVisible);
    // 96 less the 28 of the hidden code row gives 68.
    QCOMPARE(FSeen.ButtonTop, 68);
    // The designed 132 less the code row's 28: 135 in all with a caption.
    QCOMPARE(FSeen.Height, 104);
}

void TestUpdateNotice::codeKeepsTheDesignedLayout() {
    TModalScript script;
    script.On<TFormUpdateInfo>(LookThen(Close));
    Show("k3x9");
    CHECK_SCRIPT(script);

    QCOMPARE(FSeen.Code, QStringLiteral("k3x9"));
    QVERIFY(FSeen.CodeRowVisible);
    QVERIFY(FSeen.LabelVisible);
    QVERIFY(FSeen.CopyVisible);
    QCOMPARE(FSeen.ButtonTop, 96);
    QCOMPARE(FSeen.Height, 132);
}

void TestUpdateNotice::copyPutsTheCodeOnTheClipboard() {
    // The clipboard is seeded with other text, so a copy that wrote nothing would fail the
    // comparison with the code.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    QString onClipboard;
    TModalScript script;
    // The steps are used in this order: the first presses copy, the copy's box is answered Ok
    // while its callback reads the clipboard, and only then does the third step close the notice.
    script
        .On<TFormUpdateInfo>(LookThen([](TFormUpdateInfo& notice) {
            TModalScript::Press(Child<QPushButton>(notice, "BitBtnCopy"));
        }))
        .Box(QMessageBox::Ok,
             [&](const SBox&) { onClipboard = QGuiApplication::clipboard()->text(); })
        .On<TFormUpdateInfo>(Close);
    Show("k3x9");
    CHECK_SCRIPT(script);

    // Read while the box was up, so this is the clipboard right after the copy.
    QCOMPARE(onClipboard, QStringLiteral("k3x9"));
    // Exactly one box: the copy reports once, and closing the notice raises none.
    QCOMPARE(script.Boxes().size(), 1U);
    const SBox& box = script.Boxes()[0];
    QCOMPARE(box.Title, Q(u8"提示"));
    QCOMPARE(box.Icon, QMessageBox::Information);
    QCOMPARE(box.Text, Q(u8"复制成功"));
    QCOMPARE(box.Buttons, QMessageBox::Ok);
}

void TestUpdateNotice::copyOfSpacesDoesNothing() {
    // Seeded so the last check can tell that copying a code of spaces leaves the clipboard as it
    // was.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    bool openAfterCopy = false;
    TModalScript script; // no box may come up
    script.On<TFormUpdateInfo>(LookThen([&](TFormUpdateInfo& notice) {
        TModalScript::Press(Child<QPushButton>(notice, "BitBtnCopy"));
        // The close is deferred through a zero-delay timer, so it runs after the press has been
        // handled and the check can see whether the notice is still open.
        QTimer::singleShot(0, &notice, [&] {
            openAfterCopy = notice.isVisible();
            Close(notice);
        });
    }));
    // Three spaces still show the code row and the copy button, as the checks below expect, but
    // the copy changes nothing.
    Show("   ");
    CHECK_SCRIPT(script);

    QVERIFY(FSeen.CodeRowVisible);
    QVERIFY(FSeen.CopyVisible);
    QVERIFY(openAfterCopy);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
}

void TestUpdateNotice::noKeepsTheNoticeOpen() {
    // Records links handed to the desktop with the https scheme, so a No that still opened the
    // download would appear in Opened.
    const TUrlCatcher catcher(QStringLiteral("https"));
    bool openAfterNo = false;
    TModalScript script;
    script
        .On<TFormUpdateInfo>(LookThen([](TFormUpdateInfo& notice) {
            // The download button asks first, and the script answers that box with No.
            TModalScript::Press(Child<QPushButton>(notice, "ButtonLogin"));
        }))
        .Box(QMessageBox::No)
        .On<TFormUpdateInfo>([&](TFormUpdateInfo& notice) {
            // Read before closing: after No, the notice must still be shown.
            openAfterNo = notice.isVisible();
            Close(notice);
        });
    Show("k3x9");
    CHECK_SCRIPT(script);

    QVERIFY(openAfterNo);
    QVERIFY(catcher.Opened().isEmpty());
    QCOMPARE(script.Boxes().size(), 1U);
    const SBox& box = script.Boxes()[0];
    QCOMPARE(box.Title, Q(u8"提示"));
    QCOMPARE(box.Icon, QMessageBox::Question);
    QCOMPARE(box.Text, Q(u8"立即下载并退出此程序？"));
    QCOMPARE(box.Buttons, QMessageBox::Yes | QMessageBox::No);
}

// A download link that is no web link is refused as if the agent had said
// No: a warning, a log line, nothing handed to the desktop, the notice open
// and the process going on.
void TestUpdateNotice::warnsLogsOpensNothingAndKeepsTheNoticeOpen_data() {
    QTest::addColumn<QByteArray>("link");
    QTest::addColumn<QByteArray>("shown");

    // Each of these links is expected unchanged in the warning, so the row name, the link and the
    // shown text are the same.
    for (const char* link : {"file:///etc/passwd", "smb://host/share/x.exe", "example.com/x",
                             "http://", "<a href=\"file:///x\">x</a>"}) {
        QTest::newRow(link) << QByteArray(link) << QByteArray(link);
    }
    // The surrounding spaces are trimmed before the link is shown, so the expected text lacks them
    // while the row name keeps them.
    QTest::newRow(" javascript:alert(1) ")
        << QByteArray(" javascript:alert(1) ") << QByteArray("javascript:alert(1)");
}

void TestUpdateNotice::warnsLogsOpensNothingAndKeepsTheNoticeOpen() {
    QFETCH(QByteArray, link);
    QFETCH(QByteArray, shown);

    const TLogFile log;
    std::vector<std::unique_ptr<TUrlCatcher>> catchers;
    // One catcher for each scheme the rows could be taken to have, so an opened link is recorded
    // whichever scheme it is read as.
    for (const char* scheme : {"file", "smb", "javascript", "http", "https"}) {
        catchers.push_back(std::make_unique<TUrlCatcher>(QString::fromLatin1(scheme)));
    }
    bool openAfterBox = false;
    TModalScript script;
    script
        .On<TFormUpdateInfo>([](TFormUpdateInfo& notice) {
            TModalScript::Press(Child<QPushButton>(notice, "ButtonLogin"));
        })
        .Box(QMessageBox::Ok)
        .On<TFormUpdateInfo>([&](TFormUpdateInfo& notice) {
            openAfterBox = notice.isVisible();
            Close(notice);
        });
    // Called directly rather than through Show, because the link changes from row to row.
    ShowUpdateInfo(1, link.toStdString(), "k3x9");

    CHECK_SCRIPT(script);
    QVERIFY(openAfterBox);
    for (const auto& catcher : catchers) {
        QVERIFY(catcher->Opened().isEmpty());
    }
    QCOMPARE(script.Boxes().size(), 1U);
    const SBox& box = script.Boxes()[0];
    // A fixed prefix followed by the trimmed link; the single log line must carry the same text.
    const std::string text = "无法打开此下载地址：" + shown.toStdString();
    QCOMPARE(box.Title, Q(u8"提示"));
    QCOMPARE(box.Icon, QMessageBox::Warning);
    QCOMPARE(box.Buttons, QMessageBox::Ok);
    QCOMPARE(box.Text, QString::fromStdString(text));
    // Plain text, so a link holding markup, such as the anchor row, is shown as typed and not
    // rendered.
    QCOMPARE(box.Format, Qt::PlainText);
    QCOMPARE(log.Lines(), Strings{"TarvoAdmin ButtonLoginClick: Content: " + text});
}

// Yes hands the trimmed link to the desktop and ends the process at once.
void TestUpdateNotice::yesOpensTheLinkAndEndsTheProcess() {
    // Runs the scenario in a child because Yes ends the process; the child's output is printed
    // whenever a check fails.
    const SChildResult child = RunChild("update-download", {});

    QVERIFY2(child.Exited, child.Output.c_str());
    QVERIFY2(child.ExitCode == 0, child.Output.c_str());
    QVERIFY2(Has(child.Output, std::string("opened: ") + kUrl + "\n"), child.Output.c_str());
    QVERIFY2(!Has(child.Output, "returned"), child.Output.c_str());
}

// From the login's version check: the download ends the process before the
// login goes on.
void TestUpdateNotice::yesFromTheLoginPostsNothingMore() {
    const TLogFile log;
    // Reports a newer version with the same link and code, so the login's version check brings up
    // the notice.
    const TDevServer server(
        {"--latest-version", "9.0.0.0", "--upgrade-url", kUrl, "--upgrade-code", "k3x9"});
    const SChildResult child =
        RunChild("login-update-download",
                 {{"TARVO_SHELL_URL", server.BaseUrl()}, {"TARVO_LOG_FILE", log.Path()}});

    QVERIFY2(child.Exited, child.Output.c_str());
    QVERIFY2(child.ExitCode == 0, child.Output.c_str());
    QVERIFY2(Has(child.Output, std::string("opened: ") + kUrl + "\n"), child.Output.c_str());
    QVERIFY2(!Has(child.Output, "returned"), child.Output.c_str());
    // The version check's path is the only request, so the login posted nothing after the
    // download.
    QCOMPARE(server.Paths(), Strings{"/aupdateinfo"});
    // The download path writes no log lines.
    QCOMPARE(log.Lines(), Strings{});
}
