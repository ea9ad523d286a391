/*
 * TMemoryStream keeps its bytes in FData with a cursor FPos that Seek, Write and Read all share.
 * Write overwrites from the cursor and appends whatever runs past the end, zero-filling any gap
 * left by an earlier Seek beyond the data. Read copies from the cursor up to the end. Both Write
 * and Read move the cursor past what they handled.
 */
#include "Stream.h"

#include <algorithm>
#include <cstring>

namespace Winhttpclass {

TStream::~TStream() = default;

// Any non-negative offset is accepted, even one past the end. A later Read there returns 0, and a
// later Write fills the gap.
std::int64_t TMemoryStream::Seek(std::int64_t offset) {
    if (offset < 0) {
        return -1;
    }
    FPos = offset;
    return FPos;
}

std::int32_t TMemoryStream::Write(const void* data, std::int32_t count) {
    if (count < 0 || (count > 0 && data == nullptr)) {
        return -1;
    }
    const auto pos = static_cast<std::size_t>(FPos);
    const auto end = pos + static_cast<std::size_t>(count);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    if (pos >= FData.size()) {
        // At or past the end: a gap reads as zero bytes, the data is appended
        // without being zeroed first.
        FData.resize(pos);
        FData.insert(FData.end(), bytes, bytes + count);
    } else {
        // Example: with 10 bytes held, pos 8 and count 5, inside is min(13, 10) - 8 = 2. Two bytes
        // are overwritten and the other 3 are appended.
        const std::size_t inside = std::min(end, FData.size()) - pos;
        if (inside > 0) {
            std::memcpy(FData.data() + pos, bytes, inside);
        }
        FData.insert(FData.end(), bytes + inside, bytes + count);
    }
    FPos = static_cast<std::int64_t>(end);
    return count;
}

std::int32_t TMemoryStream::Read(void* data, std::int32_t count) {
    if (count < 0 || (count > 0 && data == nullptr)) {
        return -1;
    }
    if (FPos >= Size()) {
        return 0;
    }
    // Copies at most what lies between the cursor and the end, and returns that count.
    const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(count, Size() - FPos));
    std::memcpy(data, FData.data() + FPos, static_cast<std::size_t>(n));
    FPos += n;
    return n;
}

void TMemoryStream::Clear() {
    FData.clear();
    FPos = 0;
}

} // namespace Winhttpclass
