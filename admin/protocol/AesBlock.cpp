/*
 * Implements the AES block cipher for 128, 192 and 256-bit keys, plus ECB processing of streams.
 * The S-box, its inverse and the field multiplication tables are all built at compile time. Expand
 * produces the round-key words. ExpandAESKeyForDecryption reverses their order and applies the
 * inverse column mix to the inner ones, so a single Cipher template serves both directions with
 * its steps swapped. The stream functions handle 16-byte blocks one at a time: encryption
 * zero-fills a short last block, and decryption rejects any count that is not a multiple of 16.
 */
#include "AesBlock.h"

#include <algorithm>
#include <cstddef>

namespace Aesblock {
namespace {

using Bytes16 = TAESBuffer;

// Multiplies by 2 in the field: the shift drops bit 7, and when that bit was set, XOR with 0x1B
// reduces by the polynomial. For example, 0x80 gives 0x1B.
constexpr std::uint8_t XTime(std::uint8_t x) {
    return static_cast<std::uint8_t>((x << 1) ^ ((x & 0x80) != 0 ? 0x1B : 0x00));
}

// Multiplication in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1.
constexpr std::uint8_t GMul(std::uint8_t a, std::uint8_t b) {
    // Works by shift and add: for each set bit of b, the current a (the original times that power
    // of two) is XORed in. GMul(5, 3) gives 5 ^ 10 = 15.
    std::uint8_t r = 0;
    while (b != 0) {
        if ((b & 1) != 0) {
            r ^= a;
        }
        a = XTime(a);
        b = static_cast<std::uint8_t>(b >> 1);
    }
    return r;
}

constexpr std::uint8_t RotL8(std::uint8_t x, int n) {
    // Called only with n from 1 to 4, so neither shift is by 8 or more.
    return static_cast<std::uint8_t>((x << n) | (x >> (8 - n)));
}

// S-box: the multiplicative inverse followed by the affine transformation.
// The inverses come from the powers of the generator 3: x = 3^k has the
// inverse 3^(255 - k).
constexpr std::array<std::uint8_t, 256> MakeSBox() {
    std::array<std::uint8_t, 256> power{};
    std::array<std::uint8_t, 256> log{};
    std::uint8_t x = 1;
    // Multiplying by 3 is x XOR 2x. There are 255 steps because 3 has order 255, so each nonzero
    // byte gets exactly one log.
    for (int k = 0; k < 255; ++k) {
        power[static_cast<std::size_t>(k)] = x;
        log[x] = static_cast<std::uint8_t>(k);
        x = static_cast<std::uint8_t>(x ^ XTime(x)); // x * 3
    }
    std::array<std::uint8_t, 256> box{};
    for (int v = 0; v < 256; ++v) {
        // Zero has no inverse and is mapped to 0. For v = 1 the log is 0, and (255 - 0) % 255 = 0
        // selects power[0] = 1, which is its own inverse.
        const std::uint8_t inv =
            v == 0
                ? 0
                : power[static_cast<std::size_t>((255 - log[static_cast<std::size_t>(v)]) % 255)];
        // The affine step XORs the inverse with four left rotations of itself and 0x63; for v = 0
        // this yields 0x63.
        box[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(
            inv ^ RotL8(inv, 1) ^ RotL8(inv, 2) ^ RotL8(inv, 3) ^ RotL8(inv, 4) ^ 0x63);
    }
    return box;
}

constexpr std::array<std::uint8_t, 256> MakeInvSBox(const std::array<std::uint8_t, 256>& box) {
    std::array<std::uint8_t, 256> inv{};
    for (std::size_t i = 0; i < 256; ++i) {
        // Inverts the permutation: where box[i] is j, inv[j] is i.
        inv[box[i]] = static_cast<std::uint8_t>(i);
    }
    return inv;
}

// Precomputed products replace the GMul loop with one lookup in MixColumn and InvMixColumn.
constexpr std::array<std::uint8_t, 256> MakeMulTable(std::uint8_t factor) {
    std::array<std::uint8_t, 256> t{};
    for (std::size_t i = 0; i < 256; ++i) {
        t[i] = GMul(static_cast<std::uint8_t>(i), factor);
    }
    return t;
}

constexpr auto kSBox = MakeSBox();
constexpr auto kInvSBox = MakeInvSBox(kSBox);
constexpr auto kMul2 = MakeMulTable(2);
constexpr auto kMul3 = MakeMulTable(3);
constexpr auto kMul9 = MakeMulTable(9);
constexpr auto kMul11 = MakeMulTable(11);
constexpr auto kMul13 = MakeMulTable(13);
constexpr auto kMul14 = MakeMulTable(14);

// Spot checks of the tables at compile time: a wrong table breaks the build instead of silently
// producing wrong cipher text.
static_assert(kSBox[0x00] == 0x63 && kSBox[0x53] == 0xED && kSBox[0xFF] == 0x16);
static_assert(kInvSBox[0x63] == 0x00);

constexpr std::uint32_t SubWord(std::uint32_t w) {
    // Substitutes each byte of the word in place and keeps the byte order.
    return (static_cast<std::uint32_t>(kSBox[(w >> 24) & 0xFF]) << 24) |
           (static_cast<std::uint32_t>(kSBox[(w >> 16) & 0xFF]) << 16) |
           (static_cast<std::uint32_t>(kSBox[(w >> 8) & 0xFF]) << 8) |
           static_cast<std::uint32_t>(kSBox[w & 0xFF]);
}

constexpr std::uint32_t RotWord(std::uint32_t w) {
    // Rotates left by one byte: 0x01020304 becomes 0x02030401.
    return (w << 8) | (w >> 24);
}

// Key expansion for Nk = 4, 6 or 8 key words.
template <std::size_t N> TAESEncryptionKey Expand(const std::array<std::uint8_t, N>& key) {
    // Key sizes of 16, 24 and 32 bytes give Nk of 4, 6 and 8. That means 10, 12 and 14 rounds and
    // 44, 52 and 60 words: one four-word round key per round plus the initial one.
    constexpr std::size_t kNk = N / 4;
    constexpr std::size_t kRounds = kNk + 6;
    constexpr std::size_t kWords = 4 * (kRounds + 1);
    TAESEncryptionKey out;
    out.Rounds = static_cast<std::uint8_t>(kRounds);
    for (std::size_t i = 0; i < kNk; ++i) {
        // Key bytes are packed four to a word, with the first byte highest.
        out.W[i] = (static_cast<std::uint32_t>(key[4 * i]) << 24) |
                   (static_cast<std::uint32_t>(key[4 * i + 1]) << 16) |
                   (static_cast<std::uint32_t>(key[4 * i + 2]) << 8) |
                   static_cast<std::uint32_t>(key[4 * i + 3]);
    }
    std::uint8_t rcon = 0x01;
    for (std::size_t i = kNk; i < kWords; ++i) {
        std::uint32_t temp = out.W[i - 1];
        // Every Nk-th word is rotated and substituted, then gets the round constant. The constant
        // doubles in the field each time: 1, 2, 4 up to 0x80, then 0x1B and 0x36.
        if (i % kNk == 0) {
            temp = SubWord(RotWord(temp)) ^ (static_cast<std::uint32_t>(rcon) << 24);
            rcon = XTime(rcon);
        } else if (kNk > 6 && i % kNk == 4) {
            temp = SubWord(temp);
        }
        out.W[i] = out.W[i - kNk] ^ temp;
    }
    return out;
}

void AddRoundKey(Bytes16& s, const TAESExpandedKey& key, std::size_t round) {
    for (std::size_t c = 0; c < 4; ++c) {
        // Round key word c goes into column c, with its high byte in row 0, matching the packing
        // in Expand.
        const std::uint32_t w = key.W[4 * round + c];
        s[4 * c] ^= static_cast<std::uint8_t>(w >> 24);
        s[4 * c + 1] ^= static_cast<std::uint8_t>(w >> 16);
        s[4 * c + 2] ^= static_cast<std::uint8_t>(w >> 8);
        s[4 * c + 3] ^= static_cast<std::uint8_t>(w);
    }
}

// The state is column-major: byte r + 4c is row r of column c.
void SubBytes(Bytes16& s, const std::array<std::uint8_t, 256>& box) {
    for (auto& b : s) {
        b = box[b];
    }
}

void ShiftRows(Bytes16& s) {
    const Bytes16 t = s;
    for (std::size_t r = 1; r < 4; ++r) {
        for (std::size_t c = 0; c < 4; ++c) {
            // Row r rotates left by r: column c takes the byte from column (c + r) % 4, so row 1
            // of column 0 comes from column 1.
            s[r + 4 * c] = t[r + 4 * ((c + r) % 4)];
        }
    }
}

void InvShiftRows(Bytes16& s) {
    const Bytes16 t = s;
    for (std::size_t r = 1; r < 4; ++r) {
        for (std::size_t c = 0; c < 4; ++c) {
            // The same index pair with the assignment reversed moves each byte back by r columns.
            s[r + 4 * ((c + r) % 4)] = t[r + 4 * c];
        }
    }
}

void MixColumn(std::uint8_t* a) {
    const std::uint8_t a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3];
    // Multiplies the column by the matrix whose rows are rotations of 2 3 1 1. The table lookups
    // supply the field products, and the ones are plain bytes.
    a[0] = static_cast<std::uint8_t>(kMul2[a0] ^ kMul3[a1] ^ a2 ^ a3);
    a[1] = static_cast<std::uint8_t>(a0 ^ kMul2[a1] ^ kMul3[a2] ^ a3);
    a[2] = static_cast<std::uint8_t>(a0 ^ a1 ^ kMul2[a2] ^ kMul3[a3]);
    a[3] = static_cast<std::uint8_t>(kMul3[a0] ^ a1 ^ a2 ^ kMul2[a3]);
}

void InvMixColumn(std::uint8_t* a) {
    const std::uint8_t a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3];
    // The inverse matrix, whose rows are rotations of 14 11 13 9.
    a[0] = static_cast<std::uint8_t>(kMul14[a0] ^ kMul11[a1] ^ kMul13[a2] ^ kMul9[a3]);
    a[1] = static_cast<std::uint8_t>(kMul9[a0] ^ kMul14[a1] ^ kMul11[a2] ^ kMul13[a3]);
    a[2] = static_cast<std::uint8_t>(kMul13[a0] ^ kMul9[a1] ^ kMul14[a2] ^ kMul11[a3]);
    a[3] = static_cast<std::uint8_t>(kMul11[a0] ^ kMul13[a1] ^ kMul9[a2] ^ kMul14[a3]);
}

std::uint32_t InvMixWord(std::uint32_t w) {
    // The word is unpacked high byte first, the same order AddRoundKey uses for the rows, so the
    // mixed word stays a valid round key.
    std::uint8_t col[4] = {static_cast<std::uint8_t>(w >> 24), static_cast<std::uint8_t>(w >> 16),
                           static_cast<std::uint8_t>(w >> 8), static_cast<std::uint8_t>(w)};
    InvMixColumn(col);
    return (static_cast<std::uint32_t>(col[0]) << 24) | (static_cast<std::uint32_t>(col[1]) << 16) |
           (static_cast<std::uint32_t>(col[2]) << 8) | static_cast<std::uint32_t>(col[3]);
}

// Bytes of `source` the stream functions work on, the source positioned.
std::int64_t StreamCount(Winhttpclass::TStream& source, std::int64_t count) {
    // A count of 0 means the whole stream: the source is rewound and its full size returned. A
    // positive count is capped at what follows the position; with size 100, position 40 and count
    // 100, the result is 60. A negative count gives 0.
    if (count == 0) {
        if (source.Seek(0) != 0) {
            throw EStreamError("Stream read error");
        }
        return source.Size();
    }
    const std::int64_t left = std::max<std::int64_t>(0, source.Size() - source.Position());
    return std::clamp<std::int64_t>(count, 0, left);
}

void ReadBlock(Winhttpclass::TStream& source, std::uint8_t* data, std::int32_t size) {
    if (source.Read(data, size) != size) {
        throw EStreamError("Stream read error");
    }
}

void WriteBlock(Winhttpclass::TStream& dest, const Bytes16& block) {
    if (dest.Write(block.data(), 16) != 16) {
        throw EStreamError("Stream write error");
    }
}

// Round count of a schedule; anything but 10, 12 or 14 is no schedule of ours.
std::size_t RoundsOf(const TAESExpandedKey& key) {
    // Cipher reads W up to index 4 * Rounds + 3, so a round count from an unchecked key would read
    // past the schedule.
    if (key.Rounds != 10 && key.Rounds != 12 && key.Rounds != 14) {
        throw EAESError("Invalid expanded key");
    }
    return key.Rounds;
}

// The rounds of the cipher, with the steps given: the inverse cipher in its
// equivalent form runs them in the same order.
template <void (*ShiftRows)(Bytes16&), void (*MixColumn)(std::uint8_t*)>
Bytes16 Cipher(const TAESBuffer& in, const TAESExpandedKey& key,
               const std::array<std::uint8_t, 256>& box) {
    Bytes16 s = in;
    const std::size_t rounds = RoundsOf(key);
    AddRoundKey(s, key, 0);
    // The middle rounds include the mix step, and the final round below leaves it out.
    for (std::size_t round = 1; round < rounds; ++round) {
        SubBytes(s, box);
        ShiftRows(s);
        for (std::size_t c = 0; c < 4; ++c) {
            MixColumn(&s[4 * c]);
        }
        AddRoundKey(s, key, round);
    }
    SubBytes(s, box);
    ShiftRows(s);
    AddRoundKey(s, key, rounds);
    return s;
}

} // namespace

TAESEncryptionKey ExpandAESKeyForEncryption(const TAESKey128& key) {
    return Expand(key);
}
TAESEncryptionKey ExpandAESKeyForEncryption(const TAESKey192& key) {
    return Expand(key);
}
TAESEncryptionKey ExpandAESKeyForEncryption(const TAESKey256& key) {
    return Expand(key);
}

TAESBuffer EncryptAES(const TAESBuffer& in, const TAESEncryptionKey& key) {
    return Cipher<ShiftRows, MixColumn>(in, key, kSBox);
}

TAESDecryptionKey ExpandAESKeyForDecryption(const TAESEncryptionKey& key) {
    TAESDecryptionKey out;
    const std::size_t rounds = RoundsOf(key);
    out.Rounds = key.Rounds;
    for (std::size_t round = 0; round <= rounds; ++round) {
        for (std::size_t c = 0; c < 4; ++c) {
            // Round keys are taken in reverse order. The inner ones pass through InvMixColumn so
            // that AddRoundKey can follow the inverse mix, as it does in encryption. With 10
            // rounds, decryption key 1 is the mixed encryption key 9, while keys 0 and 10 are
            // copied unchanged.
            const std::uint32_t w = key.W[4 * (rounds - round) + c];
            out.W[4 * round + c] = (round == 0 || round == rounds) ? w : InvMixWord(w);
        }
    }
    return out;
}

TAESDecryptionKey ExpandAESKeyForDecryption(const TAESKey128& key) {
    return ExpandAESKeyForDecryption(Expand(key));
}
TAESDecryptionKey ExpandAESKeyForDecryption(const TAESKey192& key) {
    return ExpandAESKeyForDecryption(Expand(key));
}
TAESDecryptionKey ExpandAESKeyForDecryption(const TAESKey256& key) {
    return ExpandAESKeyForDecryption(Expand(key));
}

// The equivalent inverse cipher: the cipher's steps with their inverses.
TAESBuffer DecryptAES(const TAESBuffer& in, const TAESDecryptionKey& key) {
    return Cipher<InvShiftRows, InvMixColumn>(in, key, kInvSBox);
}

void EncryptAESStreamECB(Winhttpclass::TStream& source, std::int64_t count,
                         const TAESEncryptionKey& key, Winhttpclass::TStream& dest) {
    std::int64_t left = StreamCount(source, count);
    Bytes16 block{};
    // Each block is encrypted alone with the same key, so equal input blocks give equal output
    // blocks.
    while (left >= 16) {
        ReadBlock(source, block.data(), 16);
        WriteBlock(dest, EncryptAES(block, key));
        left -= 16;
    }
    if (left > 0) {
        // A tail shorter than a block is padded with zeros to 16 bytes, so the output is always
        // whole blocks; 20 input bytes give 32. The true length is not recorded here.
        block.fill(0);
        ReadBlock(source, block.data(), static_cast<std::int32_t>(left));
        WriteBlock(dest, EncryptAES(block, key));
    }
}

void DecryptAESStreamECB(Winhttpclass::TStream& source, std::int64_t count,
                         const TAESDecryptionKey& key, Winhttpclass::TStream& dest) {
    std::int64_t left = StreamCount(source, count);
    // The check comes before any output is written, so a count of 20 leaves dest untouched.
    if (left % 16 != 0) {
        throw EAESError("Invalid buffer size for decryption");
    }
    Bytes16 block{};
    while (left > 0) {
        ReadBlock(source, block.data(), 16);
        WriteBlock(dest, DecryptAES(block, key));
        left -= 16;
    }
}

void EncryptAESStreamECB(Winhttpclass::TStream& source, std::int64_t count, const TAESKey128& key,
                         Winhttpclass::TStream& dest) {
    // The key is expanded anew on each call; callers that process many streams can expand it once
    // and use the overload that takes the schedule.
    EncryptAESStreamECB(source, count, ExpandAESKeyForEncryption(key), dest);
}

void DecryptAESStreamECB(Winhttpclass::TStream& source, std::int64_t count, const TAESKey128& key,
                         Winhttpclass::TStream& dest) {
    DecryptAESStreamECB(source, count, ExpandAESKeyForDecryption(key), dest);
}

} // namespace Aesblock
