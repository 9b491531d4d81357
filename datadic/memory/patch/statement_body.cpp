/*
 * Turns a received statement into values that can be read without running past its end. Opening it
 * notes the recorded address; every later read goes through one bounds check, and a failure sets a
 * flag that nothing here clears. A patch can thus read many fields in a row and test the flag
 * once, before it changes the dictionary.
 */
#include "datadic/memory/patch/statement_body.h"

#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/statement_header.h"

namespace qx {

namespace sh = statement_header;

StatementBody open_statement_body(const uint8_t* statement, size_t length) {
    StatementBody body{statement, length, 0, statement == nullptr || length < sh::kHeaderSize};
    if (!body.bad) body.base = load_le32(statement + sh::kRecordedAddress);
    return body;
}

size_t body_offset(size_t field) { return sh::kBody + field; }

namespace {

// The bytes [at, at + size) when they lie inside; else null and bad.
const uint8_t* inside(StatementBody* body, size_t at, size_t size) {
    // Subtracting avoids the wrap that at + size could give: with 100 bytes, at 98 and size 4
    // compare 4 with 2 and fail.
    if (body->bad || at > body->length || size > body->length - at) {
        body->bad = true;
        return nullptr;
    }
    return body->bytes + at;
}

}  // namespace

uint8_t body_u8_at(StatementBody* body, size_t at) {
    const uint8_t* p = inside(body, at, 1);
    return p == nullptr ? 0 : *p;
}

uint16_t body_u16_at(StatementBody* body, size_t at) {
    const uint8_t* p = inside(body, at, 2);
    return p == nullptr ? 0 : load_le16(p);
}

uint32_t body_u32_at(StatementBody* body, size_t at) {
    const uint8_t* p = inside(body, at, 4);
    return p == nullptr ? 0 : load_le32(p);
}

void body_name_at(StatementBody* body, size_t at, char (&name)[dic::kNameMax + 1]) {
    name[0] = '\0';
    const uint8_t* p = inside(body, at, sizeof name);
    if (p == nullptr) return;
    if (std::memchr(p, 0, sizeof name) == nullptr) {
        body->bad = true;
        return;
    }
    std::memcpy(name, p, sizeof name);
}

size_t body_record_at(StatementBody* body, size_t at, size_t size) {
    const uint32_t reference = body_u32_at(body, at);
    if (body->bad) return 0;
    if (reference == 0 || body->base == 0 || reference < body->base) {
        body->bad = true;
        return 0;
    }
    // The offset counts from the header, not the body: base 0x1000 and reference 0x1054 give 84,
    // which is body field 36.
    const size_t offset = reference - body->base;
    return inside(body, offset, size) == nullptr ? 0 : offset;
}

}  // namespace qx
