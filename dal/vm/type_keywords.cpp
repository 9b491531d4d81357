#include "dal/vm/type_keywords.h"

#include "common/base/result_code.h"
#include "dal/errors/runtime_errors.h"
#include "dal/objects/object_access.h"
#include "dal/process/dal_process.h"
#include "dal/vm/statement_operands.h"
#include "values/token_stream.h"

namespace qx::vm {

namespace {

enum class Sizing { kNone, kFloat, kLength, kVarying, kVarbin, kUnicode, kDecimal };

struct TypeKeyword {
    uint8_t token;
    TypeWord type;
    Sizing sizing;
};

constexpr TypeKeyword kKeywords[] = {
    {kUnitBoolean, 0x100B, Sizing::kNone},
    {kUnitSmallint, 0x200D, Sizing::kNone},
    {kUnitInteger, 0x400D, Sizing::kNone},
    {kUnitSmfloat, 0x400E, Sizing::kNone},
    {kUnitFloat, 0x800E, Sizing::kFloat},
    {kUnitDate, 0x4009, Sizing::kNone},
    {kUnitTime, 0x4008, Sizing::kNone},
    {kUnitTimestamp, 0x800A, Sizing::kNone},
    {kUnitChar, kTypeChar, Sizing::kLength},
    {kUnitDecimal, kTypeDecimal, Sizing::kDecimal},
    {kUnitMoney, kTypeMoney, Sizing::kDecimal},
    {kUnitVarchar, kTypeVarchar, Sizing::kVarying},
    {kUnitVarbinary, kTypeVarbin, Sizing::kVarbin},
    {kUnitLongchar, 0x40014, Sizing::kNone},
    {kUnitLongbin, 0x40013, Sizing::kNone},
    {kUnitObjname, kTypeObjname, Sizing::kNone},
    {kUnitGeneric, kTypeGeneric, Sizing::kNone},
    {kUnitTinyint, 0x100C, Sizing::kNone},
    {kUnitReal10, 0xA00E, Sizing::kNone},
    {kUnitReal12, 0xC00E, Sizing::kNone},
    {kUnitBinary, kTypeBin, Sizing::kLength},
    {kUnitUnicode, kTypeUnicode, Sizing::kUnicode},
};

constexpr uint8_t kFirstTypeToken = 80;
constexpr uint8_t kLastTypeToken = 109;

constexpr int32_t kMaxSize = static_cast<int32_t>(kMaxTypeLength);
constexpr int32_t kMaxVarchar = 65535;
constexpr int32_t kMaxVarbin = 32767;
constexpr int32_t kMaxUnicode = 0x7FFFF;

const TypeKeyword* find_keyword(uint8_t token) {
    for (const TypeKeyword& k : kKeywords)
        if (k.token == token) return &k;
    return nullptr;
}

// "[" followed by something other than "]": a size.
bool size_follows() {
    return token_code() == kUnitLeftBracket && !i_is_following_token(kUnitRightBracket, 0);
}

// Passes a bracketed size whose values were not kept.
void pass_size() {
    while (token_code() != kUnitRightBracket && token_code() != kTokenEnd) i_next_token();
    if (token_code() == kUnitRightBracket) i_next_token();
}

// The byte length for a size n of the keyword (mode 0), or 0 after an error.
int sized_length(const TypeKeyword& k, int32_t n, uint32_t* length) {
    switch (k.sizing) {
        case Sizing::kFloat:
            if (n != 4 && n != 8 && n != 10 && n != 12) {
                i_error(kTypeIllegalSize);
                return 0;
            }
            *length = static_cast<uint32_t>(n);
            return 1;
        case Sizing::kVarying:
        case Sizing::kVarbin: {
            const int32_t limit = k.sizing == Sizing::kVarying ? kMaxVarchar : kMaxVarbin;
            if (n > limit) {
                i_error(kTypeSizeTooLarge);
                return 0;
            }
            *length = static_cast<uint32_t>(n) + 2;
            return 1;
        }
        case Sizing::kUnicode:
            if (n > kMaxUnicode) {
                i_error(kTypeSizeTooLarge);
                return 0;
            }
            *length = 2 * static_cast<uint32_t>(n);
            return 1;
        default:
            *length = static_cast<uint32_t>(n);
            return 1;
    }
}

// "[" p ["," s] "]" or "[" "," s "]" of DECIMAL and MONEY (mode 0).
int decimal_sizes(TypeWord* type) {
    i_next_token();  // [
    int32_t precision = 0;
    bool given = false;
    if (token_code() == kTokenPushedValue) {
        if (!integer_expression(&precision)) return 0;
        if (precision <= 0) {
            i_error(precision < 0 ? kTypeNegativeSize : kTypeIllegalSize);
            return 0;
        }
        const int64_t length = (int64_t{precision} + 1) / 2;
        if (length > kMaxSize) {
            i_error(kTypeSizeTooLarge);
            return 0;
        }
        *type = with_type_scale(with_type_length(*type, static_cast<uint32_t>(length)), 0);
        given = true;
    }
    if (token_code() == kUnitComma) {
        i_next_token();
        int32_t scale = 0;
        if (!integer_expression(&scale)) return 0;
        if (scale < 0) {
            i_error(kTypeNegativeScale);
            return 0;
        }
        if (static_cast<uint32_t>(scale) > kMaxScale || (given && scale >= precision)) {
            i_error(kTypeScaleTooLarge);
            return 0;
        }
        *type = with_type_scale(*type, static_cast<uint32_t>(scale));
    }
    if (token_code() == kUnitRightBracket) i_next_token();
    return 1;
}

}  // namespace

int data_type_size(int32_t* size) {
    int32_t n = 0;
    if (!integer_expression(&n)) return 0;
    if (n <= 0) {
        i_error(n < 0 ? kTypeNegativeSize : kTypeIllegalSize);
        return 0;
    }
    if (n > kMaxSize) {
        i_error(kTypeSizeTooLarge);
        return 0;
    }
    *size = n;
    return 1;
}

int data_type(int mode, TypeWord* type) {
    const TypeKeyword* k = find_keyword(token_code());
    if (k == nullptr) {
        i_error(kFunctionNotImplemented);
        *type = 0;
        return 0;
    }
    i_next_token();
    *type = k->type;
    if (k->sizing == Sizing::kDecimal) {
        if (mode == 0 && !size_follows() && k->token == kUnitMoney)
            *type = with_type_scale(with_type_length(*type, 5), 2);
        else if (mode != 0)
            *type = with_type_scale(*type, kScaleUnset);
    }
    if (mode == 2 || k->sizing == Sizing::kNone || !size_follows()) return 1;
    if (mode == 1) {
        pass_size();
        return 1;
    }
    if (k->sizing == Sizing::kDecimal) return decimal_sizes(type);
    i_next_token();  // [
    int32_t n = 0;
    uint32_t length = 0;
    if (!data_type_size(&n) || !sized_length(*k, n, &length)) return 0;
    *type = with_type_length(*type, length);
    if (token_code() == kUnitRightBracket) i_next_token();
    return 1;
}

int extended_data_type(DeclaredType* type) {
    *type = DeclaredType{};
    const uint8_t token = token_code();
    if (token >= kFirstTypeToken && token <= kLastTypeToken && token != kUnitCursor) {
        type->kind = kDeclaredBasic;
        if (!data_type(1, &type->type)) return 0;
    } else {
        const char* name = identifier_ptr();
        DalObject* class_object = name != nullptr ? use_global_class_symbol(name) : nullptr;
        if (name == nullptr) i_error_with_item(kNoSuchSymbol, "");
        if (class_object == nullptr) return 0;
        type->kind = kDeclaredClass;
        type->class_object = class_object;
    }
    if (token_code() == kUnitLeftBracket && i_is_following_token(kUnitRightBracket, 0)) {
        i_next_token();
        i_next_token();
        type->array = 1;
    }
    return 1;
}

}  // namespace qx::vm
