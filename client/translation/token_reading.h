// Small readers of the current statement's token stream shared by the translation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dal/process/dal_process.h"
#include "dal/vm/statement_operands.h"
#include "values/token_stream.h"

namespace qx::translate {

// Copies a name cut to room - 1 bytes and ended by NUL.
inline void copy_name(char* out, size_t room, const char* text) {
    const size_t n = strnlen(text, room - 1);
    std::memcpy(out, text, n);
    out[n] = 0;
}

inline bool at(uint8_t code) {
    return vm::at_token(code);
}
inline bool at_ext(uint8_t ext) {
    return vm::at_token(kUnitExtended, ext);
}
inline void skip(uint8_t code) {
    if (vm::at_token(code)) vm::i_next_token();
}
// A name token: plain, object name or (lenient syntax) a column name.
inline bool at_name() {
    const uint8_t k = vm::token_code();
    return k == kTokenName || k == kTokenObjectName || k == kTokenColumnName;
}
// The text of the current name token.
inline const char* token_text() {
    return reinterpret_cast<const char*>(current.token + 1);
}

}  // namespace qx::translate
