// The development server's client for the tests: a logged-in agent's calls
// through netvane and the call frame, and a plain TCP connection for what
// netvane never sends.
#pragma once

#include "CodePage.h"
#include "Encryptpwd.h"
#include "Json.h"
#include "LoopbackServer.h"
#include "Unitcommon.h"
#include "WinHttpClass.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace devtest {

using Winhttpclass::cpNone;
using Winhttpclass::TBytes;
using Winhttpclass::THTTP;
using Winhttpclass::TMultipartData;
using Winhttpclass::TUrlEncodedData;

// The demo agent that the server's --demo data holds; Demo() and most tests log in with it.
inline constexpr const char* kDemoAccount = "13800138000";
inline constexpr const char* kDemoPassword = "tarvo123";

// One answer as the client sees it.
struct Reply {
    std::string RawHeader;
    std::string Body;
    // Null when the status is not 200, the body is empty or parsing threw. Code then gives -1 and
    // Text gives "<missing>".
    std::unique_ptr<Json::TJSONobject> Json;

    // A substring search, so it finds "200 OK" with its CRLF anywhere in the raw header, not only
    // in the status line.
    bool Ok() const { return RawHeader.find("200 OK\r\n") != std::string::npos; }
    // -1 keeps "no JSON at all" apart from the server's own codes 0 and 1.
    int Code() const { return Json ? ReadCode(*Json) : -1; }
    // A number member comes back as its digits through AsString. A missing member, or no JSON,
    // gives the literal "<missing>", so comparisons fail instead of dereferencing null.
    std::string Text(const std::string& name) const {
        auto* node = Json ? Json->Member(name) : nullptr;
        return node ? node->Value().AsString() : std::string("<missing>");
    }
    bool IsNumber(const std::string& name) const {
        auto* node = Json ? Json->Member(name) : nullptr;
        return node && node->Value().IsNumber();
    }
    // "Content" as UTF-8.
    std::string Content() const { return tarvo::cp::GbkToUtf8(Text("Content")); }
};

// Must be called right after the request whose body it takes, because it copies http.RawHeader,
// which the next request on that THTTP replaces. Parse exceptions are swallowed so that a non-JSON
// body just leaves Json null.
inline Reply Read(THTTP& http, std::string body) {
    Reply reply;
    reply.RawHeader = http.RawHeader;
    reply.Body = std::move(body);
    if (reply.Ok() && !reply.Body.empty()) {
        try {
            reply.Json = Json::ParseJSON(reply.Body);
        } catch (const std::exception&) {
        }
    }
    return reply;
}

inline std::string Utf8(const char8_t* text) {
    // u8 literals are char8_t arrays in C++20; the bytes are copied unchanged into a std::string.
    return reinterpret_cast<const char*>(text);
}

// The prefix is the key: the SID for a logged-in call, the enciphered password for login,
// DefaultKeyPrefix for update info.
inline std::string Cipher(const std::string& plain, const std::string& prefix) {
    std::string hex;
    EncryptPayload(plain, prefix, hex);
    return hex;
}

// An agent's client: its own session, as the program's windows use one.
class Client {
public:
    // Each Client owns its THTTP, so cookies and RawHeader are never shared between clients;
    // PrepareHttp runs before any request.
    explicit Client(std::string baseUrl) : FBase(std::move(baseUrl)) { PrepareHttp(FHttp); }

    THTTP& Http() { return FHttp; }
    const std::string& Sid() const { return FSid; }
    // Changes only the client side: later cookies and Call keys use the new value, while the
    // server's sessions stay as they were.
    void SetSid(const std::string& sid) { FSid = sid; }

    // The password is enciphered once and used twice: as the inner "password" field and as the key
    // of the payload. ClearCookie keeps an earlier session cookie off the login request. FSid
    // changes only on Code 1, so a failed login keeps the previous SID.
    Reply Login(const std::string& account, const std::string& password) {
        const std::string enciphered = EncryptPassword(account, password);
        Json::TJSONobject payload;
        payload.Add("password", enciphered);
        payload.Add("ip", "127.0.0.1");
        TUrlEncodedData form(cpNone, true);
        form.Put("username", account).Put("data", Cipher(payload.ToText(), enciphered));
        FHttp.ClearCookie();
        Reply reply = Read(FHttp, FHttp.Post(FBase + "/alogin", form.ToString(), cpNone));
        if (reply.Code() == 1) {
            FSid = reply.Text("SID");
        }
        return reply;
    }

    // A call made while logged in: the payload under the session, the
    // session cookie.
    Reply Call(const std::string& path, const Json::TJSONobject& payload) {
        // The same SID keys the payload and, through PostForm, names the session in the cookie.
        return Raw(path, Cipher(payload.ToText(), FSid));
    }

    // The field "data" exactly as given.
    Reply Raw(const std::string& path, const std::string& data) {
        TUrlEncodedData form(cpNone, true);
        form.Put("data", data);
        return PostForm(path, form);
    }

    Reply PostForm(const std::string& path, const TUrlEncodedData& form) {
        // The cookie is set again before every post, so anything a test did to the cookies in
        // between is undone, always with SType 1.
        SetSessionCookie(FHttp, FSid, 1);
        return Read(FHttp, FHttp.Post(FBase + path, form.ToString(), cpNone));
    }

    Reply Heartbeat() {
        SetSessionCookie(FHttp, FSid, 1);
        // An empty body; only the cookie names the session.
        return Read(FHttp, FHttp.Post(FBase + "/ahb", std::string(), cpNone));
    }

    Reply UserInfo() {
        TUrlEncodedData form(cpNone, true);
        // The SID travels in the form as well as in the cookie set by PostForm, and the server
        // compares the two.
        form.Put("SID", FSid);
        return PostForm("/auserinfo", form);
    }

    Reply List(int page, int pageSize = 30, const std::string& field = "1",
               const std::string& value = "") {
        // Every member is a string, page numbers included. The tests pass a phone, or its prefix,
        // as the value with field "1" to filter the list.
        Json::TJSONobject payload;
        payload.Add("page", std::to_string(page));
        payload.Add("pagenum", std::to_string(pageSize));
        payload.Add("findfield", field);
        payload.Add("findval", value);
        return Call("/astulist", payload);
    }

    // "/aaddstu" with the twelve members; a "file" part when `photo` is set.
    Reply AddStudent(const std::string& phone, const std::string& name,
                     const std::optional<std::string>& photo = std::nullopt) {
        Json::TJSONobject payload;
        // With a photo, the device serial and the eight members are filled with "x" and Photo
        // holds a path. Without one, all of them are empty strings and no "file" part is sent.
        payload.Add("DeviceSerial", photo ? "SAM-0001" : "");
        payload.Add("username", phone);
        payload.Add("Name", name);
        for (const char* member : {"idcardnum", "sex", "nation", "born", "address", "grantdept",
                                   "UserLifeBegin", "UserLifeEnd"}) {
            payload.Add(member, photo ? "x" : "");
        }
        payload.Add("Photo", photo ? "C:\\card\\photo.bmp" : "");
        TMultipartData body(cpNone);
        body.Add("data", Cipher(payload.ToText(), FSid));
        if (photo) {
            body.Add("file", "C:\\card\\photo.bmp", "image/bmp",
                     TBytes(photo->begin(), photo->end()));
        }
        SetSessionCookie(FHttp, FSid, 1);
        return Read(FHttp, FHttp.Post(FBase + "/aaddstu", body, true, cpNone));
    }

    // "/aaddstu" with a payload text as given, so that bytes jasmer would
    // write otherwise reach the server as they are.
    Reply AddRaw(const std::string& payloadText, const std::optional<std::string>& photo) {
        // Unlike AddStudent, the file part's name is a bare "photo.bmp" and the payload text is
        // not built here.
        TMultipartData body(cpNone);
        body.Add("data", Cipher(payloadText, FSid));
        if (photo) {
            body.Add("file", "photo.bmp", "image/bmp", TBytes(photo->begin(), photo->end()));
        }
        SetSessionCookie(FHttp, FSid, 1);
        return Read(FHttp, FHttp.Post(FBase + "/aaddstu", body, true, cpNone));
    }

    Reply Modify(const std::string& phone, long long id) {
        Json::TJSONobject payload;
        payload.Add("username", phone);
        // The id goes as a decimal string here and in Delete, but Picture sends it as a JSON
        // number through AddInt64.
        payload.Add("stuid", std::to_string(id));
        return Call("/amodifystu", payload);
    }

    Reply Delete(long long id) {
        Json::TJSONobject payload;
        payload.Add("stuid", std::to_string(id));
        return Call("/adeletestu", payload);
    }

    Reply Picture(long long id) {
        Json::TJSONobject payload;
        payload.AddInt64("stuid", id);
        return Call("/agetpicdata", payload);
    }

    // Needs no login: no session cookie is set, and the key is DefaultKeyPrefix. Any cookie left
    // in FHttp still goes along.
    Reply UpdateInfo(const std::string& version) {
        Json::TJSONobject payload;
        payload.Add("cver", version);
        payload.Add("ctype", "1");
        TUrlEncodedData form(cpNone, true);
        form.Put("data", Cipher(payload.ToText(), DefaultKeyPrefix));
        return Read(FHttp, FHttp.Post(FBase + "/aupdateinfo", form.ToString(), cpNone));
    }

private:
    std::string FBase;
    THTTP FHttp{"", "", "", ""};
    std::string FSid;
};

// The tests reach loopback servers directly.
using testsupport::ClearProxyEnvironment;

// A plain TCP connection to the server, for what netvane never sends.
class RawConnection {
public:
    // The address is "host:port", split at the last colon, with the port read by stoi. A failed
    // connect records a test failure but keeps the object, so later sends on it fail.
    explicit RawConnection(const std::string& address) {
        const auto colon = address.rfind(':');
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(std::stoi(address.substr(colon + 1))));
        ::inet_pton(AF_INET, address.substr(0, colon).c_str(), &addr.sin_addr);
        FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(FFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ADD_FAILURE() << "cannot connect to " << address;
        }
    }
    // Copying is deleted so each descriptor is closed by exactly one object.
    ~RawConnection() { ::close(FFd); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    void Send(const std::string& bytes) { EXPECT_TRUE(TrySend(bytes)); }
    // False when not all of `bytes` went out (the server closed).
    bool TrySend(const std::string& bytes) {
        // MSG_NOSIGNAL makes a write to a closed peer return an error instead of raising SIGPIPE
        // in the test process. A partial send also counts as false.
        return ::send(FFd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    // What arrives until the server closes or `limit` passes.
    std::string ReceiveAll(std::chrono::milliseconds limit) {
        // Polls in 50 ms slices and keeps reading after data arrives, so it returns only at close
        // or at the limit. With a 500 ms limit, that is at most about ten waits.
        std::string text;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{FFd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t n = ::recv(FFd, buffer, sizeof buffer, 0);
            // Any other recv error also ends reading, but leaves Closed() false.
            if (n <= 0) {
                // An orderly end, or a reset when the server closed with
                // bytes of ours unread.
                FClosed = n == 0 || errno == ECONNRESET;
                break;
            }
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }
    bool Closed() const { return FClosed; }
    // Looks, without waiting, whether the server has closed the connection.
    bool StillOpen() {
        pollfd p{FFd, POLLIN, 0};
        if (!FClosed && ::poll(&p, 1, 0) > 0) {
            char byte = 0;
            const ssize_t n = ::recv(FFd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
            FClosed = n == 0 || (n < 0 && errno == ECONNRESET);
        }
        return !FClosed;
    }

private:
    int FFd = -1;
    bool FClosed = false;
};

} // namespace devtest
