/*
 * Makes the agent's own server calls: login, the heartbeat that confirms a session, logout and the
 * agent's details, each through CallServer and turned into a result the caller reads. The login
 * enciphers its payload under the encrypted password and sends the account as a plain field. The
 * other calls send the session identifier in the cookie and use it as key prefix. Calls built from
 * AgentCall report errors through CheckHttpResult, so call.Message holds FailureText or is empty;
 * DoLogout logs its errors as a plain line instead.
 */
#include "Agentcalls.h"

#include "CallRules.h"
#include "CodePage.h"
#include "Json.h"
#include "Outside.h"
#include "Unitcommon.h"

#include <utility>

namespace path = tarvo::rules::path;

namespace {

// A call of the agent's own: errors reported through CheckHttpResult.
SCallOptions AgentCall() {
    SCallOptions options;
    options.Source = "TarvoAdmin";
    options.Report = EFailureReport::kCheckHttpText;
    return options;
}

} // namespace

SLoginResult AgentLogin(SCallContext context, const std::string& account,
                        const std::string& encryptedPassword, const std::string& publicIp) {
    SLoginResult result;
    Json::TJSONobject payload;
    payload.Add("password", encryptedPassword);
    payload.Add("ip", publicIp);
    SCallOptions options = AgentCall();
    options.PlainFields = {{"username", account}};
    const SCallResult call =
        CallServer(context.Http, context.BaseUrl, path::kLogin, &payload, encryptedPassword,
                   options, [&result](const SCallResult& answer) {
                       result.Code = answer.Code;
                       if (answer.Success()) {
                           // Only Code 1 carries "SID"; a missing member raises inside the reader,
                           // which CallServer catches, so the call is marked Failed.
                           result.SessionId = answer.Required("SID").AsString();
                       } else {
                           result.Message = answer.Required("Content").AsString();
                       }
                   });
    // The checks go from the strongest failure down: a caught error, no answer at all, then an
    // answer that was not 200 OK, whose raw header is shown; a 200 answer with an empty body
    // leaves Message empty.
    if (call.Failed) {
        result.SessionId.clear();
        result.Message = call.Message;
    } else if (!call.Reached) {
        result.Message = FailureText;
    } else if (!AnsweredOk(context.Http)) {
        result.Message = "aHTTP->RawHeader " + context.Http.RawHeader;
    }
    // A login the server answered with a nonzero code is not logged, even when Message holds its
    // Content.
    if (result.Code == 0 && !result.Message.empty()) {
        Log("TarvoAdmin", "DoLogout", result.Message);
    }
    return result;
}

bool CheckUserLogin(Winhttpclass::THTTP& http, const std::string& sessionId,
                    const std::string& baseUrl) {
    SCallOptions options = AgentCall();
    options.SetCookie = true;
    options.SessionId = sessionId;
    const SCallResult call =
        CallServer(http, baseUrl, path::kHeartbeat, nullptr, sessionId, options);
    // Confirmed only for a 200 answer with Code 1; no payload is sent, so the session identifier
    // serves only as the cookie.
    const bool confirmed = !call.Failed && call.Ok && call.Code == 1;
    if (!confirmed) {
        Log("TarvoAdmin", "CheckUserLogin", Gbk(u8"CheckAgentLogin：") + call.Answer);
    }
    return confirmed;
}

std::int16_t DoLogout(Winhttpclass::THTTP& http, const std::string& sessionId,
                      const std::string& baseUrl) {
    SCallOptions options;
    options.Source = "TarvoAdmin";
    options.Where = "DoLogout";
    options.SetCookie = true;
    options.SessionId = sessionId;
    // An empty object still goes out as an enciphered "data" field.
    const Json::TJSONobject payload;
    const SCallResult call = CallServer(http, baseUrl, path::kLogout, &payload, sessionId, options);
    // Without a readable 200 answer the result is 0; otherwise it is the server's Code, e.g. "1"
    // read as 1.
    if (call.Failed || !call.Ok) {
        return 0;
    }
    return static_cast<std::int16_t>(call.Code);
}

SUserInfoResult GetAgentInfo(SCallContext context) {
    SUserInfoResult result;
    SCallOptions options = AgentCall();
    options.SetCookie = true;
    options.SessionId = context.SessionId;
    options.PlainFields = {{"SID", context.SessionId}};
    context.Http.ClearData();
    const SCallResult call =
        CallServer(context.Http, context.BaseUrl, path::kUserInfo, nullptr, context.SessionId,
                   options, [&result](const SCallResult& answer) {
                       result.Code = answer.Code;
                       if (!answer.Success()) {
                           result.Message = answer.Required("Content").AsString();
                           return;
                       }
                       // In this order: a missing one keeps those before it.
                       const std::pair<const char*, std::optional<std::string>*> members[] = {
                           {"name", &result.Name},
                           {"idcardnum", &result.IDCardNum},
                           {"account", &result.Account},
                           {"usablecount", &result.UsableCount},
                           {"usedcount", &result.UsedCount}};
                       // If "account" is missing, Name and IDCardNum are set and the rest stay
                       // empty; the raised error then leaves Message empty, since CheckHttpResult
                       // gives the empty text for a 200 answer.
                       for (const auto& [name, member] : members) {
                           *member = answer.Required(name).AsString();
                       }
                   });
    if (call.Failed) {
        result.Message = call.Message;
    } else if (!call.Reached) {
        result.Message = FailureText;
    }
    return result;
}
