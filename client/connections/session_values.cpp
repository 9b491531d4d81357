/*
 * Moves values between the SQL client and the literals behind the session's system variables.
 * Readers go through a slot, refuse a missing or NULL literal and convert by its type code and
 * length. The login writers change the existing literal's bytes in place and clear its NULL flag,
 * without allocating or changing its type. Writers skip a variable that is absent.
 */
#include "client/connections/session_values.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "dal/process/dal_process.h"
#include "values/literal.h"
#include "values/type_word.h"

namespace qx::client {

namespace {

constexpr size_t kUserRoom = 31;

// The bytes are copied out because the value may not be aligned. The single byte 0xFF gives -1
// when signed and 255 when not; a length other than 1 or 2 reads four bytes.
int32_t read_integer(const uint8_t* value, uint32_t length, bool is_signed) {
    switch (length) {
        case 1: return is_signed ? static_cast<int8_t>(value[0]) : value[0];
        case 2: {
            uint16_t v;
            std::memcpy(&v, value, 2);
            return is_signed ? static_cast<int16_t>(v) : v;
        }
        default: {
            int32_t v;
            std::memcpy(&v, value, 4);
            return v;
        }
    }
}

// The value is cut to the literal's width: 0x12345 is stored as 0x2345 in a two-byte literal.
void write_integer(Literal* literal, uint32_t value) {
    if (literal == nullptr) return;
    const uint32_t length = type_length(literal->type);
    uint8_t* at = literal_value(literal);
    if (length >= 4) {
        std::memcpy(at, &value, 4);
    } else if (length == 2) {
        const uint16_t v = static_cast<uint16_t>(value);
        std::memcpy(at, &v, 2);
    } else if (length == 1) {
        at[0] = static_cast<uint8_t>(value);
    }
    literal->count_word &= ~kLiteralNull;
}

}  // namespace

// On false *value is left as it was, so the caller's default survives.
bool system_integer(Literal* const* slot, int32_t* value) {
    if (slot == nullptr || *slot == nullptr || literal_is_null(*slot)) return false;
    const Literal* l = *slot;
    const uint32_t code = type_code(l->type);
    const uint32_t length = type_length(l->type);
    if (code == kTypeBoolean) {
        *value = literal_value(l)[0];
        return true;
    }
    if (code != kTypeInt && code != kTypeWord) return false;
    *value = read_integer(literal_value(l), length, code == kTypeInt);
    return true;
}

bool system_text(Literal* const* slot, char* buffer, size_t size) {
    if (size == 0) return false;
    // The buffer is emptied before the checks, so a caller that ignores the result, as
    // open_connection does for the character set, still gets a valid text.
    buffer[0] = '\0';
    if (slot == nullptr || *slot == nullptr || literal_is_null(*slot)) return false;
    const Literal* l = *slot;
    const uint32_t code = type_code(l->type);
    const uint8_t* value = literal_value(l);
    size_t n = 0;
    const char* text = nullptr;
    if (code == kTypeVarchar || code == kTypeVarbin) {
        uint16_t length;
        std::memcpy(&length, value, 2);
        n = length;
        text = reinterpret_cast<const char*>(value + 2);
    } else if (code == kTypeChar || code == kTypeCstring || code == kTypeObjname) {
        text = reinterpret_cast<const char*>(value);
        n = strnlen(text, type_length(l->type));
    } else {
        return false;
    }
    // A counted text also ends at its first NUL, so the result is a plain C string.
    n = strnlen(text, n);
    n = std::min(n, size - 1);
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
    return true;
}

void set_login_values(DalProcess* process, uint32_t connection_id, const uint8_t* login_time,
                      const char* user) {
    SystemPointers& s = process->system;
    write_integer(s.connid, connection_id);
    if (s.logintime != nullptr) {
        std::memcpy(literal_value(s.logintime), login_time,
                    std::min<uint32_t>(8, type_length(s.logintime->type)));
        s.logintime->count_word &= ~kLiteralNull;
    }
    if (s.user != nullptr) {
        // Three bytes are kept back: two for the length prefix and one for a closing NUL. A type
        // length of 33 gives room for 30 characters, and the 31 bytes cleared below end exactly at
        // the literal's last byte.
        const uint32_t room = type_length(s.user->type) > 3 ? type_length(s.user->type) - 3 : 0;
        const size_t n = std::min<size_t>({strnlen(user, kUserRoom), kUserRoom, room});
        uint8_t* value = literal_value(s.user);
        const uint16_t length = static_cast<uint16_t>(n);
        std::memcpy(value, &length, 2);
        std::memset(value + 2, 0, room + 1);
        std::memcpy(value + 2, user, n);
        s.user->count_word &= ~kLiteralNull;
    }
}

// Here the variable is a bare four-byte count, not a literal, so there is no type or NULL flag to
// handle.
void set_rows_affected(DalProcess* process, uint32_t rows) {
    if (process->system.rowsaffected == nullptr) return;
    std::memcpy(process->system.rowsaffected, &rows, 4);
}

}  // namespace qx::client
