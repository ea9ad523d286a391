// JavaScript evaluation (Duktape), standing in for the platform's script
// control component.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Funclib::platform {

struct ScriptResult {
    bool ok = false;
    std::string text; // the value as text when ok, else the error message
};

// Most bytes of a value read back; a longer value fails the run.
inline constexpr std::size_t kScriptResultLimit = std::size_t{1} << 20;

// Runs `script` as statements in a fresh engine, then evaluates `expression`
// and converts its value to text (all UTF-8). The engine runs in the helper
// program netvane-script, started anew for each run (never a fork of the
// caller, whose other threads may hold locks), so that a run longer than
// `timeoutMs` can be stopped, its heap stays within the helper's limit, and
// an engine failure cannot take the caller down.
ScriptResult EvaluateScript(std::string_view script, std::string_view expression,
                            std::uint32_t timeoutMs);

// The helper's file: beside the library file, else in the library's libexec
// folder; empty when neither holds it.
std::string ScriptHelperPath();

} // namespace Funclib::platform
