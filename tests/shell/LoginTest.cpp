/*
 * Tests the login dialog, TFormAdminLogin, from every side. It covers input checks that send
 * nothing, the login body and its encipherment, the version check, the public-address call, the
 * server's answers to the login, keyboard navigation and the artwork. init and cleanup make a
 * fresh dialog and log around each test, and helpers fetch its fields and button by object name.
 * TDevServer and TScriptedService record the paths and requests, which shows how far an attempt
 * got. ButtonLoginClick runs the whole attempt before it returns, and TModalScript answers the
 * boxes and nested dialogs opened along the way.
 */
#include "LoginTest.h"

#include "Artwork.h"
#include "Encryptpwd.h"
#include "Json.h"
#include "ShellSupport.h"
#include "UnitAdminLogin.h"
#include "UnitUpdateInfo.h"
#include "Unitcommon.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace shelltest;

namespace {

// A warning box of the login dialog with `text`.
#define CHECK_WARNING(box, text)                                                                   \
    do {                                                                                           \
        QCOMPARE((box).Title, Q(u8"提示"));                                                        \
        QCOMPARE((box).Icon, QMessageBox::Warning);                                                \
        QCOMPARE((box).Buttons, QMessageBox::Ok);                                                  \
        QCOMPARE((box).Text, (text));                                                              \
    } while (false)

// A complete attempt calls these three paths in this order: the version check, the public address,
// then the login itself.
const Strings kLoginPaths{"/aupdateinfo", "/agetclientip", "/alogin"};

} // namespace

// Defaulted here, where UnitAdminLogin.h is included, so FDialog's deleter sees the complete
// TFormAdminLogin type.
TestLoginDialog::TestLoginDialog() = default;
TestLoginDialog::~TestLoginDialog() = default;

void TestLoginDialog::init() {
    FLog.emplace();
    // A new dialog per test, so FGUID, focus and field texts never carry over between tests.
    FDialog = std::make_unique<TFormAdminLogin>();
}

void TestLoginDialog::cleanup() {
    FDialog.reset();
    FLog.reset();
}

QLineEdit* TestLoginDialog::Account() const {
    return Child<QLineEdit>(*FDialog, "EditUserName");
}

QLineEdit* TestLoginDialog::Password() const {
    return Child<QLineEdit>(*FDialog, "EditPassword");
}

QPushButton* TestLoginDialog::Button() const {
    return Child<QPushButton>(*FDialog, "ButtonLogin");
}

void TestLoginDialog::Type(const QString& account, const QString& password) {
    Account()->setText(account);
    Password()->setText(password);
}

// The focus checks need an active window. This returns false if activation does not happen within
// QTest's wait.
bool TestLoginDialog::ShowDialog() {
    FDialog->show();
    FDialog->activateWindow();
    return QTest::qWaitForWindowActive(FDialog.get());
}

// --- what the agent typed ---------------------------------------------------

void TestLoginDialog::warnsFocusesAndSendsNothing_data() {
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("focus"); // the box that gets the focus

    // The order of the rows shows the order of the checks. The account is checked before the
    // password, so "TenDigitsPasswordEmpty" warns about the account. Emptiness comes before
    // characters GBK cannot hold, so "PasswordOutsideGbkAccountEmpty" asks for the account.
    // "SecondDigitTwo" has eleven digits but is still invalid.
    const struct {
        const char* Name;
        const char8_t* Account;
        const char8_t* Password;
        const char8_t* Message;
        const char* Focus;
    } rows[] = {
        {"BothEmpty", u8"", u8"", u8"请输入手机号码", "EditUserName"},
        {"AccountEmpty", u8"", u8"tarvo123", u8"请输入手机号码", "EditUserName"},
        {"AccountOnlySpaces", u8"   ", u8"tarvo123", u8"请输入手机号码", "EditUserName"},
        {"TenDigitsPasswordEmpty", u8"1380013800", u8"", u8"请输入有效的手机号码", "EditUserName"},
        {"TenDigitsAfterSpace", u8" 1380013800", u8"tarvo123", u8"请输入有效的手机号码",
         "EditUserName"},
        {"SecondDigitTwo", u8"12800138000", u8"tarvo123", u8"请输入有效的手机号码", "EditUserName"},
        {"LetterLast", u8"1380013800a", u8"tarvo123", u8"请输入有效的手机号码", "EditUserName"},
        {"PasswordEmpty", u8"13800138000", u8"", u8"请输入登录密码", "EditPassword"},
        {"PasswordOnlySpaces", u8"13800138000", u8"    ", u8"请输入登录密码", "EditPassword"},
        // Characters GBK cannot hold are named, not sent as '?'.
        {"AccountOutsideGbk", u8"1380013800䶮", u8"tarvo123",
         u8"代理商账号中含有无法提交的字符：䶮", "EditUserName"},
        {"PasswordOutsideGbk", u8"13800138000", u8"tarvo𠀀123",
         u8"登录密码中含有无法提交的字符：𠀀", "EditPassword"},
        {"PasswordOutsideGbkTwice", u8"13800138000", u8"䶮tarvo䶮𠀀",
         u8"登录密码中含有无法提交的字符：䶮、𠀀", "EditPassword"},
        {"BothOutsideGbk", u8"䶮", u8"䶮", u8"代理商账号中含有无法提交的字符：䶮", "EditUserName"},
        {"PasswordOutsideGbkAccountEmpty", u8"", u8"䶮", u8"请输入手机号码", "EditUserName"},
    };
    // The GBK rows show how characters are named. In "PasswordOutsideGbkTwice", 䶮 appears twice
    // but is listed once, followed by 𠀀, joined by "、". "BothOutsideGbk" names only the account's
    // characters, because the account is checked first.
    for (const auto& row : rows) {
        QTest::newRow(row.Name) << Q(row.Account) << Q(row.Password) << Q(row.Message)
                                << QByteArray(row.Focus);
    }
}

void TestLoginDialog::warnsFocusesAndSendsNothing() {
    QFETCH(QString, account);
    QFETCH(QString, password);
    QFETCH(QString, message);
    QFETCH(QByteArray, focus);

    // Every row must stop before any request. The service is here only to record a request that
    // should not be made.
    TScriptedService service; // records anything sent, answers nothing useful
    FDialog->FServerUrl = service.BaseUrl();
    QVERIFY(ShowDialog());
    Type(account, password);
    // The button starts with the focus, so the test can see the dialog move it to the field
    // concerned.
    Button()->setFocus();

    bool enabledDuringBox = true;
    TModalScript script;
    // Records whether the button was disabled while the warning was open.
    script.Box(QMessageBox::Ok, [&](const SBox&) { enabledDuringBox = Button()->isEnabled(); });
    FDialog->ButtonLoginClick();

    CHECK_SCRIPT(script);
    QCOMPARE(script.Boxes().size(), 1U);
    CHECK_WARNING(script.Boxes()[0], message);
    // The field the message is about gets the focus, with its whole text selected. For an empty
    // field, both the selection and the text are empty.
    auto* focused = Child<QLineEdit>(*FDialog, focus.constData());
    QCOMPARE(FDialog->focusWidget(), focused);
    QCOMPARE(focused->selectedText(), focused->text());
    // Disabled during the box and enabled again after it: the button stays locked for the whole
    // attempt.
    QVERIFY(!enabledDuringBox);
    QVERIFY(Button()->isEnabled());
    // Both fields keep what was typed, untrimmed.
    QCOMPARE(Account()->text(), account);
    QCOMPARE(Password()->text(), password);
    QVERIFY(service.Requests().empty());
    QCOMPARE(FLog->Lines(), Strings{});
    QVERIFY(FDialog->FGUID.empty());
}

// Spaces around the password are cut before it is enciphered: the body of
// "/alogin" carries the account in plain text, then the payload enciphered
// under the enciphered password, which is also its "password" value.
void TestLoginDialog::sendsTrimmedAccountAndPasswordInTheLoginBody() {
    TScriptedService service;
    ScriptLogin(service);
    FDialog->FServerUrl = service.BaseUrl();
    // Spaces on both sides. The decryption below works only if the trimmed text is kDemoPassword.
    Type(QString::fromLatin1(kDemoAccount), QStringLiteral("  tarvo123 "));
    TModalScript script;
    FDialog->show();
    FDialog->ButtonLoginClick();

    CHECK_SCRIPT(script);
    QCOMPARE(service.Paths(), kLoginPaths);
    const auto requests = service.Requests();
    QCOMPARE(requests.size(), 3U);
    // The third request, after the version check and the public-address call, per kLoginPaths.
    const testsupport::ReceivedRequest& login = requests[2];
    QCOMPARE(login.method, "POST");
    // No session cookie of its own: the header goes out empty.
    QCOMPARE(login.Header("Cookie"), "");
    const auto fields = FormFields(login.body);
    // The raw body is printed if the field count is off.
    QVERIFY2(fields.size() == 2U, login.body.c_str());
    QCOMPARE(fields[0], std::make_pair(std::string("username"), std::string(kDemoAccount)));
    QCOMPARE(fields[1].first, "data");
    const std::string& cipherText = fields[1].second;
    // The key is recomputed here from the account and the untrimmed demo password. DecryptPayload
    // fails if the dialog enciphered under any other key.
    const std::string password = EncryptPassword(kDemoAccount, kDemoPassword);
    std::string plainText;
    QVERIFY(DecryptPayload(cipherText, password, plainText));
    const auto payload = Json::ParseJSON(plainText);
    // Exactly two members, and the first one is "password".
    QCOMPARE(payload->Count(), 2U);
    QCOMPARE(payload->Item(0), payload->Member("password"));
    QCOMPARE(payload->Member("password")->Value().AsString(), password);
    QCOMPARE(payload->Member("ip")->Value().AsString(), "10.1.2.3");

    QCOMPARE(FDialog->FGUID, kScriptedSid);
    QCOMPARE(FDialog->FUserName, kDemoAccount);
    // A successful login accepts and hides the dialog.
    QCOMPARE(FDialog->result(), int(QDialog::Accepted));
    QVERIFY(!FDialog->isVisible());
    QCOMPARE(FLog->Lines(), Strings{std::string("TarvoAdmin DoLogin: 登陆成功：FUserName: ") +
                                    kDemoAccount + "; FGUID：" + kScriptedSid});
}

// --- the version check --------------------------------------------------------

void TestLoginDialog::asksWarnsAndStopsAsTheServerSays_data() {
    QTest::addColumn<QStringList>("serverArgs");
    QTest::addColumn<QMessageBox::Icon>("icon"); // NoIcon: no box at all
    QTest::addColumn<QString>("text");
    QTest::addColumn<QMessageBox::StandardButton>("answer");
    QTest::addColumn<bool>("noticeOpens");
    QTest::addColumn<bool>("loginAttempted");
    // The row columns are the arguments passed to the development server, the expected box icon
    // and text, the scripted answer, whether the update notice opens, whether the login call
    // follows, and the code the notice should show.
    QTest::addColumn<QString>("noticeCode"); // empty: the notice hides its code row

    const QStringList link{"--upgrade-url", "https://pan.example.com/s/1tarvo", "--upgrade-code",
                           "k3x9"};
    const QStringList required{"--latest-version", "9.0.0.0", "--oldest-version", "9.0.0.0"};
    const QStringList offered{"--latest-version", "9.0.0.0"};
    const QString code = QStringLiteral("k3x9");
    const QString mustAsk = Q(u8"当前版本已停止使用，必须更新到最新版本 9.0.0.0。是否现在下载？");
    const QString offerAsk = Q(u8"发现新版本 9.0.0.0，是否现在下载？");

    // No version arguments: no box, and the login goes ahead.
    QTest::newRow("Current") << QStringList() << QMessageBox::NoIcon << Q(u8"")
                             << QMessageBox::NoButton << false << true << code;
    // A required update stops the login whatever happens. Without a link it only warns; with a
    // link it asks, and only Yes opens the notice.
    QTest::newRow("RequiredWithoutLink") << required << QMessageBox::Warning
                                         << Q(u8"当前版本已停止使用，必须更新到最新版本 9.0.0.0。")
                                         << QMessageBox::Ok << false << false << code;
    QTest::newRow("RequiredLinkDeclined") << required + link << QMessageBox::Question << mustAsk
                                          << QMessageBox::No << false << false << code;
    QTest::newRow("RequiredLinkAccepted") << required + link << QMessageBox::Question << mustAsk
                                          << QMessageBox::Yes << true << false << code;
    // An offered update never stops the login, whichever button is pressed.
    QTest::newRow("OfferedWithoutLink")
        << offered << QMessageBox::Warning << Q(u8"发现新版本 9.0.0.0。") << QMessageBox::Ok
        << false << true << code;
    QTest::newRow("OfferedLinkDeclined") << offered + link << QMessageBox::Question << offerAsk
                                         << QMessageBox::No << false << true << code;
    QTest::newRow("OfferedLinkAccepted") << offered + link << QMessageBox::Question << offerAsk
                                         << QMessageBox::Yes << true << true << code;
    // A link without an extraction code: asked, and the notice without its
    // code row.
    QTest::newRow("OfferedLinkWithoutCodeAccepted")
        << offered + QStringList{"--upgrade-url", "https://pan.example.com/s/1tarvo"}
        << QMessageBox::Question << offerAsk << QMessageBox::Yes << true << true << QString();
    // A code without a link: only the warning.
    QTest::newRow("OfferedCodeWithoutLink")
        << offered + QStringList{"--upgrade-code", "k3x9"} << QMessageBox::Warning
        << Q(u8"发现新版本 9.0.0.0。") << QMessageBox::Ok << false << true << code;
}

void TestLoginDialog::asksWarnsAndStopsAsTheServerSays() {
    QFETCH(QStringList, serverArgs);
    QFETCH(QMessageBox::Icon, icon);
    QFETCH(QString, text);
    QFETCH(QMessageBox::StandardButton, answer);
    QFETCH(bool, noticeOpens);
    QFETCH(bool, loginAttempted);
    QFETCH(QString, noticeCode);

    Strings args;
    for (const QString& arg : serverArgs) {
        args.push_back(arg.toStdString());
    }
    // The server arguments decide what /aupdateinfo answers.
    TDevServer server(args);
    FDialog->FServerUrl = server.BaseUrl();
    Type(QString::fromLatin1(kDemoAccount), QString::fromLatin1(kDemoPassword));

    bool enabledDuringBox = true;
    TModalScript script;
    // A box answer is scripted only when the row expects a box.
    if (icon != QMessageBox::NoIcon) {
        script.Box(answer, [&](const SBox&) { enabledDuringBox = Button()->isEnabled(); });
    }
    QString noticeUrl;
    QString shownCode;
    bool codeRowShown = false;
    if (noticeOpens) {
        // Records the notice's fields, then rejects the notice so that the attempt can carry on.
        script.On<TFormUpdateInfo>([&](TFormUpdateInfo& notice) {
            noticeUrl = Child<QLineEdit>(notice, "edtUpgradeURL")->text();
            shownCode = Child<QLineEdit>(notice, "edtUpgradeCode")->text();
            codeRowShown = !Child<QLineEdit>(notice, "edtUpgradeCode")->isHidden();
            notice.reject(); // its close box
        });
    }
    FDialog->show();
    FDialog->ButtonLoginClick();

    CHECK_SCRIPT(script);
    if (icon != QMessageBox::NoIcon) {
        QCOMPARE(script.Boxes().size(), 1U);
        const SBox& box = script.Boxes()[0];
        QCOMPARE(box.Title, Q(u8"提示"));
        QCOMPARE(box.Icon, icon);
        QCOMPARE(box.Text, text);
        QVERIFY(!enabledDuringBox); // the attempt is still under way
        // Questions carry Yes and No; warnings carry only Ok.
        QCOMPARE(box.Buttons, icon == QMessageBox::Question
                                  ? QMessageBox::Yes | QMessageBox::No
                                  : QMessageBox::StandardButtons(QMessageBox::Ok));
    }
    if (noticeOpens) {
        QCOMPARE(noticeUrl, QStringLiteral("https://pan.example.com/s/1tarvo"));
        QCOMPARE(shownCode, noticeCode);
        // The code row is hidden exactly when the expected code is empty.
        QCOMPARE(codeRowShown, !noticeCode.isEmpty());
    }
    if (loginAttempted) {
        QCOMPARE(server.Paths(), kLoginPaths);
        QCOMPARE(FDialog->FGUID.size(), 36U);
    } else {
        // When no login was made, only the version check was called, the button is enabled again
        // and nothing was logged.
        QCOMPARE(server.Paths(), Strings{"/aupdateinfo"});
        QVERIFY(FDialog->FGUID.empty());
        QVERIFY(Button()->isEnabled());
        QCOMPARE(FLog->Lines(), Strings{});
    }
}

// Version check answers the development server does not give.
void TestLoginDialog::goesOnOrStopsWithoutAMessage_data() {
    QTest::addColumn<testsupport::Reply>("answer");
    QTest::addColumn<bool>("loginAttempted");

    // NeedUpgrade with an empty Content stops the attempt without any box.
    QTest::newRow("NeedUpgradeWithoutContent")
        << JsonReply(R"({"Code":1,"Content":"","UpgradeURL":"","UpgradeCode":"","NeedUpgrade":1})")
        << false;
    // A Code other than 1 makes NeedUpgrade count for nothing, and the login goes ahead.
    QTest::newRow("CodeNotOne")
        << JsonReply(R"({"Code":0,"Content":"x","UpgradeURL":"","UpgradeCode":"","NeedUpgrade":1})")
        << true;
    // A 500 on the version check also lets the login go ahead.
    QTest::newRow("Status500") << testsupport::Reply{testsupport::HttpResponse(
                                      500, "Internal Server Error", "Internal Server Error")}
                               << true;
}

void TestLoginDialog::goesOnOrStopsWithoutAMessage() {
    QFETCH(testsupport::Reply, answer);
    QFETCH(bool, loginAttempted);

    TScriptedService service;
    ScriptLogin(service);
    service.Set("/aupdateinfo", [answer](const testsupport::ReceivedRequest&) { return answer; });
    FDialog->FServerUrl = service.BaseUrl();
    Type(QString::fromLatin1(kDemoAccount), QString::fromLatin1(kDemoPassword));
    TModalScript script;
    FDialog->show();
    FDialog->ButtonLoginClick();

    CHECK_SCRIPT(script);
    if (loginAttempted) {
        QCOMPARE(service.Paths(), kLoginPaths);
        QCOMPARE(FDialog->FGUID, kScriptedSid);
    } else {
        QCOMPARE(service.Paths(), Strings{"/aupdateinfo"});
        QVERIFY(FDialog->FGUID.empty());
        QVERIFY(Button()->isEnabled());
    }
}

// --- the public address ---------------------------------------------------------

void TestLoginDialog::warnsLogsAndDoesNotLogIn_data() {
    QTest::addColumn<bool>("serverDown");
    QTest::addColumn<testsupport::Reply>("answer"); // of "/agetclientip"

    QTest::newRow("EmptyAnswer") << false << JsonReply("");
    QTest::newRow("ConnectionReset") << false << testsupport::Reply{"", testsupport::After::kReset};
    // The URL refuses connections, so the empty Reply is never used.
    QTest::newRow("ServerDown") << true << testsupport::Reply{};
}

void TestLoginDialog::warnsLogsAndDoesNotLogIn() {
    QFETCH(bool, serverDown);
    QFETCH(testsupport::Reply, answer);

    TScriptedService service;
    ScriptLogin(service);
    service.Set("/agetclientip", [answer](const testsupport::ReceivedRequest&) { return answer; });
    // ScriptLogin still answers the other paths. Only the public-address call is replaced.
    FDialog->FServerUrl = serverDown ? RefusingUrl() : service.BaseUrl();
    Type(QString::fromLatin1(kDemoAccount), QString::fromLatin1(kDemoPassword));
    TModalScript script;
    script.Box(QMessageBox::Ok);
    FDialog->show();
    FDialog->ButtonLoginClick();

    CHECK_SCRIPT(script);
    QCOMPARE(script.Boxes().size(), 1U);
    CHECK_WARNING(script.Boxes()[0], Q(u8"获取PC信息失败，请重新登录！"));
    QCOMPARE(FLog->Lines(),
             Strings{"TarvoAdmin ButtonLoginClick: Content: 获取PC信息失败，请重新登录！"});
    // With RefusingUrl the service receives nothing, so the paths are checked only while it is up.
    if (!serverDown) {
        QCOMPARE(Collapsed(service.Paths()), (Strings{"/aupdateinfo", "/agetclientip"}));
    }
    // After the failure the button is enabled again, and both fields and FGUID are as before.
    QVERIFY(Button()->isEnabled());
    QCOMPARE(Account()->text(), QString::fromLatin1(kDemoAccount));
    QCOMPARE(Password()->text(), QString::fromLatin1(kDemoPassword));
    QVERIFY(FDialog->FGUID.empty());
}

// --- the login call's answers ------------------------------------------------

void TestLoginDialog::wrongPasswordShowsTheServersContentAndKeepsTheFields() {
    TDevServer server;
    FDialog->FServerUrl = server.BaseUrl();
    QVERIFY(ShowDialog());
    // tarvo124 is not the demo password, so the development server refuses the login.
    Type(QString::fromLatin1(kDemoAccount), QStringLiteral("tarvo124"));
    TModalScript script;
    script.Box(QMessageBox::Ok);
    FDialog->ButtonLoginClick();

    CHECK_SCRIPT(script);
    QCOMPARE(script.Boxes().size(), 1U);
    CHECK_WARNING(script.Boxes()[0], Q(u8"账号或密码错误！"));
    // The server refuses with Code 0: the message goes under "DoLogout" too.
    QCOMPARE(FLog->Lines(), (Strings{"TarvoAdmin DoLogout: 账号或密码错误！",
                                     "TarvoAdmin DoLogin: 登陆失败：Content: 账号或密码错误！"}));
    QCOMPARE(server.Paths(), kLoginPaths);
    // On a refusal the dialog keeps the typed fields, stays open and sets no account or session.
    QCOMPARE(Account()->text(), QString::fromLatin1(kDemoAccount));
    QCOMPARE(Password()->text(), QStringLiteral("tarvo124"));
    QVERIFY(Button()->isEnabled());
    QVERIFY(FDialog->isVisible());
    QVERIFY(FDialog->FGUID.empty());
    QVERIFY(FDialog->FUserName.empty());
}

// A refusal's text is shown as it came: no markup drawn, no link to follow.
void TestLoginDialog::refusalWithMarkupIsShownAsText() {
    const std::string markup =
        R"(<a href="file:///etc/passwd"><b>RICH</b></a><img src="file:///x.png">)";
    Json::TJSONobject answer;
    answer.AddInt64("Code", 2);
    answer.Add("Content", markup);
    TScriptedService service;
    ScriptLogin(service);
    service.SetJson("/alogin", answer.ToText());
    FDialog->FServerUrl = service.BaseUrl();
    QVERIFY(ShowDialog());
    Type(QString::fromLatin1(kDemoAccount), QString::fromLatin1(kDemoPassword));
    QMessageBox* shown = nullptr;
    TModalScript script;
    script.Box(QMessageBox::Ok, [&](const SBox&) {
        // Looks at the live QMessageBox to check its own settings, beyond what the script records.
        shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(shown != nullptr);
        QCOMPARE(shown->textFormat(), Qt::PlainText);
        QCOMPARE(shown->text(), QString::fromStdString(markup));
    });
    FDialog->ButtonLoginClick();

    CHECK_SCRIPT(script);
    QVERIFY(shown != nullptr);
    QCOMPARE(script.Boxes().size(), 1U);
    const SBox& box = script.Boxes()[0];
    CHECK_WARNING(box, QString::fromStdString(markup));
    QCOMPARE(box.Format, Qt::PlainText);
    // Neither the mouse nor the keyboard can follow a link in the box.
    QVERIFY(!(box.Interaction & (Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard)));
    QVERIFY(FDialog->isVisible());
    QVERIFY(FDialog->FGUID.empty());
}

namespace {

// The two log lines for an unreachable server. As with a Code 0 refusal, the DoLogout line comes
// first.
const QStringList kUnreachable{
    Q(u8"TarvoAdmin DoLogout: 访问服务器失败，请稍后重试！"),
    Q(u8"TarvoAdmin DoLogin: 登陆失败：Content: 访问服务器失败，请稍后重试！")};

// Answers that a broken or hostile server (or anyone on the path) can send:
// each is cut off and shown as an unreachable server, the fields kept.
testsupport::Reply Endless(std::string head, std::string piece) {
    // Sends the head, then sends piece again and again until Send reports failure.
    return {std::move(head), testsupport::After::kClose,
            [piece = std::move(piece)](const testsupport::StreamIo& io) {
                while (io.Send(piece)) {
                }
            }};
}

// Each such row expects the unreachable-server box and the two kUnreachable log lines.
void AddUnreachable(const char* name, testsupport::Reply answer) {
    QTest::newRow(name) << std::move(answer) << Q(u8"访问服务器失败，请稍后重试！") << kUnreachable;
}

// Each bare 100 Continue answer is 25 bytes, so 10000 of them make 250000 bytes with no final
// answer after them.
std::string InterimAnswers(int count) {
    std::string bytes;
    for (int i = 0; i < count; ++i) {
        bytes += "HTTP/1.1 100 Continue\r\n\r\n";
    }
    return bytes;
}

} // namespace

void TestLoginDialog::showsAndLogsAndKeepsTheDialogOpen_data() {
    QTest::addColumn<testsupport::Reply>("answer"); // of "/alogin"
    QTest::addColumn<QString>("box");               // null: no box
    QTest::addColumn<QStringList>("log");           // the lines' beginnings, in order

    const QStringList refusedCodeZero{Q(u8"TarvoAdmin DoLogout: 账号已停用"),
                                      Q(u8"TarvoAdmin DoLogin: 登陆失败：Content: 账号已停用")};
    // Not Code 0: the "DoLogout" line is left out.
    QTest::newRow("RefusedWithCode2")
        << JsonReply(G(u8R"({"Code":2,"Content":"账号已停用"})")) << Q(u8"账号已停用")
        << QStringList{Q(u8"TarvoAdmin DoLogin: 登陆失败：Content: 账号已停用")};
    // A connection reset with no answer is shown as an unreachable server.
    QTest::newRow("NoAnswer") << testsupport::Reply{"", testsupport::After::kReset}
                              << Q(u8"访问服务器失败，请稍后重试！") << kUnreachable;
    // The box starts with the raw status line. The log writes CR LF as the escaped text \r\n. Only
    // beginnings are compared, so any text after them is free.
    QTest::newRow("Status500")
        << testsupport::Reply{testsupport::HttpResponse(500, "Internal Server Error",
                                                        "Internal Server Error")}
        << Q(u8"aHTTP->RawHeader HTTP/1.1 500 Internal Server Error\r\n")
        << QStringList{Q(u8"TarvoAdmin DoLogout: aHTTP->RawHeader HTTP/1.1 500 Internal Server "
                         u8"Error\\r\\n"),
                       Q(u8"TarvoAdmin DoLogin: 登陆失败：Content: aHTTP->RawHeader HTTP/1.1 500 "
                         u8"Internal Server Error\\r\\n")};
    // Read errors after a 200 answer: CheckHttpResult gives nothing to show.
    QTest::newRow("NotJson") << JsonReply("<html></html>") << QString() << QStringList();
    // A success without a session id, like non-JSON or an empty body, shows nothing and logs
    // nothing.
    QTest::newRow("SuccessWithoutSid") << JsonReply(R"({"Code":1})") << QString() << QStringList();
    QTest::newRow("EmptyAnswer") << JsonReply("") << QString() << QStringList();
    // "Code" missing or not a number reads as 0: a refusal of code 0.
    QTest::newRow("CodeMissing") << JsonReply(G(u8R"({"Content":"账号已停用"})"))
                                 << Q(u8"账号已停用") << refusedCodeZero;
    // A string Code reads as 0, the same as a missing one, so the DoLogout line appears.
    QTest::newRow("CodeNotANumber") << JsonReply(G(u8R"({"Code":"one","Content":"账号已停用"})"))
                                    << Q(u8"账号已停用") << refusedCodeZero;

    // What a broken or hostile server can send.
    AddUnreachable(
        "AnnouncedFourGiB",
        Endless("HTTP/1.1 200 OK\r\nContent-Length: 4294967296\r\n\r\n", std::string(65536, 'g')));
    // Each chunk is 0x10000 = 65536 bytes, which matches its hex size line, so the body is well
    // formed but never ends.
    AddUnreachable("EndlessChunkedBody",
                   Endless("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
                           "10000\r\n" + std::string(65536, 'c') + "\r\n"));
    // kHang leaves the connection open after the interim answers.
    AddUnreachable("TenThousandInterimAnswers",
                   testsupport::Reply{InterimAnswers(10000), testsupport::After::kHang});
    // A single header line of 1 << 20 = 1048576 bytes before a two-byte body.
    AddUnreachable("HeadOfOneMiB",
                   testsupport::Reply{"HTTP/1.1 200 OK\r\nX-Pad: " + std::string(1 << 20, 'p') +
                                          "\r\nContent-Length: 2\r\n\r\nok",
                                      testsupport::After::kClose});
    // A byte a second: every read is well inside its 15 seconds, the answer
    // as a whole is not.
    AddUnreachable(
        "TricklingBody",
        testsupport::Reply{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{",
                           testsupport::After::kClose, [](const testsupport::StreamIo& io) {
                               // After the "{", sends up to 60 single spaces one second apart,
                               // about 60 seconds in all. It stops early once a pause or a send
                               // fails.
                               for (int i = 0; i < 60; ++i) {
                                   if (!io.Pause(std::chrono::seconds(1)) || !io.Send(" ")) {
                                       return;
                                   }
                               }
                           }});
}

void TestLoginDialog::showsAndLogsAndKeepsTheDialogOpen() {
    QFETCH(testsupport::Reply, answer);
    QFETCH(QString, box);
    QFETCH(QStringList, log);

    TScriptedService service;
    ScriptLogin(service);
    // Only /alogin is replaced. The version check and the public address get ScriptLogin's
    // answers.
    service.Set("/alogin", [answer](const testsupport::ReceivedRequest&) { return answer; });
    FDialog->FServerUrl = service.BaseUrl();
    QVERIFY(ShowDialog());
    Type(QString::fromLatin1(kDemoAccount), QString::fromLatin1(kDemoPassword));
    TModalScript script;
    if (!box.isNull()) {
        script.Box(QMessageBox::Ok);
    }
    FDialog->ButtonLoginClick();

    CHECK_SCRIPT(script);
    if (!box.isNull()) {
        QCOMPARE(script.Boxes().size(), 1U);
        QCOMPARE(script.Boxes()[0].Icon, QMessageBox::Warning);
        // The box is compared by its beginning. On failure, its full text is printed.
        QVERIFY2(script.Boxes()[0].Text.startsWith(box), qPrintable(script.Boxes()[0].Text));
    }
    const auto lines = FLog->Lines();
    // rfind(prefix, 0) == 0 means the line starts with the prefix. The lines are matched one to
    // one, in order.
    QCOMPARE(lines.size(), std::size_t(log.size()));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        QCOMPARE(lines[i].rfind(log[qsizetype(i)].toStdString(), 0), 0U);
    }
    // All three paths were still called in order before the login's answer went wrong.
    QCOMPARE(Collapsed(service.Paths()), kLoginPaths);
    QVERIFY(FDialog->isVisible());
    QVERIFY(FDialog->FGUID.empty());
    QVERIFY(Button()->isEnabled());
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr); // the wait cursor is gone
    QCOMPARE(Account()->text(), QString::fromLatin1(kDemoAccount));
    QCOMPARE(Password()->text(), QString::fromLatin1(kDemoPassword));
}

// While the agent types, the dialog has its connection to the server open
// already, and the login's calls go out on it; nothing is sent before the
// button.
void TestLoginDialog::opensItsConnectionWhileTheAgentTypes() {
    TScriptedService service;
    ScriptLogin(service);
    FDialog->FServerUrl = service.BaseUrl();
    int connectionsBeforeButton = -1;
    std::size_t requestsBeforeButton = 0;
    TModalScript script;
    // Runs once the dialog is up. It waits up to 500 × 10 ms = 5 s for the dialog's early
    // connection, records the counts, then types and logs in.
    script.On<TFormAdminLogin>([&](TFormAdminLogin& dialog) {
        for (int i = 0; i < 500 && service.Connections() == 0; ++i) {
            QTest::qWait(10);
        }
        connectionsBeforeButton = service.Connections();
        requestsBeforeButton = service.Requests().size();
        TypeAndLogIn(dialog, QString::fromLatin1(kDemoAccount), QString::fromLatin1(kDemoPassword));
    });
    std::string account;
    std::string session;
    // The session is handed back through the second reference.
    FDialog->ShowLoginDialog(account, session);

    CHECK_SCRIPT(script);
    QCOMPARE(connectionsBeforeButton, 1);
    QCOMPARE(requestsBeforeButton, 0U);
    QCOMPARE(session, kScriptedSid);
    QCOMPARE(service.Paths(), kLoginPaths);
    // One connection in all, and every request came on connection 1, the one opened before the
    // button was pressed.
    QCOMPARE(service.Connections(), 1);
    for (const auto& request : service.Requests()) {
        QCOMPARE(request.connection, 1);
    }
}

// --- the keyboard -------------------------------------------------------------------

void TestLoginDialog::movesTheFocusOrClosesWithoutLoggingIn_data() {
    QTest::addColumn<QByteArray>("from"); // the control with the focus
    QTest::addColumn<Qt::Key>("key");
    // The row columns are the control that has the focus, the key pressed, and the control
    // expected to have the focus after it.
    QTest::addColumn<QByteArray>("to"); // null: the dialog closed

    const QByteArray account = "EditUserName";
    const QByteArray password = "EditPassword";
    const QByteArray button = "ButtonLogin";
    QTest::newRow("EnterOnAccount") << account << Qt::Key_Return << password;
    QTest::newRow("KeypadEnterOnAccount") << account << Qt::Key_Enter << password;
    QTest::newRow("DownOnAccount") << account << Qt::Key_Down << password;
    QTest::newRow("EnterOnPassword") << password << Qt::Key_Return << button;
    QTest::newRow("DownOnPassword") << password << Qt::Key_Down << button;
    QTest::newRow("UpOnPassword") << password << Qt::Key_Up << account;
    // Navigation wraps: Up on the account reaches the button, and Down on the button reaches the
    // account.
    QTest::newRow("UpOnAccountWraps") << account << Qt::Key_Up << button;
    QTest::newRow("DownOnButtonWraps") << button << Qt::Key_Down << account;
    QTest::newRow("LeftOnPasswordStays") << password << Qt::Key_Left << password;
    // Esc closes the dialog as rejected from either field.
    QTest::newRow("EscOnAccount") << account << Qt::Key_Escape << QByteArray();
    QTest::newRow("EscOnPassword") << password << Qt::Key_Escape << QByteArray();
}

void TestLoginDialog::movesTheFocusOrClosesWithoutLoggingIn() {
    QFETCH(QByteArray, from);
    QFETCH(Qt::Key, key);
    QFETCH(QByteArray, to);

    TScriptedService service;
    ScriptLogin(service);
    FDialog->FServerUrl = service.BaseUrl();
    QVERIFY(ShowDialog());
    Type(QString::fromLatin1(kDemoAccount), QString::fromLatin1(kDemoPassword));
    auto* focused = Child<QWidget>(*FDialog, from.constData());
    focused->setFocus();
    TModalScript script;
    if (qobject_cast<QLineEdit*>(focused) != nullptr) {
        QTest::keyClick(focused, key);
    } else { // keys on the button do not pass through HandleNavKey
        FDialog->HandleNavKey(focused, key, Qt::NoModifier);
    }

    CHECK_SCRIPT(script);
    // A null "to" means the dialog closed as rejected.
    if (to.isNull()) {
        QVERIFY(!FDialog->isVisible());
        QCOMPARE(FDialog->result(), int(QDialog::Rejected));
    } else {
        QVERIFY(FDialog->isVisible());
        QCOMPARE(FDialog->focusWidget(), Child<QWidget>(*FDialog, to.constData()));
    }
    // No key here logs in or changes the account.
    QVERIFY(service.Requests().empty());
    QCOMPARE(Account()->text(), QString::fromLatin1(kDemoAccount));
}

// Plain characters are typed into the field and do not move the focus.
void TestLoginDialog::otherKeysReachTheBox() {
    QVERIFY(ShowDialog());
    Account()->setFocus();
    QTest::keyClicks(Account(), QStringLiteral("138"));
    QCOMPARE(Account()->text(), QStringLiteral("138"));
    QCOMPARE(FDialog->focusWidget(), Account());
}

void TestLoginDialog::enterOnTheFocusedButtonPressesIt() {
    TScriptedService service;
    FDialog->FServerUrl = service.BaseUrl();
    QVERIFY(ShowDialog());
    Button()->setFocus();
    TModalScript script;
    script.Box(QMessageBox::Ok);
    // Enter on the focused button runs the click. With both fields empty, the first check warns
    // and moves the focus to the account.
    QTest::keyClick(Button(), Qt::Key_Return);

    CHECK_SCRIPT(script);
    QCOMPARE(script.Boxes().size(), 1U);
    CHECK_WARNING(script.Boxes()[0], Q(u8"请输入手机号码"));
    QCOMPARE(FDialog->focusWidget(), Account());
}

// The agent logs in with the keyboard alone: Enter moves from the account to
// the password and on to the button, and Enter on the button logs in.
void TestLoginDialog::keyboardAloneLogsIn() {
    TDevServer server;
    FDialog->FServerUrl = server.BaseUrl();
    TModalScript script;
    script.On<TFormAdminLogin>([](TFormAdminLogin& dialog) {
        auto* account = Child<QLineEdit>(dialog, "EditUserName");
        auto* password = Child<QLineEdit>(dialog, "EditPassword");
        account->setFocus();
        QTest::keyClicks(account, QString::fromLatin1(kDemoAccount));
        QTest::keyClick(account, Qt::Key_Return);
        QTest::keyClicks(password, QString::fromLatin1(kDemoPassword));
        QTest::keyClick(password, Qt::Key_Return);
        // After two Enters the focus should be on the button. It is taken from focusWidget rather
        // than by name, so the Enter moves are tested too.
        QWidget* button = dialog.focusWidget();
        // Queued to the event loop, so the press comes after this callback has returned.
        QTimer::singleShot(0, button, [button] { QTest::keyClick(button, Qt::Key_Return); });
    });
    // exec runs the modal loop, and the script's callback does the typing from inside it.
    const int result = FDialog->exec();

    CHECK_SCRIPT(script);
    QCOMPARE(result, int(QDialog::Accepted));
    QCOMPARE(FDialog->FUserName, kDemoAccount);
    QCOMPARE(FDialog->FGUID.size(), 36U);
    QCOMPARE(server.Paths(), kLoginPaths);
}

// --- artwork -----------------------------------------------------------------

// The banner and the icon are PNGs drawn at build time: a missing or blank
// picture would show as an empty header or no icon.
void TestLoginDialog::bannerAndIconArePainted() {
    const QPixmap banner = BannerPixmap(QSize(398, 80));
    QVERIFY(!banner.isNull());
    // The size is in device-independent pixels, so the screen's pixel ratio does not change the
    // comparison.
    QCOMPARE(banner.deviceIndependentSize().toSize(), QSize(398, 80));
    const QImage image = banner.toImage();
    // The banner's sky is blue: sample its left part, where no drawing is.
    const QColor sky = image.pixelColor(image.width() / 20, image.height() / 4);
    QVERIFY2(sky.blue() > sky.red() + 60, qPrintable(sky.name()));

    // A narrower request still comes out at exactly the requested size.
    const QPixmap fitted = BannerPixmap(QSize(200, 80));
    QCOMPARE(fitted.deviceIndependentSize().toSize(), QSize(200, 80));

    const QIcon icon = ProgramIcon();
    // At 16, 32 and 256 pixels, the icon must come out exactly square and not fully transparent at
    // its centre.
    for (const int side : {16, 32, 256}) {
        const QImage drawn = icon.pixmap(QSize(side, side)).toImage();
        QCOMPARE(drawn.size(), QSize(side, side));
        QVERIFY2(qAlpha(drawn.pixel(side / 2, side / 2)) > 0, qPrintable(QString::number(side)));
    }
}
