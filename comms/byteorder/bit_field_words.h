// Words of bit fields. In this host's layout the first declared field of a word takes
// the least significant bits; in the other byte order's layout it takes the most
// significant ones. A conversion keeps every field's value, moves it to its place in
// the other layout and reverses the four bytes (sending: repack, then swap; receiving:
// swap, then unpack, as swap_bytes_first says). Converting twice in the same direction
// is therefore not the identity; sending and then receiving is.
//
//   TypeWord             code 0-4, scale 5-11, length 12-31
//   ObjectWord           kind 0-11, id 12-31
//   relation property    byte 0, relation number (byte 1), 8 one-bit fields (byte 2),
//                        8 one-bit fields (byte 3): bytes 0 and 1 keep their places,
//                        the bits of bytes 2 and 3 are mirrored
//   operator word        a 16-bit field, operand count (3), a 4-bit field, a one-bit
//                        field, three one-bit fields, a 5-bit field; the 16-bit field
//                        travels as 0 and is 0 after conversion
//   privilege options    a 20-bit field, twelve one-bit fields; the 20-bit field
//                        travels as 0 and is 0 after conversion
#pragma once

#include <cstdint>

#include "comms/byteorder/swap_context.h"

namespace qx {

// Each converts the word at p in place (nothing while bs_flag is 0).
void SWAP_DATA_TYPE(const SwapContext& s, uint8_t* p);
void DO_SWAP_OBJECT_ID(const SwapContext& s, uint8_t* p);
void SWAP_REL_PROPERTY_TYPE(const SwapContext& s, uint8_t* p);
void SWAP_OPERATOR_TYPE_NR(const SwapContext& s, uint8_t* p);
void SWAP_PRIVILEGE_OPTIONS(const SwapContext& s, uint8_t* p);

// A global object id: a 32-bit database id and an ObjectWord.
void DO_SWAP_GLOBAL_OBJECT_ID(const SwapContext& s, uint8_t* p);
// A column id: an ObjectWord and a 16-bit column number.
void SWAP_DATABASE_COLUMN_ID(const SwapContext& s, uint8_t* p);
// A column variable: two 16-bit numbers (relation, column).
void SWAP_COLUMN_VAR_TYPE(const SwapContext& s, uint8_t* p);

// A TypeWord or an operator word as the record holds it now, in this host's layout.
uint32_t read_type_word(const SwapContext& s, const uint8_t* p);
uint32_t read_operator_word(const SwapContext& s, const uint8_t* p);

}  // namespace qx
