/*
 * Keeps one entry per account, holding the start of its window and the failures counted since
 * then. Every public method holds FLock, so calls from several loop threads are serialised.
 * Expired entries are dropped lazily when looked up, or in bulk when MakeRoom needs space. With
 * Failures=5 and Window=60 s, five failures within 60 s of the first one block the account until
 * that minute ends.
 */
#include "LoginThrottle.h"

#include <algorithm>

namespace tarvo::devserver {

bool LoginThrottle::Blocked(const std::string& account, Clock::time_point now) {
    std::lock_guard lock(FLock);
    const auto it = FEntries.find(account);
    if (it == FEntries.end()) {
        return false;
    }
    // The window has passed, so the failures no longer count and the entry is dropped.
    if (Over(it->second, now)) {
        FEntries.erase(it);
        return false;
    }
    return it->second.Count >= FLimits.Failures;
}

void LoginThrottle::Failed(const std::string& account, Clock::time_point now) {
    std::lock_guard lock(FLock);
    auto it = FEntries.find(account);
    if (it == FEntries.end()) {
        // MakeRoom runs only for a new account, so the map never grows past Accounts entries.
        MakeRoom(now);
        it = FEntries.emplace(account, Entry{now, 0}).first;
    } else if (Over(it->second, now)) {
        // A new window starts at this failure; the increment below makes the count 1.
        it->second = Entry{now, 0};
    }
    ++it->second.Count;
}

void LoginThrottle::Succeeded(const std::string& account) {
    std::lock_guard lock(FLock);
    FEntries.erase(account);
}

std::size_t LoginThrottle::Followed() {
    std::lock_guard lock(FLock);
    return FEntries.size();
}

// Room for one more account: the windows that have passed go first, then,
// when all are current, the one that began first.
void LoginThrottle::MakeRoom(Clock::time_point now) {
    if (FEntries.size() < FLimits.Accounts) {
        return;
    }
    // Clears every expired window in one pass before anything current is evicted.
    std::erase_if(FEntries, [this, now](const auto& entry) { return Over(entry.second, now); });
    if (FEntries.size() >= FLimits.Accounts && !FEntries.empty()) {
        FEntries.erase(
            std::min_element(FEntries.begin(), FEntries.end(), [](const auto& a, const auto& b) {
                return a.second.Start < b.second.Start;
            }));
    }
}

} // namespace tarvo::devserver
