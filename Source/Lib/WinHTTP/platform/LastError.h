// The HTTP layer's last error, kept per thread, with the numbers callers of
// the platform's HTTP service know.
#pragma once

namespace Winhttpclass::platform {

enum LastErrorCode : int {
    kNoError = 0,
    kErrInvalidParameter = 87,
    kErrTimeout = 12002,
    kErrInternal = 12004,
    kErrInvalidUrl = 12005,
    kErrNameNotResolved = 12007,
    kErrIncorrectHandleState = 12019,
    kErrCannotConnect = 12029,
    kErrConnectionError = 12030,
    kErrInvalidServerResponse = 12152,
    kErrRedirectFailed = 12156,
    kErrSecureFailure = 12175,
    kErrHeaderSizeOverflow = 12183, // a response head or its interim answers past their caps
    kErrResponseTooLarge = 12184,   // a body past the reader's cap
};

int LastError();
void SetLastError(int code);

} // namespace Winhttpclass::platform
