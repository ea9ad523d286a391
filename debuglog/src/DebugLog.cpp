// The log sink: one spdlog logger on a size-rotated file, opened on first use.
// The log holds the session identifier, so its folder and files are the
// user's alone (0700 and 0600).
#include "DebugLog.h"

#include "CodePage.h"
#include "UniqueFd.h"
#include "WriteAll.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr std::size_t kMaxFileSize = 5 * 1024 * 1024;
constexpr std::size_t kRotatedFiles = 2; // with the current one: 3 files
constexpr const char* kFileName = "tarvo.log";
constexpr auto kRetryPause = std::chrono::seconds(10);

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

// Where lines go now; empty when no place is known. OwnFolder tells whether
// the folder is the program's own (the default place) rather than one the
// user named.
struct SLogPlace {
    std::string Path;
    bool OwnFolder = false;
};

SLogPlace LogPlace() {
    if (const char* file = std::getenv("TARVO_LOG_FILE"); file && *file) {
        return {file, false};
    }
    std::filesystem::path folder;
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/') {
        folder = state;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        folder = std::filesystem::path(home) / ".local" / "state";
    } else {
        return {};
    }
    return {(folder / "tarvo" / kFileName).string(), true};
}

// Creates each missing folder of `folder` with mode 0700. An existing folder
// is left as it is, except the program's own folder (`narrowLast`), which is
// narrowed to 0700 when it is the user's.
void MakeFolders(const std::filesystem::path& folder, bool narrowLast) {
    if (folder.empty()) {
        return;
    }
    std::filesystem::path partial;
    for (const auto& part : folder) {
        partial /= part;
        if (::mkdir(partial.c_str(), kFolderMode) != 0 && errno != EEXIST) {
            return;
        }
    }
    if (!narrowLast) {
        return;
    }
    const tarvo::fd::UniqueFd fd(
        ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        return;
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) {
        ::fchmod(fd.Get(), st.st_mode & 07700);
    }
}

// Opens a log file for appending without following a link, creating it 0600;
// a regular file with wider rights is narrowed to 0600. None held when the
// file cannot be used.
tarvo::fd::UniqueFd OpenPrivate(const std::string& path, bool truncate) {
    const int flags = O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK |
                      (truncate ? O_TRUNC : 0);
    tarvo::fd::UniqueFd fd(::open(path.c_str(), flags, kFileMode));
    if (!fd) {
        return fd;
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        ((st.st_mode & 07777) != kFileMode && ::fchmod(fd.Get(), kFileMode) != 0)) {
        fd.Close();
    }
    return fd;
}

// Narrows an existing regular file (a rotated copy left by an earlier run)
// to 0600; links and missing files are left alone.
void NarrowExisting(const std::string& path) {
    const tarvo::fd::UniqueFd fd(
        ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        return;
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) != kFileMode) {
        ::fchmod(fd.Get(), kFileMode);
    }
}

// "dir/name.log" and 2 give "dir/name.2.log"; 0 gives the name itself.
std::string RotatedName(const std::string& path, std::size_t index) {
    if (index == 0) {
        return path;
    }
    const std::filesystem::path p(path);
    std::filesystem::path name = p.stem();
    name += "." + std::to_string(index);
    name += p.extension();
    return (p.parent_path() / name).string();
}

// A size-rotated file sink whose files are created 0600 without following
// links: "name.log", then "name.1.log" and so on for the older ones. A line
// that would take the file past `maxSize` starts a new file.
class TPrivateRotatingSink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
public:
    TPrivateRotatingSink(std::string path, std::size_t maxSize, std::size_t maxFiles)
        : FPath(std::move(path)), FMaxSize(maxSize), FMaxFiles(maxFiles) {
        FFd = OpenPrivate(FPath, false);
        if (!FFd) {
            throw std::runtime_error("cannot open the log file");
        }
        for (std::size_t i = 1; i <= FMaxFiles; ++i) {
            NarrowExisting(RotatedName(FPath, i));
        }
        struct stat st {};
        FSize = ::fstat(FFd.Get(), &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
    }
    ~TPrivateRotatingSink() override = default;
    TPrivateRotatingSink(const TPrivateRotatingSink&) = delete;
    TPrivateRotatingSink& operator=(const TPrivateRotatingSink&) = delete;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        if (!FFd) { // a new file could not be made at the last rotation
            FFd = OpenPrivate(FPath, false);
        }
        if (FSize > 0 && FSize + formatted.size() > FMaxSize) {
            Rotate();
        }
        if (!FFd) {
            throw std::runtime_error("no log file");
        }
        if (!tarvo::fd::WriteAll(FFd.Get(), std::string_view(formatted.data(), formatted.size()))) {
            throw std::runtime_error("cannot write the log file");
        }
        FSize += formatted.size();
    }
    void flush_() override {}

private:
    // Moves each file one place up, the oldest dropping out, and starts
    // the current one afresh. Renamed files keep their 0600.
    void Rotate() {
        FFd.Close();
        for (std::size_t i = FMaxFiles; i > 0; --i) {
            const std::string from = RotatedName(FPath, i - 1);
            if (::access(from.c_str(), F_OK) != 0 && errno == ENOENT) {
                continue;
            }
            ::rename(from.c_str(), RotatedName(FPath, i).c_str());
        }
        // A file that could not be moved aside is emptied rather than grown.
        FFd = OpenPrivate(FPath, true);
        FSize = 0;
    }

    std::string FPath;
    std::size_t FMaxSize;
    std::size_t FMaxFiles;
    tarvo::fd::UniqueFd FFd;
    std::size_t FSize = 0;
};

// GBK to UTF-8, with line breaks and other control characters escaped so a
// text cannot start a log line of its own.
std::string Printable(const char* gbk) {
    if (!gbk) {
        return {};
    }
    const std::string utf8 = tarvo::cp::GbkToUtf8(gbk);
    std::string out;
    out.reserve(utf8.size());
    for (char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if ((byte < 0x20 && c != '\t') || byte == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

// The one logger of the process, re-opened when the path changes.
class TSink {
public:
    void Write(int first, const char* source, const char* where, const char* text) {
        std::lock_guard lock(FMutex);
        const SLogPlace place = LogPlace();
        const std::string& path = place.Path;
        if (path.empty()) {
            return;
        }
        if (!FLogger || path != FPath) {
            // Opening a file tries a few times with short pauses: after a
            // failure the same place is given a rest before the next try.
            const auto now = std::chrono::steady_clock::now();
            if (!FLogger && path == FPath && now < FRetryAt) {
                return;
            }
            Open(place);
            if (!FLogger) {
                FRetryAt = now + kRetryPause;
            }
        }
        if (!FLogger) {
            return;
        }
        std::string line = Printable(source) + " " + Printable(where) + ": ";
        if (first != 0) {
            line += "(" + std::to_string(first) + ") ";
        }
        line += Printable(text);
        try {
            FLogger->info(std::string_view(line));
            FLogger->flush();
        } catch (...) {
            // A broken file: drop it and try again with the next line.
            FLogger.reset();
        }
    }

private:
    void Open(const SLogPlace& place) {
        FLogger.reset();
        FPath = place.Path;
        try {
            MakeFolders(std::filesystem::path(place.Path).parent_path(), place.OwnFolder);
            auto sink =
                std::make_shared<TPrivateRotatingSink>(place.Path, kMaxFileSize, kRotatedFiles);
            auto logger = std::make_shared<spdlog::logger>("tarvo", std::move(sink));
            logger->set_pattern("%Y-%m-%d %H:%M:%S.%e %v", spdlog::pattern_time_type::local);
            logger->set_level(spdlog::level::trace);
            logger->set_error_handler([](const std::string&) {});
            FLogger = std::move(logger);
        } catch (...) {
            FLogger.reset();
        }
    }

    std::mutex FMutex;
    std::string FPath;
    std::chrono::steady_clock::time_point FRetryAt;
    std::shared_ptr<spdlog::logger> FLogger;
};

TSink& Sink() {
    static TSink sink;
    return sink;
}

} // namespace

extern "C" void DebugLog(int first, const char* source, const char* where, const char* text) {
    try {
        Sink().Write(first, source, where, text);
    } catch (...) {
        // The caller is often an error handler: nothing may escape.
    }
}
