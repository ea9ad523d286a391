// A function of a library opened with dlopen, looked up by name into a
// function pointer of the caller's type.
#pragma once

#include <dlfcn.h>

namespace tarvo::dynlib {

// Sets `fn` to the function `name` of `library`; false (and `fn` null) when
// the library has no such symbol.
template <typename Fn> bool BindSymbol(void* library, const char* name, Fn& fn) noexcept {
    fn = reinterpret_cast<Fn>(::dlsym(library, name));
    return fn != nullptr;
}

} // namespace tarvo::dynlib
