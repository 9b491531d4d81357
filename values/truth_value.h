// Four-valued logic: the BOOLEAN byte, its texts and the operator tables.
#pragma once

#include <cstdint>

namespace qx {

using TruthValue = uint8_t;

inline constexpr TruthValue kFalse = 0;
inline constexpr TruthValue kTrue = 1;
inline constexpr TruthValue kMaybe = 2;  // the truth depends on a NULL
inline constexpr TruthValue kUnknowable = 3;

// The accepted words in search order.
struct BoolWord {
    char text[11];
    TruthValue value;
};
extern const BoolWord bool_words[20];

// OR, AND and exclusive OR, indexed [opcode - 1][first][second].
extern const TruthValue b_logic_table[3][4][4];
// NOT.
extern const TruthValue u_logic_table[4];

// Operand bytes above 3 read as 3; an opcode outside 1-3 gives 3 with -12459.
TruthValue b_bool_calc(uint32_t opcode, TruthValue first, TruthValue second);
TruthValue bool_not_calc(TruthValue value);

// Cells (in/out length, scale, destination, source length, scale, source).
int16_t bool_to_ascii(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                      int32_t src_scale, const void* src);
int16_t ascii_to_bool(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                      int32_t src_scale, const void* src);

}  // namespace qx
