/*
 * Steps through byte-coded token lists and checks them. shape_of gives the payload form of a kind,
 * and two functions measure with it: token_size trusts its input, while token_extent stays within
 * a byte limit. valid_token_list applies token_extent from the start to the end token, and a list
 * it accepts can then be walked with first_token and step_token.
 */
#include "values/token_stream.h"

#include <cstring>

#include "common/base/byte_order.h"

namespace qx {

namespace {

// kText is measured by finding its NUL, kCounted by the 16-bit length right after the kind byte.
enum class Payload : uint8_t { kNone, kFixed, kText, kCounted };

struct TokenShape {
    Payload payload;
    uint8_t size;  // kFixed: payload bytes; kCounted: bytes before and after the n bytes
};

// The payload of each kind; every kind not listed is a bare reserved word.
constexpr TokenShape shape_of(uint8_t kind) {
    switch (kind) {
        case kTokenLine:
        case kTokenSmallint:
        case kTokenUint2:
            return {Payload::kFixed, 2};
        case kTokenName:
        case kTokenObjectName:
        case kTokenColumnName:
            return {Payload::kText, 0};
        case kTokenExtended:
        case kTokenBoolean:
        case kTokenSint1:
        case kTokenTinyint:
            return {Payload::kFixed, 1};
        case kTokenInteger:
        case kTokenSmfloat:
        case kTokenDate:
        case kTokenTime:
        case kTokenUint4:
            return {Payload::kFixed, 4};
        case kTokenFloat:
        case kTokenTimestamp:
            return {Payload::kFixed, 8};
        case kTokenReal10:
            return {Payload::kFixed, 10};
        case kTokenReal12:
            return {Payload::kFixed, 12};
        case kTokenDecimal:
        case kTokenMoney:
            return {Payload::kCounted, 4};  // u16 n, scale, reserved
        case kTokenString:
            return {Payload::kCounted, 3};  // u16 n, then a NUL after the bytes
        case kTokenBinary:
        case kTokenLongchar:
        case kTokenLongbin:
            return {Payload::kCounted, 2};
        // A new kind with a payload needs a case above; otherwise it counts as one byte and its
        // payload is read as further tokens.
        default:
            return {Payload::kNone, 0};
    }
}

// The bytes of the whole token at p, kind byte included (rule 1: p is valid).
size_t token_size(const uint8_t* p) {
    const TokenShape s = shape_of(p[0]);
    switch (s.payload) {
        case Payload::kFixed:
            return 1 + size_t{s.size};
        case Payload::kText:
            return 1 + std::strlen(reinterpret_cast<const char*>(p + 1)) + 1;
        case Payload::kCounted:
            // The string "abc" takes 1 + 3 + 3 = 7 bytes: kind, length and NUL, text.
            return 1 + size_t{s.size} + load_le16(p + 1);
        case Payload::kNone:
            break;
    }
    return 1;
}

const uint8_t* skip_lines(const uint8_t* p, uint16_t* line) {
    // Has no bound of its own; it relies on the end token to stop the run.
    while (p[0] == kTokenLine) {
        *line = load_le16(p + 1);
        p += 3;
    }
    return p;
}

}  // namespace

const uint8_t* step_token(const uint8_t* p, uint16_t* line) {
    // Staying on the end token makes repeated steps harmless.
    if (p[0] == kTokenEnd) return p;
    if (line != nullptr) {
        // A line token at p belongs to the run that is skipped.
        if (p[0] != kTokenLine) p += token_size(p);
        return skip_lines(p, line);
    }
    return p + token_size(p);
}

const uint8_t* first_token(const uint8_t* p, uint16_t* line) {
    return line != nullptr ? skip_lines(p, line) : p;
}

size_t token_extent(const uint8_t* p, size_t left) {
    if (p == nullptr || left == 0) return 0;
    if (p[0] == kTokenEnd) return 1;
    const TokenShape s = shape_of(p[0]);
    size_t n = 1;
    switch (s.payload) {
        case Payload::kNone:
            break;
        case Payload::kFixed:
            n += s.size;
            break;
        case Payload::kText: {
            // The search is limited to the bytes left, since the NUL may be absent.
            const void* nul = std::memchr(p + 1, 0, left - 1);
            if (nul == nullptr) return 0;
            n = static_cast<size_t>(static_cast<const uint8_t*>(nul) - p) + 1;
            break;
        }
        case Payload::kCounted:
            // The kind and both length bytes must be present before the length is read.
            if (left < 3) return 0;
            n += s.size + size_t{load_le16(p + 1)};
            break;
    }
    if (n > left) return 0;
    // Must follow the size test, which guarantees that p[n - 1] lies within the limit.
    if (p[0] == kTokenString && p[n - 1] != 0) return 0;
    return n;
}

int valid_token_list(const uint8_t* list, size_t size) {
    if (list == nullptr) return 0;
    size_t at = 0;
    while (at < size) {
        const size_t n = token_extent(list + at, size - at);
        // An accepted token has at least 1 byte and at most what is left, so the loop advances and
        // never passes size.
        if (n == 0) return 0;
        // Bytes after the end token are not examined.
        if (list[at] == kTokenEnd) return 1;
        at += n;
    }
    return 0;
}

}  // namespace qx
