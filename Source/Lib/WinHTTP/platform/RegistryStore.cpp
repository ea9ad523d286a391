/*
 * Keeps registry-style values in files under the user's configuration folder, one folder per key.
 * KeyFolder maps a root and a backslash-separated sub key to a path, one escaped folder name per
 * component. Each key folder holds a text values file and a lock file. Reads parse the values file
 * directly, while writes and deletes go through ModifyKey. ModifyKey takes the folder's lock,
 * loads the entries, applies a change and atomically replaces the file. Value names compare
 * without regard to ASCII case.
 */
#include "platform/RegistryStore.h"

#include "HexDigits.h"
#include "UniqueFd.h"
#include "WriteAll.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <openssl/evp.h>
#include <pwd.h>
#include <sstream>
#include <sys/file.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace Funclib::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kHeader = "netvane values 1";
constexpr std::string_view kValuesFile = ".values";
constexpr std::string_view kLockFile = ".lock";
constexpr std::size_t kMaxFolderName = 200;
constexpr char kHex[] = "0123456789ABCDEF";

using tarvo::fd::UniqueFd;

// XDG_CONFIG_HOME is used only when absolute. Otherwise HOME is used, and when HOME is unset or
// relative, the password database entry for the real user id decides.
std::optional<fs::path> StoreFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/') {
        return fs::path(config) / "netvane";
    }
    const char* home = std::getenv("HOME");
    std::string homeFolder = home != nullptr ? home : "";
    if (homeFolder.empty() || homeFolder[0] != '/') {
        std::array<char, 4096> buffer{};
        passwd entry{};
        passwd* found = nullptr;
        if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
            found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') {
            return std::nullopt;
        }
        homeFolder = found->pw_dir;
    }
    return fs::path(homeFolder) / ".config" / "netvane";
}

// Only the five listed roots have folders. Each is named by its value as eight upper-case hex
// digits, filled from the last digit, so 0x80000001 becomes "80000001".
std::optional<std::string> RootName(std::uint32_t root) {
    switch (root) {
    case 0x80000000u:   // HKEY_CLASSES_ROOT
    case 0x80000001u:   // HKEY_CURRENT_USER
    case 0x80000002u:   // HKEY_LOCAL_MACHINE
    case 0x80000003u:   // HKEY_USERS
    case 0x80000005u: { // HKEY_CURRENT_CONFIG
        std::string name(8, '0');
        for (int i = 7; i >= 0; --i, root >>= 4) {
            name[static_cast<std::size_t>(i)] = kHex[root & 0xF];
        }
        return name;
    }
    default:
        return std::nullopt;
    }
}

// ASCII lower case; the trail byte of a GBK double-byte character is left as
// it is (it may lie in "A".."Z").
std::string FoldCase(std::string_view text) {
    std::string folded(text);
    for (std::size_t i = 0; i < folded.size(); ++i) {
        const auto byte = static_cast<unsigned char>(folded[i]);
        // A byte in 0x81..0xFE takes the next byte with it unchanged. Such a byte at the very end
        // is left alone, since it is not in A..Z anyway.
        if (byte >= 0x81 && byte <= 0xFE && i + 1 < folded.size()) {
            ++i;
        } else if (byte >= 'A' && byte <= 'Z') {
            folded[i] = static_cast<char>(byte - 'A' + 'a');
        }
    }
    return folded;
}

void AppendEscaped(std::string& out, unsigned char byte) {
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
}

// Field escaping of the values file: no spaces, no line breaks.
std::string EscapeField(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte > 0x20 && byte < 0x7F && byte != '%') {
            out += c;
        } else {
            AppendEscaped(out, byte);
        }
    }
    return out;
}

std::optional<std::string> UnescapeField(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Two characters must follow '%', so "%4" at the end is rejected, as is any pair PairValue
        // reports as negative.
        if (i + 2 >= text.size()) {
            return std::nullopt;
        }
        const int value = tarvo::hex::PairValue(text[i + 1], text[i + 2]);
        if (value < 0) {
            return std::nullopt;
        }
        out += static_cast<char>(value);
        i += 2;
    }
    return out;
}

// Returns an empty string if the digest fails, otherwise 64 upper-case hex digits.
std::string Sha256Hex(std::string_view text) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
        return {};
    }
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 0xF];
    }
    return out;
}

// Folder name of one sub key: only [a-z0-9_-] stay, so no name can be "."
// or "..", start with "." or collide with the files of a key folder.
std::string FolderName(std::string_view component) {
    // Example: "My Key" folds to "my key" and becomes "my%20key". Bytes of double-byte characters
    // are escaped too, so the name stays ASCII.
    std::string out;
    for (const char c : FoldCase(component)) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '_' ||
            byte == '-') {
            out += c;
        } else {
            AppendEscaped(out, byte);
        }
    }
    if (out.size() > kMaxFolderName) {
        // A long name is replaced by "#" and the hash of its escaped form, 65 characters in all.
        // '#' is always escaped in an unhashed name, so the two forms cannot collide.
        out = "#" + Sha256Hex(out);
    }
    return out;
}

std::optional<fs::path> KeyFolder(std::uint32_t root, std::string_view subKey) {
    const auto rootName = RootName(root);
    const auto store = StoreFolder();
    if (!rootName || !store) {
        return std::nullopt;
    }
    fs::path folder = *store / *rootName;
    std::size_t start = 0;
    // Empty components are skipped, so leading, trailing or doubled backslashes change nothing,
    // and an empty subKey names the root folder itself. For "A\B" start goes 0, 2, then 4, past
    // the size 3, which ends the loop.
    while (start <= subKey.size()) {
        const std::size_t end = std::min(subKey.find('\\', start), subKey.size());
        if (end > start) {
            folder /= FolderName(subKey.substr(start, end - start));
        }
        start = end + 1;
    }
    return folder;
}

struct Entry {
    std::string name;
    StoredValue value;
};

// Reads the values of a key; malformed lines are skipped. Nothing when the
// file cannot be read or is not a values file.
std::optional<std::vector<Entry>> LoadEntries(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string line;
    // The first line must be exactly the header; a file without it is treated as unreadable.
    if (!std::getline(in, line) || line != kHeader) {
        return std::nullopt;
    }
    std::vector<Entry> entries;
    while (std::getline(in, line)) {
        // A valid line has exactly two spaces, separating type, escaped name and data. Escaped
        // fields hold no spaces, so any other count marks the line as malformed.
        const std::size_t first = line.find(' ');
        if (first == std::string::npos) {
            continue;
        }
        const std::size_t second = line.find(' ', first + 1);
        if (second == std::string::npos || line.find(' ', second + 1) != std::string::npos) {
            continue;
        }
        const std::string_view view(line);
        const std::string_view type = view.substr(0, first);
        const auto name = UnescapeField(view.substr(first + 1, second - first - 1));
        const std::string_view data = view.substr(second + 1);
        if (!name) {
            continue;
        }
        // Only types "s" and "i" are read; lines of other types are left out of the result.
        if (type == "s") {
            if (auto text = UnescapeField(data)) {
                entries.push_back({*name, std::move(*text)});
            }
        } else if (type == "i") {
            std::int32_t number = 0;
            // The whole field must parse as a signed 32-bit number, so "+5", "5x" and out-of-range
            // values are skipped.
            const auto [end, ec] = std::from_chars(data.data(), data.data() + data.size(), number);
            if (ec == std::errc() && end == data.data() + data.size() && !data.empty()) {
                entries.push_back({*name, number});
            }
        }
    }
    return entries;
}

std::string Serialize(const std::vector<Entry>& entries) {
    std::string out(kHeader);
    out += '\n';
    for (const Entry& entry : entries) {
        if (const auto* text = std::get_if<std::string>(&entry.value)) {
            // Example: name "Proxy Server" with text "a b" is written as "s Proxy%20Server a%20b".
            // An empty text leaves the data field empty, which LoadEntries reads back as an empty
            // string.
            out += "s " + EscapeField(entry.name) + " " + EscapeField(*text) + "\n";
        } else {
            out += "i " + EscapeField(entry.name) + " " +
                   std::to_string(std::get<std::int32_t>(entry.value)) + "\n";
        }
    }
    return out;
}

// Replaces `file` with `data`: a crash leaves either the old or the new file.
bool ReplaceFile(const fs::path& file, std::string_view data) {
    // The temporary file lies in the same folder, so rename replaces the target within one file
    // system, which is atomic; mkostemp fills in the six X.
    std::string temp = (file.parent_path() / ".values.XXXXXX").string();
    UniqueFd out(::mkostemp(temp.data(), O_CLOEXEC));
    if (!out) {
        return false;
    }
    // fsync before rename puts the new contents on disk before the name points at them. On any
    // failure the temporary file is removed and the old file stays.
    const bool written = tarvo::fd::WriteAll(out.Get(), data) && ::fsync(out.Get()) == 0;
    if (!out.Close() || !written || ::rename(temp.c_str(), file.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    // Make the rename itself durable.
    UniqueFd folder(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A failure to open or sync the folder is not reported, since the new file is already in
    // place.
    if (folder) {
        ::fsync(folder.Get());
    }
    return true;
}

// Holds an exclusive lock on the key folder's lock file, so that read,
// change and replace of the values file by two writers do not interleave.
class KeyLock {
public:
    // The lock file is created on first use with mode 0600 and is never removed. flock is retried
    // when a signal interrupts it, and the lock lasts as long as FFd keeps the descriptor open.
    explicit KeyLock(const fs::path& folder)
        : FFd(::open((folder / kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (FFd.Get() < 0) {
            return;
        }
        int rc = 0;
        do {
            rc = ::flock(FFd.Get(), LOCK_EX);
        } while (rc != 0 && errno == EINTR);
        FLocked = rc == 0;
    }
    bool Locked() const { return FLocked; }

private:
    UniqueFd FFd;
    bool FLocked = false;
};

// FoldCase keeps the length, so comparing sizes first only saves work and changes no result.
bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && FoldCase(a) == FoldCase(b);
}

// Applies `change` to the entries of a key under its lock and stores them.
// `change` returns false to leave the file untouched (and report failure).
template <typename Change> bool ModifyKey(const fs::path& folder, bool create, Change change) {
    // With create, the folder is made as needed. Without it, a missing folder or a missing values
    // file is a failure.
    std::error_code ec;
    if (create) {
        fs::create_directories(folder, ec);
        if (ec) {
            return false;
        }
    } else if (!fs::is_directory(folder, ec)) {
        return false;
    }
    const KeyLock lock(folder);
    if (!lock.Locked()) {
        return false;
    }
    const fs::path file = folder / kValuesFile;
    std::vector<Entry> entries;
    if (fs::exists(file, ec)) {
        auto loaded = LoadEntries(file);
        if (!loaded) {
            return false; // not ours or unreadable: do not overwrite it
        }
        entries = std::move(*loaded);
    } else if (!create) {
        return false;
    }
    // A change returning false leaves the file as it was.
    if (!change(entries)) {
        return false;
    }
    // Everything from load to replace happens under the lock, so a second writer starts from the
    // first one's result.
    return ReplaceFile(file, Serialize(entries));
}

} // namespace

std::optional<StoredValue> ReadStoredValue(std::uint32_t root, std::string_view subKey,
                                           std::string_view name) {
    const auto folder = KeyFolder(root, subKey);
    if (!folder) {
        return std::nullopt;
    }
    // No lock is taken for reading, because ReplaceFile's rename lets a reader see either the
    // whole old file or the whole new one.
    const auto entries = LoadEntries(*folder / kValuesFile);
    if (!entries) {
        return std::nullopt;
    }
    for (const Entry& entry : *entries) {
        // The first entry whose name matches without regard to ASCII case wins.
        if (SameName(entry.name, name)) {
            return entry.value;
        }
    }
    return std::nullopt;
}

bool WriteStoredValue(std::uint32_t root, std::string_view subKey, std::string_view name,
                      const StoredValue& value) {
    const auto folder = KeyFolder(root, subKey);
    if (!folder) {
        return false;
    }
    // An existing entry keeps its stored name and takes the new value, which may change its type;
    // a new name is appended as given.
    return ModifyKey(*folder, true, [&](std::vector<Entry>& entries) {
        for (Entry& entry : entries) {
            if (SameName(entry.name, name)) {
                entry.value = value;
                return true;
            }
        }
        entries.push_back({std::string(name), value});
        return true;
    });
}

bool DeleteStoredValue(std::uint32_t root, std::string_view subKey, std::string_view name) {
    const auto folder = KeyFolder(root, subKey);
    if (!folder) {
        return false;
    }
    // Deleting a name that is not there returns false and leaves the file untouched. Emptied files
    // and folders stay behind.
    return ModifyKey(*folder, false, [&](std::vector<Entry>& entries) {
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if (SameName(it->name, name)) {
                entries.erase(it);
                return true;
            }
        }
        return false;
    });
}

} // namespace Funclib::platform
