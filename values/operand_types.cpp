// Operand and result typing of the operators on literals, and relabelling.
#include <algorithm>

#include "common/base/calc_error.h"
#include "values/literal_algebra.h"

namespace qx {

namespace {

constexpr TypeWord kInt4Type = make_type_word(kTypeInt, 0, 4);
constexpr TypeWord kBooleanType = make_type_word(kTypeBoolean, 0, 1);
constexpr TypeWord kTimeType = make_type_word(kTypeTime, 0, 4);
constexpr TypeWord kDateType = make_type_word(kTypeDate, 0, 4);
constexpr TypeWord kTimestampType = make_type_word(kTypeDatetime, 0, 8);
constexpr TypeWord kOpenVarchar = make_type_word(kTypeVarchar, 0, 0);
// Length 0 and an unset scale mark an open type, one whose size is not settled yet. The length
// rules below pass a 0 on instead of calculating with it.
constexpr TypeWord kOpenMoney = make_type_word(kTypeMoney, kScaleUnset, 0);
constexpr TypeWord kOpenDecimal = make_type_word(kTypeDecimal, kScaleUnset, 0);
constexpr uint32_t kMaxVarResult = 65537;  // 65535 bytes and the length prefix
constexpr uint32_t kMaxFixedResult = 65535;

bool is_add(OperatorWord op) {
    return op_class(op) == kClassMath && op_code(op) == kMathAdd;
}
bool is_concat(OperatorWord op) {
    return op_class(op) == kClassBuiltin && op_code(op) == kBiConcat;
}
// Quantified comparisons are typed just like plain ones, with a BOOLEAN result.
bool is_comparison(OperatorWord op) {
    return op_class(op) == kClassCompare || op_class(op) == kClassQuantified;
}
// A range test, so it holds only while the codes from kTypeTime to kTypeDatetime stay adjacent.
bool is_date_code(uint32_t code) {
    return code >= kTypeTime && code <= kTypeDatetime;
}

// A sum of two lengths, 0 when either is open.
uint64_t joined_length(TypeWord a, TypeWord b, uint32_t shared_prefix) {
    if (type_length(a) == 0 || type_length(b) == 0) return 0;
    // Widened to 64 bits before adding, so the sum cannot wrap. Two VARCHARs of lengths 12 and 22
    // each count a 2-byte prefix but the joined value needs one: 12 + 22 - 2 = 32.
    return uint64_t{type_length(a)} + type_length(b) - shared_prefix;
}

}  // namespace

// Handles date plus number, where the operands keep different types: the second becomes a 4-byte
// integer and the result takes the first one's type. Only a date in first place counts. A return
// of 0 leaves all three type words untouched.
int asym_operand_type(OperatorWord op, TypeWord* result, TypeWord* first, TypeWord* second) {
    if (!is_add(op) || !is_date_code(type_code(*first))) return 0;
    *second = kInt4Type;
    *result = *first;
    return 1;
}

// Brings both operands to types that can be calculated together, rewriting the caller's type words
// in place. The operand with the higher type code decides, so the numeric order of the codes
// serves as the precedence. Returns 0 when the pair has no common type.
int sym_operand_type(OperatorWord op, TypeWord* first, TypeWord* second) {
    const bool second_high = type_code(*second) >= type_code(*first);
    TypeWord& high = second_high ? *second : *first;
    TypeWord& low = second_high ? *first : *second;
    // Copies of the codes: the cases below overwrite `high` and `low`, and the tests must still
    // see the original types.
    const uint32_t hc = type_code(high), lc = type_code(low);
    switch (hc) {
        // As this is the higher code, both operands are untyped here.
        case 0:
            high = low = 0;
            return 1;
        case kTypeUnicode:
            low = make_type_word(kTypeUnicode, 0, 0);
            return 1;
        case kTypeBin:
        case kTypeVarbin:
            return 1;
        case kTypeObjname:
        case kTypeCstring:
            high = low = kOpenVarchar;
            return 1;
        // Two CHARs keep their own lengths. Next to a lower type, both become open VARCHARs.
        case kTypeChar:
            if (lc != kTypeChar) high = low = kOpenVarchar;
            return 1;
        case kTypeVarchar:
            if (lc != kTypeChar && lc != kTypeVarchar) low = kOpenVarchar;
            return 1;
        case kTypeTime:
            low = kTimeType;
            return 1;
        case kTypeDate:
            // Neither a date nor a time can hold the other, so both move up to a timestamp.
            if (lc == kTypeTime)
                high = low = kTimestampType;
            else
                low = kDateType;
            return 1;
        case kTypeDatetime:
            low = kTimestampType;
            return 1;
        case kTypeBoolean:
            if (is_date_code(lc)) return 0;
            low = kBooleanType;
            return 1;
        case kTypeWord:
        case kTypeInt:
            if (is_comparison(op)) {
                // Operands of the same code keep their own widths in a comparison: INT 2 against
                // INT 4 stays as it is.
                if (lc != hc) low = make_type_word(hc, 0, type_length(high));
            } else if (op_class(op) == kClassBitwise) {
                high = low = make_type_word(hc, 0, std::max(type_length(high), type_length(low)));
            } else {
                // Arithmetic is done in 4 bytes even when both operands are shorter.
                high = low = make_type_word(hc, 0, 4);
            }
            return 1;
        case kTypeReal:
            if (is_comparison(op)) {
                if (lc != kTypeReal) low = make_type_word(kTypeReal, 0, type_length(high));
            } else {
                // Real arithmetic is done in 8 bytes, the width the mathematical functions load
                // and store.
                high = low = make_type_word(kTypeReal, 0, 8);
            }
            return 1;
        case kTypeMoney:
            high = low = kOpenMoney;
            return 1;
        case kTypeDecimal:
            // Money wins over decimal although its code is the lower one, hence the test on `lc`.
            high = low = lc == kTypeMoney ? kOpenMoney : kOpenDecimal;
            return 1;
        case kTypeLongbin:
        case kTypeLongchar:
            low = high;
            return 1;
        default:
            return 0;
    }
}

// Sizes decimal operands and result. Lengths are in bytes of two digits, with one nibble taken by
// the sign. Failures of size go to `calc_error`; an operator without a decimal rule returns 0 and
// leaves it alone.
int dec_result_type(OperatorWord op, TypeWord* result, TypeWord* first, TypeWord* second) {
    const uint32_t code = type_code(*first) == kTypeMoney || type_code(*second) == kTypeMoney
                              ? kTypeMoney
                              : kTypeDecimal;
    const int64_t l1 = type_length(*first), l2 = type_length(*second);
    const int64_t s1 = type_scale(*first), s2 = type_scale(*second);
    const int64_t scale = std::max(s1, s2);
    int64_t max_length = 0, new_length = 0;
    if (l1 != 0 && l2 != 0) {
        max_length = std::max(l1, l2);
        // The digits before the decimal point, at their widest. Length 4 scale 4 has 3 and length
        // 3 scale 0 has 5, so the common form needs 5 + 4 digits and a sign: (4 + 5 + 2) / 2 = 5
        // bytes.
        const int64_t digits = std::max(2 * l1 - s1 - 1, 2 * l2 - s2 - 1);
        new_length = std::max((scale + digits + 2) / 2, max_length);
    }
    const bool add_or_sub =
        op_class(op) == kClassMath && (op_code(op) == kMathAdd || op_code(op) == kMathSub);
    // Both operands get one scale and one length, because the packed routines work digit against
    // digit over a single byte count.
    if (is_comparison(op) || add_or_sub) {
        if (new_length > kMaxTypeLength) {
            calc_error = kSizeOverflow;
            return 0;
        }
        *first = *second =
            make_type_word(code, static_cast<uint32_t>(scale), static_cast<uint32_t>(new_length));
        *result = is_comparison(op) ? kBooleanType : *first;
        return 1;
    }
    if (op_class(op) != kClassMath) return 0;
    // Operands keep their scales but share a length, and the result is twice as long, as
    // decimal_mul reads each factor from n / 2 bytes. Lengths 3 and 4 with scales 2 and 3 give
    // 4-byte operands and an 8-byte result of scale 5.
    if (op_code(op) == kMathMul) {
        const bool unset = s1 == kScaleUnset || s2 == kScaleUnset;
        // A scale above 60 cannot be held (63 reads as unset).
        if ((!unset && s1 + s2 > kMaxScale) || 2 * max_length > kMaxTypeLength) {
            calc_error = kSizeOverflow;
            return 0;
        }
        *first = make_type_word(code, static_cast<uint32_t>(s1), static_cast<uint32_t>(max_length));
        *second =
            make_type_word(code, static_cast<uint32_t>(s2), static_cast<uint32_t>(max_length));
        *result = make_type_word(code, unset ? kScaleUnset : static_cast<uint32_t>(s1 + s2),
                                 static_cast<uint32_t>(2 * max_length));
        return 1;
    }
    // The scales stay apart since decimal_div takes each one separately. The result is DECIMAL
    // even when an operand is money.
    if (op_code(op) == kMathDiv) {
        if (new_length > kMaxTypeLength) {
            calc_error = kSizeOverflow;
            return 0;
        }
        *first = make_type_word(code, static_cast<uint32_t>(s1), static_cast<uint32_t>(new_length));
        *second =
            make_type_word(code, static_cast<uint32_t>(s2), static_cast<uint32_t>(new_length));
        *result = make_type_word(kTypeDecimal, static_cast<uint32_t>(scale),
                                 static_cast<uint32_t>(new_length));
        return 1;
    }
    return 0;
}

// Works from the first type; the second matters only for joined strings. The operands should
// therefore already agree, as after sym_operand_type. Decimal and money fall to the default and
// are refused, having dec_result_type instead. On failure `*error` is set and `*result` stays
// unwritten.
int sym_result_type(OperatorWord op, TypeWord* result, TypeWord first, TypeWord second,
                    int16_t* error) {
    if (is_comparison(op)) {
        *result = kBooleanType;
        return 1;
    }
    const uint32_t c1 = type_code(first), c2 = type_code(second);
    const uint32_t cls = op_class(op);
    uint32_t code = c1;
    uint64_t length = 0;
    bool allowed = false;
    switch (c1) {
        case 0:
            *result = 0;
            return 1;
        case kTypeUnicode:
            allowed = is_add(op) || is_concat(op);
            length = joined_length(first, second, 0);
            break;
        case kTypeBin:
            allowed = is_add(op);
            // Only the second operand carries a length prefix, so none is subtracted: BIN 10 and
            // VARBIN 22 give VARBIN 32, a prefix and 30 bytes.
            if (c2 == kTypeVarbin) code = kTypeVarbin;
            length = joined_length(first, second, 0);
            break;
        case kTypeVarbin:
            allowed = is_add(op);
            length = joined_length(first, second, c2 == kTypeVarbin ? 2 : 0);
            break;
        case kTypeChar:
            allowed = is_add(op) || is_concat(op);
            if (c2 == kTypeVarchar) code = kTypeVarchar;
            length = joined_length(first, second, 0);
            break;
        case kTypeVarchar:
            allowed = is_add(op) || is_concat(op);
            length = joined_length(first, second, c2 == kTypeVarchar ? 2 : 0);
            break;
        case kTypeTime:
        case kTypeDate:
        case kTypeDatetime:
            // Date plus number belongs to asym_operand_type; between two dates only the difference
            // has a type, a 4-byte integer.
            allowed = cls == kClassMath && op_code(op) == kMathSub;
            code = kTypeInt;
            length = 4;
            break;
        case kTypeBoolean:
            allowed = cls == kClassBoolean;
            length = 1;
            break;
        case kTypeWord:
        case kTypeInt:
            allowed = cls == kClassMath || cls == kClassBitwise;
            length = type_length(first);
            break;
        case kTypeReal:
            allowed = cls == kClassMath;
            length = type_length(first);
            break;
        case kTypeLongbin:
        case kTypeLongchar:
            allowed = is_add(op);
            length = type_length(first);
            break;
        default:
            break;
    }
    if (!allowed) {
        *error = kIllegalOperationType;
        return 0;
    }
    if (length > kMaxTypeLength) {
        *error = kSizeOverflow;
        return 0;
    }
    // Too long a string type is cut to its limit, not refused. An open length of 0 passes through
    // unchanged.
    if ((code == kTypeVarchar || code == kTypeVarbin) && length > kMaxVarResult)
        length = kMaxVarResult;
    if ((code == kTypeChar || code == kTypeBin) && length > kMaxFixedResult)
        length = kMaxFixedResult;
    *result = make_type_word(code, 0, static_cast<uint32_t>(length));
    return 1;
}

// The operand's type is the result type, except that a comparison takes any operand and gives
// BOOLEAN. An accepted operand of type 0 can also return 0, so `*error`, which is not cleared
// here, is what marks a failure.
TypeWord unary_op_type(OperatorWord op, TypeWord* operand, int16_t* error) {
    const uint32_t code = type_code(*operand);
    bool accepted = true;
    switch (op_class(op)) {
        case kClassMath:
            accepted = code >= kTypeWord && code <= kTypeDecimal;
            break;
        case kClassCompare:
            return kBooleanType;
        case kClassBoolean:
            accepted = code == kTypeBoolean;
            break;
        case kClassBitwise:
            accepted = code == kTypeWord || code == kTypeInt;
            break;
        default:
            break;
    }
    if (!accepted) {
        *error = kIllegalUnaryType;
        return 0;
    }
    return *operand;
}

// Tells whether a value can serve as `target` by relabelling alone. No data is touched; at most
// the code in `*value_type` changes.
int optimal_convert(TypeWord target, TypeWord* value_type) {
    if (target == *value_type) return 1;
    const uint32_t tc = type_code(target), vc = type_code(*value_type);
    // A string fits only an open target of its own code: CHAR 5 fits CHAR 0 but not CHAR 8.
    if (tc >= kTypeUnicode && tc <= kTypeVarchar) return vc == tc && type_length(target) == 0;
    if (tc == kTypeMoney || tc == kTypeDecimal) {
        if (vc != kTypeMoney && vc != kTypeDecimal) return 0;
        // An unset scale or length in the target accepts what the value has: DECIMAL of scale 2
        // and length 5 becomes MONEY of scale 2 and length 5.
        if (type_scale(target) != kScaleUnset && type_scale(target) != type_scale(*value_type))
            return 0;
        if (type_length(target) != 0 && type_length(target) != type_length(*value_type)) return 0;
        *value_type = with_type_code(*value_type, tc);
        return 1;
    }
    if (tc == kTypeLongbin || tc == kTypeLongchar) {
        if (vc != kTypeLongbin && vc != kTypeLongchar) return 0;
        *value_type = with_type_code(*value_type, tc);
        return 1;
    }
    return tc == kTypeGeneric ? 1 : 0;
}

}  // namespace qx
