/*
 * Turns text into an upper-case hex string and back with AES-128 in ECB mode through OpenSSL's EVP
 * interface. EncipherText puts eight bytes holding the plaintext length, least significant byte
 * first, in front of the ciphertext. It zero-fills the text to whole 16-byte blocks, encrypts the
 * blocks, and hexes the length field together with the ciphertext. DecipherText checks the decoded
 * size, decrypts everything after the length field and cuts the result at the first zero byte.
 * PasswordCipher enciphers a password under a key text that CallRules derives from the account.
 */
#include "Cipher.h"

#include "CallRules.h"
#include "HexDigits.h"

#include <array>
#include <cstdint>
#include <memory>
#include <openssl/evp.h>
#include <stdexcept>

namespace tarvo::devserver {

namespace {

constexpr std::size_t kBlock = 16;
constexpr std::size_t kLengthField = 8;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// AES-128-ECB without padding over whole blocks.
std::string Ecb(bool encrypt, std::string_view keyText, std::string_view blocks) {
    // The key is the first 16 bytes of keyText; a shorter key text leaves the remaining key bytes
    // zero, and a longer one is cut.
    std::array<unsigned char, kBlock> key{};
    keyText.copy(reinterpret_cast<char*>(key.data()), key.size());
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!context || EVP_CipherInit_ex(context.get(), EVP_aes_128_ecb(), nullptr, key.data(),
                                      nullptr, encrypt ? 1 : 0) != 1) {
        throw std::runtime_error("AES: no cipher context");
    }
    // With padding off the input must be a whole number of blocks, else the EVP calls fail and
    // this throws.
    EVP_CIPHER_CTX_set_padding(context.get(), 0);
    // One spare block of room, since EVP may write up to a block past the input length; the string
    // is shrunk afterwards to what was written.
    std::string out(blocks.size() + kBlock, '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    int written = 0;
    int tail = 0;
    if (EVP_CipherUpdate(context.get(), o, &written,
                         reinterpret_cast<const unsigned char*>(blocks.data()),
                         static_cast<int>(blocks.size())) != 1 ||
        EVP_CipherFinal_ex(context.get(), o + written, &tail) != 1) {
        throw std::runtime_error("AES: cipher failed");
    }
    out.resize(static_cast<std::size_t>(written + tail));
    return out;
}

} // namespace

std::string EncipherText(std::string_view plain, std::string_view keyText) {
    std::string field(kLengthField, '\0');
    std::uint64_t length = plain.size();
    for (char& byte : field) {
        // Example: a 20-byte text gives the field bytes 14 00 00 00 00 00 00 00.
        byte = static_cast<char>(length & 0xFF);
        length >>= 8;
    }
    std::string padded(plain);
    // Rounds up to a multiple of 16: 20 bytes become 32, 16 stay 16, and an empty text stays
    // empty.
    padded.resize((plain.size() + kBlock - 1) / kBlock * kBlock, '\0');
    return tarvo::hex::ToUpperHex(field + Ecb(true, keyText, padded));
}

std::optional<std::string> DecipherText(std::string_view hex, std::string_view keyText) {
    const auto bytes = tarvo::hex::FromHex(hex);
    // Input that is not hex, is shorter than the length field, or is not the field plus whole
    // blocks gives no result rather than an exception.
    if (!bytes || bytes->size() < kLengthField || (bytes->size() - kLengthField) % kBlock != 0) {
        return std::nullopt;
    }
    std::string plain = Ecb(false, keyText, std::string_view(*bytes).substr(kLengthField));
    // The zero fill ends the text; without a zero byte find gives npos, so min keeps the whole
    // string.
    plain.resize(std::min(plain.size(), plain.find('\0')));
    return plain;
}

std::string PasswordCipher(std::string_view account, std::string_view password) {
    return EncipherText(password, tarvo::rules::PasswordKeyText(account));
}

} // namespace tarvo::devserver
