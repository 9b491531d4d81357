// Literal constructors, copies and the counting discipline (see literal.h).
#include "values/literal.h"

#include <algorithm>
#include <cstdint>

#include "common/hooks/absent_services.h"
#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "common/memory/small_objects.h"
#include "values/blob_reference.h"
#include "values/blob_services.h"
#include "values/dal_services.h"
#include "values/text_number.h"

namespace qx {

namespace {

// Builds, counts, copies and frees literals. Every constructor takes a zeroed block from
// allocate_literal and then sets the type word and the flag bits; new_static_literal starts at
// count 1, the others at 0. The release functions differ in how they treat the count and the slot,
// but all end in free_this_literal, which gives back the references held by the value before the
// memory goes. copy_literal mirrors it: each reference it duplicates is counted once more, so
// original and copy can be freed in either order.
constexpr uint32_t kMaxVarLength = 65535;
// Checked before the doubling in new_unicode_literal: 0x7FFFF units become 0xFFFFE bytes.
constexpr int32_t kMaxUnicodeUnits = 0x7FFFF;

const BlobReference& reference_at(const void* p) {
    return *static_cast<const BlobReference*>(p);
}

// The type word of an object literal is 0 and that of an array describes one element, so for these
// the fixed reference area is used instead of the type's length.
size_t area_of(const Literal* literal) {
    return literal_holds_reference(literal) ? kLiteralReferenceArea : type_length(literal->type);
}

// The zero fill is relied on by the callers: it gives count 0, null object and class pointers, and
// the NUL behind a length-prefixed value.
Literal* allocate_literal(size_t area, bool report) {
    auto* literal = static_cast<Literal*>(alloc_memory(kLiteralHeader + area));
    if (literal == nullptr) {
        if (report) i_error(kOutOfMemory);
        return nullptr;
    }
    std::memset(literal, 0, kLiteralHeader + area);
    return literal;
}

bool is_blob_code(uint32_t code) {
    return code == kTypeLongbin || code == kTypeLongchar;
}

}  // namespace

// Does nothing unless the reference holds a client blob. copy_literal calls it because a byte copy
// of a blob reference names the same client blob a second time.
void reference_client_blob(const void* blob_reference) {
    const BlobReference& r = reference_at(blob_reference);
    if (blob_ref_holds_client_blob(r))
        CLReferenceBlob(static_cast<int32_t>(blob_ref_client_id(r)));
}

void free_client_blob(const void* blob_reference) {
    const BlobReference& r = reference_at(blob_reference);
    if (blob_ref_holds_client_blob(r))
        CLDeRefBlob(static_cast<int32_t>(blob_ref_client_id(r)));
}

// Ignores the count, so the caller must know that no other holder is left.
void free_this_literal(Literal* literal) {
    if (literal == nullptr) return;
    // Done before the NULL test because a NULL object literal still carries its class, as
    // new_literal makes it. An array of basic values lacks the object bit and has no class to
    // release.
    if (literal_is_object(literal) && literal_class(literal) != nullptr)
        dereference_object(literal_class(literal));
    if (!literal_is_null(literal)) {
        if (literal_holds_reference(literal)) {
            if (literal_object(literal) != nullptr) dereference_object(literal_object(literal));
        } else if (type_code(literal->type) == kTypeCursor) {
            void* cursor =
                reinterpret_cast<void*>(uintptr_t{load_value<uint32_t>(literal_value(literal))});
            // The cursor is looked up first and freed only when find_da_cursor returns non-zero.
            if (find_da_cursor(cursor) != 0) free_da_cursor(cursor);
        } else if (is_blob_code(type_code(literal->type))) {
            free_client_blob(literal_value(literal));
        }
    }
    free_memory(literal);
}

// For the code that has a literal in hand: with a count of 1 or more nothing happens, and the last
// holder frees it later.
void free_literal(Literal* literal) {
    if (literal != nullptr && literal_count(literal) == 0) free_this_literal(literal);
}

// The slot is emptied before anything is released, so it never points at freed memory. Counts 0
// and 1 both free the literal; a count of 3 becomes 2 and the literal lives on.
void remove_referenced_literal(Literal** slot) {
    Literal* literal = *slot;
    *slot = nullptr;
    if (literal == nullptr) return;
    const uint32_t count = literal_count(literal);
    if (count > 1) {
        set_literal_count(literal, count - 1);
        return;
    }
    free_this_literal(literal);
}

// Same counting as remove_referenced_literal, but the caller's own pointer stays set and must not
// be used afterwards unless another holder is known.
void free_referenced_literal(Literal* literal) {
    if (literal == nullptr) return;
    const uint32_t count = literal_count(literal);
    if (count > 1)
        set_literal_count(literal, count - 1);
    else
        free_this_literal(literal);
}

// Does not lower the count: a literal that comes back still carries the slot's share, and the
// caller has to deal with it.
Literal* remove_literal(Literal** slot) {
    Literal* literal = *slot;
    *slot = nullptr;
    if (literal != nullptr && literal_count(literal) == 0) {
        free_this_literal(literal);
        return nullptr;
    }
    return literal;
}

// Call before changing a value through a slot. With a count of 3, the original drops to 2 for its
// other holders and the slot gets a copy with count 1. An empty slot also returns 1.
int make_modifyable(Literal** slot) {
    Literal* literal = *slot;
    if (literal == nullptr || literal_count(literal) <= 1) return 1;
    Literal* copy = copy_literal(literal);
    // The slot and the count are still untouched here, so a failed copy leaves the shared literal
    // in place.
    if (copy == nullptr) return 0;
    set_literal_count(literal, literal_count(literal) - 1);
    set_literal_count(copy, 1);
    *slot = copy;
    return 1;
}

Literal* new_literal(DeclaredType* declared) {
    const bool reference = declared->kind == kDeclaredClass || declared->array != 0;
    // The declaration's type and class share a union, so the type is read for a length only when
    // the declaration is a plain basic value.
    const size_t area = reference ? kLiteralReferenceArea : type_length(declared->type);
    Literal* literal = allocate_literal(area, true);
    if (literal == nullptr) return nullptr;
    // The literal starts as NULL; whoever stores a value must clear the bit, as
    // ext_convert_literal does for arrays.
    literal->count_word =
        kLiteralNull | (declared->array != 0 ? kLiteralArray : 0) |
        (declared->kind == kDeclaredClass ? kLiteralObjectKind : kLiteralBasicKind);
    if (declared->kind == kDeclaredClass) {
        literal->type = 0;
        set_literal_class(literal, declared->class_object);
        // The class pointer just stored needs its own reference, because free_this_literal gives
        // one back.
        reference_type(declared);
    } else {
        literal->type = declared->type;
    }
    return literal;
}

// Without a source the literal is NULL over a zeroed value. new_result and convert_value use this
// to get room for a result that is filled in later.
Literal* new_basic_literal(TypeWord type, const void* source) {
    Literal* literal = allocate_literal(type_length(type), true);
    if (literal == nullptr) return nullptr;
    literal->type = type;
    literal->count_word = kLiteralBasicKind | kLiteralNull;
    if (source != nullptr) {
        std::memcpy(literal_value(literal), source, type_length(type));
        literal->count_word &= ~kLiteralNull;
    }
    return literal;
}

Literal* new_static_literal(TypeWord type) {
    Literal* literal = allocate_literal(type_length(type), false);
    if (literal == nullptr) return nullptr;
    literal->type = type;
    // Starting at 1 keeps free_literal from freeing it; it goes away through a function that gives
    // up a holder's count.
    literal->count_word = kLiteralBasicKind | 1;
    return literal;
}

Literal* new_boolean_literal(uint8_t value) {
    return new_basic_literal(make_type_word(kTypeBoolean, 0, 1), &value);
}

Literal* new_int4_literal(int32_t value) {
    return new_basic_literal(make_type_word(kTypeInt, 0, 4), &value);
}

// The type's length covers the 2-byte count, the bytes and a closing NUL: "abc" with length -1
// gives n = 3 and a length of 6. A null source with a positive length gives that many zero bytes,
// not a NULL literal.
Literal* make_var_literal(uint32_t code, const void* source, int32_t length) {
    uint32_t n;
    if (length < 0)
        n = source != nullptr ? static_cast<uint32_t>(std::strlen(static_cast<const char*>(source)))
                              : 0;
    else
        n = static_cast<uint32_t>(length);
    n = std::min(n, kMaxVarLength);
    Literal* literal = allocate_literal(n + 3, true);
    if (literal == nullptr) return nullptr;
    literal->type = make_type_word(code, 0, n + 3);
    literal->count_word = kLiteralBasicKind;
    uint8_t* value = literal_value(literal);
    store_value<uint16_t>(value, static_cast<uint16_t>(n));
    if (source != nullptr) {
        std::memcpy(value + 2, source, n);
        // The count was stored before this and still includes the blanks: "ab " keeps count 3
        // while its third byte becomes zero.
        if (code == kTypeVarchar) trailing_space_to_zero(n, reinterpret_cast<char*>(value + 2));
    }
    return literal;
}

Literal* new_varchar_literal(const char* source, int32_t length) {
    Literal* literal = make_var_literal(kTypeVarchar, source, length);
    // make_var_literal never sets the NULL bit, so a null source is marked here, whatever the
    // length.
    if (literal != nullptr && source == nullptr) literal->count_word |= kLiteralNull;
    return literal;
}

Literal* new_unicode_literal(const UniChar* source, int32_t n) {
    if (n > kMaxUnicodeUnits) {
        i_error(kSizeOverflow);
        return nullptr;
    }
    // A negative count is treated as 0, not as a request to measure the source.
    n = std::max(n, 0);
    const uint32_t length = static_cast<uint32_t>(n) * 2;
    Literal* literal = allocate_literal(length, true);
    if (literal == nullptr) return nullptr;
    literal->type = make_type_word(kTypeUnicode, 0, length);
    literal->count_word = kLiteralBasicKind;
    // A null source with n above 0 yields a zeroed buffer that is not NULL; only a null source
    // with no units makes the literal NULL. No terminator is added.
    if (source != nullptr)
        std::memcpy(literal_value(literal), source, length);
    else if (n == 0)
        literal->count_word |= kLiteralNull;
    return literal;
}

Literal* make_blob_literal(int binary, int report) {
    Literal* literal = allocate_literal(sizeof(BlobReference), report != 0);
    if (literal == nullptr) return nullptr;
    literal->type = make_type_word(binary ? kTypeLongbin : kTypeLongchar, 0, kBlobReferenceSize);
    literal->count_word = kLiteralBasicKind;
    // Stored big-endian whatever the byte order of the host.
    store_be16(literal_value(literal) + blob_ref::kFollowing, kBlobReferenceFollowing);
    return literal;
}

Literal* new_blob_literal(int binary) {
    int16_t error = 0;
    const int32_t id = CLNewBlob(&error);
    if (id == 0) {
        // The store may fail without giving a code; out of memory is reported then, so that the
        // error raised is never 0.
        i_sql_error(make_result(error != 0 ? error : static_cast<int16_t>(kOutOfMemory)), 1);
        return nullptr;
    }
    Literal* literal = make_blob_literal(binary, 1);
    if (literal == nullptr) {
        // No literal took over the new blob, so its only reference is dropped here.
        CLDeRefBlob(id);
        return nullptr;
    }
    auto& reference = *reinterpret_cast<BlobReference*>(literal_value(literal));
    set_blob_ref_kind(reference, kClientBlobKind);
    set_blob_ref_client_id(reference, static_cast<uint32_t>(id));
    return literal;
}

void set_blob_size(Literal* blob, uint32_t size) {
    set_blob_ref_length(*reinterpret_cast<BlobReference*>(literal_value(blob)), size);
}

// Flags are kept but the count restarts at 0, so the copy belongs to the caller. Objects and
// arrays are shared, not duplicated: the copy points to the same instance and adds a reference.
Literal* copy_literal(const Literal* literal) {
    if (literal == nullptr) return nullptr;
    const size_t area = area_of(literal);
    Literal* copy = allocate_literal(area, true);
    if (copy == nullptr) return nullptr;
    copy->type = literal->type;
    copy->count_word = literal->count_word & ~kLiteralCountMask;
    if (literal_holds_reference(literal)) {
        if (literal_is_object(literal) && literal_class(literal) != nullptr) {
            set_literal_class(copy, literal_class(literal));
            reference_object(literal_class(literal));
        }
        if (!literal_is_null(literal) && literal_object(literal) != nullptr) {
            set_literal_object(copy, literal_object(literal));
            reference_object(literal_object(literal));
        }
    } else if (!literal_is_null(literal)) {
        // A NULL value is not copied; the copy's area stays zeroed.
        std::memcpy(literal_value(copy), literal_value(literal), area);
        if (is_blob_code(type_code(literal->type))) reference_client_blob(literal_value(copy));
    }
    return copy;
}

// A null input counts as success and also leaves *out null, so callers must test the return value
// and not the pointer.
int clone_literal(Literal** out, const Literal* literal) {
    *out = nullptr;
    if (literal == nullptr) return 1;
    *out = copy_literal(literal);
    return *out != nullptr ? 1 : 0;
}

}  // namespace qx
