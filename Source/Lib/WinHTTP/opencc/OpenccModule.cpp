// netvane-opencc: OpenCC's converter functions, in a module of their own that
// netvane opens on its first Chinese conversion. The module links OpenCC, so
// the linker records which OpenCC it needs; netvane itself links none.
#include "OpenccModule.h"

#include <opencc.h>

extern "C" __attribute__((visibility("default"))) const NetvaneOpencc* NetvaneOpenccFunctions() {
    static const NetvaneOpencc functions{
        .open = [](const char* config) -> void* {
            const opencc_t handle = opencc_open(config);
            return handle == reinterpret_cast<opencc_t>(-1) ? nullptr : handle;
        },
        .close = [](void* converter) { opencc_close(converter); },
        .error = [] { return opencc_error(); },
        .convert = [](void* converter, const char* text,
                      std::size_t size) { return opencc_convert_utf8(converter, text, size); },
        .release = [](char* converted) { opencc_convert_utf8_free(converted); },
    };
    return &functions;
}
