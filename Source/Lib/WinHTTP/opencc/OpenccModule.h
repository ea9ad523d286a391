// The netvane-opencc module: OpenCC's converter functions as netvane calls
// them, reached through the module's one entry point.
#pragma once

#include <cstddef>

struct NetvaneOpencc {
    // A converter for the configuration file `config`; null on failure, with
    // the reason in error().
    void* (*open)(const char* config);
    void (*close)(void* converter);
    const char* (*error)();
    // The converted NUL-terminated UTF-8 text, to give back with release();
    // null on failure.
    char* (*convert)(void* converter, const char* text, std::size_t size);
    void (*release)(char* converted);
};

extern "C" const NetvaneOpencc* NetvaneOpenccFunctions();

inline constexpr const char* kNetvaneOpenccEntry = "NetvaneOpenccFunctions";
