// The Literal: the reference-counted typed value of the DAL runtime.
//
// Layout (memory only, never copied to files or the wire):
//   offset 0  type word: the TypeWord of a basic value or of the elements of an
//             array of basic values; 0 for object literals and arrays of objects
//   offset 4  count word: bit 31 NULL, bit 30 array, bit 29 object kind, bit 28
//             basic kind, bits 0-27 the reference count
//   offset 8  basic literal: the value, as many bytes as the TypeWord's length;
//             object or array literal: a 16-byte area with the instance or array
//             pointer at 8 and the class pointer at 16 (null for arrays of basic
//             values)
//
// Counting discipline:
// 1. A literal fresh from a constructor has count 0 and belongs to the code that
//    holds it in hand; that code always ends with free_literal (or passes it on).
// 2. A holder that keeps the pointer (a slot) adds 1 when it stores it and gives it
//    back with remove_referenced_literal, free_referenced_literal or remove_literal.
// 3. free_literal frees only a literal that no holder counts; free_this_literal
//    frees unconditionally and releases what the value refers to (object and class
//    references, a client blob reference, a data-access cursor).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/base/result_code.h"
#include "values/type_word.h"

namespace qx {

struct DalObject;
using UniChar = uint16_t;

struct Literal {
    TypeWord type;        // offset 0
    uint32_t count_word;  // offset 4
};
static_assert(sizeof(Literal) == 8);

inline constexpr size_t kLiteralHeader = 8;
inline constexpr size_t kLiteralReferenceArea = 16;  // object and array literals

inline constexpr uint32_t kLiteralNull = 1u << 31;
inline constexpr uint32_t kLiteralArray = 1u << 30;
inline constexpr uint32_t kLiteralObjectKind = 1u << 29;
inline constexpr uint32_t kLiteralBasicKind = 1u << 28;
inline constexpr uint32_t kLiteralCountMask = 0x0FFFFFFF;

// The declaration a literal is made for: kind 1 a basic value (TypeWord), kind 2 an
// object of a class; either may be an array.
struct DeclaredType {
    int16_t kind;   // offset 0
    int16_t array;  // offset 2, 0 or 1
    union {
        TypeWord type;            // kind 1
        DalObject* class_object;  // kind 2
    };
};
static_assert(offsetof(DeclaredType, array) == 2 && offsetof(DeclaredType, type) == 8);

inline constexpr int16_t kDeclaredBasic = 1;
inline constexpr int16_t kDeclaredClass = 2;

inline uint8_t* literal_value(Literal* literal) {
    return reinterpret_cast<uint8_t*>(literal) + kLiteralHeader;
}
inline const uint8_t* literal_value(const Literal* literal) {
    return reinterpret_cast<const uint8_t*>(literal) + kLiteralHeader;
}
inline bool literal_is_null(const Literal* literal) {
    return (literal->count_word & kLiteralNull) != 0;
}
inline bool literal_is_array(const Literal* literal) {
    return (literal->count_word & kLiteralArray) != 0;
}
inline bool literal_is_object(const Literal* literal) {
    return (literal->count_word & kLiteralObjectKind) != 0;
}
// An object literal or an array literal: its value is a reference, not bytes.
inline bool literal_holds_reference(const Literal* literal) {
    return (literal->count_word & (kLiteralArray | kLiteralObjectKind)) != 0;
}
inline uint32_t literal_count(const Literal* literal) {
    return literal->count_word & kLiteralCountMask;
}
inline void set_literal_count(Literal* literal, uint32_t count) {
    literal->count_word = (literal->count_word & ~kLiteralCountMask) | (count & kLiteralCountMask);
}
// The instance or array an object or array literal refers to, and its class.
inline DalObject* literal_object(const Literal* literal) {
    DalObject* p;
    std::memcpy(&p, literal_value(literal), sizeof p);
    return p;
}
inline void set_literal_object(Literal* literal, DalObject* object) {
    std::memcpy(literal_value(literal), &object, sizeof object);
}
inline DalObject* literal_class(const Literal* literal) {
    DalObject* p;
    std::memcpy(&p, literal_value(literal) + sizeof(void*), sizeof p);
    return p;
}
inline void set_literal_class(Literal* literal, DalObject* class_object) {
    std::memcpy(literal_value(literal) + sizeof(void*), &class_object, sizeof class_object);
}

// Counting discipline.
void free_literal(Literal* literal);
void free_this_literal(Literal* literal);
void remove_referenced_literal(Literal** slot);
void free_referenced_literal(Literal* literal);
// Empties the slot; frees the literal when no holder counts it (null returned),
// else returns it.
Literal* remove_literal(Literal** slot);
// Copy on write: a literal counted twice or more is replaced in the slot by a copy
// with count 1. 1, or 0 when the copy fails.
int make_modifyable(Literal** slot);

// Constructors: count 0; null after raising -10112 unless said otherwise.
Literal* new_literal(DeclaredType* type);
Literal* new_basic_literal(TypeWord type, const void* source);
// Count 1, not NULL, value not set; raises nothing on failure.
Literal* new_static_literal(TypeWord type);
Literal* new_boolean_literal(uint8_t value);
Literal* new_int4_literal(int32_t value);
// A length-prefixed literal (u16 length, the bytes, a NUL); a negative length means
// up to the NUL of source; cut to 65535. VARCHAR trailing blanks become NULs.
Literal* make_var_literal(uint32_t code, const void* source, int32_t length);
// NULL when source is null.
Literal* new_varchar_literal(const char* source, int32_t length);
// Capacity n characters; above 0x7FFFF raises -12126.
Literal* new_unicode_literal(const UniChar* source, int32_t n);
// A zeroed LONGBIN (binary) or LONGCHAR literal whose reference starts with 62;
// -10112 is raised only when `report` is set.
Literal* make_blob_literal(int binary, int report);
// A blob literal of a new local blob of the client store (kind 1, length 0); a store
// failure is raised as a class-1 error, a failed literal drops the blob again.
Literal* new_blob_literal(int binary);
// Writes the blob length of a blob literal's reference.
void set_blob_size(Literal* blob, uint32_t size);

Literal* copy_literal(const Literal* literal);
// 1 with the copy (or null for a null literal) in *out; 0 on failure.
int clone_literal(Literal** out, const Literal* literal);

// One more or one less reference on the local client blob of a blob reference.
void reference_client_blob(const void* blob_reference);
void free_client_blob(const void* blob_reference);

}  // namespace qx
