/*
 * Compares, matches and converts column values for index searches, and builds range bounds and
 * sorted value lists from them. Every comparison ends in compare_typed, which sends two texts to a
 * byte or collating comparison and all other pairs to the general one. The writers fill buffers of
 * the caller that must hold the full length of the target type. Text is padded with zeros, so
 * equal texts give equal key bytes.
 */
#include "query/index/index_values.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "common/base/calc_error.h"
#include "common/base/codes.h"
#include "common/time/date_time.h"
#include "query/process/server_process.h"
#include "values/conversion_matrix.h"
#include "values/pattern_matching.h"
#include "values/value_comparison.h"

namespace qx {

namespace {

struct Text {
    const uint8_t* data;
    uint32_t length;
};

bool is_text(TypeWord t) {
    return type_code(t) == kTypeChar || type_code(t) == kTypeVarchar;
}

// A CHAR without its trailing blanks and NULs (keys lose them); a VARCHAR by its
// length word, cut to its room.
Text text_of(TypeWord t, const uint8_t* v) {
    const uint32_t length = type_length(t);
    if (type_code(t) == kTypeVarchar) {
        const uint32_t room = length >= 2 ? length - 2 : 0;
        return Text{v + 2, std::min<uint32_t>(load_value<uint16_t>(v), room)};
    }
    // The text ends at the first NUL, and only then are blanks cut: "AB" followed by three blanks
    // gives length 2, and all blanks give length 0. The result points into the value and lives
    // only as long as it does.
    uint32_t n = 0;
    while (n < length && v[n] != 0) ++n;
    while (n > 0 && v[n - 1] == ' ') --n;
    return Text{v, n};
}

int32_t compare_texts(Text a, Text b, const void* sequence) {
    if (sequence != nullptr)
        return collating_comp(a.length, a.data, b.length, b.data, static_cast<const uint8_t*>(sequence));
    // Only the common length is compared; if that is equal the shorter text sorts first, so "AB"
    // comes before "ABC".
    const int c = std::memcmp(a.data, b.data, std::min(a.length, b.length));
    if (c != 0) return c;
    return a.length == b.length ? 0 : (a.length < b.length ? -1 : 1);
}

// The sign tells how a stands to b. Outside the text case the left type alone decides whether the
// collating sequence is used, so swapping the operands can change more than the sign.
int32_t compare_typed(TypeWord at, const uint8_t* a, TypeWord bt, const uint8_t* b, const void* sequence) {
    if (is_text(at) && is_text(bt)) return compare_texts(text_of(at, a), text_of(bt, b), sequence);
    calc_error = 0;
    return comp_test(at, a, bt, b, type_code(at) == kTypeUnicode ? sequence : nullptr);
}

}  // namespace

int32_t compare_item_values(const KeyColumn& c, TypeWord t, const uint8_t* a, const uint8_t* b) {
    return compare_typed(t, a, t, b, c.sequence);
}

int32_t compare_mixed_values(const KeyColumn& c, TypeWord at, const uint8_t* a, TypeWord bt, const uint8_t* b) {
    return compare_typed(at, a, bt, b, c.sequence);
}

// The key is the left operand and is read with the column's own type, so a negative result means
// that the key lies below the value.
int32_t compare_key_value(const KeyColumn& c, const uint8_t* key_value, TypeWord t, const uint8_t* value) {
    return compare_typed(c.type, key_value, t, value, c.sequence);
}

bool like_key(const KeyColumn& c, const uint8_t* key_value, TypeWord t, const uint8_t* pattern, uint8_t escape) {
    calc_error = 0;
    if (type_code(c.type) == kTypeChar) {
        // The key lost its trailing blanks: match the text as a VARCHAR of its length.
        const Text text = text_of(c.type, key_value);
        // Two bytes more than the text for the length word, so the buffer is never empty, even for
        // a blank key.
        std::vector<uint8_t> v(text.length + 2);
        store_value<uint16_t>(v.data(), static_cast<uint16_t>(text.length));
        std::memcpy(v.data() + 2, text.data, text.length);
        return like_test(make_type_word(kTypeVarchar, 0, text.length + 2), v.data(), t, pattern, c.sequence,
                         escape) == 1;
    }
    return like_test(c.type, key_value, t, pattern, c.sequence, escape) == 1;
}

// Returns true only if the key holds the whole value. A text that is too long is still written,
// cut to its room: "ABCDEF" into a CHAR of 4 leaves "ABCD" and returns false. When other types
// return false, the output is untouched. The buffers must not overlap, because text output is
// cleared before the copy.
bool copy_value(TypeWord key_type, uint8_t* out, TypeWord type, const uint8_t* value) {
    const uint32_t length = type_length(key_type);
    if (is_text(key_type) && is_text(type)) {
        const Text text = text_of(type, value);
        if (type_code(key_type) == kTypeVarchar) {
            const uint32_t room = length >= 2 ? length - 2 : 0;
            const uint32_t n = std::min(room, text.length);
            std::memset(out, 0, length);
            store_value<uint16_t>(out, static_cast<uint16_t>(n));
            std::memcpy(out + 2, text.data, n);
            return n == text.length;
        }
        const uint32_t n = std::min(length, text.length);
        std::memset(out, 0, length);
        std::memcpy(out, text.data, n);
        return n == text.length;
    }
    if (type_code(key_type) != type_code(type)) return false;
    if (type == key_type) {
        std::memcpy(out, value, length);
        return true;
    }
    switch (type_code(key_type)) {
        case kTypeInt:
        case kTypeWord:
        case kTypeReal: {
            uint8_t null = 0;
            const uint8_t present = 0;
            // Converted into scratch space first, so a value that is refused never reaches the
            // key.
            uint8_t room[16] = {};
            if (length > sizeof room || convert(key_type, &null, room, type, &present, value) != 0) return false;
            // Exact only when the value converts back to itself.
            if (compare_typed(key_type, room, type, value, nullptr) != 0) return false;
            std::memcpy(out, room, length);
            return true;
        }
        default:
            return false;
    }
}

// Starts from all bytes 0 or 0xFF, which remains the limit for types without a case of their own,
// and then corrects the types whose order differs from that of their raw bytes.
void set_type_limit(TypeWord type, bool highest, uint8_t* out) {
    const uint32_t length = type_length(type);
    std::memset(out, highest ? 0xFF : 0, length);
    switch (type_code(type)) {
        case kTypeTime:
            if (length >= 4) store_value<Time>(out, highest ? Time{23, 59, 59, 99} : Time{0, 0, 0, 0});
            break;
        case kTypeDate:
            if (length >= 4) store_value<Date>(out, highest ? Date{32767, 12, 31} : Date{1, 1, 1});
            break;
        case kTypeBoolean:
            std::memset(out, highest ? 0xFF : 0, length);
            break;
        case kTypeInt:
            std::memset(out, highest ? 0xFF : 0, length);
            // The last byte carries the sign in little-endian order: four bytes become FF FF FF
            // 7F, 2147483647, or 00 00 00 80, -2147483648.
            if (length >= 1) out[length - 1] = highest ? 0x7F : 0x80;
            break;
        case kTypeReal:
            if (length == 4) store_value<float>(out, highest ? std::numeric_limits<float>::infinity()
                                                            : -std::numeric_limits<float>::infinity());
            if (length == 8) store_value<double>(out, highest ? std::numeric_limits<double>::infinity()
                                                             : -std::numeric_limits<double>::infinity());
            break;
        case kTypeVarchar:
            // The length word must state the full room, since the 0xFFFF from the fill is no real
            // length; a type length of 12 gives 10. The lowest value keeps length 0, the empty
            // text.
            if (highest && length >= 2) store_value<uint16_t>(out, static_cast<uint16_t>(length - 2));
            break;
        case kTypeMoney:
        case kTypeDecimal:
            // Packed decimals compare by value: every digit 9 at the top, its ten's
            // complement (sign 9, then 0 ... 01) at the bottom.
            if (length == 0) break;
            std::memset(out, highest ? 0x99 : 0, length);
            // For three bytes the limits are 09 99 99 and 90 00 01.
            out[0] = highest ? 0x09 : 0x90;
            if (!highest) out[length - 1] |= 0x01;
            break;
        default:
            break;
    }
}

// Turns the literal start of a pattern into a range of keys. For a CHAR of 5, "AB*" gives "AB"
// filled with zeros as the start and "AB" filled with 0xFF as the upper end. Without a wildcard
// both ends are the same. What follows the first wildcard is not looked at, so the range can hold
// keys that do not match the whole pattern.
void write_like_prefix(const KeyColumn& c, TypeWord pattern_type, const uint8_t* pattern, uint8_t escape,
                       uint8_t* start, uint8_t* upper) {
    const Text p = text_of(pattern_type, pattern);
    const uint32_t length = type_length(c.type);
    const bool varying = type_code(c.type) == kTypeVarchar;
    const uint32_t room = varying ? (length >= 2 ? length - 2 : 0) : length;
    uint8_t* s = start + (varying ? 2 : 0);
    uint8_t* u = upper + (varying ? 2 : 0);
    std::memset(start, 0, length);
    std::memset(upper, 0, length);
    uint32_t n = 0;
    bool wildcard = false;
    for (uint32_t i = 0; i < p.length && n < room; ++i) {
        uint8_t ch = p.data[i];
        // An escaped character is taken literally, even * or ?. An escape of 0 means none, and an
        // escape character at the very end has nothing to protect and goes through the tests
        // below.
        if (escape != 0 && ch == escape && i + 1 < p.length) {
            ch = p.data[++i];
        } else if (ch == '*' || ch == '?') {
            wildcard = true;
            break;
        }
        s[n] = u[n] = ch;
        ++n;
    }
    // The upper length covers the 0xFF fill too: with room 5, "AB*" gets length 2 at the start and
    // 5 at the top.
    uint32_t top = n;
    if (wildcard) {
        std::memset(u + n, 0xFF, room - n);
        top = room;
    }
    if (varying) {
        store_value<uint16_t>(start, static_cast<uint16_t>(n));
        store_value<uint16_t>(upper, static_cast<uint16_t>(top));
    }
}

// Sorts pointers to the values and copies each distinct value once: 5, 3, 5 becomes 3, 5 with
// count 2. The item and the output are set only on success, so a failed allocation leaves them as
// they were.
ResultCode sorted_list(IndexInstance* instance, IndexItem* item, const uint8_t* values, uint32_t count,
                       IndexItem** out) {
    const uint32_t size = type_length(item->value_type);
    const KeyColumn& c = instance->columns[item->position];
    std::vector<const uint8_t*> order;
    for (uint32_t i = 0; i < count; ++i) order.push_back(values + size_t{i} * size);
    // Stable, so among values that compare equal but differ in their bytes the first one given is
    // kept.
    std::stable_sort(order.begin(), order.end(), [&](const uint8_t* a, const uint8_t* b) {
        return compare_item_values(c, item->value_type, a, b) < 0;
    });
    // Room for at least one value, so an empty list still gets a real pointer, with count 0.
    auto* list = static_cast<uint8_t*>(proc_alloc(size_t{size} * (count == 0 ? 1 : count)));
    if (list == nullptr) return kServerNoMemory;
    uint32_t n = 0;
    for (const uint8_t* v : order) {
        // Equal values are neighbours after the sort, so comparing with the last one kept finds
        // every duplicate.
        if (n > 0 && compare_item_values(c, item->value_type, list + size_t{n - 1} * size, v) == 0) continue;
        std::memcpy(list + size_t{n++} * size, v, size);
    }
    item->list = list;
    item->list_count = n;
    *out = item;
    return 0;
}

}  // namespace qx
