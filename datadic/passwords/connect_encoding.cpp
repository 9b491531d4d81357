/*
 * Converts connect-string text in place, with convert_access choosing the direction. Input and
 * output share one buffer, so each direction goes through a scratch array that is wiped before the
 * text's owner gets control back. Encoding doubles the length; decoding halves it, rounding up.
 */
#include "datadic/passwords/connect_encoding.h"

#include <string.h>

#include <cstdint>
#include <cstring>

#include "datadic/passwords/stored_form.h"

namespace qx {
namespace {

constexpr uint8_t kOffset = 75;
constexpr uint32_t kSeed = 0x2545F491u;
constexpr uint32_t kMultiplier = 1103515245u;
constexpr uint32_t kIncrement = 12345u;

// The value of a character: upper-case letters, digits, "*" and "+" as the alphabet
// has them, anything else as a lower-case letter.
unsigned char_value(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 'A' && u <= 'Z') return u - 'A';
    if (u >= '0' && u <= '9') return u - '0' + 52;
    if (u == '*') return 62;
    if (u == '+') return 63;
    // The sum is unsigned and wraps, so characters below "a" still give 0..63: "-" (45) gives 38.
    return (u - 'a' + 26u) & 63u;
}

ResultCode encode(char* text, size_t size) {
    const size_t n = strnlen(text, size < kConnectTextMax ? size : kConnectTextMax);
    // Checked before the text is touched: 5 characters need 11 bytes.
    if (2 * n + 1 > size) return kInvalidArgument;
    uint8_t work[kConnectTextMax + 1];
    std::memcpy(work, text, n);
    uint32_t x = kSeed;
    for (size_t i = 0; i < n; ++i) {
        const auto v = static_cast<uint8_t>(work[i] + i + kOffset);
        x = x * kMultiplier + kIncrement;
        const unsigned e = (x >> 16) & 15u;
        // Were e 5 for "A" at position 0: v = 65 + 0 + 75 = 0x8C, y = 0x8C ^ 0x55 = 0xD9, and the
        // pair is 53 and 25, "1Z".
        const auto y = static_cast<uint8_t>(v ^ e ^ (e << 4));
        text[2 * i] = password_alphabet(e + 16u * (y >> 6));
        text[2 * i + 1] = password_alphabet(y & 63u);
    }
    text[2 * n] = '\0';
    explicit_bzero(work, sizeof work);
    return kOk;
}

ResultCode decode_text(char* text, size_t size) {
    uint8_t work[kConnectTextMax + 1];
    size_t n = 0;
    // Pairs are read before anything is written: the output never runs ahead of them.
    for (size_t at = 0; n < kConnectTextMax && at < size && text[at] != '\0'; at += 2) {
        const unsigned p = char_value(text[at]);
        const unsigned q = at + 1 < size && text[at + 1] != '\0' ? char_value(text[at + 1]) : 0;
        const unsigned e = p & 15u;
        const unsigned y = q + 64u * ((p >> 4) & 3u);
        const auto v = static_cast<uint8_t>(y ^ e ^ (e << 4));
        work[n] = static_cast<uint8_t>(v - n - kOffset);
        ++n;
        // A lone last character has just been decoded with q = 0; stepping on by two would jump
        // over the NUL.
        if (at + 1 >= size || text[at + 1] == '\0') break;
    }
    // Reached only with a one-byte buffer holding a non-NUL character, which leaves no room for
    // the terminator.
    if (n + 1 > size) {
        explicit_bzero(work, sizeof work);
        return kInvalidArgument;
    }
    std::memcpy(text, work, n);
    text[n] = '\0';
    explicit_bzero(work, sizeof work);
    return kOk;
}

}  // namespace

ResultCode convert_access(char* text, size_t size, int decode) {
    if (text == nullptr || size == 0) return kInvalidArgument;
    return decode != 0 ? decode_text(text, size) : encode(text, size);
}

}  // namespace qx
