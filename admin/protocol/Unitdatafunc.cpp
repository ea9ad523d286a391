/*
 * Asks the server whether this client's version may still be used, and tests whether a text is an
 * http or https link. The version check sends the program's version and client type under
 * DefaultKeyPrefix without a session cookie. It fills SUpdateInfo from the answer through a reader
 * that needs all five members.
 */
#include "Unitdatafunc.h"

#include "AsciiText.h"
#include "Json.h"
#include "Unitcommon.h"
#include "Unitfunction.h"

#include <algorithm>
#include <string_view>

void IsUsableOfAppVer_Intf(Winhttpclass::THTTP& http, const std::string& baseUrl,
                           std::int16_t clientType, SUpdateInfo& info) {
    // Uses the running program's own file for the version.
    IsUsableOfAppVer_Intf(http, baseUrl, clientType, info, GetProgramFilePath());
}

void IsUsableOfAppVer_Intf(Winhttpclass::THTTP& http, const std::string& baseUrl,
                           std::int16_t clientType, SUpdateInfo& info,
                           const std::string& programPath) {
    // Reset first, so a call that fails before the reader leaves both at 0.
    info.Code = 0;
    info.NeedUpgrade = 0;
    Json::TJSONobject request;
    request.Add("cver", GetExeVersion(programPath));
    request.Add("ctype", std::to_string(clientType));
    SCallOptions options;
    options.Report = EFailureReport::kCheckHttpText;
    const SCallResult call =
        CallServer(http, baseUrl, tarvo::rules::path::kUpdateInfo, &request, DefaultKeyPrefix,
                   options, [&info](const SCallResult& answer) {
                       // A missing member raises, so the call fails; members read before it keep
                       // their values, but Content is then replaced by call.Message, which is
                       // empty for a 200 answer.
                       info.Code = answer.Required("Code").AsInt16();
                       info.Content = answer.Required("Content").AsString();
                       info.UpgradeURL = answer.Required("UpgradeURL").AsString();
                       info.UpgradeCode = answer.Required("UpgradeCode").AsString();
                       info.NeedUpgrade = answer.Required("NeedUpgrade").AsInt16();
                   });
    if (call.Failed) {
        info.Content = call.Message;
    } else if (!call.Reached) {
        info.Content = FailureText;
    }
}

bool IsWebLink(const std::string& link) {
    const std::string_view text = tarvo::ascii::TrimControls(link);
    const std::size_t schemeEnd = text.find("://");
    if (schemeEnd == std::string_view::npos) {
        return false;
    }
    const std::string_view scheme = text.substr(0, schemeEnd);
    if (!tarvo::ascii::EqualsNoCase(scheme, "http") &&
        !tarvo::ascii::EqualsNoCase(scheme, "https")) {
        return false;
    }
    // Checked over the trimmed text, so a space anywhere, even in the path, refuses the link.
    if (std::any_of(text.begin(), text.end(),
                    [](char c) { return tarvo::ascii::IsBlankOrControl(c) || c == '\x7F'; })) {
        return false;
    }
    const std::string_view rest = text.substr(schemeEnd + 3);
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#\\"));
    // The host: after a user part, before a port.
    const std::size_t at = authority.rfind('@');
    std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
    std::string_view port;
    if (host.starts_with('[')) {
        const std::size_t close = host.find(']');
        if (close == std::string_view::npos) {
            return false;
        }
        const std::string_view after = host.substr(close + 1);
        if (!after.empty() && !after.starts_with(':')) {
            return false;
        }
        port = after.empty() ? after : after.substr(1);
        host = host.substr(1, close - 1);
    } else if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) {
        port = host.substr(colon + 1);
        host = host.substr(0, colon);
    }
    return !host.empty() &&
           std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
}
