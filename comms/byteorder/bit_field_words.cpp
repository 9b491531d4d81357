/*
 * Converts 32-bit words of bit fields, and the ids built from them, in place between the two
 * layouts. A table of widths drives the loops in to_other and from_other, so a public word routine
 * only picks its table and the bits to clear. convert takes the direction from the context. The
 * two read functions unpack a word without changing the record, so a caller can use its value
 * before converting it.
 */
#include "comms/byteorder/bit_field_words.h"

#include <cstddef>

namespace qx {

namespace {

// The widths of a word's fields, first declared first; they add up to 32.
struct Fields {
    const uint8_t* widths;
    size_t count;
};

constexpr uint8_t kTypeWidths[] = {5, 7, 20};
constexpr uint8_t kObjectWidths[] = {12, 20};
constexpr uint8_t kRelationWidths[] = {8, 8, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
constexpr uint8_t kOperatorWidths[] = {16, 3, 4, 1, 1, 1, 1, 5};
constexpr uint8_t kPrivilegeWidths[] = {20, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

// Takes the count from the array's type, so a width added to a table can't leave a stale count
// behind.
template <size_t N>
constexpr Fields fields(const uint8_t (&w)[N]) {
    return {w, N};
}

uint32_t mask(uint32_t width) {
    // Shifting a 32-bit value by 32 is undefined, so a full-width field gets its mask directly.
    // Width 5 gives 0x1F.
    return width >= 32 ? UINT32_MAX : (1u << width) - 1;
}

// Host layout (first field at bit 0) to the other (first field at the top).
uint32_t to_other(uint32_t v, Fields f) {
    // A TypeWord with code 5, scale 0 and length 1 is 0x00001005 here; code moves to bits 27-31
    // and length to bits 0-19, which gives 0x28000001.
    uint32_t out = 0;
    uint32_t low = 0;
    uint32_t high = 32;
    for (size_t i = 0; i < f.count; ++i) {
        const uint32_t w = f.widths[i];
        high -= w;
        out |= ((v >> low) & mask(w)) << high;
        low += w;
    }
    return out;
}

uint32_t from_other(uint32_t v, Fields f) {
    uint32_t out = 0;
    uint32_t low = 0;
    uint32_t high = 32;
    for (size_t i = 0; i < f.count; ++i) {
        const uint32_t w = f.widths[i];
        high -= w;
        out |= ((v >> high) & mask(w)) << low;
        low += w;
    }
    return out;
}

// `cleared`: the bits (host layout) of a field that travels as 0.
void convert(const SwapContext& s, uint8_t* p, Fields f, uint32_t cleared) {
    if (s.bs_flag == 0) return;
    // The cleared mask is in host layout, so it is applied before repacking on one path and after
    // unpacking on the other.
    if (s.swap_bytes_first == 0) {
        store_be32(p, to_other(load_le32(p) & ~cleared, f));
    } else {
        store_le32(p, from_other(load_be32(p), f) & ~cleared);
    }
}

}  // namespace

void SWAP_DATA_TYPE(const SwapContext& s, uint8_t* p) {
    convert(s, p, fields(kTypeWidths), 0);
}

void DO_SWAP_OBJECT_ID(const SwapContext& s, uint8_t* p) {
    convert(s, p, fields(kObjectWidths), 0);
}

void SWAP_REL_PROPERTY_TYPE(const SwapContext& s, uint8_t* p) {
    convert(s, p, fields(kRelationWidths), 0);
}

void SWAP_OPERATOR_TYPE_NR(const SwapContext& s, uint8_t* p) {
    convert(s, p, fields(kOperatorWidths), 0xFFFFu);
}

void SWAP_PRIVILEGE_OPTIONS(const SwapContext& s, uint8_t* p) {
    convert(s, p, fields(kPrivilegeWidths), 0xFFFFFu);
}

void DO_SWAP_GLOBAL_OBJECT_ID(const SwapContext& s, uint8_t* p) {
    DO_SWAP_4(s, p);
    DO_SWAP_OBJECT_ID(s, p + 4);
}

void SWAP_DATABASE_COLUMN_ID(const SwapContext& s, uint8_t* p) {
    DO_SWAP_OBJECT_ID(s, p);
    DO_SWAP_2(s, p + 4);
}

void SWAP_COLUMN_VAR_TYPE(const SwapContext& s, uint8_t* p) {
    DO_SWAP_2(s, p);
    DO_SWAP_2(s, p + 2);
}

uint32_t read_type_word(const SwapContext& s, const uint8_t* p) {
    if (!source_is_other(s)) return load_le32(p);
    return from_other(load_be32(p), fields(kTypeWidths));
}

uint32_t read_operator_word(const SwapContext& s, const uint8_t* p) {
    // No bits are cleared here: the 16-bit field comes back as the record holds it.
    if (!source_is_other(s)) return load_le32(p);
    return from_other(load_be32(p), fields(kOperatorWidths));
}

}  // namespace qx
