// Failed logins per account: after a few within a window, the account's
// logins are refused until the window has passed; a successful login clears
// them. Held in memory, for a bounded number of accounts.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

namespace tarvo::devserver {

struct LoginLimits {
    int Failures = 5;                // failed logins allowed in one window
    std::chrono::seconds Window{60}; // from the window's first failure
    std::size_t Accounts = 10000;    // accounts followed at once
};

class LoginThrottle {
public:
    using Clock = std::chrono::steady_clock;

    explicit LoginThrottle(LoginLimits limits) : FLimits(limits) {}

    // True while `account` has used up its failures of the current window.
    bool Blocked(const std::string& account, Clock::time_point now);
    void Failed(const std::string& account, Clock::time_point now);
    void Succeeded(const std::string& account);
    // How many accounts are followed.
    std::size_t Followed();

private:
    struct Entry {
        Clock::time_point Start;
        int Count = 0;
    };
    bool Over(const Entry& entry, Clock::time_point now) const {
        return now >= entry.Start + FLimits.Window;
    }
    void MakeRoom(Clock::time_point now);

    LoginLimits FLimits;
    std::mutex FLock;
    std::map<std::string, Entry, std::less<>> FEntries;
};

} // namespace tarvo::devserver
