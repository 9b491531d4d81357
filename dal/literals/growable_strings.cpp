/*
 * Grows texts held in literals or in heap strings. An append measures the current text, checks the
 * new total, makes room and only then copies, reading the slot again because growing may move the
 * value. The length in a literal's type word is its capacity. A varchar's text length is in its
 * leading u16, while a unicode text runs to its first 0 character or to the full capacity.
 */
#include "dal/literals/growable_strings.h"

#include <cstring>

#include "common/base/result_code.h"
#include "common/memory/small_objects.h"
#include "values/dal_services.h"
#include "values/unicode/charset_map.h"

namespace qx {

namespace {

// The largest length that the u16 in front of a varchar's text can hold.
constexpr int64_t kMaxVarBytes = 65535;
constexpr int64_t kMaxUnicodeChars = 0x7FFFF;

// The slot's literal, owned by the slot alone (a counted one is replaced by a copy).
Literal* own_slot(Literal** slot) {
    Literal* literal = *slot;
    // Count 0 means that no holder other than the slot has the literal, so it may be changed in
    // place.
    if (literal_count(literal) == 0) return literal;
    Literal* copy = copy_literal(literal);
    if (copy != nullptr) *slot = copy;
    return copy;
}

// Grows the value to exactly `bytes`, zeroing the new part.
int grow_value(Literal** slot, uint32_t bytes) {
    Literal* literal = own_slot(slot);
    if (literal == nullptr) return 0;
    const uint32_t old = type_length(literal->type);
    // Values never shrink, so spare room is kept for later appends.
    if (old >= bytes) return 1;
    auto* grown = static_cast<Literal*>(realloc_memory(literal, kLiteralHeader + bytes));
    // The slot still points to the old block, which a failed reallocation leaves intact.
    if (grown == nullptr) {
        i_error(kOutOfMemory);
        return 0;
    }
    // Zeros matter for unicode: a text that filled the old capacity had no end mark and now ends
    // where the new part begins.
    std::memset(literal_value(grown) + old, 0, bytes - old);
    grown->type = with_type_length(grown->type, bytes);
    *slot = grown;
    return 1;
}

uint32_t varchar_length(const Literal* literal) {
    // A NULL value counts as empty, so an append starts at its beginning.
    if (literal == nullptr || literal_is_null(literal)) return 0;
    return load_value<uint16_t>(literal_value(literal));
}

uint32_t unicode_length(const Literal* literal) {
    if (literal == nullptr || literal_is_null(literal)) return 0;
    return UniLen(reinterpret_cast<const uint16_t*>(literal_value(literal)),
                  type_length(literal->type) / 2);
}

}  // namespace

int resize_varchar_literal(Literal** slot, int32_t n) {
    if (n < 0) n = 0;
    if (n > kMaxVarBytes) {
        i_error(kSizeOverflow);
        return 0;
    }
    if (*slot == nullptr) {
        Literal* fresh = make_var_literal(kTypeVarchar, nullptr, n);
        if (fresh == nullptr) return 0;
        // There is room for n bytes but no text yet, hence length 0.
        store_value<uint16_t>(literal_value(fresh), 0);
        *slot = fresh;
        return 1;
    }
    // Two more bytes hold the length: 10 bytes of text need a value of 12.
    return grow_value(slot, static_cast<uint32_t>(n) + 2);
}

int append_varchar_literal(Literal** slot, int32_t n, const char* text) {
    // A null text with negative n adds nothing, yet the slot still ends up with a non-NULL,
    // possibly empty varchar. With a positive n the text must be present.
    const uint32_t added =
        n >= 0 ? static_cast<uint32_t>(n) : (text != nullptr ? std::strlen(text) : 0);
    const uint32_t start = varchar_length(*slot);
    // The sum is taken in 64 bits, so a large n cannot wrap around before the limit is checked.
    const int64_t total = int64_t{start} + added;
    if (total > kMaxVarBytes) {
        i_error(kSizeOverflow);
        return 0;
    }
    if (!resize_varchar_literal(slot, static_cast<int32_t>(total))) return 0;
    Literal* literal = *slot;
    uint8_t* value = literal_value(literal);
    // The text must not lie inside the slot's own value, since the resize may have moved that
    // block.
    if (added > 0) std::memcpy(value + 2 + start, text, added);
    store_value<uint16_t>(value, static_cast<uint16_t>(total));
    // With 3 bytes present and 4 added, total is 7: a value of exactly 9 bytes has no room for a
    // NUL, while one of 20 gets it at offset 9.
    if (type_length(literal->type) > total + 2) value[2 + total] = 0;
    literal->count_word &= ~kLiteralNull;
    return 1;
}

int add_string_option(Literal** slot, const char* name, const char* value) {
    // Adding B and 2 to "A=1" gives "A=1;B=2". The pieces go in one by one, so a failure midway
    // leaves the earlier ones in the slot.
    if (varchar_length(*slot) > 0 && !append_varchar_literal(slot, 1, ";")) return 0;
    return append_varchar_literal(slot, -1, name) && append_varchar_literal(slot, 1, "=") &&
           append_varchar_literal(slot, -1, value);
}

int resize_unicode_literal(Literal** slot, int32_t n) {
    if (n < 0) n = 0;
    if (n > kMaxUnicodeChars) {
        i_error(kSizeOverflow);
        return 0;
    }
    if (*slot == nullptr) {
        *slot = new_unicode_literal(nullptr, n);
        return *slot != nullptr ? 1 : 0;
    }
    return grow_value(slot, static_cast<uint32_t>(n) * 2);
}

int append_unicode_literal(Literal** slot, int32_t n, const UniChar* chars) {
    const uint32_t added = n >= 0 ? static_cast<uint32_t>(n)
                                  : (chars != nullptr ? UniLen(chars, kMaxUnicodeChars) : 0);
    const uint32_t start = unicode_length(*slot);
    const int64_t total = int64_t{start} + added;
    if (total > kMaxUnicodeChars) {
        i_error(kSizeOverflow);
        return 0;
    }
    if (!resize_unicode_literal(slot, static_cast<int32_t>(total))) return 0;
    Literal* literal = *slot;
    uint8_t* value = literal_value(literal);
    if (added > 0) std::memcpy(value + 2 * start, chars, size_t{2} * added);
    // Capacity is counted in characters: 8 bytes hold 4, so a total of 3 puts the 0 at byte 6, and
    // a total of 4 leaves no end mark.
    if (type_length(literal->type) / 2 > total) store_value<uint16_t>(value + 2 * total, 0);
    literal->count_word &= ~kLiteralNull;
    return 1;
}

int v_str_grow(char** strp, size_t n) {
    if (*strp == nullptr) {
        auto* fresh = static_cast<char*>(alloc_memory(n + 1));
        if (fresh == nullptr) {
            i_error(kOutOfMemory);
            return 0;
        }
        fresh[0] = '\0';
        *strp = fresh;
        return 1;
    }
    // n is room beyond the current text: a string of 10 characters with n = 5 gets 16 bytes.
    // Capacity is not recorded, so two calls with no write between them do not add up.
    const size_t length = std::strlen(*strp);
    auto* grown = static_cast<char*>(realloc_memory(*strp, length + n + 1));
    if (grown == nullptr) {
        i_error(kOutOfMemory);
        return 0;
    }
    *strp = grown;
    return 1;
}

int v_str_add(char** strp, const char* text) {
    // Null text leaves a null string null, whereas an empty text turns it into an allocated empty
    // string.
    if (text == nullptr) return 1;
    const size_t n = std::strlen(text);
    if (!v_str_grow(strp, n)) return 0;
    std::memcpy(*strp + std::strlen(*strp), text, n + 1);
    return 1;
}

int v_str_add_q(char** strp, const char* text, char quote) {
    if (text == nullptr) return 1;
    size_t n = 0;
    // The first pass sizes the result: it's with a single quote as the quote character needs 5
    // bytes, not 4.
    for (const char* c = text; *c != '\0'; ++c) n += *c == quote ? 2 : 1;
    if (!v_str_grow(strp, n)) return 0;
    char* out = *strp + std::strlen(*strp);
    for (const char* c = text; *c != '\0'; ++c) {
        *out++ = *c;
        if (*c == quote) *out++ = quote;
    }
    *out = '\0';
    return 1;
}

}  // namespace qx
