// netvane-script: runs one script for netvane's RunJavaScript in a process of
// its own, so that the caller never forks itself.
//
// Standard input: the script's length in bytes as a decimal number and a line
// break, the script, then the expression up to the end of input (UTF-8).
// Standard output: 'V' and the expression's value as text, or 'E' and the
// error message. The engine's heap is capped here; the caller caps the run
// time and the size of the answer it reads.
#include "WriteAll.h"

#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <duktape.h>
#include <signal.h>
#include <string>
#include <string_view>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define NETVANE_SCRIPT_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NETVANE_SCRIPT_SANITIZED 1
#endif
#endif

namespace {

constexpr char kOk = 'V';
constexpr char kError = 'E';

// What the engine may allocate (NETVANE_SCRIPT_HEAP_MIB overrides, 1 to
// 4096), and room kept back so that a run stopped for want of memory can
// still report its error.
constexpr std::size_t kDefaultHeapMiB = 256;
constexpr std::size_t kMaxHeapMiB = 4096;
constexpr std::size_t kReportReserve = std::size_t{4} << 20;
// Address space for the whole process beyond the engine's heap: a backstop
// for anything outside it.
constexpr std::size_t kAddressSpaceExtra = std::size_t{768} << 20;

std::size_t HeapLimit() {
    std::size_t mib = kDefaultHeapMiB;
    if (const char* value = std::getenv("NETVANE_SCRIPT_HEAP_MIB"); value != nullptr) {
        const char* end = value + std::strlen(value);
        std::size_t parsed = 0;
        const auto [ptr, ec] = std::from_chars(value, end, parsed);
        if (ec == std::errc() && ptr == end && parsed >= 1 && parsed <= kMaxHeapMiB) {
            mib = parsed;
        }
    }
    return mib << 20;
}

void Answer(char status, std::string_view text) {
    tarvo::fd::WriteAll(STDOUT_FILENO, std::string_view(&status, 1));
    tarvo::fd::WriteAll(STDOUT_FILENO, text);
}

// ---- The engine's heap: each block carries its size, the total is capped.

struct SBudget {
    std::size_t Used = 0;
    std::size_t Limit = 0;
};

struct alignas(std::max_align_t) SBlockHead {
    std::size_t Size;
};

SBlockHead* HeadOf(void* block) {
    return static_cast<SBlockHead*>(block) - 1;
}

void* Allocate(void* udata, duk_size_t size) {
    auto& budget = *static_cast<SBudget*>(udata);
    if (size == 0 || size > budget.Limit - budget.Used) {
        return nullptr;
    }
    auto* head = static_cast<SBlockHead*>(std::malloc(sizeof(SBlockHead) + size));
    if (head == nullptr) {
        return nullptr;
    }
    head->Size = size;
    budget.Used += size;
    return head + 1;
}

void Release(void* udata, void* block) {
    if (block == nullptr) {
        return;
    }
    auto& budget = *static_cast<SBudget*>(udata);
    SBlockHead* head = HeadOf(block);
    budget.Used -= head->Size;
    std::free(head);
}

void* Reallocate(void* udata, void* block, duk_size_t size) {
    if (block == nullptr) {
        return Allocate(udata, size);
    }
    if (size == 0) {
        Release(udata, block);
        return nullptr;
    }
    auto& budget = *static_cast<SBudget*>(udata);
    SBlockHead* head = HeadOf(block);
    const std::size_t old = head->Size;
    if (size > old && size - old > budget.Limit - budget.Used) {
        return nullptr;
    }
    auto* moved = static_cast<SBlockHead*>(std::realloc(head, sizeof(SBlockHead) + size));
    if (moved == nullptr) {
        return nullptr;
    }
    moved->Size = size;
    budget.Used = budget.Used - old + size;
    return moved + 1;
}

[[noreturn]] void Fatal(void*, const char* message) {
    Answer(kError, std::string("script engine failure: ") + (message ? message : ""));
    ::_exit(0);
}

// The value as text; no value (undefined or null) is the empty text.
duk_ret_t ValueToString(duk_context* ctx, void*) {
    if (duk_is_null_or_undefined(ctx, -1)) {
        duk_pop(ctx);
        duk_push_string(ctx, "");
        return 1;
    }
    duk_to_string(ctx, -1);
    return 1;
}

// ---- The process --------------------------------------------------------

// Ends with the caller, and keeps within its memory.
void Confine(std::size_t heapLimit) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
#ifndef NETVANE_SCRIPT_SANITIZED
    // The sanitizer reserves far more address space than it uses.
    const rlim_t limit = heapLimit + kAddressSpaceExtra;
    const rlimit space{limit, limit};
    ::setrlimit(RLIMIT_AS, &space);
#else
    (void)heapLimit;
#endif
}

bool ReadInput(std::string& input) {
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            return true;
        }
        input.append(buffer, static_cast<std::size_t>(got));
    }
}

} // namespace

int main() {
    SBudget budget;
    budget.Limit = HeapLimit();
    Confine(budget.Limit);
    std::string input;
    if (!ReadInput(input)) {
        return 2;
    }
    const std::size_t lineEnd = input.find('\n');
    std::size_t scriptSize = 0;
    if (lineEnd == std::string::npos ||
        std::from_chars(input.data(), input.data() + lineEnd, scriptSize).ptr !=
            input.data() + lineEnd ||
        scriptSize > input.size() - lineEnd - 1) {
        return 2;
    }
    const std::string_view script(input.data() + lineEnd + 1, scriptSize);
    const std::string_view expression(script.data() + scriptSize,
                                      input.size() - lineEnd - 1 - scriptSize);

    duk_context* ctx = duk_create_heap(Allocate, Reallocate, Release, &budget, Fatal);
    if (ctx == nullptr) {
        Answer(kError, "cannot create the script engine");
        return 0;
    }
    bool ok = duk_peval_lstring(ctx, script.data(), script.size()) == 0;
    if (ok) {
        duk_pop(ctx);
        ok = duk_peval_lstring(ctx, expression.data(), expression.size()) == 0;
    }
    // The value's own toString may throw: that is an error of the run too.
    if (ok) {
        ok = duk_safe_call(ctx, ValueToString, nullptr, 1, 1) == DUK_EXEC_SUCCESS;
    }
    budget.Limit += kReportReserve;
    duk_size_t length = 0;
    const char* text = duk_safe_to_lstring(ctx, -1, &length);
    Answer(ok ? kOk : kError, std::string_view(text, length));
    duk_destroy_heap(ctx);
    return 0;
}
