// tarvo-devserver end to end, the student calls: pages and searches, the
// packet's form, adds with their checks and photos, quota, change of phone
// number and delete, through netvane and the client's call frame.
#include "DevServerSuite.h"

namespace {

using namespace devtest;

// All setup, including the shared server and its agents, comes from DevServerSuite.
class DevServerStudents : public DevServerSuite {};

TEST_F(DevServerStudents, PagesOfTheDemoListNewestFirst) {
    // The suite's server gains students as the tests add them: the demo's
    // 45 alone need a server of their own (in memory).
    ServerProcess server({"--listen", "127.0.0.1:0", "--db", ":memory:", "--demo"});
    Client client(server.BaseUrl());
    // Code 1 is the success code; every refusal in these tests answers 0.
    ASSERT_EQ(client.Login(kDemoAccount, kDemoPassword).Code(), 1);

    // 45 demo students split as 30 + 15, so the default page size is 30. Page 3 is past the end,
    // yet still succeeds with no rows.
    const auto page1 = Rows(client.List(1));
    const auto page2 = Rows(client.List(2));
    const auto page3 = client.List(3);
    ASSERT_EQ(page1.size(), 30u);
    ASSERT_EQ(page2.size(), 15u);
    EXPECT_EQ(page3.Code(), 1);
    EXPECT_TRUE(Rows(page3).empty());

    std::set<long long> ids;
    // 2^40 starts the check above any id, so the first row always passes and every later id must
    // be strictly lower than the one before.
    long long previous = 1LL << 40;
    for (const auto* page : {&page1, &page2}) {
        for (const auto& row : *page) {
            EXPECT_LT(row.Id, previous) << "not newest first";
            previous = row.Id;
            ids.insert(row.Id);
            EXPECT_TRUE(IsValidPhoneNumber(row.Account)) << row.Account;
            EXPECT_FALSE(row.Name.empty());
        }
    }
    EXPECT_EQ(ids.size(), 45u);
    // RegDate is text in yyyymmdd form, so comparing strings compares dates.
    EXPECT_GT(page1.front().RegDate, page2.back().RegDate);

    // Out-of-range page numbers and sizes are bounded.
    EXPECT_EQ(Rows(client.List(0)).size(), 30u);
    EXPECT_EQ(Rows(client.List(-5)).size(), 30u);
    EXPECT_EQ(Rows(client.List(1, 1000)).size(), 45u);
    EXPECT_EQ(Rows(client.List(1, 0)).size(), 1u);
    EXPECT_TRUE(Rows(client.List(2147483647, 100)).empty());

    // The default version policy: this build's version is the latest.
    EXPECT_EQ(client.UpdateInfo("1.0.0.1").Text("Content"), "");
    EXPECT_EQ(client.UpdateInfo("1.0.0.0").Text("NeedUpgrade"), "0");
    EXPECT_NE(client.UpdateInfo("1.0.0.0").Text("Content"), "");
}

TEST_F(DevServerStudents, SearchByPhoneNumberAndByName) {
    auto client = Demo();
    // The shared server keeps the students other tests add, so only a lower bound on the count
    // holds.
    const auto all = AllRows(*client);
    ASSERT_GE(all.size(), 45u);

    const struct {
        const char* Field;
        std::string Value;
    } searches[] = {
        {"1", "1391234"},    {"1", all[7].Account}, {"1", all[7].Account.substr(4, 5)},
        {"2", Utf8(u8"王")}, {"2", all[3].Name},    {"2", Utf8(u8"没有这个人")},
    };
    // The expected ids are the substring matches from the full list, kept in its newest-first
    // order, so the server's matching and ordering must agree with it exactly.
    for (const auto& s : searches) {
        std::vector<long long> expected;
        for (const auto& row : all) {
            const std::string& haystack = std::string(s.Field) == "1" ? row.Account : row.Name;
            if (haystack.find(s.Value) != std::string::npos) {
                expected.push_back(row.Id);
            }
        }
        std::vector<long long> found;
        const Reply reply =
            client->List(1, 100, s.Field, "  " + tarvo::cp::Utf8ToGbk(s.Value) + " ");
        ASSERT_EQ(reply.Code(), 1) << s.Value;
        for (const auto& row : Rows(reply)) {
            found.push_back(row.Id);
        }
        EXPECT_EQ(found, expected) << "field " << s.Field << " value " << s.Value;
    }
    // An empty search value lists everything, whatever the field.
    EXPECT_EQ(Rows(client->List(1, 100, "2", "   ")).size(),
              std::min<std::size_t>(all.size(), 100));
    // Field "9" is neither "1" nor "2" and is refused.
    EXPECT_EQ(client->List(1, 30, "9", "x").Code(), 0);
}

TEST_F(DevServerStudents, ThePacketHasTheDataSnapForm) {
    auto client = Demo();
    const Reply reply = client->List(1, 5);
    ASSERT_EQ(reply.Code(), 1);
    const std::string gbk = reply.Text("Content");
    EXPECT_EQ(gbk.rfind("<?xml version=\"1.0\" standalone=\"yes\"?>", 0), 0u);

    pugi::xml_document doc;
    const std::string xml = tarvo::cp::GbkToUtf8(gbk);
    ASSERT_TRUE(doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8));
    const auto packet = doc.child("DATAPACKET");
    EXPECT_STREQ(packet.attribute("Version").value(), "2.0");
    // Id and the date fields declare width 0; the text fields declare their widths in bytes.
    const struct {
        const char* Name;
        const char* Type;
        int Width;
    } fields[] = {{"Id", "i4", 0},
                  {"Name", "string", 30},
                  {"Account", "string", 11},
                  {"verifycode", "string", 10},
                  {"RegDate", "dateTime", 0},
                  {"DueDate", "dateTime", 0}};
    auto field = packet.child("METADATA").child("FIELDS").child("FIELD");
    for (const auto& f : fields) {
        ASSERT_TRUE(field) << f.Name;
        EXPECT_STREQ(field.attribute("attrname").value(), f.Name);
        EXPECT_STREQ(field.attribute("fieldtype").value(), f.Type);
        EXPECT_EQ(field.attribute("WIDTH").as_int(), f.Width) << f.Name;
        field = field.next_sibling("FIELD");
    }
    // No FIELD may follow the six expected ones.
    EXPECT_FALSE(field);
    EXPECT_TRUE(packet.child("METADATA").child("PARAMS"));

    // Matches the same 20-character layout that PacketDateTime writes.
    const std::regex dateTime(R"(\d{8}T\d\d:\d\d:\d\d\d{3})");
    const auto rows = Rows(reply);
    ASSERT_EQ(rows.size(), 5u);
    for (const auto& row : rows) {
        EXPECT_TRUE(std::regex_match(row.VerifyCode, std::regex(R"(\d{6})"))) << row.VerifyCode;
        EXPECT_TRUE(std::regex_match(row.RegDate, dateTime)) << row.RegDate;
        ASSERT_TRUE(std::regex_match(row.DueDate, dateTime)) << row.DueDate;
        // Due one year after registration.
        EXPECT_EQ(std::stoi(row.DueDate.substr(0, 4)), std::stoi(row.RegDate.substr(0, 4)) + 1);
    }
}

TEST_F(DevServerStudents, AddStudentChecksAndAnswersTheLoginCode) {
    auto client = Demo();
    const struct {
        const char* What;
        std::string Phone;
        std::string Name;
    } refusals[] = {
        {"10 digits", "1381234567", Utf8(u8"张三")},
        {"second digit 2", "12812345678", Utf8(u8"张三")},
        {"a letter", "1381234567a", Utf8(u8"张三")},
        {"one digit 8 times", "18888888812", Utf8(u8"张三")},
        {"empty number", "", Utf8(u8"张三")},
        {"empty name", "13855550001", "   "},
        {"phone of a demo student", TakenPhone(*client), Utf8(u8"张三")},
    };
    for (const auto& r : refusals) {
        const Reply reply = client->AddStudent(r.Phone, tarvo::cp::Utf8ToGbk(r.Name));
        EXPECT_EQ(reply.Code(), 0) << r.What;
        EXPECT_FALSE(reply.Content().empty()) << r.What;
    }
    // The blank-name case used this number and must not have stored anything.
    EXPECT_FALSE(FindByPhone(*client, "13855550001"));

    // The blanks around the number are trimmed. The name's & and < > must come back unchanged
    // through the packet's escaping.
    const Reply added = client->AddStudent(" 13855550002 ", Gbk(u8"李&<四>"));
    ASSERT_EQ(added.Code(), 1) << added.Content();
    const auto row = FindByPhone(*client, "13855550002");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->Name, Utf8(u8"李&<四>"));
    // The success message has to contain the new student's verify code.
    EXPECT_NE(added.Content().find(row->VerifyCode), std::string::npos) << added.Content();
    const auto newest = Rows(client->List(1, 1));
    ASSERT_EQ(newest.size(), 1u);
    EXPECT_EQ(newest.front().Id, row->Id); // newest first

    // The same number again is refused, now that it is taken, also behind
    // control characters that the client's check trims as blanks.
    EXPECT_EQ(client->AddStudent("13855550002", Gbk(u8"王五")).Code(), 0);
    EXPECT_EQ(client->AddStudent("\f13855550002\x01", Gbk(u8"王五")).Code(), 0);
    // \v and \t are trimmed too, and the number is stored without them; the failure text is only
    // shown if lookup by the bare number fails.
    ASSERT_EQ(client->AddStudent("\v13855550003\t", Gbk(u8"赵六")).Code(), 1);
    EXPECT_TRUE(FindByPhone(*client, "13855550003")) << "stored untrimmed";
}

// The suite's agent "13912340001" is used up by a single student, after which usedcount is 1 and
// usablecount is 0.
TEST_F(DevServerStudents, QuotaIsEnforced) {
    Client tiny(Base());
    ASSERT_EQ(tiny.Login("13912340001", "tiny-pw").Code(), 1);
    EXPECT_EQ(tiny.AddStudent("13866660001", Gbk(u8"甲")).Code(), 1);
    const Reply refused = tiny.AddStudent("13866660002", Gbk(u8"乙"));
    EXPECT_EQ(refused.Code(), 0);
    EXPECT_FALSE(refused.Content().empty());
    const Reply info = tiny.UserInfo();
    EXPECT_EQ(info.Text("usedcount"), "1");
    EXPECT_EQ(info.Text("usablecount"), "0");
    EXPECT_EQ(tarvo::cp::GbkToUtf8(info.Text("name")), Utf8(u8"小代理"));
}

TEST_F(DevServerStudents, PhotoRoundTrip) {
    auto client = Demo();
    const std::string photo = Bmp(38862, 7);
    ASSERT_EQ(client->AddStudent("13877770001", Gbk(u8"赵六"), photo).Code(), 1);
    const auto row = FindByPhone(*client, "13877770001");
    ASSERT_TRUE(row);
    const Reply picture = client->Picture(row->Id);
    ASSERT_EQ(picture.Code(), 1);
    // The photo comes back as upper-case hex and must decode to exactly the bytes sent.
    const std::string hex = picture.Text("Content");
    EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(FromHex(hex), photo);

    // No photo, an unknown student, a photo over 1 MiB.
    ASSERT_EQ(client->AddStudent("13877770002", Gbk(u8"钱七")).Code(), 1);
    const auto bare = FindByPhone(*client, "13877770002");
    ASSERT_TRUE(bare);
    // A student without a photo and an unknown id both answer 0.
    EXPECT_EQ(client->Picture(bare->Id).Code(), 0);
    EXPECT_EQ(client->Picture(99999999).Code(), 0);
    // A photo one byte over 1 MiB is refused, and the student is not stored.
    EXPECT_EQ(client->AddStudent("13877770003", Gbk(u8"孙八"), Bmp(1024 * 1024 + 1, 1)).Code(), 0);
    EXPECT_FALSE(FindByPhone(*client, "13877770003"));
}

// The twelve members of an add as JSON text written by hand: each value
// goes between its quotes byte for byte (`name` and `address` as given,
// the others plain ASCII).
std::string AddPayloadText(const std::string& phone, const std::string& name,
                           const std::string& address = "x") {
    std::string text = "{\"DeviceSerial\":\"SAM-0001\",\"username\":\"" + phone + "\",\"Name\":\"" +
                       name + "\",\"address\":\"" + address + "\"";
    for (const char* member : {"idcardnum", "sex", "nation", "born", "grantdept", "UserLifeBegin",
                               "UserLifeEnd", "Photo"}) {
        text += std::string(",\"") + member + "\":\"x\"";
    }
    return text + "}";
}

// What the server would store changed or could not serve is refused with
// its reason, and nothing is stored.
TEST_F(DevServerStudents, AddRefusesTextsThatAreNoGbkPhotosThatAreNoBmpAndOverlongNames) {
    auto client = Demo();
    const std::string badText = Utf8(u8"请求数据含有无法识别的字符！");
    const std::string notBmp = Utf8(u8"照片不是有效的BMP图片！");
    const std::string badPayload = Utf8(u8"请求数据无效，请重试！");
    const std::string tooLong = Utf8(u8"姓名过长，最多30个字节（一个汉字占两个字节）！");
    // Sixteen GBK characters of two bytes each make 32 bytes, over the 30-byte name limit.
    std::string sixteen;
    for (int i = 0; i < 16; ++i) {
        sixteen += Gbk(u8"张");
    }
    // Starts with a GIF signature and is 100 bytes long, but does not start with "BM".
    std::string gif = "GIF89a" + std::string(94, '\0');
    const struct {
        const char* What;
        std::string Phone;
        std::string Name; // raw between the quotes
        std::string Address;
        std::optional<std::string> Photo;
        std::string Message;
    } refusals[] = {
        {"a lead byte with a trail that is no GBK", "13811110001", "\x81\x20" + Gbk(u8"张"), "x",
         std::nullopt, badText},
        {"a lead byte at the end", "13811110002", Gbk(u8"张") + "\xD5", "x", std::nullopt, badText},
        {"byte FF in the address", "13811110003", Gbk(u8"张三"), "No.\xFF" + Gbk(u8"号"),
         std::nullopt, badText},
        {"an escaped character GBK lacks", "13811110004", Gbk(u8"张") + "\\ud55c", "x",
         std::nullopt, badText},
        {"an escaped emoji", "13811110005", "\\ud83d\\ude00", "x", std::nullopt, badText},
        {"an escape GBK lacks in a text that is no JSON", "13811110014", "\\ud55c\",", "x",
         std::nullopt, badPayload},
        {"half of a pair of escapes", "13811110015", "\\ud83d", "x", std::nullopt, badPayload},
        {"a GIF", "13811110006", Gbk(u8"张三"), "x", gif, notBmp},
        {"signature alone", "13811110007", Gbk(u8"张三"), "x", std::string("BM"), notBmp},
        {"declared size past the part", "13811110008", Gbk(u8"张三"), "x", Bmp(200, 1, 201),
         notBmp},
        {"declared size far past the part", "13811110009", Gbk(u8"张三"), "x",
         Bmp(200, 1, 0xFFFFFFFFu), notBmp},
        {"declared size 0", "13811110010", Gbk(u8"张三"), "x", Bmp(200, 1, 0), notBmp},
        {"lower-case signature", "13811110011", Gbk(u8"张三"), "x", "bm" + Bmp(200, 1).substr(2),
         notBmp},
        {"31 letters", "13811110012", std::string(31, 'a'), "x", std::nullopt, tooLong},
        {"16 Chinese characters", "13811110013", sixteen, "x", std::nullopt, tooLong},
    };
    // Each refusal must give its own exact message and must leave no student stored under its
    // number.
    for (const auto& r : refusals) {
        const Reply reply = client->AddRaw(AddPayloadText(r.Phone, r.Name, r.Address), r.Photo);
        EXPECT_EQ(reply.Code(), 0) << r.What;
        EXPECT_EQ(reply.Content(), r.Message) << r.What;
        EXPECT_FALSE(FindByPhone(*client, r.Phone)) << r.What;
    }

    // Texts on the other calls are checked alike: a search for a name that
    // is no GBK is not a search for "?".
    const Reply search =
        client->Raw("/astulist", Cipher("{\"page\":\"1\",\"pagenum\":\"30\",\"findfield\":\"2\","
                                        "\"findval\":\"\x81\x7F\"}",
                                        client->Sid()));
    EXPECT_EQ(search.Code(), 0);
    EXPECT_EQ(search.Content(), badText);

    // A JSON text that is no object: its texts are checked first.
    const struct {
        const char* Payload;
        std::string Message;
    } others[] = {{R"(["\ud55c"])", badText}, {R"(["\u5f20"])", badPayload}};
    for (const auto& o : others) {
        const Reply reply = client->Raw("/astulist", Cipher(o.Payload, client->Sid()));
        EXPECT_EQ(reply.Code(), 0) << o.Payload;
        EXPECT_EQ(reply.Content(), o.Message) << o.Payload;
    }
}

TEST_F(DevServerStudents, AddKeepsRawGbkNamesAtTheWidthAndBmpsWithTrailingBytes) {
    auto client = Demo();
    std::string fifteen;
    for (int i = 0; i < 15; ++i) {
        fifteen += Gbk(u8"欧");
    }
    const struct {
        const char* What;
        std::string Phone;
        std::string Name; // raw between the quotes
        std::string StoredName;
        std::optional<std::string> Photo;
    } adds[] = {
        {"raw GBK bytes", "13822220001", Gbk(u8"张三丰"), Utf8(u8"张三丰"), std::nullopt},
        {"15 Chinese characters", "13822220002", fifteen, tarvo::cp::GbkToUtf8(fifteen),
         Bmp(26, 2)},
        {"30 letters between blanks", "13822220003", "  " + std::string(30, 'a') + " ",
         std::string(30, 'a'), std::nullopt},
        {"a BMP with bytes after its declared size", "13822220004", Gbk(u8"李四"), Utf8(u8"李四"),
         Bmp(300, 4, 250)},
        {"escapes of characters GBK has", "13822220005", "\\u5f20\\u4e09", Utf8(u8"张三"),
         std::nullopt},
        {"an escaped backslash before u", "13822220006", "a\\\\ud55c", "a\\ud55c", std::nullopt},
        {"an escaped quote before an escape", "13822220007", "\\\"\\u5f20", Utf8(u8"\"张"),
         std::nullopt},
    };
    for (const auto& a : adds) {
        const Reply reply = client->AddRaw(AddPayloadText(a.Phone, a.Name), a.Photo);
        ASSERT_EQ(reply.Code(), 1) << a.What << ": " << reply.Content();
        const auto row = FindByPhone(*client, a.Phone);
        ASSERT_TRUE(row) << a.What;
        EXPECT_EQ(row->Name, a.StoredName) << a.What;
        if (a.Photo) {
            // The BMP with bytes after its declared size comes back whole, trailing bytes
            // included.
            EXPECT_EQ(FromHex(client->Picture(row->Id).Text("Content")), *a.Photo) << a.What;
        }
    }
}

TEST_F(DevServerStudents, ModifyAndDeleteOnlyOwnStudents) {
    auto demo = Demo();
    Client other(Base());
    // "13912340000" is a second agent from the suite, with no rights over the demo agent's
    // students.
    ASSERT_EQ(other.Login("13912340000", "other-pw").Code(), 1);
    ASSERT_EQ(demo->AddStudent("13888880001", Gbk(u8"周九"), Bmp(100, 3)).Code(), 1);
    const auto row = FindByPhone(*demo, "13888880001");
    ASSERT_TRUE(row);

    // The other agent neither sees nor touches it.
    EXPECT_TRUE(Rows(other.List(1, 100, "1", "13888880001")).empty());
    EXPECT_EQ(other.Modify("13888880002", row->Id).Code(), 0);
    EXPECT_EQ(other.Delete(row->Id).Code(), 0);
    EXPECT_EQ(other.Picture(row->Id).Code(), 0);
    EXPECT_TRUE(FindByPhone(*demo, "13888880001"));

    // Changing the number: checked like an add.
    const std::string taken = TakenPhone(*demo);
    EXPECT_EQ(demo->Modify(taken, row->Id).Code(), 0);
    EXPECT_EQ(demo->Modify("1388888000", row->Id).Code(), 0);
    // A student id of 0 is refused even with a valid, unused number.
    EXPECT_EQ(demo->Modify("13888880002", 0).Code(), 0);
    const Reply changed = demo->Modify("13888880002", row->Id);
    EXPECT_EQ(changed.Code(), 1);
    EXPECT_FALSE(changed.Content().empty());
    EXPECT_FALSE(FindByPhone(*demo, "13888880001"));
    const auto moved = FindByPhone(*demo, "13888880002");
    ASSERT_TRUE(moved);
    // A change of number keeps the student's id.
    EXPECT_EQ(moved->Id, row->Id);

    // Deleting.
    EXPECT_EQ(demo->Delete(row->Id).Code(), 1);
    EXPECT_FALSE(FindByPhone(*demo, "13888880002"));
    // A second delete of the same student is refused.
    EXPECT_EQ(demo->Delete(row->Id).Code(), 0);
    Json::TJSONobject notANumber;
    // A stuid that is not a whole number is refused instead of being read as its leading digits.
    notANumber.Add("stuid", "12abc");
    EXPECT_EQ(demo->Call("/adeletestu", notANumber).Code(), 0);
}

} // namespace
