// Type words: the 32-bit description of every value (type code, scale, length),
// the client type numbers 1-27 with their mapping both ways, printed widths and
// the completion of open result types.
//
// Layout: code in bits 0-4, scale in bits 5-11 (63 = unset), length in bytes in
// bits 12-31 (0 = open). Values are unaligned byte spans: read and write them with
// load_value / store_value.
#pragma once

#include <cstdint>
#include <cstring>

namespace qx {

using TypeWord = uint32_t;

inline constexpr uint32_t kScaleUnset = 63;
inline constexpr uint32_t kMaxScale = 60;
inline constexpr uint32_t kMaxTypeLength = 0xFFFFF;

// Type codes.
inline constexpr uint32_t kTypeUnicode = 1;
inline constexpr uint32_t kTypeBin = 2;
inline constexpr uint32_t kTypeVarbin = 3;
inline constexpr uint32_t kTypeObjname = 4;
inline constexpr uint32_t kTypeCstring = 5;
inline constexpr uint32_t kTypeChar = 6;
inline constexpr uint32_t kTypeVarchar = 7;
inline constexpr uint32_t kTypeTime = 8;
inline constexpr uint32_t kTypeDate = 9;
inline constexpr uint32_t kTypeDatetime = 10;
inline constexpr uint32_t kTypeBoolean = 11;
inline constexpr uint32_t kTypeWord = 12;  // unsigned integer
inline constexpr uint32_t kTypeInt = 13;   // signed integer
inline constexpr uint32_t kTypeReal = 14;
inline constexpr uint32_t kTypeMoney = 15;
inline constexpr uint32_t kTypeDecimal = 16;
inline constexpr uint32_t kTypeLongbin = 19;
inline constexpr uint32_t kTypeLongchar = 20;
// Index key types of one nullable column: a null-mark byte, then the value of the
// column's type (1, 6, 7, 20).
inline constexpr uint32_t kTypeNullUnicode = 22;
inline constexpr uint32_t kTypeNullChar = 23;
inline constexpr uint32_t kTypeNullVarchar = 24;
inline constexpr uint32_t kTypeNullLongchar = 26;
inline constexpr uint32_t kTypeCursor = 30;
inline constexpr uint32_t kTypeGeneric = 31;

// Whether a key type code is one of the nullable ones above.
constexpr bool nullable_code(uint32_t code) {
    return code == kTypeNullUnicode || code == kTypeNullChar || code == kTypeNullVarchar || code == kTypeNullLongchar;
}
// The blob codes: values are 64-byte references to a blob.
constexpr bool is_blob(uint32_t code) {
    return code == kTypeLongbin || code == kTypeLongchar;
}

constexpr uint32_t type_code(TypeWord t) {
    return t & 0x1F;
}
constexpr uint32_t type_scale(TypeWord t) {
    return (t >> 5) & 0x7F;
}
constexpr uint32_t type_length(TypeWord t) {
    return t >> 12;
}

constexpr TypeWord make_type_word(uint32_t code, uint32_t scale, uint32_t length) {
    return (code & 0x1F) | ((scale & 0x7F) << 5) | ((length & kMaxTypeLength) << 12);
}
constexpr TypeWord with_type_code(TypeWord t, uint32_t code) {
    return (t & ~TypeWord{0x1F}) | (code & 0x1F);
}
constexpr TypeWord with_type_scale(TypeWord t, uint32_t scale) {
    return (t & ~(TypeWord{0x7F} << 5)) | ((scale & 0x7F) << 5);
}
constexpr TypeWord with_type_length(TypeWord t, uint32_t length) {
    return (t & 0xFFFu) | ((length & kMaxTypeLength) << 12);
}

// Unaligned access to a value of a plain type inside a byte buffer.
template <class T>
inline T load_value(const void* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class T>
inline void store_value(void* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

// Client type templates, indexed by client number 0..27 (entry 0 is 0).
extern const TypeWord internal_type[28];

// Reverse mapping: index into dal_type_2 and a mask (all ones: the value length is
// added to the index) for each type code.
struct DalType1 {
    uint16_t index;
    uint32_t mask;
};
extern const DalType1 dal_type_1[32];
extern const int16_t dal_type_2[35];

// The client type number of a type word, 0 when it has none.
int32_t internal_to_cl1_type(TypeWord type);
// The type word of a client number with its length and scale; 0 when out of range.
TypeWord cl1_to_internal_type(int32_t number, uint32_t length, uint32_t scale);
// The size that clients see (characters, capacity, digits; -1 for blobs).
int32_t internal_type_cl1_size(TypeWord type);

// The printed width of a value of the type under `cc`; the value is used when it is
// given and the null byte is 0. Unknown codes: calc_error = -12130, width 0.
uint32_t to_ascii_size(TypeWord type, uint8_t null_byte, const void* value);

// The destination type completed (length, and scale for decimals) to hold the source
// after conversion. Clears calc_error; failures leave an error there and a type word
// whose code is 0.
TypeWord to_type(TypeWord dest, TypeWord source, uint8_t source_null, const void* value);

}  // namespace qx
