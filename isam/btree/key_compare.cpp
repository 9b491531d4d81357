/*
 * Orders and pattern-matches index keys given as KeyRef views, which hold bytes, a length and a
 * null mark. key_compare settles compound keys first through strucmp, then null marks, then word
 * indexes, and sends the rest to compare_value, which picks a text, Unicode or comp_test
 * comparison by type code. key_like follows the same type choices but runs a LIKE matcher on text
 * and falls back to key_compare elsewhere. Both take the collation from ind_sequence, and no state
 * is kept between calls.
 */
#include "isam/btree/key_compare.h"

#include <algorithm>
#include <cstring>

#include "values/key_lengths.h"
#include "values/pattern_matching.h"
#include "values/unicode/collation.h"
#include "values/value_comparison.h"

namespace qx {

namespace {

// Aligned copies of UTF-16 keys (stored keys sit at any even offset).
struct Units {
    // Filled only up to count; the units after it stay uninitialised and must not be read.
    UniChar units[300];
    uint16_t count;
    Units(const uint8_t* bytes, uint32_t length) {
        // Halving drops an odd last byte, so 7 bytes give 3 units. The cap keeps the copy inside
        // the array: 700 bytes would be 350 units and are cut to 300, so later units take no part
        // in a comparison.
        count = static_cast<uint16_t>(std::min<uint32_t>(length / 2, 300));
        std::memcpy(units, bytes, count * 2u);
    }
};

int32_t compare_units(const KeyRef& a, const KeyRef& b, const void* collation) {
    const Units x(a.data, a.length);
    const Units y(b.data, b.length);
    if (collation != nullptr) {
        // Uni_compare is given byte counts, hence the doubling, while Uni_like in key_like is
        // given unit counts. The cast is there because its parameter is not const.
        return Uni_compare(x.count * 2, x.units, y.count * 2, y.units,
                           const_cast<CollationSequence*>(static_cast<const CollationSequence*>(collation)));
    }
    for (uint16_t i = 0; i < x.count && i < y.count; ++i) {
        if (x.units[i] != y.units[i]) return x.units[i] < y.units[i] ? -1 : 1;
    }
    // With equal leading units the shorter key sorts first: 1 unit against 2 gives -1.
    return static_cast<int32_t>(x.count) - static_cast<int32_t>(y.count);
}

int32_t compare_bytes(const uint8_t* a, uint32_t la, const uint8_t* b, uint32_t lb, const void* table) {
    // Clamps before narrowing to 16 bits; a plain cast would turn a length of 65536 into 0 and
    // make the key look empty.
    const uint16_t x = static_cast<uint16_t>(std::min<uint32_t>(la, 65535));
    const uint16_t y = static_cast<uint16_t>(std::min<uint32_t>(lb, 65535));
    return table != nullptr ? seq_strnncmp(x, a, y, b, static_cast<const uint8_t*>(table)) : strnncmp(x, a, y, b);
}

// Char keys: trailing blanks and what follows a NUL do not count.
int32_t compare_chars(const KeyRef& a, const KeyRef& b, const void* table) {
    const uint32_t la = static_cast<uint32_t>(alpha_keylen(reinterpret_cast<const char*>(a.data), a.length));
    const uint32_t lb = static_cast<uint32_t>(alpha_keylen(reinterpret_cast<const char*>(b.data), b.length));
    return compare_bytes(a.data, la, b.data, lb, table);
}

// A value of the code (1, 6, 7, 20, 25 or any other) compared as the node format says.
int32_t compare_value(TypeWord type, const KeyRef& a, const KeyRef& b, const void* collation) {
    // The codes listed here include the nullable ones, because value_type returns the index's own
    // type when the descriptor has no usable components.
    switch (type_code(type)) {
        case kTypeUnicode:
        case 22: return compare_units(a, b, collation);
        case kTypeChar:
        case kTypeLongchar:
        case 23:
        case 25:
        case 26: return compare_chars(a, b, collation);
        case kTypeVarchar:
        case 24: return compare_bytes(a.data, a.length, b.data, b.length, collation);
        default: return comp_test(type, a.data, type, b.data, collation);
    }
}

}  // namespace

// Uses the same condition as value_type, so type and collation come from the same component. A
// value component without a collation falls back to the index's own. For these types column_offset
// holds the number of components, not a byte offset.
const void* ind_sequence(const IsamTable* table, int index) {
    const IndexDescriptor& d = table->indexes[index];
    const uint32_t code = type_code(d.type);
    if (nullable_code(code) && d.components != nullptr && d.column_offset >= 2) {
        return d.components[1].collation != nullptr ? d.components[1].collation : d.collation;
    }
    return d.collation;
}

int32_t strucmp(const KeyComponent* components, uint32_t count, const uint8_t* first,
                const uint8_t* second) {
    // Components come as mark, value, mark, value, and the first pair that differs decides. The
    // bound i + 1 < count ignores an unpaired last component: with a count of 5, pairs start at 0
    // and 2 only.
    for (uint32_t i = 0; i + 1 < count; i += 2) {
        const KeyComponent& mark = components[i];
        const KeyComponent& value = components[i + 1];
        const uint8_t na = first[mark.key_offset];
        const uint8_t nb = second[mark.key_offset];
        if (na != 0 || nb != 0) {
            // Mark 0 against 1 gives -1, so values sort before NULLs. Value bytes are not looked
            // at once either mark is set.
            if (na != nb) return static_cast<int32_t>(na) - static_cast<int32_t>(nb);
            continue;  // both NULL: equal in this column
        }
        const uint32_t length = type_length(value.type);
        KeyRef a{first + value.key_offset, length, 0};
        KeyRef b{second + value.key_offset, length, 0};
        const uint32_t code = type_code(value.type);
        if (code == kTypeVarchar) {
            // The u16 count is cut to the column's length before text_len uses it, so an oversized
            // count does not extend the comparison past that length. The data pointer skips the
            // count itself.
            a = {a.data + 2, text_len(reinterpret_cast<const char*>(a.data + 2),
                                      std::min<uint32_t>(load_value<uint16_t>(a.data), length), value.type), 0};
            b = {b.data + 2, text_len(reinterpret_cast<const char*>(b.data + 2),
                                      std::min<uint32_t>(load_value<uint16_t>(b.data), length), value.type), 0};
        } else if (code == kTypeUnicode) {
            a.length = static_cast<uint32_t>(BTkeylen(a.data, value.type));
            b.length = static_cast<uint32_t>(BTkeylen(b.data, value.type));
        }
        const int32_t c = compare_value(value.type, a, b, value.collation);
        if (c != 0) return c;
    }
    return 0;
}

int32_t key_compare(const IsamTable* table, int index, const KeyRef& first, const KeyRef& second) {
    const IndexDescriptor& d = table->indexes[index];
    const uint32_t code = type_code(d.type);
    // Must come before the null mark test: a compound key carries its marks inside its bytes, one
    // per column, and its KeyRef mark is 0. Without components every pair of keys compares equal.
    if (code == 21) {
        return d.components != nullptr ? strucmp(d.components, d.column_offset, first.data, second.data) : 0;
    }
    if (first.null_mark != 0 || second.null_mark != 0) {
        // Two equal set marks give 0 whatever the value bytes are, so all NULL keys with the same
        // mark count as duplicates here.
        return static_cast<int32_t>(first.null_mark) - static_cast<int32_t>(second.null_mark);
    }
    const TypeWord type = value_type(table, index);
    if (is_word_index(table, index)) {
        const uint32_t vcode = type_code(type);
        // The index's own code 22 is tested as well as the value's code, since item_form chooses
        // the Unicode word layout by the index's code.
        if (vcode == kTypeUnicode || code == 22) return compare_units(first, second, ind_sequence(table, index));
        return compare_bytes(first.data, first.length, second.data, second.length, ind_sequence(table, index));
    }
    return compare_value(type, first, second, ind_sequence(table, index));
}

int key_like(const IsamTable* table, int index, const KeyRef& pattern, const KeyRef& item, uint8_t escape) {
    // Differs from key_compare, where two NULLs are equal: here a NULL pattern does not match a
    // NULL item.
    if (pattern.null_mark != 0 || item.null_mark != 0) return 1;
    const IndexDescriptor& d = table->indexes[index];
    const uint32_t code = type_code(d.type);
    // Compound keys have no pattern form, so the result is 0 only when the keys are equal.
    if (code == 21) return key_compare(table, index, pattern, item);
    const TypeWord type = value_type(table, index);
    const uint32_t vcode = type_code(type);
    const void* collation = ind_sequence(table, index);
    if (vcode == kTypeUnicode || code == 22) {
        const Units p(pattern.data, pattern.length);
        const Units t(item.data, item.length);
        if (collation != nullptr) {
            return Uni_like(p.count, p.units, t.count, t.units,
                            const_cast<CollationSequence*>(static_cast<const CollationSequence*>(collation)), escape);
        }
        return lstrnwcmp(p.count, p.units, t.count, t.units, escape);
    }
    if (vcode == kTypeChar || vcode == kTypeVarchar || vcode == kTypeLongchar || vcode == 25 ||
        is_word_index(table, index)) {
        const uint16_t pl = static_cast<uint16_t>(std::min<uint32_t>(pattern.length, 65535));
        const uint16_t tl = static_cast<uint16_t>(std::min<uint32_t>(item.length, 65535));
        const char* p = reinterpret_cast<const char*>(pattern.data);
        const char* t = reinterpret_cast<const char*>(item.data);
        return collation != nullptr ? seq_like(pl, p, tl, t, static_cast<const uint8_t*>(collation), escape)
                                    : strenwcmp(pl, p, tl, t, escape);
    }
    // Types that are not text are matched by plain equality, and the escape character plays no
    // part.
    return key_compare(table, index, pattern, item);
}

}  // namespace qx
