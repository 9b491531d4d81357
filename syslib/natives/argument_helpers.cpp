/*
 * Gives native functions typed access to the literals in their argument list. A helper checks one
 * node, converts its literal in place where needed and returns the value or a pointer into the
 * literal, so such a pointer lasts no longer than the list. Reading a text may turn its trailing
 * zeros into blanks inside the literal, and restore_trailing_zeros undoes that once the caller has
 * finished with the text. Helpers that refuse an argument mostly raise the runtime error
 * themselves, and the caller then frees the list and returns null.
 */
#include "syslib/natives/argument_helpers.h"

#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/calc_error.h"
#include "common/base/result_code.h"
#include "common/memory/small_objects.h"
#include "dal/errors/runtime_errors.h"
#include "dal/process/session_result.h"
#include "dal/services/client_services.h"
#include "values/blob_reference.h"
#include "values/blob_services.h"
#include "values/literal_algebra.h"
#include "values/text_number.h"

namespace qx::syslib {

namespace {

constexpr TypeWord kOpenVarchar = make_type_word(kTypeVarchar, 0, 0);
constexpr TypeWord kOpenUnicode = make_type_word(kTypeUnicode, 0, 0);
constexpr TypeWord kInteger = 0x400D;
// What a null text is read as: a valid pointer with length 0, so that null remains the sign of an
// error.
const uint8_t kEmpty[2] = {0, 0};
constexpr uint32_t kServerPart = 40000;  // bytes of one read of a server blob

uint32_t unicode_characters(const Literal* literal) {
    // The type length is in bytes, so 20 bytes hold at most 10 characters; a zero character ends
    // the text earlier.
    const uint32_t capacity = type_length(literal->type) / 2;
    uint32_t n = 0;
    while (n < capacity && load_value<uint16_t>(literal_value(literal) + 2 * n) != 0) ++n;
    return n;
}

bool wrong_count_error() {
    vm::i_error(kWrongParameterCount);
    // The false lets callers raise and fail in one return statement.
    return false;
}

bool wrong_type_error() {
    vm::i_error(kBadParameterType);
    return false;
}

// The literal of the node converted in place (rule 3); false after the error.
bool convert_in_list(LiteralListNode* node, TypeWord target) {
    // The node takes over the result at once, so freeing the list frees the converted literal.
    // After a failure the node holds null, which the helpers below and restore_trailing_zeros test
    // for.
    node->literal = convert_literal(target, node->literal);
    return node->literal != nullptr;
}

}  // namespace

Literal* wrong_count(LiteralListNode* arguments) {
    // Frees the list as well, so a native can return this call directly and must not touch its
    // arguments afterwards.
    wrong_count_error();
    free_literal_list(arguments);
    return nullptr;
}

Literal* wrong_type(LiteralListNode* arguments) {
    wrong_type_error();
    free_literal_list(arguments);
    return nullptr;
}

int read_blob_2(const uint8_t* reference, uint8_t* destination, uint32_t offset, uint32_t count) {
    if ((load_be16(reference + blob_ref::kKind) & kClientBlobKind) != 0) {
        const int32_t id = static_cast<int32_t>(load_be32(reference + blob_ref::kClientBlobId));
        // A client blob is read in one call. A count of 0 skips the call and succeeds.
        const int32_t result = count > 0 ? CLReadBlob(id, offset, count, destination) : 0;
        if (result != 0) {
            vm::i_sql_error(result, kErrorClassClient);
            return 0;
        }
        return 1;
    }
    // A server blob in parts the data server answers whole.
    while (count > 0) {
        int16_t error_class = kErrorClassClient;
        // A read of 100000 bytes is made in parts of 40000, 40000 and 20000. A later part that
        // fails leaves the earlier ones in the destination, so callers must discard the buffer.
        uint32_t n = count < kServerPart ? count : kServerPart;
        const uint32_t asked = n;
        const int16_t code = sync_read_blob_part(reference, offset, destination, &n, &error_class);
        // A part shorter than asked is a failure even with a good code, and is raised as an
        // internal error of the server class.
        if (code != kOk || n < asked) {
            vm::i_sql_error(code != kOk ? code : kInternalError, code != kOk ? error_class : kErrorClassServer);
            return 0;
        }
        destination += n;
        offset += n;
        count -= n;
    }
    return 1;
}

// On entry type may ask for Unicode; after a successful check it holds the type code of the
// literal as it now stands. For Unicode the length counts characters, for the other types bytes.
// With read_blobs set, owned must not be null: it receives the buffer of a blob, which the caller
// frees, while other results point into the literal or to a constant.
const uint8_t* get_string_data(LiteralListNode* node, uint32_t* length, uint32_t* type,
                               int read_blobs, uint8_t** owned) {
    *length = 0;
    if (owned != nullptr) *owned = nullptr;
    if (node == nullptr) {
        wrong_count_error();
        return nullptr;
    }
    // A missing literal is the trace of a failed conversion, so no second error is raised.
    if (node->literal == nullptr) return nullptr;
    if (literal_holds_reference(node->literal)) {
        wrong_type_error();
        return nullptr;
    }
    if (*type == kAskUnicode && type_code(node->literal->type) != kTypeUnicode &&
        !convert_in_list(node, kOpenUnicode))
        return nullptr;
    // Fetched after the conversion, which may have put another literal into the node.
    Literal* value = node->literal;
    const uint32_t code = type_code(value->type);
    *type = code;
    uint8_t* bytes = literal_value(value);
    if (literal_is_null(value)) {
        if (code >= kTypeUnicode && code <= kTypeVarchar) return kEmpty;
        if (!is_blob(code)) {
            wrong_type_error();
            return nullptr;
        }
        if (!read_blobs) return bytes;
        *owned = static_cast<uint8_t*>(calloc_memory(1, 1));
        // A null blob is read as one zero byte with length 0, so the caller can free the buffer as
        // it would for a filled blob.
        if (*owned == nullptr) vm::i_error(kOutOfMemory);
        return *owned;
    }
    switch (code) {
        case kTypeUnicode:
            *length = unicode_characters(value);
            return bytes;
        case kTypeBin:
            *length = type_length(value->type);
            return bytes;
        case kTypeVarbin:
            *length = load_value<uint16_t>(bytes);
            return bytes + 2;
        case kTypeObjname:
        case kTypeCstring:
            *length = static_cast<uint32_t>(strnlen(reinterpret_cast<char*>(bytes), type_length(value->type)));
            return bytes;
        case kTypeChar:
            *length = type_length(value->type);
            // Changes the literal itself: the stored zeros at the end become blanks for the
            // reader.
            trailing_zero_to_space(*length, reinterpret_cast<char*>(bytes));
            return bytes;
        case kTypeVarchar:
            *length = load_value<uint16_t>(bytes);
            trailing_zero_to_space(*length, reinterpret_cast<char*>(bytes + 2));
            return bytes + 2;
        case kTypeLongbin:
        case kTypeLongchar: {
            *length = load_be32(bytes + blob_ref::kLength);
            // Without read_blobs the caller gets the blob reference, while the length is already
            // that of the blob's content.
            if (!read_blobs) return bytes;
            *owned = static_cast<uint8_t*>(alloc_memory(*length > 0 ? *length : 1));
            if (*owned == nullptr) {
                vm::i_error(kOutOfMemory);
                return nullptr;
            }
            // An empty blob still has a buffer of one byte, so null keeps its meaning of failure.
            // When the read fails, the buffer is freed and owned is cleared, which leaves the
            // caller nothing to free.
            if (*length > 0 && !read_blob_2(bytes, *owned, 0, *length)) {
                free_memory(*owned);
                *owned = nullptr;
                return nullptr;
            }
            return *owned;
        }
        default:
            wrong_type_error();
            return nullptr;
    }
}

// The result is text in one-byte form with its length and no closing NUL. Unicode, object names
// and C strings are converted to varchar in the node; char and varchar are used as they stand;
// blobs and numbers are refused.
const char* check_string(LiteralListNode* node, uint32_t* length, int blank_trailing) {
    *length = 0;
    if (node == nullptr) {
        wrong_count_error();
        return nullptr;
    }
    if (node->literal == nullptr) return nullptr;
    Literal* value = node->literal;
    if (literal_holds_reference(value)) {
        wrong_type_error();
        return nullptr;
    }
    uint32_t code = type_code(value->type);
    if (literal_is_null(value)) {
        Literal* empty = new_varchar_literal("", 0);
        if (empty == nullptr) return nullptr;
        // The null literal is replaced in the node, so the empty text returned to the caller is
        // freed with the list.
        free_literal(value);
        node->literal = empty;
        code = kTypeVarchar;
    } else if (code == kTypeUnicode || code == kTypeObjname || code == kTypeCstring) {
        if (!convert_in_list(node, kOpenVarchar)) return nullptr;
        code = kTypeVarchar;
    } else if (code != kTypeChar && code != kTypeVarchar) {
        wrong_type_error();
        return nullptr;
    }
    uint8_t* bytes = literal_value(node->literal);
    // A varchar carries its length in the two bytes before the text. A char has the fixed length
    // of its type, padding included.
    if (code == kTypeVarchar) {
        *length = load_value<uint16_t>(bytes);
        bytes += 2;
    } else {
        *length = type_length(node->literal->type);
    }
    if (blank_trailing) trailing_zero_to_space(*length, reinterpret_cast<char*>(bytes));
    return reinterpret_cast<const char*>(bytes);
}

const char* check_one_string(LiteralListNode* arguments, uint32_t* length) {
    // Catches too many arguments; an empty list is left to check_string, which raises the same
    // count error.
    if (arguments != nullptr && arguments->next != nullptr) {
        *length = 0;
        wrong_count_error();
        return nullptr;
    }
    return check_string(arguments, length, 0);
}

char* make_c_string(const char* bytes, uint32_t length, int allow_empty) {
    while (length > 0 && bytes[length - 1] == '\0') --length;
    // Leading blanks are cut but trailing ones stay: the six bytes "  ab" and two zeros become
    // "ab". The emptiness test comes after both cuts, so a text of blanks alone counts as empty.
    while (length > 0 && bytes[0] == ' ') {
        ++bytes;
        --length;
    }
    if (length == 0 && !allow_empty) {
        vm::i_error(kNullOrEmptyString);
        return nullptr;
    }
    auto* text = static_cast<char*>(alloc_memory(size_t{length} + 1));
    if (text == nullptr) {
        vm::i_error(kOutOfMemory);
        return nullptr;
    }
    std::memcpy(text, bytes, length);
    text[length] = '\0';
    return text;
}

int get_integer_null_parameter(LiteralListNode* node, int32_t* value, int* is_null) {
    *value = 0;
    *is_null = 0;
    if (node == nullptr) return wrong_count_error();
    if (node->literal == nullptr || literal_holds_reference(node->literal)) return 0;
    // A null succeeds with value 0 and is_null set, so the flag is what separates it from a real
    // 0.
    if (literal_is_null(node->literal)) {
        *is_null = 1;
        return 1;
    }
    const uint32_t code = type_code(node->literal->type);
    if (code == kTypeReal || code == kTypeDecimal) {
        if (!convert_in_list(node, kInteger)) return 0;
    } else if (code != kTypeWord && code != kTypeInt) {
        return wrong_type_error();
    }
    // Read again from the node, because a real or decimal was replaced by its integer form.
    const Literal* literal = node->literal;
    const uint8_t* bytes = literal_value(literal);
    const bool is_signed = type_code(literal->type) == kTypeInt;
    // The type length gives the width and the type code the sign: a single byte 0xFF is 255 as a
    // word and -1 as an int.
    switch (type_length(literal->type)) {
        case 1:
            *value = is_signed ? load_value<int8_t>(bytes) : load_value<uint8_t>(bytes);
            return 1;
        case 2:
            *value = is_signed ? load_value<int16_t>(bytes) : load_value<uint16_t>(bytes);
            return 1;
        case 4:
            *value = load_value<int32_t>(bytes);
            return 1;
        default:
            return wrong_type_error();
    }
}

int get_integer_parameter(LiteralListNode* node, int32_t* value) {
    int is_null = 0;
    // The null flag is dropped, so a null argument arrives as 0 with success.
    return get_integer_null_parameter(node, value, &is_null);
}

const uint8_t* check_blob(LiteralListNode* node, uint32_t* length, int* binary) {
    // Refuses without raising an error, so the caller can try the argument as another type. In
    // that case length and binary are left as they were.
    if (node == nullptr || node->literal == nullptr || literal_holds_reference(node->literal) ||
        literal_is_null(node->literal) || !is_blob(type_code(node->literal->type)))
        return nullptr;
    const uint8_t* reference = literal_value(node->literal);
    *length = load_be32(reference + blob_ref::kLength);
    *binary = type_code(node->literal->type) == kTypeLongbin ? 1 : 0;
    return reference;
}

Literal* make_varchar(const char* bytes, uint32_t length) {
    // Longer texts are clipped to 65535 bytes, the most the two-byte length can express.
    const uint32_t n = length < 0xFFFF ? length : 0xFFFF;
    Literal* literal = make_var_literal(kTypeVarbin, bytes, static_cast<int32_t>(n));
    if (literal == nullptr) {
        vm::i_error(kOutOfMemory);
        return nullptr;
    }
    literal->type = with_type_code(literal->type, kTypeVarchar);
    uint8_t* text = literal_value(literal) + 2;
    // Trailing blanks are stored as zeros and the length is kept: "ab" with two blanks becomes
    // "ab" with two zeros, still 4 bytes long. The readers above turn such zeros back into blanks.
    for (uint32_t i = n; i > 0 && text[i - 1] == ' '; --i) text[i - 1] = '\0';
    return literal;
}

// Call it after the last use of the text pointers and before the list is freed. Nodes without a
// literal, references and nulls are passed over, and types other than char and varchar are left
// alone.
void restore_trailing_zeros(LiteralListNode* arguments) {
    for (LiteralListNode* node = arguments; node != nullptr; node = node->next) {
        Literal* value = node->literal;
        if (value == nullptr || literal_holds_reference(value) || literal_is_null(value)) continue;
        uint8_t* bytes = literal_value(value);
        if (type_code(value->type) == kTypeChar)
            trailing_space_to_zero(type_length(value->type), reinterpret_cast<char*>(bytes));
        else if (type_code(value->type) == kTypeVarchar)
            trailing_space_to_zero(load_value<uint16_t>(bytes), reinterpret_cast<char*>(bytes + 2));
    }
}

}  // namespace qx::syslib
