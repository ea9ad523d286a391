#include "platform/ChineseConvert.h"

#include "SymbolBind.h"
#include "platform/DebugChannel.h"
#include "platform/Module.h"

#include <algorithm>
#include <dlfcn.h>
#include <memory>
#include <opencc.h>
#include <optional>
#include <unistd.h>

namespace Funclib::platform {
namespace {

const opencc_t kInvalid = reinterpret_cast<opencc_t>(-1);

// OpenCC is loaded on the first conversion, not with the library: most
// programs never convert, and loading it costs start-up time and memory.
struct OpenccApi {
    decltype(&opencc_open) open = nullptr;
    decltype(&opencc_close) close = nullptr;
    decltype(&opencc_error) error = nullptr;
    decltype(&opencc_convert_utf8) convert = nullptr;
    decltype(&opencc_convert_utf8_free) release = nullptr;
};

using tarvo::dynlib::BindSymbol;

std::optional<OpenccApi> LoadOpencc() {
    // Stays loaded for the life of the process, like a linked library.
    void* library = ::dlopen(NETVANE_OPENCC_SONAME, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (library == nullptr) {
        const char* why = ::dlerror();
        Winhttpclass::platform::WriteDebugLine(std::string("OpenCC load failed: ") +
                                               (why != nullptr ? why : NETVANE_OPENCC_SONAME));
        return std::nullopt;
    }
    OpenccApi api;
    const bool bound = BindSymbol(library, "opencc_open", api.open) &&
                       BindSymbol(library, "opencc_close", api.close) &&
                       BindSymbol(library, "opencc_error", api.error) &&
                       BindSymbol(library, "opencc_convert_utf8", api.convert) &&
                       BindSymbol(library, "opencc_convert_utf8_free", api.release);
    ::dlclose(library);
    if (!bound) {
        Winhttpclass::platform::WriteDebugLine("OpenCC load failed: a function is missing");
        return std::nullopt;
    }
    return api;
}

const OpenccApi* Opencc() {
    static const std::optional<OpenccApi> api = LoadOpencc();
    return api ? &*api : nullptr;
}

struct ConverterCloser {
    void operator()(void* handle) const {
        if (handle != nullptr)
            Opencc()->close(handle);
    }
};
using Converter = std::unique_ptr<void, ConverterCloser>;

// netvane's own configurations map single characters only, like a locale's
// character mapping (OpenCC's s2t.json and t2s.json add phrase tables). They
// come with the library and name their tables without a folder, which OpenCC
// then takes from its own data folder.
Converter OpenConverter(const char* configName) {
    const OpenccApi* opencc = Opencc();
    if (opencc == nullptr)
        return nullptr;
    const std::string config = LibraryCompanionPath(std::filesystem::path("opencc") / configName,
                                                    NETVANE_DATA_FROM_LIBDIR, R_OK);
    if (config.empty()) {
        Winhttpclass::platform::WriteDebugLine(std::string("OpenCC configuration not found: ") +
                                               configName);
        return nullptr;
    }
    const opencc_t handle = opencc->open(config.c_str());
    if (handle == kInvalid) {
        const char* why = opencc->error();
        Winhttpclass::platform::WriteDebugLine(std::string("OpenCC open failed: ") +
                                               (why != nullptr ? why : ""));
        return nullptr;
    }
    return Converter(handle);
}

// Each converter is opened once and only read afterwards.
void* Shared(ChineseDirection direction) {
    static const Converter toTraditional = OpenConverter("s2t-characters.json");
    static const Converter toSimplified = OpenConverter("t2s-characters.json");
    return direction == ChineseDirection::ToTraditional ? toTraditional.get() : toSimplified.get();
}

} // namespace

std::optional<std::string> ConvertChinese(std::string_view utf8, ChineseDirection direction) {
    void* converter = Shared(direction);
    if (converter == nullptr)
        return std::nullopt;
    // The converter works on C strings: convert the text between NUL bytes.
    std::string result;
    std::size_t start = 0;
    while (true) {
        const std::size_t nul = std::min(utf8.find('\0', start), utf8.size());
        const std::string piece(utf8.substr(start, nul - start));
        if (!piece.empty()) {
            char* converted = Opencc()->convert(converter, piece.data(), piece.size());
            if (converted == nullptr)
                return std::nullopt;
            result += converted;
            Opencc()->release(converted);
        }
        if (nul == utf8.size())
            break;
        result += '\0';
        start = nul + 1;
    }
    return result;
}

} // namespace Funclib::platform
