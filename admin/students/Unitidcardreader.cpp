#include "Unitidcardreader.h"

#include "CodePage.h"
#include "DebugLog.h"
#include "DecimalText.h"
#include "SymbolBind.h"
#include "UniqueFd.h"
#include "WriteAll.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// ---- Fields of the record ----------------------------------------------

struct SField {
    std::size_t Offset;
    std::size_t Room;
};

constexpr SField kFieldName{0, 32};
constexpr SField kFieldSex{32, 4};
constexpr SField kFieldNation{36, 6};
constexpr SField kFieldBorn{42, 18};
constexpr SField kFieldAddress{60, 72};
constexpr SField kFieldIdCardNum{132, 38};
constexpr SField kFieldGrantDept{170, 32};
constexpr SField kFieldLifeBegin{202, 18};
constexpr SField kFieldLifeEnd{220, 56};
constexpr SField kFieldPhoto{276, 255};
static_assert(kFieldPhoto.Offset + kFieldPhoto.Room == kIdCardRecordSize);

// The text of a field: up to its zero byte, or its whole room without one.
std::string FieldText(const IDCardRecord& record, SField field) {
    const auto begin = record.begin() + static_cast<std::ptrdiff_t>(field.Offset);
    const auto end = begin + static_cast<std::ptrdiff_t>(field.Room);
    return std::string(begin, std::find(begin, end, 0));
}

// Spaces and control characters; no GBK trail byte is among them.
bool IsBlank(unsigned char c) {
    return c <= 0x20 || c == 0x7F;
}

std::string Trim(const std::string& text) {
    const auto blank = [](char c) { return IsBlank(static_cast<unsigned char>(c)); };
    const auto first = std::find_if_not(text.begin(), text.end(), blank);
    const auto last = std::find_if_not(text.rbegin(), text.rend(), blank).base();
    return first < last ? std::string(first, last) : std::string();
}

// The nation code as a whole decimal integer, or nullopt for any other text.
std::optional<int> ParseNationCode(const std::string& text) {
    return tarvo::decimal::ParseSigned<int>(text);
}

// ---- Putting the files in place ----------------------------------------

using tarvo::fd::UniqueFd;

bool CopyBytes(int in, int out) {
    std::array<char, 65536> buffer;
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got == 0) {
            return true;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (!tarvo::fd::WriteAll(out,
                                 std::string_view(buffer.data(), static_cast<std::size_t>(got)))) {
            return false;
        }
    }
}

// Gives the finished copy its name unless that name is taken by now.
bool PublishWithoutReplacing(const std::string& temp, const std::string& target) {
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    // File systems without RENAME_NOREPLACE: a hard link fails just as well on
    // an existing name.
    const bool linked =
        (errno == EINVAL || errno == ENOSYS) && ::link(temp.c_str(), target.c_str()) == 0;
    ::unlink(temp.c_str());
    return linked;
}

// Copies `from` to `to` through a hidden temporary file beside `to`, so that
// an interrupted copy never leaves a truncated library under the real name.
void CopyWithoutReplacing(const fs::path& from, const fs::path& to) {
    UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!in || ::fstat(in.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return;
    }
    std::string temp = (to.parent_path() / ("." + to.filename().string() + ".XXXXXX")).string();
    UniqueFd out(::mkostemp(temp.data(), O_CLOEXEC));
    if (!out) {
        return;
    }
    // The copy is loaded later only when nobody but its owner may change it.
    const bool copied =
        CopyBytes(in.Get(), out.Get()) && ::fchmod(out.Get(), st.st_mode & 0755) == 0;
    if (out.Close() && copied) {
        PublishWithoutReplacing(temp, to.string());
    } else {
        ::unlink(temp.c_str());
    }
}

// The program's folder without its trailing '/'.
fs::path WithoutTrailingDelimiter(const std::string& folder) {
    fs::path path(folder);
    return path.has_filename() ? path : path.parent_path();
}

// ---- The vendor library ------------------------------------------------

extern "C" {
using TSynOpenPort = std::int32_t (*)(std::int32_t port);
using TSynGetSAMIDToStr = std::int32_t (*)(std::int32_t port, char* text, std::int32_t ifOpen);
using TSynStartFindIDCard = std::int32_t (*)(std::int32_t port, unsigned char* manaInfo,
                                             std::int32_t ifOpen);
using TSynSelectIDCard = std::int32_t (*)(std::int32_t port, unsigned char* manaMsg,
                                          std::int32_t ifOpen);
using TSynReadMsg = std::int32_t (*)(std::int32_t port, std::int32_t ifOpen, unsigned char* record);
using TSynClosePort = std::int32_t (*)(std::int32_t port);
}

struct SVendorEntries {
    TSynOpenPort OpenPort = nullptr;
    TSynGetSAMIDToStr GetSAMIDToStr = nullptr;
    TSynStartFindIDCard StartFindIDCard = nullptr;
    TSynSelectIDCard SelectIDCard = nullptr;
    TSynReadMsg ReadMsg = nullptr;
    TSynClosePort ClosePort = nullptr;
};

// Why the library file at `path` may not be loaded: empty when it may. Only
// a regular file, not a link, owned by root or this user and writable by no
// one else, in a folder that no one else may change, is loaded. A missing
// file gives nullopt.
std::optional<std::string> Refusal(const std::string& path, struct stat& checked) {
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return std::nullopt;
        }
        return std::string(errno == ELOOP ? "a symbolic link" : "cannot be opened");
    }
    const auto trusted = [](const struct stat& st) {
        return (st.st_uid == 0 || st.st_uid == ::geteuid()) &&
               (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    };
    if (::fstat(file.Get(), &checked) != 0 || !S_ISREG(checked.st_mode)) {
        return std::string("not a regular file");
    }
    if (checked.st_uid != 0 && checked.st_uid != ::geteuid()) {
        return std::string("owned by another user");
    }
    if (!trusted(checked)) {
        return std::string("writable by group or others");
    }
    // Whoever may change the folder could swap the file before it is loaded.
    const UniqueFd folder(
        ::open(fs::path(path).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (!folder || ::fstat(folder.Get(), &st) != 0 || !trusted(st)) {
        return std::string("its folder may be changed by others");
    }
    return std::string();
}

// Loads the library file at `path` when Refusal finds nothing against it.
// Returns the handle, or nullptr with `refusal` set when the file was
// refused (left empty when it is missing or does not load).
void* OpenChecked(const std::string& path, std::string& refusal) {
    refusal.clear();
    struct stat checked {};
    const std::optional<std::string> why = Refusal(path, checked);
    if (!why) {
        return nullptr;
    }
    if (!why->empty()) {
        refusal = *why;
        return nullptr;
    }
    void* handle = ::dlopen(path.c_str(), RTLD_NOW);
    // The file loaded must still be the one checked.
    struct stat loaded {};
    if (handle != nullptr && (::stat(path.c_str(), &loaded) != 0 ||
                              loaded.st_dev != checked.st_dev || loaded.st_ino != checked.st_ino)) {
        ::dlclose(handle);
        refusal = "changed while it was loaded";
        return nullptr;
    }
    return handle;
}

using tarvo::dynlib::BindSymbol;

// The main library, bound once for the life of the process.
class TVendorLibrary {
public:
    static TVendorLibrary& Instance() {
        static TVendorLibrary library;
        return library;
    }

    std::optional<SVendorEntries> Entries(const std::string& programFolder) {
        const std::lock_guard lock(FLock);
        if (!FEntries) {
            FEntries = Load(programFolder);
        }
        return FEntries;
    }

private:
    std::optional<SVendorEntries> Load(const std::string& programFolder) {
        if (programFolder.empty()) {
            return std::nullopt;
        }
        const std::string candidates[] = {
            (WithoutTrailingDelimiter(programFolder) / kIdCardMainLib).string(),
            GetIDCardSourceFolder(programFolder) + kIdCardMainLib};
        for (const std::string& candidate : candidates) {
            std::string refusal;
            void* handle = OpenChecked(candidate, refusal);
            if (!refusal.empty()) {
                Report(candidate, refusal);
            }
            if (handle == nullptr) {
                continue;
            }
            SVendorEntries e;
            if (BindSymbol(handle, "Syn_OpenPort", e.OpenPort) &&
                BindSymbol(handle, "Syn_GetSAMIDToStr", e.GetSAMIDToStr) &&
                BindSymbol(handle, "Syn_StartFindIDCard", e.StartFindIDCard) &&
                BindSymbol(handle, "Syn_SelectIDCard", e.SelectIDCard) &&
                BindSymbol(handle, "Syn_ReadMsg", e.ReadMsg) &&
                BindSymbol(handle, "Syn_ClosePort", e.ClosePort)) {
                return e; // the handle is kept: the library is never unloaded
            }
            ::dlclose(handle);
        }
        return std::nullopt;
    }

    // Logs a refused file once, not at every pass of the reading timer.
    void Report(const std::string& path, const std::string& refusal) {
        std::string line = "refused " + tarvo::cp::Utf8ToGbk(path) + ": " + refusal;
        if (FReported.contains(line)) {
            return;
        }
        DebugLog(0, "Tarvo", "LoadIDCardLib", line.c_str());
        FReported.insert(std::move(line));
    }

    std::mutex FLock;
    std::optional<SVendorEntries> FEntries;
    std::set<std::string> FReported;
};

} // namespace

const std::array<std::string, 56>& NationNames() {
    static const std::array<std::string, 56> names = [] {
        const std::array<std::u8string_view, 56> utf8 = {
            u8"汉",       u8"蒙古",   u8"回",     u8"藏",   u8"维吾尔", u8"苗",     u8"彝",
            u8"壮",       u8"布依",   u8"朝鲜",   u8"满",   u8"侗",     u8"瑶",     u8"白",
            u8"土家",     u8"哈尼",   u8"哈萨克", u8"傣",   u8"黎",     u8"傈僳",   u8"佤",
            u8"畲",       u8"高山",   u8"拉祜",   u8"水",   u8"东乡",   u8"纳西",   u8"景颇",
            u8"柯尔克孜", u8"土",     u8"达斡尔", u8"仫佬", u8"羌",     u8"布朗",   u8"撒拉",
            u8"毛南",     u8"仡佬",   u8"锡伯",   u8"阿昌", u8"普米",   u8"塔吉克", u8"怒",
            u8"乌孜别克", u8"俄罗斯", u8"鄂温克", u8"德昂", u8"保安",   u8"裕固",   u8"京",
            u8"塔塔尔",   u8"独龙",   u8"鄂伦春", u8"赫哲", u8"门巴",   u8"珞巴",   u8"基诺"};
        std::array<std::string, 56> gbk;
        std::transform(utf8.begin(), utf8.end(), gbk.begin(), Gbk);
        return gbk;
    }();
    return names;
}

std::string NationName(int code) {
    const auto& names = NationNames();
    if (code < 1 || code > static_cast<int>(names.size())) {
        return {};
    }
    return names[static_cast<std::size_t>(code - 1)];
}

std::string GetProgramFolder() {
    std::error_code ec;
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    if (ec || !program.has_parent_path()) {
        return {};
    }
    std::string folder = program.parent_path().string();
    if (folder.back() != '/') {
        folder += '/';
    }
    return folder;
}

std::string GetIDCardSourceFolder(const std::string& programFolder) {
    // parent_path of "/" is "/": a program at the root looks in /Conf.
    return (WithoutTrailingDelimiter(programFolder).parent_path() / kIdCardLibSource).string();
}

void PrepareIDCardLibs(const std::string& programFolder) {
    if (programFolder.empty()) {
        return;
    }
    const fs::path folder = WithoutTrailingDelimiter(programFolder);
    const fs::path source = GetIDCardSourceFolder(programFolder);
    for (const char* name : kIdCardLibFiles) {
        const fs::path target = folder / name;
        // Anything under that name, even a dangling link or an entry that
        // cannot be looked at, stays as it is.
        std::error_code ec;
        if (fs::symlink_status(target, ec).type() != fs::file_type::not_found) {
            continue;
        }
        CopyWithoutReplacing(source / name, target);
    }
}

bool LoadIDCardLib(const std::string& programFolder) {
    return TVendorLibrary::Instance().Entries(programFolder).has_value();
}

int ReadIDCardData(IDCardRecord& record, std::string& serial, const std::string& programFolder) {
    serial.clear();
    const auto lib = TVendorLibrary::Instance().Entries(programFolder);
    if (!lib) {
        return kIdCardLibMissing;
    }

    int result = lib->OpenPort(kIdCardPort);
    if (result == 0) {
        // Serial of the security module, then find and select the card; their
        // results decide nothing, the read below does.
        std::array<char, 128> sam{};
        lib->GetSAMIDToStr(kIdCardPort, sam.data(), 0);
        std::array<unsigned char, 4> manaInfo{};
        lib->StartFindIDCard(kIdCardPort, manaInfo.data(), 0);
        std::array<unsigned char, 8> manaMsg{};
        lib->SelectIDCard(kIdCardPort, manaMsg.data(), 0);
        record.fill(0);
        result = lib->ReadMsg(kIdCardPort, 0, record.data());
        serial.assign(sam.data(), std::find(sam.begin(), sam.end(), '\0'));
    }
    lib->ClosePort(kIdCardPort);
    return result;
}

SStuInfo DecodeIDCardRecord(const IDCardRecord& record) {
    SStuInfo card;
    card.Name = FieldText(record, kFieldName);
    card.Sex = FieldText(record, kFieldSex);
    card.IDCardNum = FieldText(record, kFieldIdCardNum);
    // A code that is no integer counts as 1; an integer that names no nation
    // gives no name rather than a wrong one.
    card.Nation = NationName(ParseNationCode(FieldText(record, kFieldNation)).value_or(1));
    card.Born = FormatCardDate(Trim(FieldText(record, kFieldBorn)));
    card.Address = Trim(FieldText(record, kFieldAddress));
    card.GrantDept = Trim(FieldText(record, kFieldGrantDept));
    card.UserLifeBegin = FormatCardDate(Trim(FieldText(record, kFieldLifeBegin)));
    card.UserLifeEnd = FormatCardDate(Trim(FieldText(record, kFieldLifeEnd)));
    card.PhotoFile = Trim(FieldText(record, kFieldPhoto));
    return card;
}

std::string FormatCardDate(const std::string& text) {
    if (text.size() != 8) {
        return text;
    }
    return text.substr(0, 4) + "-" + text.substr(4, 2) + "-" + text.substr(6, 2);
}

std::u16string CardNameUtf16(const std::string& name) {
    using tarvo::cp::kGb18030;
    if (!tarvo::cp::IsValid(name, tarvo::cp::kGbk) && tarvo::cp::IsValid(name, kGb18030)) {
        const std::string bytes = tarvo::cp::Convert(name, kGb18030, "UTF-16LE");
        std::u16string out;
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
            out.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                static_cast<unsigned char>(bytes[i + 1]) << 8));
        }
        return out;
    }
    return tarvo::cp::GbkToUtf16(name);
}
