// The switches of one byte-order conversion, handed to every member routine (one
// conversion may run beside another: nothing here is global).
//
//   bs_flag               0: no byte is swapped (references are still moved); else 1
//   use_nr_after_swap     0: the record is in this host's order (read, then convert:
//                         sending); 1: in the other order (convert, then read: receiving)
//   swap_bytes_first      0: bit-field words are repacked into the other layout, then
//                         byte-swapped (sending); 1: swapped, then unpacked (receiving)
//   baseAdjustmentFactor  added (modulo 2^32) to every non-null reference before it is
//                         followed, and stored back into the field
//
// Plain words: a 16-bit field has its two bytes exchanged (DO_SWAP_2), a 32-bit field
// its four reversed (DO_SWAP_4); both do nothing while bs_flag is 0.
#pragma once

#include <cstdint>

#include "common/base/byte_order.h"

namespace qx {

struct SwapContext {
    int bs_flag = 1;
    int use_nr_after_swap = 0;
    int swap_bytes_first = 0;
    uint32_t baseAdjustmentFactor = 0;
};

inline void DO_SWAP_2(const SwapContext& s, uint8_t* p) {
    if (s.bs_flag == 0) return;
    const uint8_t t = p[0];
    p[0] = p[1];
    p[1] = t;
}

inline void DO_SWAP_4(const SwapContext& s, uint8_t* p) {
    if (s.bs_flag == 0) return;
    store_be32(p, load_le32(p));
}

// Whether fields are found in the other order (read big-endian) before conversion,
// and whether they are left in it after.
inline bool source_is_other(const SwapContext& s) {
    return s.bs_flag != 0 && s.use_nr_after_swap != 0;
}
inline bool target_is_other(const SwapContext& s) {
    return s.bs_flag != 0 && s.use_nr_after_swap == 0;
}

// A field as the record holds it now (for counts, kinds and references).
inline uint16_t read_source16(const SwapContext& s, const uint8_t* p) {
    return source_is_other(s) ? load_be16(p) : load_le16(p);
}
inline uint32_t read_source32(const SwapContext& s, const uint8_t* p) {
    return source_is_other(s) ? load_be32(p) : load_le32(p);
}
// Writes a 32-bit value in the order the record has after conversion.
inline void write_target32(const SwapContext& s, uint8_t* p, uint32_t v) {
    if (target_is_other(s))
        store_be32(p, v);
    else
        store_le32(p, v);
}

}  // namespace qx
