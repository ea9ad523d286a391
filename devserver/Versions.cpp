#include "Versions.h"

namespace tarvo::devserver {

std::optional<Version> ParseVersion(std::string_view text) {
    Version version{};
    if (text.empty()) {
        return std::nullopt;
    }
    // part is the slot being filled and digits counts that part's digits. A dot with no digits
    // before it fails, and so does a dot that would start a fifth part. A trailing dot is caught
    // by the check after the loop.
    std::size_t part = 0;
    std::size_t digits = 0;
    for (char c : text) {
        if (c == '.') {
            if (digits == 0 || ++part >= version.size()) {
                return std::nullopt;
            }
            digits = 0;
        } else if (c >= '0' && c <= '9') {
            version[part] = version[part] * 10 + static_cast<std::uint32_t>(c - '0');
            // The check follows each digit, so a part never grows past 655359 and cannot overflow.
            // "70000" fails at its fifth digit.
            if (version[part] > 65535) {
                return std::nullopt;
            }
            ++digits;
        } else {
            return std::nullopt;
        }
    }
    if (digits == 0) {
        return std::nullopt;
    }
    return version;
}

std::string VersionText(const Version& v) {
    return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." +
           std::to_string(v[3]);
}

UpdateVerdict JudgeVersion(const UpdatePolicy& policy, std::string_view clientVersion) {
    // A client that sends no readable version (a program file without
    // version information sends none) counts as 0.0.0.0.
    const Version client = ParseVersion(clientVersion).value_or(Version{});
    if (client < policy.Oldest) {
        return UpdateVerdict::kRequired;
    }
    if (client < policy.Latest) {
        return UpdateVerdict::kOffer;
    }
    return UpdateVerdict::kCurrent;
}

} // namespace tarvo::devserver
