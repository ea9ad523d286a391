// tarvo-devserver end to end, the agent's own calls: login, heartbeat and
// logout, sessions and cookies, refused payloads, the account record and the
// update policy, through netvane and the client's call frame.
#include "DevServerSuite.h"

namespace {

using namespace devtest;

// DevServerAgents adds nothing to DevServerSuite, so its cases share one server process for the
// whole suite: the demo data and the two agents that SetUpTestSuite adds with add-agent.
class DevServerAgents : public DevServerSuite {};

// Each login must open a new session: a second client logging in to the same account gets a
// different SID. The SID must be lowercase hexadecimal in 8-4-4-4-12 groups.
TEST_F(DevServerAgents, LoginGivesANewSessionAndRefusesWrongCredentials) {
    Client client(Base());
    const Reply good = client.Login(kDemoAccount, kDemoPassword);
    ASSERT_TRUE(good.Ok()) << good.RawHeader;
    EXPECT_NE(good.RawHeader.find("application/json; charset=GBK"), std::string::npos);
    EXPECT_EQ(good.Code(), 1);
    EXPECT_TRUE(std::regex_match(good.Text("SID"),
                                 std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-"
                                            "[0-9a-f]{12}")))
        << good.Text("SID");
    Client second(Base());
    EXPECT_NE(second.Login(kDemoAccount, kDemoPassword).Text("SID"), good.Text("SID"));

    // The third case uses the password of the suite's second agent, added as "other-pw", against
    // the demo account. It must be refused with the same message as an unknown account, so the
    // reply does not tell which half was wrong.
    const struct {
        const char* What;
        const char* Account;
        const char* Password;
    } refusals[] = {
        {"wrong password", kDemoAccount, "tarvo124"},
        {"unknown account", "13912349999", kDemoPassword},
        {"another agent's password", kDemoAccount, "other-pw"},
    };
    for (const auto& r : refusals) {
        // A fresh Client for each attempt, so no cookie or SID left by an earlier attempt goes
        // along with it.
        const Reply reply = Client(Base()).Login(r.Account, r.Password);
        EXPECT_EQ(reply.Code(), 0) << r.What;
        EXPECT_EQ(reply.Content(), Utf8(u8"账号或密码错误！")) << r.What;
        // The message travels as GBK characters, not as \u escapes.
        EXPECT_NE(reply.Body.find(tarvo::cp::Utf8ToGbk(Utf8(u8"账号或密码错误！"))),
                  std::string::npos)
            << r.What;
        // A backslash-u anywhere in the raw body would mean a character of the JSON was escaped
        // instead of written as GBK bytes.
        EXPECT_EQ(reply.Body.find("\\u"), std::string::npos) << r.What;
    }
}

// Client::Login uses one enciphered password both as the key and as the inner "password" field.
// Here the key is the right one, so the payload decrypts, but the inner field belongs to "guess".
// The server must therefore compare the inner field, not only check that decryption worked.
TEST_F(DevServerAgents, LoginRefusesAPayloadThatIsNotTheStoredPassword) {
    // The payload opens under the stored password, but its "password" is
    // another text.
    const std::string enciphered = EncryptPassword(kDemoAccount, kDemoPassword);
    Json::TJSONobject payload;
    payload.Add("password", EncryptPassword(kDemoAccount, "guess"));
    payload.Add("ip", "127.0.0.1");
    Client client(Base());
    // The form is built by hand because Login would always derive the key and the inner field from
    // the same password.
    TUrlEncodedData form(cpNone, true);
    form.Put("username", kDemoAccount).Put("data", Cipher(payload.ToText(), enciphered));
    const Reply reply =
        Read(client.Http(), client.Http().Post(Base() + "/alogin", form.ToString(), cpNone));
    EXPECT_EQ(reply.Code(), 0);
    // Refused with a message, not with an empty Content.
    EXPECT_FALSE(reply.Content().empty());
}

// After /alogout the same SID fails both the heartbeat and a list call, so logout ends the session
// on the server and not only in the client.
TEST_F(DevServerAgents, HeartbeatAndLogout) {
    auto client = Demo();
    EXPECT_EQ(client->Heartbeat().Code(), 1);
    // An empty JSON object is enough; Call still enciphers it under the SID and sets the session
    // cookie.
    const Reply out = client->Call("/alogout", Json::TJSONobject());
    EXPECT_EQ(out.Code(), 1);
    const Reply after = client->Heartbeat();
    EXPECT_EQ(after.Code(), 0);
    EXPECT_EQ(after.Content(), Utf8(u8"登录已失效，请重新登录！"));
    EXPECT_EQ(client->List(1).Code(), 0);
}

TEST_F(DevServerAgents, UnknownSessionsAndCookiesAreRefused) {
    auto client = Demo();
    const std::string sid = client->Sid();

    // A well-formed SID that no login produced. Heartbeat, list and user info all refuse it, so
    // each path looks the session up.
    client->SetSid("00000000-0000-4000-8000-000000000000");
    EXPECT_EQ(client->Heartbeat().Code(), 0);
    EXPECT_EQ(client->List(1).Code(), 0);
    EXPECT_EQ(client->UserInfo().Code(), 0);

    // The right session but SType other than 1, or no cookie at all.
    client->SetSid(sid);
    Json::TJSONobject payload;
    payload.Add("page", "1");
    payload.Add("pagenum", "30");
    payload.Add("findfield", "1");
    payload.Add("findval", "");
    TUrlEncodedData form(cpNone, true);
    // The payload is enciphered under the real SID, so only the cookie differs between the two
    // attempts.
    form.Put("data", Cipher(payload.ToText(), sid));
    // The first cookie has the right SID but SType=2; the empty string stands for no cookie. The
    // loop posts through Http() directly because PostForm would set SType=1. ClearCookie first
    // removes whatever cookie the previous attempt or Demo's login left behind.
    for (const std::string& cookie : {"SID=" + sid + ";SType=2;", std::string()}) {
        client->Http().ClearCookie();
        if (!cookie.empty()) {
            client->Http().SetCookies(cookie);
        }
        const Reply reply = Read(
            client->Http(), client->Http().Post(Base() + "/astulist", form.ToString(), cpNone));
        EXPECT_EQ(reply.Code(), 0) << cookie;
    }
    // List sets the cookie again with SType 1 and succeeds.
    EXPECT_EQ(client->List(1).Code(), 1); // the session itself is still good
}

// Each case breaks one layer of the payload in turn: hex digits, key, block length, length field,
// presence, JSON syntax, JSON shape, a required member. Each must still get a 200 with Code 0 and
// a message.
TEST_F(DevServerAgents, BadPayloadsAreRefusedAndTheServerGoesOn) {
    auto client = Demo();
    Json::TJSONobject list;
    list.Add("page", "1");
    list.Add("pagenum", "30");
    list.Add("findfield", "1");
    list.Add("findval", "");
    Json::TJSONobject noPage;
    noPage.Add("pagenum", "30");
    noPage.Add("findfield", "1");
    noPage.Add("findval", "");
    // The damaged cases are derived from this ciphertext. One swaps its first two hex digits for
    // "ZZ". Another cuts its last 6 hex digits, which is 3 bytes.
    const std::string good = Cipher(list.ToText(), client->Sid());

    const struct {
        const char* What;
        std::string Data;
    } cases[] = {
        {"not hexadecimal", "ZZ" + good.substr(2)},
        {"wrong key", Cipher(list.ToText(), DefaultKeyPrefix)},
        {"not whole blocks", good.substr(0, good.size() - 6)},
        {"shorter than the length field", "0102"},
        {"empty", ""},
        {"not JSON", Cipher("page=1", client->Sid())},
        {"a JSON array", Cipher("[1,2]", client->Sid())},
        {"a member missing", Cipher(noPage.ToText(), client->Sid())},
    };
    for (const auto& c : cases) {
        const Reply reply = client->Raw("/astulist", c.Data);
        // ASSERT, so a server brought down by one case stops the loop at that case.
        ASSERT_TRUE(reply.Ok()) << c.What << ": " << reply.RawHeader;
        EXPECT_EQ(reply.Code(), 0) << c.What;
        EXPECT_FALSE(reply.Content().empty()) << c.What;
    }
    TUrlEncodedData noData(cpNone, true);
    // A form that has no "data" field at all, still sent with the session cookie by PostForm.
    noData.Put("other", good);
    EXPECT_EQ(client->PostForm("/astulist", noData).Code(), 0);

    // The untouched ciphertext still succeeds after all the refusals, so neither the server nor
    // the session was harmed.
    EXPECT_EQ(client->Raw("/astulist", good).Code(), 1);
}

TEST_F(DevServerAgents, UserInfoAnswersTheAgentAndCountsAsNumbers) {
    auto client = Demo();
    // Counted from every list page before asking. The test then expects a quota of 200:
    // usablecount must equal 200 minus this count.
    const int used = static_cast<int>(AllRows(*client).size());
    const Reply info = client->UserInfo();
    ASSERT_EQ(info.Code(), 1) << info.Body;
    EXPECT_EQ(tarvo::cp::GbkToUtf8(info.Text("name")), Utf8(u8"演示代理商"));
    EXPECT_EQ(info.Text("account"), kDemoAccount);
    EXPECT_FALSE(info.Text("idcardnum").empty());
    // Text reads numbers through AsString, so the comparisons with std::to_string below work once
    // these checks confirm the members are JSON numbers and not strings.
    EXPECT_TRUE(info.IsNumber("usedcount"));
    EXPECT_TRUE(info.IsNumber("usablecount"));
    EXPECT_EQ(info.Text("usedcount"), std::to_string(used));
    EXPECT_EQ(info.Text("usablecount"), std::to_string(200 - used));

    // The form's SID must be the cookie's session.
    TUrlEncodedData other(cpNone, true);
    // The cookie PostForm sets carries the real session, but the form's SID is another one. The
    // mismatch must be refused.
    other.Put("SID", "00000000-0000-4000-8000-000000000000");
    EXPECT_EQ(client->PostForm("/auserinfo", other).Code(), 0);
}

TEST_F(DevServerAgents, UpdatePolicy) {
    Client client(Base());
    const struct {
        const char* Version;
        bool Content;
        const char* NeedUpgrade;
    } cases[] = {
        {"1.2.0.0", false, "0"}, {"1.10.0.0", false, "0"}, {"1.1.9.9", true, "0"},
        {"1.0.0.5", true, "0"},  {"1.0.0.4", true, "1"},   {"", true, "1"},
        {"1.x", true, "1"},
    };
    for (const auto& c : cases) {
        // No login is needed here: UpdateInfo enciphers under DefaultKeyPrefix and sends no
        // session cookie.
        const Reply reply = client.UpdateInfo(c.Version);
        ASSERT_EQ(reply.Code(), 1) << c.Version;
        EXPECT_EQ(!reply.Text("Content").empty(), c.Content) << c.Version;
        EXPECT_EQ(reply.Text("NeedUpgrade"), c.NeedUpgrade) << c.Version;
        EXPECT_TRUE(reply.IsNumber("NeedUpgrade"));
        if (c.Content) {
            EXPECT_EQ(reply.Text("UpgradeURL"), "http://127.0.0.1/tarvo.zip") << c.Version;
            EXPECT_EQ(reply.Text("UpgradeCode"), "k3x9") << c.Version;
        }
    }
    // Under another key than the default prefix it does not open.
    Json::TJSONobject payload;
    payload.Add("cver", "1.2.0.0");
    payload.Add("ctype", "1");
    TUrlEncodedData form(cpNone, true);
    // The same payload as a current client, but under another key; Code 0 shows the call opens
    // only under the default prefix.
    form.Put("data", Cipher(payload.ToText(), "another-prefix-0000"));
    EXPECT_EQ(
        Read(client.Http(), client.Http().Post(Base() + "/aupdateinfo", form.ToString(), cpNone))
            .Code(),
        0);
}

} // namespace
