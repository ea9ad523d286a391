/*
 * Keeps the last error code separately for each thread, starting at kNoError.
 */
#include "platform/LastError.h"

namespace Winhttpclass::platform {
namespace {
thread_local int TLastError = kNoError;
} // namespace

int LastError() {
    return TLastError;
}

void SetLastError(int code) {
    TLastError = code;
}

} // namespace Winhttpclass::platform
