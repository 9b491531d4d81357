/*
 * Builds a stream of tokens in one growing byte buffer, each a kind byte followed by its payload.
 * The writers get room through reserve and lay the token down with put, which also remembers where
 * the newest token starts so that repeated line and end tokens can be merged. Literals are turned
 * into tokens by their type; the adding functions give 1 for success and 0 when no room could be
 * had, and those for literals give -1 for a value that has no token form. get_token_list closes
 * the stream and hands the buffer over, while dup_token_list closes it and returns a copy.
 */
#include "dal/tokens/token_list.h"

#include <algorithm>
#include <cstring>

#include "common/base/byte_order.h"
#include "common/memory/small_objects.h"
#include "common/text/strings.h"
#include "values/unicode/conversion_table.h"

namespace qx {

namespace {

constexpr uint64_t kStepLimit = 64 * 1024;
constexpr uint32_t kMaxPayloadLength = 65535;
// Nonzero like success, so a caller that tests a result only against 0 takes a refused literal for
// an added one.
constexpr int kRefused = -1;

// The capacity steps of rule 4 for a list that needs c bytes.
uint64_t step_capacity(uint64_t c) {
    // Sizes above 32 have the form 120 + 128k: 33 gives 120, 121 gives (128 & ~127) + 120 = 248,
    // 248 stays 248 and 249 gives 376. The result is at least c.
    if (c <= 16) return 16;
    if (c <= 24) return 24;
    if (c <= 32) return 32;
    if (c <= 120) return 120;
    return ((c + 7) & ~uint64_t{127}) + 120;
}

// Room for `bytes` more bytes (rule 1: callers reserve all they write first).
bool reserve(TokenList* list, uint64_t bytes) {
    // The sum is made in 64 bits, so it cannot wrap before it is compared with the 32-bit limit.
    const uint64_t needed = uint64_t{list->used} + bytes;
    if (needed <= list->capacity) return true;
    if (needed > UINT32_MAX) return false;
    uint64_t capacity = step_capacity(needed);
    // Past 64 KiB the buffer at least doubles, which keeps the number of reallocations low. A list
    // of capacity 65528 that needs one more byte would step to 65656 but gets 131056.
    if (capacity > kStepLimit) capacity = std::max(capacity, uint64_t{list->capacity} * 2);
    capacity = std::min<uint64_t>(capacity, UINT32_MAX);
    void* grown =
        list->buffer != nullptr ? realloc_memory(list->buffer, capacity) : alloc_memory(capacity);
    // Nothing in the list has been changed yet, so after a failure it still holds its old buffer
    // and tokens.
    if (grown == nullptr) return false;
    auto* buffer = static_cast<uint8_t*>(grown);
    // The last token is carried over as a distance from the old start. This must come before
    // buffer is overwritten, or the distance would be lost.
    if (list->last != nullptr) list->last = buffer + (list->last - list->buffer);
    list->buffer = buffer;
    list->capacity = static_cast<uint32_t>(capacity);
    return true;
}

// Appends a token whose room is reserved.
uint8_t* put(TokenList* list, uint8_t kind, uint32_t payload) {
    // Does no bounds check and leaves the payload unset; the caller fills it. The returned pointer
    // holds only until the next growth, which may move the buffer.
    uint8_t* token = list->buffer + list->used;
    token[0] = kind;
    list->used += 1 + payload;
    list->last = token;
    return token;
}

// Limits a line number to what the two payload bytes can hold: -5 becomes 0 and 70000 becomes
// 65535.
uint16_t line_value(int32_t line) {
    return static_cast<uint16_t>(std::clamp<int32_t>(line, 0, 65535));
}

// The fixed-size kind of a value of type codes 8-14, 0 when the length has none.
uint8_t fixed_kind(uint32_t code, uint32_t length) {
    // The kind alone tells a reader the payload size, so a length without a kind of its own gives
    // 0, which the callers turn into a refusal.
    switch (code) {
        case kTypeTime:
            return length == 4 ? kTokenTime : 0;
        case kTypeDate:
            return length == 4 ? kTokenDate : 0;
        case kTypeDatetime:
            return length == 8 ? kTokenTimestamp : 0;
        case kTypeBoolean:
            return length == 1 ? kTokenBoolean : 0;
        case kTypeWord:
            return length == 1   ? kTokenTinyint
                   : length == 2 ? kTokenUint2
                   : length == 4 ? kTokenUint4
                                 : 0;
        case kTypeInt:
            return length == 1   ? kTokenSint1
                   : length == 2 ? kTokenSmallint
                   : length == 4 ? kTokenInteger
                                 : 0;
        case kTypeReal:
            switch (length) {
                case 4:
                    return kTokenSmfloat;
                case 8:
                    return kTokenFloat;
                case 10:
                    return kTokenReal10;
                case 12:
                    return kTokenReal12;
                default:
                    return 0;
            }
        default:
            return 0;
    }
}

int add_text_token(TokenList* list, uint8_t kind, const char* text, size_t n) {
    // The two extra bytes are the kind and the closing nul: "abc" takes five. No length is stored,
    // so the nul is what ends the text.
    if (!reserve(list, uint64_t{n} + 2)) return 0;
    uint8_t* token = put(list, kind, static_cast<uint32_t>(n + 1));
    if (n > 0) std::memcpy(token + 1, text, n);
    token[1 + n] = 0;
    return 1;
}

int add_counted(TokenList* list, uint8_t kind, const uint8_t* bytes, uint32_t n,
                const ConversionTable* table) {
    // Tested here although alloc_var_token tests it too: its null result then means a lack of
    // room, and the two failures keep their different codes.
    if (n > kMaxPayloadLength) return kRefused;
    uint8_t* value = alloc_var_token(list, kind, n);
    if (value == nullptr) return 0;
    if (n > 0) std::memcpy(value, bytes, n);
    // The bytes are converted inside the token after copying, so the literal keeps its own text.
    // Kinds other than the string kind are left unconverted even with a table.
    if (table != nullptr && kind == kTokenString) ConvertFrom(table, value, n);
    return 1;
}

}  // namespace

// Forgets the buffer without freeing it, so the buffer must already be freed or handed over.
void clear_token_list(TokenList* list) {
    *list = TokenList{};
}

// Takes over a buffer of n bytes as a full list, so the next token makes it grow through
// realloc_memory; the buffer must come from the matching allocator. Where its last token starts is
// not known, so last is null and the next line or end token is appended without merging.
void create_token_list(TokenList* list, uint8_t* buffer, uint32_t n) {
    list->buffer = buffer;
    list->capacity = n;
    list->used = n;
    list->last = nullptr;
}

void free_token_list(TokenList* list) {
    free_memory(list->buffer);
    clear_token_list(list);
}

// Returns the address of the kind byte, so the payload starts at +1; alloc_var_token and
// alloc_dec_token return the address of the value bytes instead.
uint8_t* alloc_token(TokenList* list, uint8_t kind, uint32_t p) {
    if (!reserve(list, uint64_t{p} + 1)) return nullptr;
    return put(list, kind, p);
}

uint8_t* alloc_var_token(TokenList* list, uint8_t kind, uint32_t n) {
    if (n > kMaxPayloadLength) return nullptr;
    // The closing nul of a string is not part of the stored length. The string "ab" becomes six
    // bytes: kind, 2, 0, 'a', 'b', 0.
    const uint32_t nul = kind == kTokenString ? 1 : 0;
    uint8_t* token = alloc_token(list, kind, 2 + n + nul);
    if (token == nullptr) return nullptr;
    store_le16(token + 1, static_cast<uint16_t>(n));
    if (nul != 0) token[3 + n] = 0;
    return token + 3;
}

uint8_t* alloc_dec_token(TokenList* list, uint8_t kind, uint32_t scale, uint32_t n) {
    if (n > kMaxPayloadLength) return nullptr;
    // The four bytes before the digits are the length in two, the scale in one and a zero, so the
    // value starts at offset 5 from the kind byte.
    uint8_t* token = alloc_token(list, kind, 4 + n);
    if (token == nullptr) return nullptr;
    store_le16(token + 1, static_cast<uint16_t>(n));
    token[3] = static_cast<uint8_t>(scale);
    token[4] = 0;
    return token + 5;
}

int add_res_token(TokenList* list, uint8_t code) {
    // An end token right after another is not written again, so closing a list twice leaves it
    // unchanged.
    if (code == kTokenEnd && list->last != nullptr && list->last[0] == kTokenEnd) return 1;
    return alloc_token(list, code, 0) != nullptr ? 1 : 0;
}

int add_line_token(TokenList* list, int32_t line) {
    if (list->last != nullptr && list->last[0] == kTokenLine) {
        store_le16(list->last + 1, line_value(line));
        return 1;
    }
    uint8_t* token = alloc_token(list, kTokenLine, 2);
    if (token == nullptr) return 0;
    store_le16(token + 1, line_value(line));
    return 1;
}

int add_name_token(TokenList* list, const char* text) {
    return add_text_token(list, kTokenName, text, std::strlen(text));
}

int add_ext_token(TokenList* list, uint8_t code) {
    uint8_t* token = alloc_token(list, kTokenExtended, 1);
    if (token == nullptr) return 0;
    token[1] = code;
    return 1;
}

int add_token(TokenList* list, const LexicalUnit* unit) {
    switch (unit->code) {
        // An empty unit adds nothing and counts as success, as does a literal unit without a
        // literal.
        case kUnitEmpty:
            return 1;
        case kUnitLine:
            return add_line_token(list, unit->line);
        case kTokenName:
        case kTokenObjectName:
        case kTokenColumnName:
            // The length search stops at kObjectNameMax, so a name that fills its field without a
            // nul is not read past that bound.
            return add_text_token(list, unit->code, unit->name,
                                  strnlen(unit->name, kObjectNameMax));
        case kUnitExtended:
            return add_ext_token(list, unit->ext);
        case kUnitLiteral:
            return unit->literal != nullptr ? add_literal_token(list, unit->literal, nullptr) : 1;
        default:
            return add_res_token(list, unit->code);
    }
}

int add_literal_token(TokenList* list, const Literal* literal, const ConversionTable* table) {
    if (literal == nullptr) return 1;
    // A reference would be meaningless as bytes in a stream, so such a literal is refused before
    // its value is looked at.
    if (literal_holds_reference(literal)) return kRefused;
    if (literal_is_null(literal)) return add_null_token(list, literal->type);
    const uint32_t code = type_code(literal->type);
    const uint32_t length = type_length(literal->type);
    const uint8_t* value = literal_value(literal);
    const auto counted_length = [&]() {
        // The count stored in the value is limited to the room its type declares, less the two
        // count bytes: with a type length of 12, a count of 50 is cut to 10. A length below 2 has
        // no count to read and gives 0.
        return length >= 2 ? std::min<uint32_t>(load_value<uint16_t>(value), length - 2) : 0;
    };
    switch (code) {
        case kTypeBin:
            return add_counted(list, kTokenBinary, value, length, nullptr);
        case kTypeVarbin:
            return add_counted(list, kTokenBinary, value + 2, counted_length(), nullptr);
        case kTypeObjname:
            // The name is copied up to its nul or the type's length, whichever comes first, and
            // becomes a name token rather than a string.
            return add_text_token(list, kTokenName, reinterpret_cast<const char*>(value),
                                  strnlen(reinterpret_cast<const char*>(value), length));
        case kTypeCstring:
            return add_counted(
                list, kTokenString, value,
                static_cast<uint32_t>(strnlen(reinterpret_cast<const char*>(value), length)),
                table);
        case kTypeChar:
            return add_counted(list, kTokenString, value, length, table);
        case kTypeVarchar:
            return add_counted(list, kTokenString, value + 2, counted_length(), table);
        case kTypeMoney:
        case kTypeDecimal: {
            // As in add_counted, the length is refused here so that null from alloc_dec_token
            // means a lack of room.
            if (length > kMaxPayloadLength) return kRefused;
            uint8_t* bytes = alloc_dec_token(list, code == kTypeMoney ? kTokenMoney : kTokenDecimal,
                                             type_scale(literal->type), length);
            if (bytes == nullptr) return 0;
            std::memcpy(bytes, value, length);
            return 1;
        }
        case kTypeLongbin:
            return add_counted(list, kTokenLongbin, value, length, nullptr);
        case kTypeLongchar:
            return add_counted(list, kTokenLongchar, value, length, nullptr);
        default: {
            // The remaining types are copied whole; their length comes from the type and was
            // matched to the kind by fixed_kind.
            const uint8_t kind = fixed_kind(code, length);
            if (kind == 0) return kRefused;
            uint8_t* token = alloc_token(list, kind, length);
            if (token == nullptr) return 0;
            std::memcpy(token + 1, value, length);
            return 1;
        }
    }
}

int add_null_token(TokenList* list, TypeWord type) {
    const uint32_t code = type_code(type);
    const uint32_t length = type_length(type);
    uint8_t kind;
    uint32_t payload;
    switch (code) {
        case kTypeBin:
        case kTypeVarbin:
            kind = kTokenBinary;
            payload = 2;
            break;
        case kTypeObjname:
        case kTypeCstring:
        case kTypeChar:
        case kTypeVarchar:
            kind = kTokenString;
            // Two bytes of length 0 and the closing nul, the same layout alloc_var_token gives an
            // empty string.
            payload = 3;
            break;
        case kTypeLongbin:
        case kTypeLongchar:
            kind = code == kTypeLongbin ? kTokenLongbin : kTokenLongchar;
            payload = 2;
            break;
        case kTypeMoney:
        case kTypeDecimal:
            if (length > kMaxPayloadLength) return kRefused;
            kind = code == kTypeMoney ? kTokenMoney : kTokenDecimal;
            payload = 4 + length;
            break;
        default:
            kind = fixed_kind(code, length);
            if (kind == 0) return kRefused;
            payload = length;
            break;
    }
    // The mark and its token go in together (rule 1).
    if (!reserve(list, 2 + uint64_t{payload})) return 0;
    // One reservation covers both tokens, 2 + payload bytes with their kind bytes, so a failure
    // cannot leave a mark without the token it belongs to. Afterwards last points at the token,
    // not at the mark.
    put(list, kTokenNullMark, 0);
    uint8_t* token = put(list, kind, payload);
    std::memset(token + 1, 0, payload);
    if (kind == kTokenMoney || kind == kTokenDecimal) {
        // The value bytes stay zero, but the length is the real one, so a reader that steps by 4 +
        // length lands on the next token.
        store_le16(token + 1, static_cast<uint16_t>(length));
        token[3] = static_cast<uint8_t>(type_scale(type));
    }
    return 1;
}

uint8_t* get_token_list(TokenList* list, uint32_t* length) {
    // On failure the list is freed as well, so the caller has nothing to clean up in either case.
    if (!add_res_token(list, kTokenEnd)) {
        free_token_list(list);
        return nullptr;
    }
    uint8_t* finished = list->buffer;
    const uint32_t used = list->used;
    // A shrink that fails leaves the larger block, which is as good.
    if (void* shrunk = realloc_memory(finished, used); shrunk != nullptr)
        finished = static_cast<uint8_t*>(shrunk);
    if (length != nullptr) *length = used;
    // The buffer now belongs to the caller, so the list must forget it; the list is then empty and
    // can be filled again.
    clear_token_list(list);
    return finished;
}

uint8_t* dup_token_list(TokenList* list) {
    // The end token goes into the list itself, which keeps its buffer; tokens added later follow
    // that end token. The copy is the caller's to release with free_tokens.
    if (!add_res_token(list, kTokenEnd)) return nullptr;
    auto* copy = static_cast<uint8_t*>(alloc_memory(list->used));
    if (copy != nullptr) std::memcpy(copy, list->buffer, list->used);
    return copy;
}

uint32_t token_list_offset(const TokenList* list) {
    // An offset stays valid when the buffer grows and moves, which a pointer into it does not.
    return list->used;
}

void free_tokens(uint8_t* list) {
    // For buffers handed out by get_token_list and dup_token_list, which come from the same
    // allocator.
    free_memory(list);
}

}  // namespace qx
