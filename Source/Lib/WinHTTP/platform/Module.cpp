/*
 * Finds the paths of the running program, of loaded shared objects and of files shipped next to
 * this library. LoadedModulePath checks the program's own path first. It then walks the loaded
 * objects with dl_iterate_phdr, whose callback Visit tests each path with Matches and stops at the
 * first hit through the Search record it is handed. LibraryCompanionPath instead asks dladdr which
 * file holds its own code and looks beside that file.
 */
#include "platform/Module.h"

#include "ProgramFile.h"

#include <dlfcn.h>
#include <filesystem>
#include <link.h>
#include <system_error>
#include <unistd.h>

namespace Funclib::platform {
namespace {

std::string_view FileName(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Example: name "libfoo.so" against file "libfoo.so.1.2": the prefix matches and the rest ".1.2"
// does not start with ".so". The name itself ends in ".so", so the loop reads ".1" and ".2" and
// accepts. Name "libfoo" against "libfoo.conf" fails, because neither the rest nor the name
// carries ".so".
bool Matches(std::string_view path, std::string_view name) {
    // The main program is reported by dl_iterate_phdr with an empty name; LoadedModulePath handles
    // it separately.
    if (path.empty()) {
        return false;
    }
    if (path == name) {
        return true;
    }
    const std::string_view file = FileName(path);
    if (file == name) {
        return true;
    }
    // "libfoo" and "libfoo.so" match "libfoo.so.1.2".
    std::string_view rest = file;
    if (rest.substr(0, name.size()) != name) {
        return false;
    }
    rest.remove_prefix(name.size());
    if (rest.substr(0, 3) == ".so") {
        rest.remove_prefix(3);
    } else if (name.size() < 3 || name.substr(name.size() - 3) != ".so") {
        return false;
    }
    // What is left must be version numbers: (".digits")*
    while (!rest.empty()) {
        // Each segment needs a dot and at least one more character, so "libfoo.so." leaves "." and
        // fails here.
        if (rest[0] != '.' || rest.size() < 2) {
            return false;
        }
        rest.remove_prefix(1);
        std::size_t digits = 0;
        while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') {
            ++digits;
        }
        if (digits == 0) {
            return false;
        }
        rest.remove_prefix(digits);
    }
    return true;
}

struct Search {
    std::string_view name;
    std::string found;
};

// A non-zero return makes dl_iterate_phdr stop walking, so the first match in load order wins.
int Visit(dl_phdr_info* info, std::size_t, void* data) {
    auto* search = static_cast<Search*>(data);
    if (info->dlpi_name != nullptr && Matches(info->dlpi_name, search->name)) {
        search->found = info->dlpi_name;
        return 1; // stop
    }
    return 0;
}

} // namespace

std::string ProgramPath() {
    return tarvo::ProgramFilePath();
}

std::string LoadedModulePath(std::string_view name) {
    if (name.empty()) {
        return {};
    }
    const std::string program = ProgramPath();
    if (!program.empty() && (program == name || FileName(program) == name)) {
        return program;
    }
    Search search{name, {}};
    dl_iterate_phdr(Visit, &search);
    if (search.found.empty()) {
        return {};
    }
    std::error_code ec;
    // A relative path as recorded by the loader is made absolute against the current folder; if
    // that fails, the recorded path is returned as it is.
    const auto absolute = std::filesystem::absolute(search.found, ec);
    return ec ? search.found : absolute.string();
}

std::string LibraryCompanionPath(const std::filesystem::path& name,
                                 const std::filesystem::path& installedFolder, int mode) {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<const void*>(&LibraryCompanionPath), &info) == 0 ||
        info.dli_fname == nullptr) {
        return {};
    }
    const std::filesystem::path folder = std::filesystem::path(info.dli_fname).parent_path();
    // The folder beside the library is tried before installedFolder under it. The first candidate
    // accessible with mode wins and is normalised, so "/usr/lib/../share/x" becomes
    // "/usr/share/x".
    for (const auto& candidate : {folder / name, folder / installedFolder / name}) {
        if (::access(candidate.c_str(), mode) == 0) {
            return candidate.lexically_normal().string();
        }
    }
    return {};
}

} // namespace Funclib::platform
