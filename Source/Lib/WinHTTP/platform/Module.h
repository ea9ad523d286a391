// Loaded module look-up, standing in for the platform's module handles.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace Funclib::platform {

// Full path of the running program (/proc/self/exe); empty when unknown.
std::string ProgramPath();

// Full path of the loaded module named `name`: the running program when it is
// its path or file name, else the first loaded shared object whose path or
// file name is `name`, or whose file name is `name` followed by ".so" and
// optional version numbers. Empty when none is loaded.
std::string LoadedModulePath(std::string_view name);

// A file that comes with this library: `name` beside the library's own file
// (the build tree, the program's folder), else `name` in `installedFolder`,
// given relative to the library's folder, so that it is found under any
// prefix or root. Empty when neither may be accessed with `mode` (R_OK,
// X_OK).
std::string LibraryCompanionPath(const std::filesystem::path& name,
                                 const std::filesystem::path& installedFolder, int mode);

} // namespace Funclib::platform
