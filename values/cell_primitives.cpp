// The primitives the conversion cells share: the byte copy, hexadecimal text in both
// directions and the byte and CHAR texts.
#include <algorithm>
#include <array>
#include <cstring>

#include "common/text/hex_digits.h"
#include "values/cell_support.h"
#include "values/conversion_cells.h"
#include "values/conversion_control.h"
#include "values/text_number.h"

namespace qx {

using namespace cells;

namespace {

// Each byte value as its two upper-case hexadecimal digits.
constexpr std::array<std::array<char, 2>, 256> kHexPairs = [] {
    constexpr char digits[] = "0123456789ABCDEF";
    std::array<std::array<char, 2>, 256> pairs{};
    // The high four bits pick the first digit and the low four the second: 0xAF becomes 'A', 'F'.
    for (int b = 0; b < 256; ++b) pairs[b] = {digits[b >> 4], digits[b & 15]};
    return pairs;
}();

}  // namespace

// *length brings the capacity in and takes the full source length out, even when the copy is cut.
// Five bytes into a capacity of 8 are copied, followed by three zero bytes, with length 5 and code
// 0.
int16_t bin_to_bin(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                   const void* src) {
    const uint32_t capacity = *length;
    *length = src_length;
    // Null pointers or a value already in place skip only the copy; the length, the zero fill and
    // the return code are still worked out.
    const bool copy = dest != nullptr && src != nullptr && dest != src;
    if (capacity >= src_length) {
        if (copy) std::memmove(dest, src, src_length);
        if (dest != nullptr)
            std::memset(static_cast<uint8_t*>(dest) + src_length, 0, capacity - src_length);
        return 0;
    }
    // On a cut, *length is now larger than the capacity, so callers must clamp it before using it
    // as a count of bytes in dest.
    if (copy) std::memmove(dest, src, capacity);
    return kValueTruncated;
}

int16_t hex_to_bin(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                   const void* src) {
    // Half a byte cannot be stored, so an odd digit count fails before anything is written.
    if (src_length % 2 != 0) return fail(length, kBadHex);
    const uint32_t capacity = *length;
    const uint32_t needed = src_length / 2;
    // Ten digits need 5 bytes; with a capacity of 3, three are decoded, the length returned is 5
    // and the code is kValueTruncated.
    const uint32_t count = std::min(needed, capacity);
    const auto* in = static_cast<const uint8_t*>(src);
    auto* out = static_cast<uint8_t*>(dest);
    // Front to back: byte i comes from digits 2i and 2i+1, so decoding in place is safe.
    for (uint32_t i = 0; i < count; ++i) {
        const int high = hex_digit_value(in[2 * i]);
        const int low = hex_digit_value(in[2 * i + 1]);
        // Bytes decoded before the bad digit remain in dest, though the length returned is 0.
        // Digits past the capacity are not looked at.
        if (high < 0 || low < 0) return fail(length, kBadHex);
        out[i] = static_cast<uint8_t>(high << 4 | low);
    }
    *length = needed;
    if (count < needed) return kValueTruncated;
    std::memset(out + count, 0, capacity - count);
    return 0;
}

int16_t bin_to_hex(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                   const void* src) {
    const uint32_t capacity = *length;
    // Doubled in 64 bits, since a source length of 2^31 or more would wrap in 32; the length
    // returned is capped at 0xFFFFFFFF.
    const uint64_t needed = uint64_t{src_length} * 2;
    // Only whole pairs are written: 4 source bytes into a capacity of 5 give 2 pairs, and the
    // fifth byte of dest is left alone.
    const uint32_t count = needed > capacity ? capacity / 2 : src_length;
    const auto* in = static_cast<const uint8_t*>(src);
    auto* out = static_cast<char*>(dest);
    // Back to front, so that a value expands into its own buffer.
    for (uint32_t i = count; i-- > 0;) {
        const auto& pair = kHexPairs[in[i]];
        out[2 * i + 1] = pair[1];
        out[2 * i] = pair[0];
    }
    *length = static_cast<uint32_t>(std::min<uint64_t>(needed, 0xFFFFFFFFu));
    return count < src_length ? kValueTruncated : 0;
}

// Adds a NUL after the text only when there is room for it; a text that fills the capacity exactly
// ends without one and still returns 0.
int16_t bin_to_ascii(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                     const void* src) {
    const uint32_t capacity = *length;
    auto* out = static_cast<uint8_t*>(dest);
    if (cc.binary_as_hex) {
        const int16_t code = bin_to_hex(length, 0, dest, src_length, 0, src);
        // After a cut, *length holds the length needed, not the length written, so the end is
        // recomputed from the capacity in whole pairs: a capacity of 5 holds 4 digits and the NUL
        // goes to index 4.
        const uint32_t written = code == 0 ? *length : capacity / 2 * 2;
        if (written < capacity) out[written] = 0;
        return code;
    }
    const int16_t code = bin_to_bin(length, 0, dest, src_length, 0, src);
    if (src_length < capacity) out[src_length] = 0;
    return code;
}

int16_t char_to_ascii(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                      const void* src) {
    const uint32_t capacity = *length;
    const uint32_t copied = std::min(capacity, src_length);
    auto* out = static_cast<char*>(dest);
    if (dest != src) std::memmove(out, src, copied);
    if (src_length < capacity) out[src_length] = '\0';
    // Limited to the copied characters, so that CHAR padding turns into blanks while the
    // terminator just behind them stays a NUL.
    trailing_zero_to_space(copied, out);
    *length = src_length;
    return copied < src_length ? kValueTruncated : 0;
}

}  // namespace qx

namespace qx::cells {

int16_t text_into_cstr(ConversionCell text, uint32_t* length, int32_t dest_scale, void* dest,
                       uint32_t src_length, int32_t src_scale, const void* src) {
    auto* out = static_cast<char*>(dest);
    // A zero capacity has no last byte to write, and subtracting 1 from it would wrap. Otherwise a
    // capacity of 10 offers the text primitive 9 bytes.
    if (*length > 0) {
        out[*length - 1] = '\0';
        --*length;
    }
    return text(length, dest_scale, dest, src_length, src_scale, src);
}

int16_t text_into_char(ConversionCell text, uint32_t kind, uint32_t* length, int32_t dest_scale,
                       void* dest, uint32_t src_length, int32_t src_scale, const void* src) {
    const uint32_t capacity = *length;
    auto* out = static_cast<char*>(dest);
    const int16_t code = text(length, dest_scale, dest, src_length, src_scale, src);
    if (code < 0) return code;
    // A cut text (only UNICODE sources cut) fills the field: placing it changes nothing
    // but the trailing blanks.
    justify_and_pad(kind, capacity, *length, out);
    // Must follow the justification, which can add blanks at the end; the whole field is covered,
    // not just the text produced.
    trailing_space_to_zero(capacity, out);
    return code;
}

// A capacity of 12 gives the primitive 10 bytes behind the 2-byte count. On a failure the count is
// not written and only the length is set to 0.
int16_t text_into_vchar(ConversionCell text, uint32_t* length, int32_t dest_scale, void* dest,
                        uint32_t src_length, int32_t src_scale, const void* src) {
    const VarFrame frame = var_frame(dest, *length);
    uint32_t produced = frame.byte_capacity;
    auto* body = reinterpret_cast<char*>(var_body(frame));
    const int16_t code = text(&produced, dest_scale, body, src_length, src_scale, src);
    if (code < 0) return fail(length, code);
    // Clamped because a cut text reports more than the body holds. Blanks turned into NULs still
    // belong to the value, as the count is taken from the unchanged produced length.
    trailing_space_to_zero(std::min(produced, frame.byte_capacity), body);
    var_close(frame, length, produced);
    return code;
}

int16_t text_into_unicode(ConversionCell text, uint32_t* length, int32_t dest_scale, void* dest,
                          uint32_t src_length, int32_t src_scale, const void* src) {
    char buffer[256];
    uint32_t produced = sizeof buffer;
    const int16_t code = text(&produced, dest_scale, buffer, src_length, src_scale, src);
    // A positive code, such as a cut, fails as well: it becomes kDataTypeSizeOverflow, so no
    // partial text reaches the destination.
    if (code != 0) return fail(length, code < 0 ? code : kDataTypeSizeOverflow);
    return ascii_to_unicode(length, 0, dest, produced, 0, buffer);
}

// The reverse of text_into_unicode: the parse cell sees single-byte text and writes straight to
// dest with the caller's capacity and scale.
int16_t unicode_through_text(ConversionCell parse, uint32_t* length, int32_t dest_scale, void* dest,
                             uint32_t src_length, const void* src) {
    char buffer[256];
    uint32_t produced = sizeof buffer;
    const int16_t code = unicode_to_ascii(&produced, 0, buffer, src_length, 0, src);
    // A cut text is refused rather than parsed, because its leading part could read as a
    // different, valid value.
    if (code != 0) return fail(length, code < 0 ? code : kDataTypeSizeOverflow);
    return parse(length, dest_scale, dest, produced, 0, buffer);
}

}  // namespace qx::cells
