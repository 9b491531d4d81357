/*
 * Turns typed client values into literals and hangs them on the items of a pending program. A
 * value normally gets a literal and an item of its own; when the previous call announced more
 * pieces and the type code matches, the bytes are appended to the last item's literal instead.
 * Long types keep their bytes in a blob and only a reference in the literal, while the other types
 * hold the value itself and are reallocated as they grow. The program's continuation flag carries
 * this state from one call to the next.
 */
#include "dal/api/send_items.h"

#include <cstring>

#include "common/base/result_code.h"
#include "dal/api/api_trace_log.h"
#include "dal/process/dal_process.h"
#include "dal/program/program.h"
#include "dal/settings/session_settings.h"
#include "values/blob_reference.h"
#include "values/blob_services.h"
#include "values/packed_decimal.h"

namespace qx::api {

namespace {

// The largest length the 16-bit count in front of a VARCHAR or VARBIN value can hold.
constexpr uint32_t kMaxVarLength = 0xFFFF;
constexpr uint32_t kMaxFixedBytes = 0x100000;  // CHAR and BIN stay below
constexpr uint32_t kMaxUnicodeCharacters = 0x7FFFF;
constexpr uint8_t kSignNegative = 0xD;
constexpr uint8_t kSignNegativeToo = 0xB;

SendItem* last_item(Program* program) {
    // The list remembers its last item but one. When that is null there is at most one item, so
    // first_item is the last one, or null for an empty program.
    if (program->last_but_one != nullptr) return program->last_but_one->next;
    return program->first_item;
}

void blanks_to_nuls(uint8_t* text, uint32_t n) {
    // Works back from the end and stops at the first other byte: "a b  " becomes "a b" and two
    // NULs, with the inner blank kept.
    for (uint32_t i = n; i > 0 && text[i - 1] == ' '; --i) text[i - 1] = '\0';
}

void nuls_to_blanks(uint8_t* text, uint32_t n) {
    for (uint32_t i = n; i > 0 && text[i - 1] == '\0'; --i) text[i - 1] = ' ';
}

// Setting 6 = 1: the client's packed digits end in a sign nibble; the value is moved
// one digit right and negated when the sign says so.
void read_signed_packed(uint8_t* value, uint32_t n) {
    // The sign is read first because the shift pushes it out: the bytes 12 34 5D become 01 23 45
    // and are then negated. n must be at least 1.
    const uint8_t sign = value[n - 1] & 0x0F;
    decimal_shr(n, value);
    if (sign == kSignNegative || sign == kSignNegativeToo) decimal_neg(n, value, value);
}

// The blob is held by its id until the literal carries the reference, so each failure after its
// creation gives it back with CLDeRefBlob. A length of 0 makes a blob that nothing is written to.
Literal* make_blob(TypeWord type, uint32_t length, const void* data, int16_t* error) {
    int16_t code = kOk;
    const int32_t id = CLNewBlob(&code);
    if (id == 0) {
        *error = code != kOk ? code : static_cast<int16_t>(kOutOfMemory);
        return nullptr;
    }
    if (length > 0) {
        code = CLWriteBlob(id, 0, length, data);
        if (code != kOk) {
            CLDeRefBlob(id);
            *error = code;
            return nullptr;
        }
    }
    Literal* literal = make_blob_literal(type_code(type) == kTypeLongbin ? 1 : 0, 0);
    if (literal == nullptr) {
        CLDeRefBlob(id);
        *error = kOutOfMemory;
        return nullptr;
    }
    set_literal_count(literal, 1);
    auto& reference = *reinterpret_cast<BlobReference*>(literal_value(literal));
    set_blob_ref_kind(reference, kClientBlobKind);
    set_blob_ref_length(reference, length);
    set_blob_ref_client_id(reference, static_cast<uint32_t>(id));
    return literal;
}

// A literal of `type` holding the old value and room for what follows; the old one is
// released. Null without memory (the old one kept).
Literal* regrow(Literal** slot, TypeWord type) {
    Literal* grown = new_static_literal(type);
    if (grown == nullptr) return nullptr;
    const uint32_t old_size = type_length((*slot)->type);
    const uint32_t new_size = type_length(type);
    // The new literal can be the smaller one: a UNICODE literal with room for 10 characters, 3 of
    // them used, needs only 10 bytes instead of 20 after a piece of 2. The copy therefore takes
    // the lesser size.
    std::memcpy(literal_value(grown), literal_value(*slot), old_size < new_size ? old_size : new_size);
    if (new_size > old_size) std::memset(literal_value(grown) + old_size, 0, new_size - old_size);
    remove_referenced_literal(slot);
    *slot = grown;
    return grown;
}

// Appends a piece to the literal of the last item (rule 1, rule 2).
int16_t append_piece(SendItem* item, uint32_t length, const void* data) {
    // This pointer is dead once regrow has succeeded, since the old literal is released; the cases
    // then read item->literal again.
    Literal* held = item->literal;
    const TypeWord type = held->type;
    const uint32_t code = type_code(type);
    const uint32_t size = type_length(type);
    switch (code) {
        case kTypeUnicode: {
            // UNICODE keeps no length, so the used part ends at the first NUL character or at the
            // capacity. Both used and length count characters of two bytes.
            const uint32_t capacity = size / 2;
            uint32_t used = 0;
            while (used < capacity && load_value<uint16_t>(literal_value(held) + 2 * used) != 0) ++used;
            if (uint64_t{used} + length > kMaxUnicodeCharacters) return kItemNotInput;
            if (regrow(&item->literal, with_type_length(type, (used + length) * 2)) == nullptr)
                return kOutOfMemory;
            std::memcpy(literal_value(item->literal) + 2 * used, data, size_t{length} * 2);
            return kOk;
        }
        case kTypeBin:
        case kTypeChar: {
            // The sum is formed in 64 bits, as a large length could wrap a 32-bit sum and pass the
            // limit.
            if (uint64_t{size} + length >= kMaxFixedBytes) return kItemNotInput;
            // The held "ab" and NUL becomes "ab" and a blank again, so a following "c" gives "ab
            // c". If regrow fails, the NULs are put back and the literal is as before.
            if (code == kTypeChar) nuls_to_blanks(literal_value(held), size);
            if (regrow(&item->literal, with_type_length(type, size + length)) == nullptr) {
                if (code == kTypeChar) blanks_to_nuls(literal_value(held), size);
                return kOutOfMemory;
            }
            uint8_t* value = literal_value(item->literal);
            std::memcpy(value + size, data, length);
            if (code == kTypeChar) blanks_to_nuls(value, size + length);
            return kOk;
        }
        case kTypeVarbin:
        case kTypeVarchar: {
            // The value starts with its 16-bit length, hence the 2 extra bytes in the type: 3
            // bytes held and 4 added need a type length of 9 and a stored count of 7.
            const uint32_t used = load_value<uint16_t>(literal_value(held));
            if (uint64_t{used} + length > kMaxVarLength) return kItemNotInput;
            if (code == kTypeVarchar) nuls_to_blanks(literal_value(held) + 2, used);
            if (regrow(&item->literal, with_type_length(type, used + length + 2)) == nullptr) {
                if (code == kTypeVarchar) blanks_to_nuls(literal_value(held) + 2, used);
                return kOutOfMemory;
            }
            uint8_t* value = literal_value(item->literal);
            std::memcpy(value + 2 + used, data, length);
            store_value<uint16_t>(value, static_cast<uint16_t>(used + length));
            if (code == kTypeVarchar) blanks_to_nuls(value + 2, used + length);
            return kOk;
        }
        case kTypeLongbin:
        case kTypeLongchar: {
            // The literal keeps its size here, as only the blob grows. The piece is written at
            // offset used, and the reference takes the new length only after the write succeeded,
            // so a failed write leaves the old length in force.
            auto& reference = *reinterpret_cast<BlobReference*>(literal_value(held));
            const uint32_t used = load_be32(reference.bytes + blob_ref::kLength);
            if (uint64_t{used} + length > UINT32_MAX) return kItemNotInput;
            const auto id = static_cast<int32_t>(load_be32(reference.bytes + blob_ref::kClientBlobId));
            if (length > 0) {
                const int16_t written = CLWriteBlob(id, used, length, data);
                if (written != kOk) return written;
            }
            set_blob_ref_length(reference, used + length);
            return kOk;
        }
        default:
            return kItemNotInput;
    }
}

// Must name the same types as the cases of append_piece. A piece of another type becomes an item
// of its own, even when more pieces were announced.
bool appends(uint32_t code) {
    return code == kTypeUnicode || code == kTypeBin || code == kTypeChar || code == kTypeVarbin ||
           code == kTypeVarchar || code == kTypeLongbin || code == kTypeLongchar;
}

}  // namespace

Literal* create_literal(DalProcess* p, TypeWord type, uint32_t length, const void* data,
                        int16_t* error) {
    const uint32_t code = type_code(type);
    if (code == 0 || code == 17 || code == 18 || code > kTypeLongchar) {
        *error = kBadBinaryType;
        return nullptr;
    }
    // A long type without data goes on to the common path and becomes a plain NULL literal, with
    // no blob behind it.
    if (data != nullptr && (code == kTypeLongbin || code == kTypeLongchar))
        return make_blob(type, length, data, error);
    Literal* literal = new_static_literal(type);
    if (literal == nullptr) {
        *error = kOutOfMemory;
        return nullptr;
    }
    uint8_t* value = literal_value(literal);
    const uint32_t size = type_length(type);
    // Zeroing first gives a NULL literal a defined value and ends a UNICODE text shorter than its
    // type in NUL characters, which append_piece looks for.
    std::memset(value, 0, size);
    if (data == nullptr) {
        literal->count_word |= kLiteralNull;
        return literal;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    switch (code) {
        case kTypeUnicode: {
            const uint32_t n = length < size / 2 ? length : size / 2;
            std::memcpy(value, bytes, size_t{n} * 2);
            break;
        }
        case kTypeVarbin:
        case kTypeVarchar:
            // The copy is bounded by length alone, so the type must have room for length + 2
            // bytes.
            store_value<uint16_t>(value, static_cast<uint16_t>(length));
            std::memcpy(value + 2, bytes, length);
            if (code == kTypeVarchar) blanks_to_nuls(value + 2, length);
            break;
        case kTypeObjname:
        case kTypeCstring:
            // The text and its NUL: the client's bytes are read only up to the length.
            std::memcpy(value, bytes, length);
            value[length] = '\0';
            break;
        case kTypeChar:
            // CHAR takes its size from the type and not from length, so the client's buffer must
            // hold that many bytes.
            std::memcpy(value, bytes, size);
            blanks_to_nuls(value, size);
            break;
        case kTypeDatetime:
            // With the swapped setting the client's two 4-byte halves change places.
            if (p->settings.flag_byte & kFlagTimestampSwapped) {
                std::memcpy(value, bytes + 4, 4);
                std::memcpy(value + 4, bytes, 4);
            } else {
                std::memcpy(value, bytes, 8);
            }
            break;
        case kTypeMoney:
        case kTypeDecimal: {
            std::memcpy(value, bytes, size);
            if ((p->settings.flag_byte & kFlagPackedSign) == 1) read_signed_packed(value, size);
            // The check comes after the sign conversion, because it has to see the digits in the
            // runtime's form. A value that fails it is freed and its code returned.
            const int16_t checked = decimal_check(size, value);
            if (checked != kOk) {
                free_this_literal(literal);
                *error = checked;
                return nullptr;
            }
            break;
        }
        default:
            std::memcpy(value, bytes, size);
            break;
    }
    return literal;
}

int16_t send_binary(DalProcess* p, Program* program, TypeWord type, uint32_t length,
                    int32_t flags, const void* data) {
    if (flags & kSendNull) data = nullptr;
    // The old flag must be read before the next line replaces it. NULL data always clears it, so a
    // NULL in the middle of a series ends the series and becomes an item of its own.
    const bool continuing = program->continuation != 0;
    program->continuation = (flags & kSendMorePieces) != 0 && data != nullptr ? 1 : 0;
    SendItem* last = last_item(program);
    if (continuing && data != nullptr && last != nullptr && last->literal != nullptr &&
        !literal_is_null(last->literal) && type_code(last->literal->type) == type_code(type) &&
        appends(type_code(type))) {
        const int16_t code = append_piece(last, length, data);
        if (code != kOk) program->continuation = 0;
        // A value sent in pieces is logged once, when its last piece has arrived.
        if (code == kOk && !program->continuation) log_send_item(last->literal);
        return code;
    }
    int16_t error = kOk;
    Literal* literal = create_literal(p, type, length, data, &error);
    if (literal == nullptr) return error;
    SendItem* item = new_program_item(program, 0, &error);
    if (item == nullptr) {
        // No item owns the literal yet, so it is released here.
        remove_referenced_literal(&literal);
        return error;
    }
    item->literal = literal;
    if (!program->continuation) log_send_item(literal);
    return kOk;
}

}  // namespace qx::api
