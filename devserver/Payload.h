// Reading a call's request: its form, and the payload of the field "data"
// deciphered, checked and parsed once, with its members. What cannot be
// read is refused with the message the agent sees.
#pragma once

#include "Forms.h"
#include "HttpServer.h"
#include "Json.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace tarvo::devserver {

// A refusal with its message for the agent (GBK); answered as Code 0.
class Refused : public std::runtime_error {
public:
    explicit Refused(std::string message) : std::runtime_error("refused"), FMessage(message) {}
    const std::string& Message() const { return FMessage; }

private:
    std::string FMessage;
};

// The form of the request body; a body that cannot be read is a refusal.
Form ReadForm(const HttpRequest& request);

// The payload of the field "data", deciphered under `prefix` + the key
// suffix. Refused when it is missing, too large, does not open, holds a text
// that is no GBK or is no JSON object.
std::unique_ptr<Json::TJSONobject> OpenPayload(const Form& form, const std::string& prefix);

// A member of the payload; refused, naming it, when it is missing.
Json::TJSONbase& Member(const Json::TJSONobject& payload, const std::string& name);
std::string Text(const Json::TJSONobject& payload, const std::string& name);
// An integer member; refused with `refusal` when it is no integer.
std::int64_t Integer(const Json::TJSONobject& payload, const std::string& name,
                     const std::string& refusal);

} // namespace tarvo::devserver
