// An environment variable set (or unset) for the life of an object, and put
// back as it was when the object goes. Header-only.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace testsupport {

class ScopedEnv {
public:
    // Keeps the value of `name` to put it back; changes nothing yet.
    explicit ScopedEnv(const char* name) : FName(name) {
        if (const char* old = std::getenv(name)) {
            FOld = old;
        }
    }
    // Sets `name` to `value`; std::nullopt unsets it.
    ScopedEnv(const char* name, const std::optional<std::string>& value) : ScopedEnv(name) {
        Set(value);
    }
    ~ScopedEnv() { Set(FOld); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    // Sets (or unsets) the variable again; the destructor still puts back
    // what was there before the object.
    void Set(const std::optional<std::string>& value) const {
        if (value) {
            ::setenv(FName, value->c_str(), 1);
        } else {
            ::unsetenv(FName);
        }
    }

private:
    const char* FName;
    std::optional<std::string> FOld;
};

} // namespace testsupport
