// Conversion of literals to a TypeWord or a declared type.
//
// Ownership: every entry consumes the literal it is given. It returns that literal
// (unchanged, or relabelled in place when no holder counts it), or a new literal
// after free_literal of the old one; on an error the literal is freed and the error
// reported. free_literal never frees a literal that a holder still counts.
#include <algorithm>

#include "common/memory/server_memory.h"
#include "values/blob_reference.h"
#include "values/blob_services.h"
#include "values/conversion_matrix.h"
#include "values/dal_services.h"
#include "values/literal_algebra.h"
#include "values/text_number.h"

namespace qx {

namespace {

// Converts a literal by keeping it, relabelling it, converting its value, or moving its bytes into
// or out of a client blob. convert_literal wraps a TypeWord as a declaration for
// ext_convert_literal, which settles NULLs, arrays and objects and hands basic values to
// basic_convert_literal. That function picks the path by whether source or target is a blob; a
// blob read for a plain target becomes a length-prefixed literal and then passes through
// convert_value. The value engine leaves its code pending, so set_calc_error has to follow its
// steps before the result is used.
constexpr uint32_t kMaxVarBytes = 65535;

// Lets a caller raise the error, consume the literal and return null in one statement.
Literal* refuse(int32_t code, Literal* literal) {
    i_error(code);
    free_literal(literal);
    return nullptr;
}

// A literal of its own, safe to change: the literal itself when no holder counts
// it, else a copy (the shared one is left to its holders).
Literal* own(Literal* literal) {
    // The original is not released when a copy is made. Callers compare the pointers and free the
    // original themselves, which leaves a counted literal alone.
    if (literal_count(literal) == 0) return literal;
    Literal* copy = copy_literal(literal);
    return copy;
}

// Neither side is a blob.
Literal* convert_value(TypeWord target, Literal* literal) {
    const uint8_t null_byte = literal_is_null(literal) ? 1 : 0;
    // The result is sized by this type and not by the target, which may have an open length:
    // value_to_blob asks for VARCHAR with length 0.
    const TypeWord concrete = to_type(target, literal->type, null_byte, literal_value(literal));
    if (set_calc_error()) {
        free_literal(literal);
        return nullptr;
    }
    TypeWord relabelled = literal->type;
    if (optimal_convert(concrete, &relabelled)) {
        // With nothing to change, even a counted literal can be returned itself. A new label needs
        // an own literal, or the other holders would see their type change.
        if (relabelled == literal->type) return literal;
        Literal* mine = own(literal);
        if (mine == nullptr) {
            free_literal(literal);
            return nullptr;
        }
        if (mine != literal) free_literal(literal);
        mine->type = relabelled;
        return mine;
    }
    Literal* result = new_basic_literal(concrete, nullptr);
    if (result == nullptr) {
        free_literal(literal);
        return nullptr;
    }
    uint8_t result_null = 0;
    // null_byte goes in by address and the NULL state of the result comes back in result_null,
    // apart from the literals' own flags.
    convert(concrete, &result_null, literal_value(result), literal->type, &null_byte,
            literal_value(literal));
    // The source is no longer needed after the conversion; freeing it before the check covers both
    // outcomes.
    free_literal(literal);
    if (set_calc_error()) {
        free_literal(result);
        return nullptr;
    }
    // Only clearing is needed, because new_basic_literal without a source made the result NULL.
    if (result_null == 0) result->count_word &= ~kLiteralNull;
    return result;
}

// A plain value into a new client blob.
Literal* value_to_blob(TypeWord target, Literal* literal) {
    const bool binary = type_code(target) == kTypeLongbin;
    // A NULL value creates no blob in the client store, only a blob literal with the NULL bit.
    if (literal_is_null(literal)) {
        free_literal(literal);
        Literal* blob = make_blob_literal(binary, 1);
        if (blob != nullptr) blob->count_word |= kLiteralNull;
        return blob;
    }
    const uint32_t code = type_code(literal->type);
    const bool fixed = binary ? code == kTypeBin : code == kTypeChar;
    const bool counted = binary ? code == kTypeVarbin : code == kTypeVarchar;
    // Only bytes of the matching kind are written as they stand. Others, such as an integer for a
    // LONGCHAR, first become VARCHAR or VARBIN; that target is no blob, so the call does not come
    // back here.
    if (!fixed && !counted) {
        literal = basic_convert_literal(make_type_word(binary ? kTypeVarbin : kTypeVarchar, 0, 0),
                                        literal);
        if (literal == nullptr) return nullptr;
    }
    const uint8_t* value = literal_value(literal);
    // Looked up again because the conversion above may have replaced the literal. A VARCHAR with
    // count 5 gives the 5 bytes after its prefix, while a CHAR of length 10 gives all 10.
    const bool has_count =
        type_code(literal->type) == kTypeVarbin || type_code(literal->type) == kTypeVarchar;
    const uint32_t length = has_count ? load_value<uint16_t>(value) : type_length(literal->type);
    const uint8_t* bytes = has_count ? value + 2 : value;

    // Text goes out with its trailing zero bytes as blanks; the literal stays as it is.
    uint8_t* work = nullptr;
    if (!binary && length > 0) {
        // The blanks go into a work copy because the literal may be counted by other holders.
        work = static_cast<uint8_t*>(sql_malloc(length));
        if (work == nullptr) return refuse(kOutOfMemory, literal);
        std::memcpy(work, bytes, length);
        trailing_zero_to_space(length, reinterpret_cast<char*>(work));
        bytes = work;
    }
    int16_t error = 0;
    const int32_t id = CLNewBlob(&error);
    // From here rc tells the outcome: 0 is success, and a store failure without a code of its own
    // becomes out of memory.
    int16_t rc = id == 0 ? (error != 0 ? error : kOutOfMemory) : 0;
    // An empty value needs no write; the new blob stays as created, with length 0.
    if (id != 0 && length > 0) {
        rc = CLWriteBlob(id, 0, length, bytes);
        if (rc != 0) CLDeRefBlob(id);
    }
    if (work != nullptr) sql_free(work);
    // Freed only after the write, since for binary data the bytes still point into the literal.
    free_literal(literal);
    if (rc != 0) {
        i_sql_error(rc, 1);
        return nullptr;
    }
    Literal* blob = make_blob_literal(binary, 1);
    if (blob == nullptr) {
        // The blob has been written but no literal refers to it, so its reference is dropped.
        CLDeRefBlob(id);
        return nullptr;
    }
    auto& reference = *reinterpret_cast<BlobReference*>(literal_value(blob));
    // With these fields set, the reference obtained from CLNewBlob belongs to the literal, and
    // freeing the literal gives it back.
    set_blob_ref_kind(reference, kClientBlobKind);
    set_blob_ref_length(reference, length);
    set_blob_ref_client_id(reference, static_cast<uint32_t>(id));
    return blob;
}

// A blob into another type (or a blob type of the other kind).
Literal* blob_to_value(TypeWord target, Literal* literal) {
    const uint32_t from = type_code(literal->type), to = type_code(target);
    if (to == from || to == kTypeGeneric) return literal;
    if (is_blob(to)) {
        // The client's conversion takes the literal over; without a client the
        // pending code is reported here.
        Literal* converted = convert_blob_2_blob(target, literal);
        if (converted == nullptr) set_calc_error();
        return converted;
    }
    const bool binary = from == kTypeLongbin;
    Literal* text;
    if (literal_is_null(literal)) {
        // A NULL blob is never read. An empty NULL VARBIN stands in for it, so that convert_value
        // produces a NULL of the target type.
        text = make_var_literal(kTypeVarbin, nullptr, 0);
        if (text != nullptr) text->count_word |= kLiteralNull;
    } else {
        const auto& reference = *reinterpret_cast<const BlobReference*>(literal_value(literal));
        uint32_t length = blob_ref_length(reference);
        // The count prefix has 16 bits. For a blob of 70000 bytes, a LONGBIN is refused, while a
        // LONGCHAR is cut to its first 65535 bytes.
        if (length > kMaxVarBytes) {
            if (binary) return refuse(kDataTypeSizeOverflow, literal);
            length = kMaxVarBytes;
        }
        text = extract_var_literal(binary ? 1 : 0, &reference, 0, length);
    }
    // The reference lies inside the literal, so the literal has to live until the bytes have been
    // extracted.
    free_literal(literal);
    if (text == nullptr) {
        set_calc_error();
        return nullptr;
    }
    return convert_value(target, text);
}

}  // namespace

Literal* basic_convert_literal(TypeWord target, Literal* literal) {
    if (literal == nullptr) return nullptr;
    // Must come before the test for type code 0: object literals have type word 0 and would
    // otherwise vanish without an error.
    if (literal_holds_reference(literal)) return refuse(kConversionNotSupported, literal);
    if (type_code(literal->type) == 0) {
        free_literal(literal);
        return nullptr;
    }
    if (type_code(target) == kTypeGeneric) return literal;
    // The source is tested before the target, so blob to blob goes to blob_to_value and
    // value_to_blob sees only plain values.
    if (is_blob(type_code(literal->type))) return blob_to_value(target, literal);
    if (is_blob(type_code(target))) return value_to_blob(target, literal);
    return convert_value(target, literal);
}

Literal* convert_literal(TypeWord target, Literal* literal) {
    // The empty braces set array to 0, so the target is a single basic value.
    DeclaredType declared{};
    declared.kind = kDeclaredBasic;
    declared.type = target;
    return ext_convert_literal(&declared, literal);
}

Literal* ext_convert_literal(DeclaredType* declared, Literal* literal) {
    if (literal == nullptr) return nullptr;
    const bool basic = declared->kind == kDeclaredBasic;
    const bool generic = basic && type_code(declared->type) == kTypeGeneric;
    // NULL fits every declaration, so class and element types are not compared; the caller gets a
    // NULL of the declared kind.
    if (literal_is_null(literal)) {
        if (basic && declared->array == 0) {
            if (generic) return literal;
            if (!literal_holds_reference(literal))
                return basic_convert_literal(declared->type, literal);
            // A NULL object or array has no basic type to convert from, so a new literal is built
            // from a copy of the declaration, leaving the caller's unchanged. An open length
            // becomes 3, the length make_var_literal gives an empty value, and an unset scale
            // becomes 0.
            DeclaredType plain = *declared;
            if (type_length(plain.type) == 0) plain.type = with_type_length(plain.type, 3);
            if (type_scale(plain.type) == kScaleUnset) plain.type = with_type_scale(plain.type, 0);
            free_literal(literal);
            return new_literal(&plain);
        }
        free_literal(literal);
        return new_literal(declared);
    }
    if (declared->array != 0) {
        // Both flags must agree: an array of objects does not fit a declared array of basic
        // values, nor the reverse.
        bool same = literal_is_array(literal) &&
                    literal_is_object(literal) == (declared->kind == kDeclaredClass);
        if (same && basic) {
            TypeWord element = literal->type;
            // Elements are not converted, so a match that would need another type code for them is
            // refused too.
            same = optimal_convert(declared->type, &element) &&
                   type_code(element) == type_code(literal->type);
        } else if (same) {
            // The class must be the very same object; no class conversion is tried for arrays.
            same = literal_class(literal) == declared->class_object;
        }
        if (!same) return refuse(kConversionNotSupported, literal);
        Literal* result = new_literal(declared);
        if (result == nullptr) {
            free_literal(literal);
            return nullptr;
        }
        result->count_word &= ~kLiteralNull;
        // The new literal shares the array instead of copying it. Its reference is taken before
        // the old literal is freed, otherwise the array could lose its last reference in between.
        set_literal_object(result, literal_object(literal));
        if (literal_object(literal) != nullptr) reference_object(literal_object(literal));
        free_literal(literal);
        return result;
    }
    if (basic) {
        if (generic) return literal;
        if (literal_holds_reference(literal)) return refuse(kConversionNotSupported, literal);
        return basic_convert_literal(declared->type, literal);
    }
    if (!literal_is_object(literal) || literal_is_array(literal))
        return refuse(kConversionNotSupported, literal);
    // convert_class works on the literal itself, so one that holders count is copied first and
    // they keep the original.
    Literal* mine = own(literal);
    if (mine == nullptr) {
        free_literal(literal);
        return nullptr;
    }
    if (mine != literal) free_literal(literal);
    if (!convert_class(1, mine, declared->class_object, nullptr)) {
        free_literal(mine);
        return nullptr;
    }
    return mine;
}

}  // namespace qx
