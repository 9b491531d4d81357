// The operators on two non-NULL 4-byte INTEGERs, inline: ops 77-86 and the fast path
// of op 47, which give exactly what the value layer gives for these words (the tests
// compare them). +, - and * whose result leaves 32 bits raise -12126; / and % by 0
// raise -12124; -2147483648 / -1 is -2147483648 and % -1 is 0. Truth values are the
// shared constants.
#pragma once

#include <cstdint>

#include "values/literal.h"
#include "values/operator_word.h"

namespace qx::vm {

inline constexpr OperatorWord kIntegerAdd = 0x080A0000;
inline constexpr OperatorWord kIntegerSub = 0x100A0000;
inline constexpr OperatorWord kIntegerMul = 0x180A0000;
inline constexpr OperatorWord kIntegerDiv = 0x200A0000;
inline constexpr OperatorWord kIntegerRem = 0x280A0000;
inline constexpr OperatorWord kIntegerEq = 0x18120000;
inline constexpr OperatorWord kIntegerNeq = 0x18920000;
inline constexpr OperatorWord kIntegerLt = 0x10120000;
inline constexpr OperatorWord kIntegerGt = 0x08120000;
inline constexpr OperatorWord kIntegerLte = 0x08920000;
inline constexpr OperatorWord kIntegerGte = 0x10920000;

// A non-NULL 4-byte INTEGER literal (not an object or array).
inline bool plain_integer(const Literal* literal) {
    return literal != nullptr && literal->type == 0x400D &&
           (literal->count_word & (kLiteralNull | kLiteralArray | kLiteralObjectKind)) == 0;
}

// True when the word is one of the operators above: *result is then the new literal,
// the truth constant, or null after -12124, -12126 or -10112.
bool integer_operator(OperatorWord word, int32_t left, int32_t right, Literal** result);

}  // namespace qx::vm
