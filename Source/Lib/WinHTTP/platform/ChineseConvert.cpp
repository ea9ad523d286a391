#include "platform/ChineseConvert.h"

#include "SymbolBind.h"
#include "opencc/OpenccModule.h"
#include "platform/DebugChannel.h"
#include "platform/Module.h"

#include <algorithm>
#include <dlfcn.h>
#include <memory>
#include <unistd.h>

namespace Funclib::platform {
namespace {

using Winhttpclass::platform::WriteDebugLine;

// OpenCC is loaded on the first conversion, not with the library: most
// programs never convert, and loading it costs start-up time and memory. The
// module that links it comes with the library, as the script helper does.
const NetvaneOpencc* LoadOpencc() {
    const std::string module =
        LibraryCompanionPath(NETVANE_OPENCC_MODULE, NETVANE_LIBEXEC_FROM_LIBDIR, R_OK);
    if (module.empty()) {
        WriteDebugLine("OpenCC load failed: " NETVANE_OPENCC_MODULE " not found");
        return nullptr;
    }
    // Stays loaded for the life of the process, like a linked library.
    void* library = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (library == nullptr) {
        const char* why = ::dlerror();
        WriteDebugLine(std::string("OpenCC load failed: ") + (why != nullptr ? why : module));
        return nullptr;
    }
    decltype(&NetvaneOpenccFunctions) entry = nullptr;
    const bool bound = tarvo::dynlib::BindSymbol(library, kNetvaneOpenccEntry, entry);
    ::dlclose(library);
    if (!bound) {
        WriteDebugLine("OpenCC load failed: a function is missing");
        return nullptr;
    }
    return entry();
}

const NetvaneOpencc* Opencc() {
    static const NetvaneOpencc* const functions = LoadOpencc();
    return functions;
}

struct ConverterCloser {
    void operator()(void* handle) const {
        if (handle != nullptr) {
            Opencc()->close(handle);
        }
    }
};
using Converter = std::unique_ptr<void, ConverterCloser>;

// netvane's own configurations map single characters only, like a locale's
// character mapping (OpenCC's s2t.json and t2s.json add phrase tables). They
// come with the library and name their tables without a folder, which OpenCC
// then takes from its own data folder.
Converter OpenConverter(const char* configName) {
    const NetvaneOpencc* opencc = Opencc();
    if (opencc == nullptr) {
        return nullptr;
    }
    const std::string config = LibraryCompanionPath(std::filesystem::path("opencc") / configName,
                                                    NETVANE_DATA_FROM_LIBDIR, R_OK);
    if (config.empty()) {
        WriteDebugLine(std::string("OpenCC configuration not found: ") + configName);
        return nullptr;
    }
    void* handle = opencc->open(config.c_str());
    if (handle == nullptr) {
        const char* why = opencc->error();
        WriteDebugLine(std::string("OpenCC open failed: ") + (why != nullptr ? why : ""));
        return nullptr;
    }
    return Converter(handle);
}

// Each converter is opened once and only read afterwards.
void* Shared(ChineseDirection direction) {
    static const Converter toTraditional = OpenConverter("s2t-characters.json");
    static const Converter toSimplified = OpenConverter("t2s-characters.json");
    return direction == ChineseDirection::kToTraditional ? toTraditional.get() : toSimplified.get();
}

} // namespace

std::optional<std::string> ConvertChinese(std::string_view utf8, ChineseDirection direction) {
    void* converter = Shared(direction);
    if (converter == nullptr) {
        return std::nullopt;
    }
    // The converter works on C strings: convert the text between NUL bytes.
    std::string result;
    std::size_t start = 0;
    while (true) {
        const std::size_t nul = std::min(utf8.find('\0', start), utf8.size());
        const std::string piece(utf8.substr(start, nul - start));
        if (!piece.empty()) {
            char* converted = Opencc()->convert(converter, piece.data(), piece.size());
            if (converted == nullptr) {
                return std::nullopt;
            }
            result += converted;
            Opencc()->release(converted);
        }
        if (nul == utf8.size()) {
            break;
        }
        result += '\0';
        start = nul + 1;
    }
    return result;
}

} // namespace Funclib::platform
