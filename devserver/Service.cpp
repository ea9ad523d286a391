/*
 * Answers the client's calls. Handle maps the request path to a call through Calls and builds a
 * Context of references for that one request. Most calls read the form, open the "data" payload
 * under a key prefix (the stored password for Login, the session id for logged-in calls, the
 * default prefix for UpdateInfo) and use the Store. A Refused becomes a Code 0 answer carrying its
 * message. Any other exception is logged and answered with a generic message. Texts arrive and
 * leave as GBK and are kept in the store as UTF-8, converted by Stored and Wire.
 */
#include "Service.h"

#include "AsciiText.h"
#include "CallRules.h"
#include "Cipher.h"
#include "CodePage.h"
#include "DataPacket.h"
#include "Forms.h"
#include "HexDigits.h"
#include "Json.h"
#include "Payload.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <vector>

namespace tarvo::devserver {

namespace {

constexpr const char* kJsonType = "application/json; charset=GBK";
constexpr const char* kTextType = "text/plain; charset=GBK";

// The answer as the service writes it: JSON with its Chinese texts as GBK
// characters rather than \u escapes, so clients read real GBK bytes.
HttpResponse JsonAnswer(const Json::TJSONobject& answer) {
    const auto document = nlohmann::json::parse(answer.ToText());
    return HttpResponse{
        200, kJsonType,
        cp::Utf8ToGbk(document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))};
}

// The common {Code, Content} answer: Code 1 for success, 0 for a refusal (see Handle).
HttpResponse Answer(int code, const std::string& content) {
    Json::TJSONobject answer;
    answer.AddInt64("Code", code);
    answer.Add("Content", content);
    return JsonAnswer(answer);
}

const std::string& SessionLostText() {
    static const std::string text = Gbk(u8"登录已失效，请重新登录！");
    return text;
}

// A GBK text of the wire as the UTF-8 the store keeps.
std::string Stored(const std::string& gbk) {
    return cp::GbkToUtf8(gbk);
}
std::string Wire(const std::string& utf8) {
    return cp::Utf8ToGbk(utf8);
}

std::int64_t Now() {
    // Seconds since the epoch, the unit of RegDate and the login records.
    return static_cast<std::int64_t>(std::time(nullptr));
}

// A phone number checked as the client checks it, trimmed as the rule trims
// it; nothing when it is not acceptable.
std::optional<std::string> PhoneNumber(const std::string& text) {
    if (!rules::IsValidPhoneNumber(text)) {
        return std::nullopt;
    }
    // Only the trimmed form is returned, so the stored account carries no surrounding spaces.
    return Trimmed(text);
}

bool SameText(const std::string& a, const std::string& b) {
    // Compared in full whatever the contents, so the time does not tell
    // how much of a stored password a guess got right.
    if (a.size() != b.size()) {
        // A length mismatch returns at once; only the length shows in the timing, never the
        // matching prefix.
        return false;
    }
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Every byte is XORed and ORed in, so one differing byte leaves diff non-zero.
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return diff == 0;
}

} // namespace

Service::Service(Store& store, ServiceOptions options)
    : FStore(store), FOptions(std::move(options)), FSessions(FOptions.SessionTtl),
      FThrottle(FOptions.Logins) {}

namespace {

// Built per request in Handle. Its references are valid only for that call.
struct Context {
    Store& Data;
    SessionTable& Sessions;
    LoginThrottle& Throttle;
    const ServiceOptions& Options;
    const HttpRequest& Request;

    // The agent of the session named by the cookie SID (with SType=1).
    std::int64_t Agent(bool extend = false) const {
        // Both cookies are required and SType must be exactly "1"; otherwise the session counts as
        // lost.
        const auto sid = CookieValue(Request.Cookie, "SID");
        const auto type = CookieValue(Request.Cookie, "SType");
        if (!sid || !type || *type != "1") {
            throw Refused(SessionLostText());
        }
        // extend is passed on to the session table; only Heartbeat asks for it.
        const auto agent = Sessions.Find(*sid, extend);
        if (!agent) {
            throw Refused(SessionLostText());
        }
        return *agent;
    }
    // Empty when there is no SID. Callers have passed Agent() first, which refuses a missing SID.
    std::string SessionId() const { return CookieValue(Request.Cookie, "SID").value_or(""); }
};

// The payload key prefix is the stored password, so only a client that knows it can build a
// payload that opens. The password member inside must then match as well.
HttpResponse Login(const Context& c) {
    const Form form = ReadForm(c.Request);
    static const std::string refusal = Gbk(u8"账号或密码错误！");
    const auto user = form.find("username");
    if (user == form.end()) {
        throw Refused(refusal);
    }
    const std::string account = Trimmed(user->second.Value);
    // Failures count for every name that could be an account, known or not,
    // so that the refusal tells nothing of which accounts exist.
    const bool counted = rules::IsValidPhoneNumber(account);
    const auto now = LoginThrottle::Clock::now();
    // The block is checked before the store is read, so a blocked name is refused the same way
    // whether the account exists or not.
    if (counted && c.Throttle.Blocked(account, now)) {
        throw Refused(Gbk(u8"登录失败次数过多，请稍后再试！"));
    }
    const auto agent = c.Data.FindAgent(account);
    std::unique_ptr<Json::TJSONobject> payload;
    if (agent) {
        try {
            // A payload that does not open leaves payload null and falls into the same refusal as
            // an unknown account.
            payload = OpenPayload(form, agent->Password);
        } catch (const Refused&) {
            // A payload that does not open under the stored password was
            // made from another password.
        }
    }
    // When agent is null, payload is null too, so the short-circuit never reaches agent->Password.
    if (!payload || !SameText(Text(*payload, "password"), agent->Password)) {
        if (counted) {
            c.Throttle.Failed(account, now);
        }
        throw Refused(refusal);
    }
    // A success clears the account's failure count.
    c.Throttle.Succeeded(account);
    const auto* ip = payload->Member("ip");
    // The "ip" member is optional; without it an empty address is recorded.
    c.Data.RecordLogin(agent->Id, ip ? ip->Value().AsString() : std::string(), Now());
    Json::TJSONobject answer;
    answer.AddInt64("Code", 1);
    answer.Add("SID", c.Sessions.Open(agent->Id));
    return JsonAnswer(answer);
}

HttpResponse Heartbeat(const Context& c) {
    // The only call that extends the session it checks.
    c.Agent(true);
    return Answer(1, "");
}

HttpResponse Logout(const Context& c) {
    c.Agent();
    const Form form = ReadForm(c.Request);
    // The payload must open under the session id, or the call is refused and the session stays
    // open. Its contents are not used.
    OpenPayload(form, c.SessionId());
    c.Sessions.Close(c.SessionId());
    return Answer(1, "");
}

HttpResponse UserInfo(const Context& c) {
    const Form form = ReadForm(c.Request);
    const std::int64_t agentId = c.Agent();
    const auto sid = form.find("SID");
    // The SID in the form must equal the cookie's, or the session counts as lost.
    if (sid == form.end() || sid->second.Value != c.SessionId()) {
        throw Refused(SessionLostText());
    }
    const auto agent = c.Data.GetAgent(agentId);
    if (!agent) {
        throw Refused(SessionLostText());
    }
    const std::int64_t used = c.Data.StudentCount(agentId);
    Json::TJSONobject answer;
    answer.AddInt64("Code", 1);
    answer.Add("name", Wire(agent->Name));
    answer.Add("idcardnum", Wire(agent->IdCardNum));
    answer.Add("account", Wire(agent->Account));
    // Clamped at zero: quota 10 with 12 students used gives usablecount 0.
    answer.AddInt64("usablecount", std::max<std::int64_t>(0, agent->Quota - used));
    answer.AddInt64("usedcount", used);
    return JsonAnswer(answer);
}

// The width the student list's packet declares for names: a longer name
// could not be listed as it was added.
constexpr std::size_t kNameWidth = [] {
    // Evaluated at compile time from the packet's field list. The static_assert stops the build if
    // no "Name" field is found.
    for (const auto& field : kStudentPacketFields) {
        if (field.AttrName == "Name") {
            return static_cast<std::size_t>(field.Width);
        }
    }
    return std::size_t{0};
}();
static_assert(kNameWidth > 0);

// A BMP file: the signature "BM", and a declared file size (bytes 2..5,
// little-endian) that covers at least the smallest headers (14 bytes of file
// header, 12 of core header) and does not reach past the part.
bool IsBmp(const std::string& bytes) {
    constexpr std::size_t kSmallestBmp = 14 + 12;
    if (bytes.size() < kSmallestBmp || bytes[0] != 'B' || bytes[1] != 'M') {
        return false;
    }
    std::uint32_t declared = 0;
    // Builds the little-endian value from byte 5 down to byte 2. Bytes 36 00 00 00 give 0x36 = 54,
    // so the part must hold at least 54 bytes.
    for (int i = 5; i >= 2; --i) {
        declared = (declared << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
    }
    return declared >= kSmallestBmp && declared <= bytes.size();
}

HttpResponse AddStudent(const Context& c) {
    const std::int64_t agentId = c.Agent();
    const Form form = ReadForm(c.Request);
    const auto payload = OpenPayload(form, c.SessionId());

    StudentRecord s;
    s.AgentId = agentId;
    s.DeviceSerial = Stored(Text(*payload, "DeviceSerial"));
    // The phone number is checked only after every member has been read, so a missing member is
    // refused first, by name.
    const std::string phone = Text(*payload, "username");
    s.Name = Stored(Trimmed(Text(*payload, "Name")));
    s.IdCardNum = Stored(Text(*payload, "idcardnum"));
    s.Sex = Stored(Text(*payload, "sex"));
    s.Nation = Stored(Text(*payload, "nation"));
    s.Born = Stored(Text(*payload, "born"));
    s.Address = Stored(Text(*payload, "address"));
    s.GrantDept = Stored(Text(*payload, "grantdept"));
    s.UserLifeBegin = Stored(Text(*payload, "UserLifeBegin"));
    s.UserLifeEnd = Stored(Text(*payload, "UserLifeEnd"));
    s.PhotoPath = Stored(Text(*payload, "Photo"));

    const auto account = PhoneNumber(phone);
    if (!account) {
        throw Refused(Gbk(u8"请输入有效的手机号码"));
    }
    s.Account = *account;
    if (s.Name.empty()) {
        throw Refused(Gbk(u8"姓名不能为空！"));
    }
    // The width is counted in GBK bytes: a three-character Chinese name takes 6 bytes.
    if (Wire(s.Name).size() > kNameWidth) {
        throw Refused(Gbk(u8"姓名过长，最多") + std::to_string(kNameWidth) +
                      Gbk(u8"个字节（一个汉字占两个字节）！"));
    }
    if (const auto file = form.find("file"); file != form.end()) {
        // The size limit is checked before the format. An empty file part means no photo.
        if (file->second.Value.size() > c.Options.PhotoLimit) {
            throw Refused(Gbk(u8"照片不能超过1MB！"));
        }
        if (!file->second.Value.empty()) {
            if (!IsBmp(file->second.Value)) {
                throw Refused(Gbk(u8"照片不是有效的BMP图片！"));
            }
            s.Photo = file->second.Value;
        }
    }
    // Six random digits become the student's login password; the success answer returns them.
    s.VerifyCode = RandomDigits(6);
    s.RegDate = Now();
    s.DueDate = OneYearLater(s.RegDate);

    // Duplicate accounts and an exhausted quota are decided by the store and become refusals here.
    switch (c.Data.AddStudent(s)) {
    case AddResult::kDuplicateAccount:
        throw Refused(Gbk(u8"该手机号码已被其他学员使用！"));
    case AddResult::kQuotaExhausted:
        throw Refused(Gbk(u8"建号名额已用完，无法添加学员！"));
    case AddResult::kAdded:
        break;
    }
    return Answer(1, Gbk(u8"添加学员成功！学员登录密码：") + s.VerifyCode);
}

std::int64_t StudentId(const Json::TJSONobject& payload) {
    static const std::string refusal = Gbk(u8"学员不存在！");
    const std::int64_t id = Integer(payload, "stuid", refusal);
    // Zero and negative ids get the same refusal as an id that is not found.
    if (id <= 0) {
        throw Refused(refusal);
    }
    return id;
}

HttpResponse ModifyStudent(const Context& c) {
    const std::int64_t agentId = c.Agent();
    const auto payload = OpenPayload(ReadForm(c.Request), c.SessionId());
    const std::string phone = Text(*payload, "username");
    const std::int64_t id = StudentId(*payload);
    const auto account = PhoneNumber(phone);
    if (!account) {
        throw Refused(Gbk(u8"请输入有效的手机号码"));
    }
    // Only the student's account is changed. The store's result picks the refusal.
    switch (c.Data.ChangeStudentAccount(agentId, id, *account)) {
    case ModifyResult::kNotFound:
        throw Refused(Gbk(u8"学员不存在！"));
    case ModifyResult::kDuplicateAccount:
        throw Refused(Gbk(u8"该手机号码已被其他学员使用！"));
    case ModifyResult::kChanged:
        break;
    }
    return Answer(1, Gbk(u8"更绑手机号成功！"));
}

HttpResponse DeleteStudent(const Context& c) {
    const std::int64_t agentId = c.Agent();
    const auto payload = OpenPayload(ReadForm(c.Request), c.SessionId());
    if (!c.Data.DeleteStudent(agentId, StudentId(*payload))) {
        throw Refused(Gbk(u8"学员不存在！"));
    }
    return Answer(1, Gbk(u8"删除成功！"));
}

HttpResponse PictureData(const Context& c) {
    const std::int64_t agentId = c.Agent();
    const auto payload = OpenPayload(ReadForm(c.Request), c.SessionId());
    const auto student = c.Data.GetStudent(agentId, StudentId(*payload));
    if (!student) {
        throw Refused(Gbk(u8"学员不存在！"));
    }
    if (!student->Photo || student->Photo->empty()) {
        throw Refused(Gbk(u8"该学员没有照片"));
    }
    // The photo goes out as uppercase hex in Content, two characters per byte: a 3-byte photo
    // gives 6 characters.
    return Answer(1, tarvo::hex::ToUpperHex(*student->Photo));
}

HttpResponse StudentList(const Context& c) {
    const std::int64_t agentId = c.Agent();
    const auto payload = OpenPayload(ReadForm(c.Request), c.SessionId());
    static const std::string badPage = Gbk(u8"页码无效！");
    StudentPageQuery query;
    query.AgentId = agentId;
    // Out-of-range values are clamped rather than refused: pagenum 500 becomes 100 and 0 becomes
    // 1. A non-integer is refused as a bad page.
    query.Page = std::clamp<std::int64_t>(Integer(*payload, "page", badPage), 1, 0x7FFFFFFF);
    query.PageSize = std::clamp<std::int64_t>(Integer(*payload, "pagenum", badPage), 1, 100);
    const std::string field = Trimmed(Text(*payload, "findfield"));
    query.Value = Stored(Trimmed(Text(*payload, "findval")));
    // An empty search value lists everything whatever findfield says. Otherwise "1" searches
    // accounts and "2" names.
    if (query.Value.empty()) {
        query.Field = FindField::kAll;
    } else if (field == "1") {
        query.Field = FindField::kAccount;
    } else if (field == "2") {
        query.Field = FindField::kName;
    } else {
        throw Refused(Gbk(u8"查询条件无效！"));
    }

    std::vector<PacketRow> rows;
    for (const auto& s : c.Data.StudentPage(query)) {
        // The column order here must match kStudentPacketFields, which describes the packet's
        // fields.
        rows.push_back({std::to_string(s.Id), s.Name, s.Account, s.VerifyCode,
                        PacketDateTime(s.RegDate), PacketDateTime(s.DueDate)});
    }
    const std::vector<PacketField> fields(kStudentPacketFields.begin(), kStudentPacketFields.end());
    return Answer(1, WriteDataPacket(fields, rows));
}

HttpResponse UpdateInfo(const Context& c) {
    // No session exists before login, so the default prefix opens this payload.
    const auto payload = OpenPayload(ReadForm(c.Request), rules::kDefaultKeyPrefix);
    const std::string version = Trimmed(Text(*payload, "cver"));
    // Read only so that a payload without "ctype" is refused.
    Text(*payload, "ctype");
    const auto& policy = c.Options.Update;
    const std::string latest = VersionText(policy.Latest);
    const bool link = !policy.Url.empty();

    const UpdateVerdict verdict = JudgeVersion(policy, version);
    std::string content;
    switch (verdict) {
    case UpdateVerdict::kRequired:
        content = Gbk(u8"当前版本已停止使用，必须更新到最新版本 ") + latest +
                  (link ? Gbk(u8"。是否现在下载？") : Gbk(u8"。"));
        break;
    case UpdateVerdict::kOffer:
        content = Gbk(u8"发现新版本 ") + latest + (link ? Gbk(u8"，是否现在下载？") : Gbk(u8"。"));
        break;
    case UpdateVerdict::kCurrent:
        break;
    }
    // The link and its code only with a newer version.
    const bool newer = verdict != UpdateVerdict::kCurrent;
    Json::TJSONobject answer;
    answer.AddInt64("Code", 1);
    answer.Add("Content", content);
    answer.Add("UpgradeURL", newer ? policy.Url : std::string());
    answer.Add("UpgradeCode", newer ? policy.Code : std::string());
    // 1 only when this version must update; an offer alone gives 0.
    answer.AddInt64("NeedUpgrade", verdict == UpdateVerdict::kRequired ? 1 : 0);
    return JsonAnswer(answer);
}

using Call = HttpResponse (*)(const Context&);

const std::map<std::string, Call, std::less<>>& Calls() {
    // Built once on first use. std::less<> lets find take the path without building another
    // string.
    static const std::map<std::string, Call, std::less<>> calls{
        {rules::path::kLogin, Login},
        {rules::path::kHeartbeat, Heartbeat},
        {rules::path::kLogout, Logout},
        {rules::path::kUserInfo, UserInfo},
        {rules::path::kAddStudent, AddStudent},
        {rules::path::kModifyStudent, ModifyStudent},
        {rules::path::kDeleteStudent, DeleteStudent},
        {rules::path::kPictureData, PictureData},
        {rules::path::kStudentList, StudentList},
        {rules::path::kUpdateInfo, UpdateInfo},
    };
    return calls;
}

} // namespace

HttpResponse Service::Handle(const HttpRequest& request) {
    // Answered before the call table and the method check, so any method gets the client's address
    // with no session.
    if (request.Path == rules::path::kClientIp) {
        return HttpResponse{200, kTextType, request.Peer};
    }
    const auto call = Calls().find(request.Path);
    // An unknown path gets 404 before the method is checked; a known path with another method gets
    // 405.
    if (call == Calls().end()) {
        return HttpResponse{404, kTextType, "Not Found"};
    }
    if (request.Method != "POST") {
        return HttpResponse{405, kTextType, "Method Not Allowed"};
    }
    const Context context{FStore, FSessions, FThrottle, FOptions, request};
    try {
        return call->second(context);
    } catch (const Refused& refusal) {
        // A refusal is still HTTP 200; the client reads Code 0 and the message.
        return Answer(0, refusal.Message());
    } catch (const std::exception& error) {
        // Never the payload or a key: only what went wrong.
        std::fprintf(stderr, "%s failed: %s\n", request.Path.c_str(), error.what());
        // The client gets one generic message; what went wrong goes only to standard error.
        return Answer(0, Gbk(u8"服务器内部错误，请稍后重试！"));
    }
}

} // namespace tarvo::devserver
