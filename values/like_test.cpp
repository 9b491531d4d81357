// The typed LIKE over the matchers: lengths and text spans by type code.
#include <cstring>

#include "common/base/calc_error.h"
#include "common/memory/server_memory.h"
#include "common/text/strings.h"
#include "values/pattern_matching.h"

namespace qx {

namespace {

uint16_t cut16(uint32_t n) {
    return n > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(n);
}

// A UTF-16 operand: its units before the first zero unit, at most length / 2. Values
// are unaligned byte spans, so the units are copied into memory of our own.
struct Units {
    UniChar* units = nullptr;
    uint16_t count = 0;
    bool load(const void* value, TypeWord type) {
        uint32_t limit = type_length(type) / 2;
        if (limit > 0xFFFF) limit = 0xFFFF;
        const auto* bytes = static_cast<const unsigned char*>(value);
        units = static_cast<UniChar*>(sql_malloc((limit + 1) * sizeof(UniChar)));
        if (units == nullptr) return false;
        for (count = 0; count < limit; ++count) {
            UniChar u = load_value<UniChar>(bytes + 2 * count);
            if (u == 0) break;
            units[count] = u;
        }
        return true;
    }
    ~Units() { sql_free(units); }
};

// A CSTRING operand's length: up to its terminator, within its TypeWord length.
uint16_t cstring_length(const void* text, TypeWord type) {
    uint32_t limit = type_length(type);
    const char* s = static_cast<const char*>(text);
    size_t n = limit == 0 ? std::strlen(s) : strnlen(s, limit);
    return static_cast<uint16_t>(n);  // taken modulo 65536
}

// A CHAR, VARCHAR or LONGCHAR operand: its text and its length without trailing
// zero bytes.
const char* char_text(const void* value, TypeWord type, uint16_t* length) {
    const char* text = static_cast<const char*>(value);
    uint32_t n = type_length(type);
    if (type_code(type) == kTypeVarchar) {
        n = load_value<uint16_t>(text);
        text += 2;
    }
    *length = cut16(text_len(text, n, type));
    return text;
}

}  // namespace

uint32_t text_len(const char* text, uint32_t length, TypeWord type) {
    uint32_t n = type_length(type);
    uint32_t code = type_code(type);
    if (code == kTypeVarchar || code == kTypeNullVarchar) n = n >= 2 ? n - 2 : 0;
    if (length < n) n = length;
    while (n > 0 && text[n - 1] == 0) --n;
    return n;
}

uint8_t like_escape_character(TypeWord type, const void* value) {
    const auto* bytes = static_cast<const uint8_t*>(value);
    const uint32_t length = type_length(type);
    switch (type_code(type)) {
        case kTypeVarchar:
            return length > 2 && load_value<uint16_t>(bytes) > 0 ? bytes[2] : 0;
        case kTypeChar:
        case kTypeCstring:
            return length > 0 ? bytes[0] : 0;
        default:
            return 0;
    }
}

int like_test(TypeWord value_type, const void* value, TypeWord pattern_type, const void* pattern,
              const void* collating, uint8_t escape) {
    switch (type_code(value_type)) {
        case kTypeUnicode: {
            Units v, p;
            if (!v.load(value, value_type) || !p.load(pattern, pattern_type)) {
                calc_error = kOutOfMemory;
                return 0;
            }
            int r = collating != nullptr
                        ? Uni_like(p.count, p.units, v.count, v.units,
                                   const_cast<CollationSequence*>(
                                       static_cast<const CollationSequence*>(collating)),
                                   escape)
                        : lstrnwcmp(p.count, p.units, v.count, v.units, escape);
            return r == 0 ? 1 : 0;
        }
        case kTypeCstring: {
            int r = strenwcmp(cstring_length(pattern, pattern_type),
                              static_cast<const char*>(pattern), cstring_length(value, value_type),
                              static_cast<const char*>(value), escape);
            return r == 0 ? 1 : 0;
        }
        case kTypeChar:
        case kTypeVarchar:
        case kTypeLongchar: {
            uint16_t value_length = 0;
            uint16_t pattern_length = 0;
            const char* v = char_text(value, value_type, &value_length);
            const char* p = char_text(pattern, pattern_type, &pattern_length);
            int r = collating != nullptr ? seq_like(pattern_length, p, value_length, v,
                                                    static_cast<const uint8_t*>(collating), escape)
                                         : strenwcmp(pattern_length, p, value_length, v, escape);
            return r == 0 ? 1 : 0;
        }
        case kTypeTime:
            return time_like(load_value<Time>(value), load_value<Time>(pattern));
        case kTypeDate:
            return date_like(load_value<Date>(value), load_value<Date>(pattern));
        case kTypeDatetime: {
            auto a = load_value<DateTime>(value);
            auto b = load_value<DateTime>(pattern);
            return date_like(a.date, b.date) != 0 && time_like(a.time, b.time) != 0 ? 1 : 0;
        }
        default:
            calc_error = kCalcNotImplemented;
            return 0;
    }
}

}  // namespace qx
