/*
 * Collects XML names and values in a byte or 16-bit buffer, turns them into VARCHAR or UNICODE
 * literals, and measures, compares, converts and edits such literals. Text enters through
 * builder_add, which picks the width and checks the size limits. builder_literal then makes the
 * literal and empties the builder, but the buffer may stay allocated until builder_free. Appending
 * and inserting build a whole new literal in a local builder, so the old text stays intact until
 * the new one exists.
 */
#include "syslib/xml/xml_text.h"

#include <cstring>

#include "common/base/result_code.h"
#include "common/memory/small_objects.h"
#include "dal/errors/runtime_errors.h"
#include "dal/vm/value_stack.h"
#include "values/literal_algebra.h"
#include "values/unicode/charset_map.h"

namespace qx::syslib {

namespace {

constexpr int32_t kDefaultStep = 200;
constexpr TypeWord kUnicodeType = make_type_word(kTypeUnicode, 0, 0);

bool is_varchar(const Literal* text) {
    const uint32_t code = type_code(text->type);
    return code == kTypeVarchar || code == kTypeNullVarchar;
}

// Counts characters, not bytes; unit doubles the size once the builder is 16-bit. With no step
// set, the first character gives 200 places and the 201st gives 400. A need beyond one step gets
// needed plus a step.
int grow(XmlTextBuilder* b, int32_t needed) {
    if (needed <= b->capacity) return 1;
    const int32_t step = b->step > 0 ? b->step : kDefaultStep;
    int32_t room = b->capacity + step;
    if (room < needed) room = needed + step;
    const size_t unit = b->unicode ? 2 : 1;
    auto* bigger = static_cast<uint8_t*>(realloc_memory(b->buffer, static_cast<size_t>(room) * unit));
    if (bigger == nullptr) {
        vm::i_error(kOutOfMemory);
        return 0;
    }
    // Set only after success, so on failure the builder keeps its old buffer and builder_free can
    // still release it.
    b->buffer = bigger;
    b->capacity = room;
    return 1;
}

// The bytes held so far become 16-bit characters.
int widen(XmlTextBuilder* b) {
    if (b->unicode) return 1;
    // Capacity is in characters, so it stays the same while the block takes two bytes for each.
    // The minimum of 1 avoids a request for zero bytes.
    auto* units = static_cast<UniChar*>(alloc_memory(static_cast<size_t>(b->capacity > 0 ? b->capacity : 1) * 2));
    if (units == nullptr) {
        vm::i_error(kOutOfMemory);
        return 0;
    }
    for (int32_t i = 0; i < b->count; ++i) units[i] = b->buffer[i];
    free_memory(b->buffer);
    b->buffer = reinterpret_cast<uint8_t*>(units);
    b->unicode = 1;
    return 1;
}

UniChar* units_of(XmlTextBuilder* b) {
    return reinterpret_cast<UniChar*>(b->buffer);
}

}  // namespace

int builder_add(XmlTextBuilder* b, UniChar c) {
    if (b->mode == kXmlUnicode && !b->unicode && !widen(b)) return 0;
    if (b->mode == kXmlUtf8 && c > 127) {
        vm::i_error(kFunctionNotImplemented);
        return 0;
    }
    // Widening comes before the size check, so the limit of the new width applies: after 65535
    // one-byte characters another "a" is refused, while 0xE9 widens the text and is accepted.
    if ((b->mode == kXmlAutomatic || b->mode == 1) && c > 127 && !widen(b)) return 0;
    if (b->unicode ? b->count >= kXmlMaxUnicode : b->count >= kXmlMaxVarchar) {
        vm::i_error(b->unicode ? kDataTypeSizeOverflow : kFunctionNotImplemented);
        return 0;
    }
    if (!grow(b, b->count + 1)) return 0;
    if (b->unicode)
        units_of(b)[b->count++] = c;
    else
        b->buffer[b->count++] = static_cast<uint8_t>(c);
    return 1;
}

// The cast keeps bytes above 127 from turning negative where char is signed. After a failure the
// characters added so far stay in the builder.
int builder_add_text(XmlTextBuilder* b, const char* text) {
    for (; *text != 0; ++text)
        if (!builder_add(b, static_cast<uint8_t>(*text))) return 0;
    return 1;
}

// A null pointer or a NULL literal has length 0, so it adds nothing and still returns 1.
int builder_add_literal(XmlTextBuilder* b, const Literal* text) {
    const int32_t n = xml_literal_len(text);
    for (int32_t i = 0; i < n; ++i)
        if (!builder_add(b, xml_literal_char(text, i))) return 0;
    return 1;
}

Literal* builder_literal(XmlTextBuilder* b) {
    Literal* out;
    // The mode is tested too, because widening waits for the first character: an empty builder in
    // kXmlUnicode mode is not yet marked unicode.
    if (b->unicode || (b->mode == kXmlUnicode)) {
        static const UniChar none = 0;
        out = new_unicode_literal(b->count > 0 ? units_of(b) : &none, b->count);
    } else {
        out = make_var_literal(kTypeVarchar, b->count > 0 ? reinterpret_cast<const char*>(b->buffer) : "",
                               b->count);
        if (out == nullptr) vm::i_error(kOutOfMemory);
    }
    // Runs even when making the literal failed, so the text cannot be fetched a second time.
    builder_clear(b);
    return out;
}

// In kXmlUnicode mode the 16-bit buffer is kept. In the other modes a widened buffer goes, so that
// one character above 127 does not make the following texts UNICODE as well.
void builder_clear(XmlTextBuilder* b) {
    b->count = 0;
    if (b->unicode && b->mode != kXmlUnicode) {
        // Back to bytes for the next text.
        free_memory(b->buffer);
        b->buffer = nullptr;
        b->capacity = 0;
        b->unicode = 0;
    }
}

// Mode and step survive, so the builder can be filled again.
void builder_free(XmlTextBuilder* b) {
    free_memory(b->buffer);
    b->buffer = nullptr;
    b->count = b->capacity = 0;
    b->unicode = 0;
}

// VARCHAR keeps its length in its first two bytes. UNICODE takes it from the type, in bytes, and
// stops at the first zero unit: a type length of 10 gives at most 5, and a zero in third place
// gives 2. Null, NULL, a reference or another type gives 0.
int32_t xml_literal_len(const Literal* text) {
    if (text == nullptr || literal_is_null(text) || literal_holds_reference(text)) return 0;
    const uint8_t* v = literal_value(text);
    if (is_varchar(text)) return load_value<uint16_t>(v);
    if (type_code(text->type) == kTypeUnicode) {
        const int32_t n = static_cast<int32_t>(type_length(text->type) / 2);
        for (int32_t i = 0; i < n; ++i)
            if (load_value<UniChar>(v + 2 * i) == 0) return i;
        return n;
    }
    return 0;
}

// Position is not checked and must be below xml_literal_len. In a VARCHAR the characters start
// after the two length bytes.
UniChar xml_literal_char(const Literal* text, int32_t position) {
    const uint8_t* v = literal_value(text);
    if (is_varchar(text)) {
        const uint8_t c = v[2 + position];
        return c == 0 ? ' ' : c;
    }
    return load_value<UniChar>(v + 2 * position);
}

// NULL equals nothing, not even "", while an empty text equals "". A VARCHAR of "a", NUL, "b"
// equals "a b".
int eq_xml_literal(const Literal* text, const char* other) {
    if (text == nullptr || literal_is_null(text)) return 0;
    const int32_t n = xml_literal_len(text);
    if (static_cast<size_t>(n) != std::strlen(other)) return 0;
    for (int32_t i = 0; i < n; ++i)
        if (xml_literal_char(text, i) != static_cast<uint8_t>(other[i])) return 0;
    return 1;
}

int is_xml_literal_space(const Literal* text) {
    if (text == nullptr || literal_is_null(text)) return 1;
    const int32_t n = xml_literal_len(text);
    const bool varchar = is_varchar(text);
    for (int32_t i = 0; i < n; ++i) {
        // Looks at the raw byte, since xml_literal_char would give a space and the scan would run
        // on.
        if (varchar && literal_value(text)[2 + i] == 0) return 1;  // up to its first NUL
        const UniChar c = xml_literal_char(text, i);
        if (c != '\t' && c != '\n' && c != '\r' && c != ' ') return 0;
    }
    return 1;
}

int has_xml_literal_markup(const Literal* text) {
    if (text == nullptr || literal_is_null(text)) return 0;
    const int32_t n = xml_literal_len(text);
    // An empty text answers 1 but a NULL one 0, so the two cannot be exchanged here.
    if (n == 0) return 1;
    const bool varchar = is_varchar(text);
    for (int32_t i = 0; i < n; ++i) {
        if (varchar && literal_value(text)[2 + i] == 0) return 0;
        if (xml_literal_char(text, i) == '<') return 1;
    }
    return 0;
}

int is_xml_literal_unicode(const Literal* text) {
    return text != nullptr && type_code(text->type) == kTypeUnicode;
}

// A UNICODE value comes back as the same pointer, so go on with the result, not the argument.
Literal* convert_literal_to_unicode(Literal* value) {
    if (value == nullptr) return nullptr;
    if (type_code(value->type) == kTypeUnicode) return value;
    return convert_literal(kUnicodeType, value);
}

Literal* convert_to_xml_literal(Literal* value) {
    if (value == nullptr) return nullptr;
    if (literal_holds_reference(value)) {
        free_literal(value);
        vm::i_error(kBadParameterType);
        return nullptr;
    }
    const uint32_t code = type_code(value->type);
    if (code == kTypeUnicode) return value;
    if (is_varchar(value)) {
        if (literal_is_null(value)) return value;
        const int32_t n = xml_literal_len(value);
        bool seven_bit = true;
        for (int32_t i = 0; i < n && seven_bit; ++i) seven_bit = literal_value(value)[2 + i] < 128;
        if (seven_bit) return value;
    }
    // NULL values of types other than VARCHAR and UNICODE get here; they are replaced by a VARCHAR
    // made from no text, not converted.
    if (literal_is_null(value)) {
        free_literal(value);
        return new_varchar_literal(nullptr, 0);
    }
    return convert_literal_to_unicode(value);
}

// The value is freed on each way out, errors included.
Literal* convert_literal_to_8_bit(Literal* value, const char* charset) {
    CharsetMap* map = nullptr;
    if (Uni_Open_Charset(charset, &map) != 0 || map == nullptr) {
        char item[48] = {};
        const int16_t code = Uni_Error(item, sizeof item);
        vm::i_error_with_item(code != 0 ? code : kFunctionNotImplemented, item);
        free_literal(value);
        return nullptr;
    }
    const int32_t n = xml_literal_len(value);
    auto* units = static_cast<UniChar*>(alloc_memory(static_cast<size_t>(n + 1) * 2));
    // Four bytes for each character plus four: 10 characters get 44. This room goes into the
    // conversion through produced, which comes back as the length of the result.
    uint32_t room = static_cast<uint32_t>(n) * 4 + 4;
    auto* bytes = static_cast<uint8_t*>(alloc_memory(room));
    Literal* out = nullptr;
    if (units != nullptr && bytes != nullptr) {
        for (int32_t i = 0; i < n; ++i) units[i] = xml_literal_char(value, i);
        UniRequest request{map, kUniCharForChar};
        uint32_t produced = room;
        const int16_t code = Uni_2_Charset(units, static_cast<uint32_t>(n), bytes, &produced, &request);
        if (code < 0) {
            vm::i_error(code);
        } else if (code != 0 || produced > static_cast<uint32_t>(kXmlMaxVarchar)) {
            vm::i_error(kFunctionNotImplemented);  // an 8-bit text over 65535 bytes
        } else {
            out = make_var_literal(kTypeVarchar, bytes, static_cast<int32_t>(produced));
            if (out == nullptr) vm::i_error(kOutOfMemory);
        }
    } else {
        vm::i_error(kOutOfMemory);
    }
    free_memory(units);
    free_memory(bytes);
    Uni_Close_Charset(map);
    free_literal(value);
    return out;
}

int append_xml_literal(Literal** slot, const UniChar* chars, int32_t n) {
    XmlTextBuilder b{};
    int ok = 1;
    if (*slot != nullptr) ok = builder_add_literal(&b, *slot);
    for (int32_t i = 0; ok && i < n; ++i) ok = builder_add(&b, chars[i]);
    // Text of 7-bit characters would come out as VARCHAR, so a slot that held UNICODE is widened
    // here to keep its type.
    if (ok && *slot != nullptr && is_xml_literal_unicode(*slot)) ok = widen(&b);
    Literal* made = ok ? builder_literal(&b) : nullptr;
    builder_free(&b);
    if (made == nullptr) return 0;
    // Up to this point a failure leaves the slot unchanged. The new literal is counted before the
    // old one is dropped.
    vm::count_literal(made);
    remove_xml_node_literal(slot);
    *slot = made;
    return 1;
}

// An occupied slot is left as it is for any n in range; an empty one gets an empty VARCHAR.
int resize_xml_literal(Literal** slot, int32_t n) {
    // Texts are made whole; the room a literal needs is its text's.
    if (n < 0 || n > kXmlMaxUnicode) {
        vm::i_error(kDataTypeSizeOverflow);
        return 0;
    }
    return *slot != nullptr ? 1 : append_xml_literal(slot, nullptr, 0);
}

// With "abcd", at 2 and "XY" the result is "abXYcd"; an at past the end appends. at must not be
// negative. Unlike append_xml_literal, a UNICODE text with only 7-bit characters comes out as
// VARCHAR.
Literal* insert_xml_literal_char(const Literal* text, int32_t at, const UniChar* chars, int32_t n) {
    XmlTextBuilder b{};
    const int32_t length = xml_literal_len(text);
    if (at > length) at = length;
    int ok = 1;
    for (int32_t i = 0; ok && i < at; ++i) ok = builder_add(&b, xml_literal_char(text, i));
    for (int32_t i = 0; ok && i < n; ++i) ok = builder_add(&b, chars[i]);
    for (int32_t i = at; ok && i < length; ++i) ok = builder_add(&b, xml_literal_char(text, i));
    Literal* made = ok ? builder_literal(&b) : nullptr;
    builder_free(&b);
    return made;
}

// The destination needs one unit more than the returned count, for the final 0.
int32_t uni_cstrcpy(UniChar* destination, const char* source) {
    int32_t n = 0;
    for (; source[n] != 0; ++n) destination[n] = static_cast<uint8_t>(source[n]);
    destination[n] = 0;
    return n;
}

void remove_xml_node_literal(Literal** slot) {
    // The slot is empty before the reference goes: a hook the drop runs sees it so.
    Literal* held = *slot;
    *slot = nullptr;
    if (held != nullptr) free_referenced_literal(held);
}

}  // namespace qx::syslib
