// Binding a loaded library's function by name into a typed pointer.
#include "SymbolBind.h"

#include <cstddef>
#include <cstdlib>
#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

using tarvo::dynlib::BindSymbol;

// Loads the C library with RTLD_NOW so every symbol resolves at open; BindSymbol then stores the
// address it finds in `length`, with the pointer's own type.
TEST(SymbolBind, BindsAFunctionThatCanBeCalled) {
    void* const library = ::dlopen("libc.so.6", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    std::size_t (*length)(const char*) = nullptr;
    ASSERT_TRUE(BindSymbol(library, "strlen", length));
    // Seven characters in "netvane", so a result of 7 shows the bound pointer reaches strlen.
    EXPECT_EQ(length("netvane"), 7u);
    ::dlclose(library);
}

TEST(SymbolBind, AMissingNameLeavesTheTargetNull) {
    void* const library = ::dlopen("libc.so.6", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    // Starts non-null, at abs, so the checks below prove that a failed bind resets the target to
    // nullptr.
    int (*entry)(int) = &::abs;
    EXPECT_FALSE(BindSymbol(library, "tarvo_no_such_function", entry));
    EXPECT_EQ(entry, nullptr);
    ::dlclose(library);
}

} // namespace
