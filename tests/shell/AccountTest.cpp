/*
 * Drives the account window, TFormUserinfo, against a development server or a scripted service and
 * checks three things: what its five value labels show, which boxes and log lines appear, and
 * which requests go out. Each test makes its own window, sets its session and server URL, and
 * calls show(). The fetch runs inside show(), so the labels can be read as soon as show() returns.
 * TModalScript answers and records any message box the window raises. FLog is made fresh by init
 * and dropped by cleanup around every test, so it holds only that test's lines.
 */
#include "AccountTest.h"

#include "Json.h"
#include "ShellSupport.h"
#include "UnitUserinfo.h"

#include <QLabel>
#include <QTest>

using namespace shelltest;

namespace {

// The five value labels, in the order the window writes them.
const char* const kValueLabels[] = {"LabelName", "LabelIDCardNum", "LabelUserAccount",
                                    "LabelUsableCount", "LabelUsedCount"};

// Reads each label's text by object name, in kValueLabels order, so the result compares element by
// element with the expected lists.
QStringList Values(const TFormUserinfo& window) {
    QStringList values;
    for (const char* name : kValueLabels) {
        values.push_back(Child<QLabel>(window, name)->text());
    }
    return values;
}

// Five default-constructed strings. QString equality treats null and empty alike, so this matches
// labels that were never written or were left empty.
const QStringList kNoValues(5);

// Shows a window for `session` on `url`; its values once shown.
QStringList Show(const std::string& url, const std::string& session) {
    // The window lives only for this call and its values are read before it is destroyed. Each
    // call therefore builds a new window and fetches again.
    TFormUserinfo window;
    window.FGUID = session;
    window.FServerUrl = url;
    window.show();
    return Values(window);
}

} // namespace

void TestAccountWindow::init() {
    // A fresh log for each test, so Lines() holds only what this test caused.
    FLog.emplace();
}

void TestAccountWindow::cleanup() {
    FLog.reset();
}

void TestAccountWindow::showsTheFiveValuesOfTheServer() {
    TDevServer server;
    // DemoSession logs in against the same server. The 36-character check makes a failed login
    // show up here rather than as wrong labels later.
    const std::string session = DemoSession(server.BaseUrl());
    QCOMPARE(session.size(), 36U);
    TModalScript script;

    QCOMPARE(
        Show(server.BaseUrl(), session),
        (QStringList{Q(u8"演示代理商"), QStringLiteral("110101198001010015"),
                     QStringLiteral("13800138000"), QStringLiteral("155"), QStringLiteral("45")}));
    CHECK_NO_PROBLEMS(script);
    // Two requests in order: the login behind DemoSession, then the window's one fetch.
    QCOMPARE(server.Paths(), (Strings{"/alogin", "/auserinfo"}));
    // A successful fetch writes no log line.
    QCOMPARE(FLog->Lines(), Strings{});
}

void TestAccountWindow::refusalShowsContentAndLeavesTheLabelsEmpty() {
    TDevServer server;
    TFormUserinfo window;
    // A well-formed session id that this server never issued, so the fetch is refused.
    window.FGUID = "00000000-0000-4000-8000-000000000000";
    window.FServerUrl = server.BaseUrl();
    QStringList behindTheBox;
    TModalScript script;
    // The callback runs while the box is open. It captures the labels at that moment to show they
    // were not filled before the warning.
    script.Box(QMessageBox::Ok, [&](const SBox&) { behindTheBox = Values(window); });
    window.show();

    CHECK_SCRIPT(script);
    QCOMPARE(script.Boxes().size(), 1U);
    QCOMPARE(script.Boxes()[0].Title, Q(u8"提示"));
    QCOMPARE(script.Boxes()[0].Icon, QMessageBox::Warning);
    QCOMPARE(script.Boxes()[0].Text, Q(u8"登录已失效，请重新登录！"));
    // The labels are empty both behind the box and after it, and the refusal does not close the
    // window.
    QCOMPARE(behindTheBox, kNoValues);
    QCOMPARE(Values(window), kNoValues);
    QVERIFY(window.isVisible());
    // The refusal's Content goes to the log as well as to the box, under the prefix shown.
    QCOMPARE(FLog->Lines(), Strings{"Tarvo BtnDelClick: Content: 登录已失效，请重新登录！"});
}

// The identifier goes twice, as the cookie and as the plain form field; each
// showing has a session of its own; the connection is the process's.
void TestAccountWindow::sendsTheSessionAsCookieAndFieldOnEachShowing() {
    TScriptedService service;
    // Every /auserinfo gets this body. The counts are JSON numbers and reach the labels as decimal
    // text, so 193 becomes "193" and 7 becomes "7".
    service.SetJson("/auserinfo",
                    G(u8R"({"Code":1,"name":"张三","idcardnum":"110101199001011234",)"
                      u8R"("account":"13900139000","usablecount":193,"usedcount":7})"));
    TModalScript script;
    // Same session id both times, but each Show builds and shows a new window.
    const auto first = Show(service.BaseUrl(), kScriptedSid);
    const auto second = Show(service.BaseUrl(), kScriptedSid);

    CHECK_NO_PROBLEMS(script);
    const QStringList expected{Q(u8"张三"), QStringLiteral("110101199001011234"),
                               QStringLiteral("13900139000"), QStringLiteral("193"),
                               QStringLiteral("7")};
    QCOMPARE(first, expected);
    QCOMPARE(second, expected);
    const auto requests = service.Requests();
    QCOMPARE(requests.size(), 2U);
    for (const auto& request : requests) {
        // Each request carries the session twice: as the SID cookie with SType=1, and as the
        // body's only form field.
        QCOMPARE(request.method, "POST");
        QCOMPARE(request.target, "/auserinfo");
        QCOMPARE(request.Header("Cookie"), std::string("SID=") + kScriptedSid + "; SType=1");
        const auto fields = FormFields(request.body);
        QCOMPARE(fields.size(), 1U);
        QCOMPARE(fields[0], std::make_pair(std::string("SID"), std::string(kScriptedSid)));
    }
    // The second showing's session takes the first one's kept-alive
    // connection from the process's pool.
    QCOMPARE(service.Connections(), 1);
    QCOMPARE(requests[0].connection, requests[1].connection);
}

// The server's texts are shown as they came, never as markup.
void TestAccountWindow::showsMarkupAsText() {
    // Links, bold text and an image. Each value's text alone could match even if rendered, so the
    // text format is checked on its own below.
    const std::string markup =
        R"(<a href="file:///etc/passwd"><b>RICH</b></a><img src="file:///x.png">)";
    Json::TJSONobject answer;
    answer.AddInt64("Code", 1);
    // Every member is a string here, the counts included, and the labels still show them exactly
    // as sent.
    for (const char* member : {"name", "idcardnum", "account", "usablecount", "usedcount"}) {
        answer.Add(member, markup);
    }
    TScriptedService service;
    service.SetJson("/auserinfo", answer.ToText());
    TModalScript script;
    TFormUserinfo window;
    window.FGUID = kScriptedSid;
    window.FServerUrl = service.BaseUrl();
    window.show();

    CHECK_NO_PROBLEMS(script);
    for (const char* name : kValueLabels) {
        const QLabel* label = Child<QLabel>(window, name);
        QVERIFY2(label->text() == QString::fromStdString(markup), name);
        // With Qt::AutoText a label would render this text as rich text, so PlainText must be set.
        QVERIFY2(label->textFormat() == Qt::PlainText, name);
    }
}

void TestAccountWindow::showsOnlyWhatTheRulesSay_data() {
    // Each row gives: whether the server is down, the reply to /auserinfo, the expected box text
    // (a null QString means no box and no log line), and the five expected labels.
    QTest::addColumn<bool>("serverDown");
    QTest::addColumn<testsupport::Reply>("answer");
    QTest::addColumn<QString>("message"); // null: no box and no log line
    QTest::addColumn<QStringList>("labels");

    const QString unreachable = Q(u8"访问服务器失败，请稍后重试！");
    QTest::newRow("RefusedWithCode2")
        << false << JsonReply(G(u8R"({"Code":2,"Content":"账号已停用"})")) << Q(u8"账号已停用")
        << kNoValues;
    // Rows with serverDown use RefusingUrl, so their empty Reply is never sent.
    QTest::newRow("ServerDown") << true << testsupport::Reply{} << unreachable << kNoValues;
    // A reset with no bytes at all counts as an unreachable server and gets the warning.
    QTest::newRow("NoAnswer") << false << testsupport::Reply{"", testsupport::After::kReset}
                              << unreachable << kNoValues;
    // A 500, an empty body and non-JSON all show no box and log nothing. The labels stay empty,
    // unlike the reset row, which warns.
    QTest::newRow("Status500") << false
                               << testsupport::Reply{testsupport::HttpResponse(
                                      500, "Internal Server Error", R"({"Code":1})")}
                               << QString() << kNoValues;
    QTest::newRow("EmptyAnswer") << false << JsonReply("") << QString() << kNoValues;
    QTest::newRow("NotJson") << false << JsonReply("<html></html>") << QString() << kNoValues;
    // "Code" missing or not a number reads as 0: a refusal.
    QTest::newRow("CodeMissing") << false << JsonReply(G(u8R"({"Content":"账号已停用"})"))
                                 << Q(u8"账号已停用") << kNoValues;
    QTest::newRow("CodeNotANumber")
        << false << JsonReply(G(u8R"({"Code":"x","Content":"账号已停用"})")) << Q(u8"账号已停用")
        << kNoValues;
    // A member missing halfway: the values read before it are shown.
    QTest::newRow("AccountMissing")
        << false << JsonReply(R"({"Code":1,"name":"Li","idcardnum":"110101199001011234"})")
        << QString()
        << QStringList{QStringLiteral("Li"), QStringLiteral("110101199001011234"), {}, {}, {}};
}

void TestAccountWindow::showsOnlyWhatTheRulesSay() {
    QFETCH(bool, serverDown);
    QFETCH(testsupport::Reply, answer);
    QFETCH(QString, message);
    QFETCH(QStringList, labels);

    TScriptedService service;
    // The lambda holds a copy of the row's reply and returns it for every request.
    service.Set("/auserinfo", [answer](const testsupport::ReceivedRequest&) { return answer; });
    TModalScript script;
    // An Ok answer is scripted only for rows that expect a box.
    if (!message.isNull()) {
        script.Box(QMessageBox::Ok);
    }

    // RefusingUrl gives an address where connections are refused.
    QCOMPARE(Show(serverDown ? RefusingUrl() : service.BaseUrl(), kScriptedSid), labels);
    CHECK_SCRIPT(script);
    if (!message.isNull()) {
        QCOMPARE(script.Boxes().size(), 1U);
        QCOMPARE(script.Boxes()[0].Text, message);
        // The expected log line is built from the box's own text, so the box and the log must
        // carry the same message.
        QCOMPARE(FLog->Lines(),
                 Strings{"Tarvo BtnDelClick: Content: " + script.Boxes()[0].Text.toStdString()});
    } else {
        QCOMPARE(FLog->Lines(), Strings{});
    }
}
