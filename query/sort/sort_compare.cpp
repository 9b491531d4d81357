/*
 * Compares two rows key by key, with the keys and the collating sequence passed through shared
 * variables rather than arguments. An item first gets its comparator from setup_compare_function;
 * set_compare_items then publishes the item arrays, and the row comparisons walk them. They all
 * end in compare_key, which settles NULLs itself and otherwise makes the item's sequence current
 * just before calling the comparator. The collating comparators read that sequence back, so a
 * direct call to one of them needs set_current_compare_sequence first.
 */
#include "query/sort/sort_compare.h"

#include "values/unicode/collation.h"
#include "values/value_comparison.h"

namespace qx {

// With the initial count of 0, compare_p finds any two rows equal and reads neither array.
int32_t cItemCnt = 0;
const CompareItem* cItemArrayL = nullptr;
const CompareItem* cItemArrayR = nullptr;
int32_t markFoundL = 0;
int32_t markFoundR = 0;

namespace {

// Untyped because the comparator decides how to read it. It keeps the sequence of the last key
// whose values were compared, which may be null.
const void* current_sequence = nullptr;

const uint8_t* weights() {
    return static_cast<const uint8_t*>(current_sequence);
}

struct Text {
    uint32_t length;
    const void* data;
};
// A value whose 2-byte prefix holds 3 gives length 3 and data starting at byte 2.
Text varying(const void* value) {
    return {load_value<uint16_t>(value), static_cast<const uint8_t*>(value) + 2};
}

// Without a table, unsigned byte order.
int32_t weighed(Text a, Text b) {
    if (weights() == nullptr) return ascii_comp(a.length, a.data, b.length, b.data);
    return collating_comp(a.length, a.data, b.length, b.data, weights());
}

// One key of two rows: NULLs after values whatever the direction.
inline int32_t compare_key(const CompareItem& l, const CompareItem& r, const uint8_t* left,
                           const uint8_t* right, bool mark) {
    const int32_t null_left = left[l.indicator_offset] != 0 ? 1 : 0;
    const int32_t null_right = right[r.indicator_offset] != 0 ? 1 : 0;
    // Marks are set before the result is known, so two NULLs that compare equal still mark both
    // sides. Keys after the first difference are not reached and leave no mark.
    if (mark) {
        if (null_left != 0) markFoundL = 1;
        if (null_right != 0) markFoundR = 1;
    }
    // A NULL on the left against a value gives 1 - 0 = 1. Returning here skips the negation for
    // descending items, which would otherwise move NULLs to the front.
    if (null_left != null_right) return null_left - null_right;
    if (null_left != 0) return 0;
    current_sequence = l.sequence;
    // Comparator, sequence, type length and direction come from the left item; the right item
    // supplies only its two offsets.
    const int32_t c = l.compare(left + l.value_offset, right + r.value_offset, type_length(l.type));
    return (l.flags & kItemDescending) != 0 ? -c : c;
}

inline int32_t compare_rows(const uint8_t* left, const uint8_t* right, bool mark) {
    for (int32_t i = 0; i < cItemCnt; ++i) {
        const int32_t c = compare_key(cItemArrayL[i], cItemArrayR[i], left, right, mark);
        if (c != 0) return c;
    }
    return 0;
}

const uint8_t* row_at(const void* pointer) {
    return *static_cast<const uint8_t* const*>(pointer);
}

// Reduces a comparator result of any size to -1, 0 or 1: -7 gives 0 - 1 = -1.
int sign(int32_t c) {
    return (c > 0) - (c < 0);
}

}  // namespace

void set_current_compare_sequence(const void* sequence) {
    current_sequence = sequence;
}

// Only the pointers are kept, so the arrays must outlive the comparisons that follow. Without a
// right array both rows are read with the same layout, as when sorting rows of one kind.
void set_compare_items(int32_t count, const CompareItem* left, const CompareItem* right) {
    cItemCnt = count;
    cItemArrayL = left;
    cItemArrayR = right != nullptr ? right : left;
}

int32_t unicode_collating_pcmp(const void* first, const void* second, uint32_t length) {
    auto* sequence = static_cast<CollationSequence*>(const_cast<void*>(current_sequence));
    return Uni_compare(static_cast<int32_t>(length), static_cast<const UniChar*>(first),
                       static_cast<int32_t>(length), static_cast<const UniChar*>(second), sequence);
}

int32_t char_collating_pcmp(const void* first, const void* second, uint32_t length) {
    return weighed({length, first}, {length, second});
}

int32_t varchar_collating_pcmp(const void* first, const void* second, uint32_t) {
    return weighed(varying(first), varying(second));
}

int32_t chvch_collating_pcmp(const void* first, const void* second, uint32_t length) {
    return weighed({length, first}, varying(second));
}

// The length describes the left key and includes its 2-byte prefix: 12 makes the right value a
// CHAR of 10 bytes. Lengths below 2 give an empty right value instead of wrapping around.
int32_t vchch_collating_pcmp(const void* first, const void* second, uint32_t length) {
    return weighed(varying(first), {length >= 2 ? length - 2 : 0, second});
}

ResultCode setup_compare_function(CompareItem* item) {
    const uint32_t length = type_length(item->type);
    const bool collating = item->sequence != nullptr;
    KeyComparator f = nullptr;
    switch (type_code(item->type)) {
        case kTypeUnicode: f = collating ? unicode_collating_pcmp : unicode_cmp; break;
        case kTypeBin: f = bin_cmp; break;
        case kTypeVarbin: f = varbin_cmp; break;
        case kTypeChar: f = collating ? char_collating_pcmp : char_cmp; break;
        case kTypeVarchar: f = collating ? varchar_collating_pcmp : varchar_cmp; break;
        case kTypeTime: f = time_pcmp; break;
        case kTypeDate: f = date_pcmp; break;
        case kTypeDatetime: f = datetime_pcmp; break;
        case kTypeBoolean: f = word1_cmp; break;
        case kTypeWord:
            f = length == 1 ? word1_cmp : length == 2 ? word2_cmp : length == 4 ? word4_cmp : nullptr;
            break;
        case kTypeInt:
            f = length == 1 ? int1_cmp : length == 2 ? int2_cmp : length == 4 ? int4_cmp : nullptr;
            break;
        case kTypeReal: f = length == 4 ? real4_cmp : length == 8 ? real8_cmp : nullptr; break;
        case kTypeMoney:
        case kTypeDecimal: f = decimal_pcmp; break;
        case kTypeLongbin:
        case kTypeLongchar: f = file_ref_cmp; break;
        default: break;
    }
    // Assigned on failure too, so a comparator from an earlier setup does not survive. An INT of
    // length 8, for example, leaves null here.
    item->compare = f;
    return f != nullptr ? kOk : kServerNotImplemented;
}

int32_t compare_p(const uint8_t* left, const uint8_t* right) {
    return compare_rows(left, right, true);
}

int compare_pp(const void* left, const void* right) {
    return sign(compare_rows(row_at(left), row_at(right), true));
}

// The item count is not consulted, so the arrays must hold at least one item.
int32_t compare1_p_wm(const uint8_t* left, const uint8_t* right) {
    return compare_key(cItemArrayL[0], cItemArrayR[0], left, right, false);
}

int compare1_pp_wm(const void* left, const void* right) {
    return sign(compare1_p_wm(row_at(left), row_at(right)));
}

}  // namespace qx
