// Checked reading of a statement's body for the patches: every field, record and count
// must lie inside the bytes received, or the reader is marked bad and gives zeros.
//
// 1. Offsets are body offsets (the body starts after the 48-byte header).
// 2. A reference holds the recorded address (header bytes 12-15) + the offset of its
//    record in the statement; 0, a base of 0 or a record not wholly inside is bad.
// 3. A name is char[32] that must hold its zero.
#pragma once

#include <cstddef>
#include <cstdint>

#include "datadic/memory/dictionary_layout.h"

namespace qx {

struct StatementBody {
    const uint8_t* bytes = nullptr;  // the whole statement
    size_t length = 0;
    uint32_t base = 0;               // the recorded address
    bool bad = false;
};

// The body of `length` bytes at `statement`; bad when the header is not whole.
StatementBody open_statement_body(const uint8_t* statement, size_t length);

// Fields at a statement offset (`at`), and the same at a body offset.
uint8_t body_u8_at(StatementBody* body, size_t at);
uint16_t body_u16_at(StatementBody* body, size_t at);
uint32_t body_u32_at(StatementBody* body, size_t at);
// The name at `at` (32 bytes holding their zero) into `name`; "" and bad otherwise.
void body_name_at(StatementBody* body, size_t at, char (&name)[dic::kNameMax + 1]);
// The statement offset of the `size`-byte record the reference at `at` names.
size_t body_record_at(StatementBody* body, size_t at, size_t size);

size_t body_offset(size_t field);
inline uint8_t body_u8(StatementBody* b, size_t field) { return body_u8_at(b, body_offset(field)); }
inline uint16_t body_u16(StatementBody* b, size_t field) { return body_u16_at(b, body_offset(field)); }
inline int16_t body_i16(StatementBody* b, size_t field) {
    return static_cast<int16_t>(body_u16(b, field));
}
inline uint32_t body_u32(StatementBody* b, size_t field) { return body_u32_at(b, body_offset(field)); }
inline int32_t body_i32(StatementBody* b, size_t field) {
    return static_cast<int32_t>(body_u32(b, field));
}
inline void body_name(StatementBody* b, size_t field, char (&name)[dic::kNameMax + 1]) {
    body_name_at(b, body_offset(field), name);
}
inline size_t body_record(StatementBody* b, size_t field, size_t size) {
    return body_record_at(b, body_offset(field), size);
}

}  // namespace qx
