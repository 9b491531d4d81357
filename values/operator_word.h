// The 32-bit operator word of every calculation: opcode in bits 27-31, the negate
// bit 23, the class in bits 19-22, the operand count in bits 16-18. The remaining
// bits belong to the compilers and are not read here.
#pragma once

#include <cstdint>

namespace qx {

using OperatorWord = uint32_t;

// Opcodes are numbered separately in each class, so an opcode means nothing without its class: 3
// is kMathMul, kCompEqual, kBitXor or kFieldDay.
inline constexpr uint32_t kClassMath = 1;
inline constexpr uint32_t kClassCompare = 2;
inline constexpr uint32_t kClassBoolean = 3;
inline constexpr uint32_t kClassBitwise = 4;
inline constexpr uint32_t kClassQuantified = 5;
inline constexpr uint32_t kClassBuiltin = 6;
inline constexpr uint32_t kClassDateField = 7;

inline constexpr uint32_t kNegateBit = 1u << 23;
// Compiler bits that the query trees test: an ANY comparison, a row-value comparison.
inline constexpr uint32_t kAnyBit = 1u << 24;
// This bit and kAnyBit lie between the negate bit and the opcode, so the accessors below are not
// disturbed by them. make_operator leaves both at 0.
inline constexpr uint32_t kRowValueBit = 1u << 26;

constexpr uint32_t op_code(OperatorWord op) {
    // The opcode is the top field of an unsigned word, so the shift alone isolates it, giving 0 to
    // 31.
    return op >> 27;
}
constexpr uint32_t op_class(OperatorWord op) {
    // The mask drops the negate bit, which sits directly above the class.
    return (op >> 19) & 0xF;
}
constexpr bool op_negated(OperatorWord op) {
    return (op & kNegateBit) != 0;
}
constexpr uint32_t op_operands(OperatorWord op) {
    return (op >> 16) & 0x7;
}
// Packs the fields that the accessors take apart. Class 1, opcode 2, two operands gives 0x10000000
// + 0x00080000 + 0x00020000 = 0x100A0000. Class and operand count are masked to their fields,
// while an opcode must be below 32, as higher bits are shifted out of the word.
constexpr OperatorWord make_operator(uint32_t op_class, uint32_t opcode, uint32_t operands,
                                     bool negate = false) {
    return (opcode << 27) | (negate ? kNegateBit : 0) | ((op_class & 0xF) << 19) |
           ((operands & 0x7) << 16);
}

// Mathematical opcodes (class 1).
inline constexpr uint32_t kMathAdd = 1;
inline constexpr uint32_t kMathSub = 2;
inline constexpr uint32_t kMathMul = 3;
inline constexpr uint32_t kMathDiv = 4;
inline constexpr uint32_t kMathRem = 5;
// From here to kMathAtan the one-operand opcodes are also slots in the table of u_math_calc;
// renumbering one means moving its entry there.
inline constexpr uint32_t kMathNeg = 6;
inline constexpr uint32_t kMathAbs = 7;
inline constexpr uint32_t kMathCeil = 8;
inline constexpr uint32_t kMathCos = 9;
inline constexpr uint32_t kMathCosh = 10;
inline constexpr uint32_t kMathExp = 11;
inline constexpr uint32_t kMathFloor = 12;
inline constexpr uint32_t kMathLn = 13;
inline constexpr uint32_t kMathLog10 = 14;
// Takes two operands, like kMathRound and kMathTrunc, and so goes through b_math_calc despite its
// place among the one-operand opcodes.
inline constexpr uint32_t kMathPower = 15;
inline constexpr uint32_t kMathRound = 16;
inline constexpr uint32_t kMathSign = 17;
inline constexpr uint32_t kMathSin = 18;
inline constexpr uint32_t kMathSinh = 19;
// 20 is skipped, and the table of u_math_calc holds a null there.
inline constexpr uint32_t kMathSqrt = 21;
inline constexpr uint32_t kMathTan = 22;
inline constexpr uint32_t kMathTanh = 23;
inline constexpr uint32_t kMathTrunc = 24;
inline constexpr uint32_t kMathAcos = 25;
inline constexpr uint32_t kMathAsin = 26;
inline constexpr uint32_t kMathAtan = 27;
// Two operands again, and the only mathematical opcode beyond that table's 28 slots.
inline constexpr uint32_t kMathAtan2 = 28;

// Comparison opcodes (class 2).
inline constexpr uint32_t kCompGreater = 1;
inline constexpr uint32_t kCompLess = 2;
inline constexpr uint32_t kCompEqual = 3;
inline constexpr uint32_t kCompEqualFirstNull = 4;   // TRUE when the first operand is NULL
inline constexpr uint32_t kCompEqualSecondNull = 5;  // TRUE when the second operand is NULL
inline constexpr uint32_t kCompEqualOrNull = 6;
inline constexpr uint32_t kCompLike = 8;
inline constexpr uint32_t kCompIsNull = 9;
inline constexpr uint32_t kCompGreaterOrNull = 12;
inline constexpr uint32_t kCompLessOrNull = 13;
inline constexpr uint32_t kCompLikeOrNull = 15;

// Bitwise opcodes (class 4); the one-operand form is the complement.
inline constexpr uint32_t kBitOr = 1;
inline constexpr uint32_t kBitAnd = 2;
inline constexpr uint32_t kBitXor = 3;
inline constexpr uint32_t kBitNot = 4;

// Date-field opcodes (class 7).
inline constexpr uint32_t kFieldYear = 1;
inline constexpr uint32_t kFieldMonth = 2;
inline constexpr uint32_t kFieldDay = 3;
inline constexpr uint32_t kFieldHour = 4;
inline constexpr uint32_t kFieldMinute = 5;
inline constexpr uint32_t kFieldSecond = 6;

// Built-in function opcodes (class 6).
inline constexpr uint32_t kBiAscii = 5;
inline constexpr uint32_t kBiChr = 6;
// The one built-in that the operand typing knows by name: it joins UNICODE, CHAR and VARCHAR
// lengths as kMathAdd does, but is refused for BIN and VARBIN.
inline constexpr uint32_t kBiConcat = 7;
inline constexpr uint32_t kBiIf = 8;
inline constexpr uint32_t kBiSubstr = 9;
inline constexpr uint32_t kBiLocate = 10;
inline constexpr uint32_t kBiUpper = 11;
inline constexpr uint32_t kBiLower = 12;
inline constexpr uint32_t kBiWords = 13;
inline constexpr uint32_t kBiInitcap = 14;
inline constexpr uint32_t kBiGreatest = 15;
inline constexpr uint32_t kBiLeast = 16;
inline constexpr uint32_t kBiLength = 17;
inline constexpr uint32_t kBiLpad = 18;
inline constexpr uint32_t kBiLtrim = 19;
inline constexpr uint32_t kBiReplace = 20;
inline constexpr uint32_t kBiRpad = 21;
inline constexpr uint32_t kBiRtrim = 22;
inline constexpr uint32_t kBiTranslate = 23;
inline constexpr uint32_t kBiNvl = 24;
inline constexpr uint32_t kBiToChar = 25;
inline constexpr uint32_t kBiNormalize = 26;
inline constexpr uint32_t kBiXmlpath = 27;
inline constexpr uint32_t kBiLocatewords = 28;
inline constexpr uint32_t kBiLeft = 29;
// The opcode field has five bits, which leaves 31 as the only number above this one.
inline constexpr uint32_t kBiRight = 30;

}  // namespace qx
