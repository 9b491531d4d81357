// XML texts: names and values are VARCHAR or UNICODE literals. The text builder
// collects 16-bit characters and becomes one such literal: in automatic mode it holds
// bytes until a character above 127 arrives, then goes on in 16-bit characters.
#pragma once

#include <cstdint>

#include "values/literal.h"

namespace qx::syslib {

inline constexpr int32_t kXmlMaxVarchar = 65535;
inline constexpr int32_t kXmlMaxUnicode = 0x7FFFF;

// Output modes of a builder.
inline constexpr int32_t kXmlAutomatic = 0;
inline constexpr int32_t kXmlNamedSet = 2;
inline constexpr int32_t kXmlUnicode = 3;
inline constexpr int32_t kXmlUtf8 = 4;

struct XmlTextBuilder {
    uint8_t unicode;
    int32_t mode;
    int32_t step;  // growth in characters; 200 when not set
    int32_t count;
    int32_t capacity;
    uint8_t* buffer;  // bytes, or 16-bit characters once unicode
};

// Appends one character: 1, or 0 after raising -10112, -10114 (above 127 in UTF-8
// mode, an 8-bit text over 65535 bytes) or -413 (over 0x7FFFF characters).
int builder_add(XmlTextBuilder* builder, UniChar character);
int builder_add_text(XmlTextBuilder* builder, const char* text);
int builder_add_literal(XmlTextBuilder* builder, const Literal* text);
// The builder's text as a literal (count 0; an empty one is an empty VARCHAR, an empty
// UNICODE in mode 3); the builder is emptied. Null after -10112.
Literal* builder_literal(XmlTextBuilder* builder);
// Empties the builder (its room stays) / frees its room.
void builder_clear(XmlTextBuilder* builder);
void builder_free(XmlTextBuilder* builder);

// The XML text routines.
int32_t xml_literal_len(const Literal* text);
// A NUL byte of a VARCHAR reads as a space.
UniChar xml_literal_char(const Literal* text, int32_t position);
int eq_xml_literal(const Literal* text, const char* other);
int is_xml_literal_space(const Literal* text);
int has_xml_literal_markup(const Literal* text);
int is_xml_literal_unicode(const Literal* text);
// A value taken over as an XML text (consumed): UNICODE and NULL or 7-bit VARCHAR stay,
// anything else becomes UNICODE. Null after an error.
Literal* convert_to_xml_literal(Literal* value);
Literal* convert_literal_to_unicode(Literal* value);
// A UNICODE literal (consumed) in the named character set: a VARCHAR; longer than
// 65535 bytes raises -10114, an unknown set its error; null then.
Literal* convert_literal_to_8_bit(Literal* value, const char* charset);
// Appends n 16-bit characters to the text in the slot (null: a new one), staying
// VARCHAR while every character is at most 126. 1, or 0 after the error.
int append_xml_literal(Literal** slot, const UniChar* chars, int32_t n);
// The text in the slot given room for n characters (the text kept).
int resize_xml_literal(Literal** slot, int32_t n);
// A new text: the first `at` characters of the text, the characters, the rest.
Literal* insert_xml_literal_char(const Literal* text, int32_t at, const UniChar* chars, int32_t n);
// Bytes to 16-bit units up to the NUL; the units written.
int32_t uni_cstrcpy(UniChar* destination, const char* source);
// Drops the slot's reference and clears it.
void remove_xml_node_literal(Literal** slot);

}  // namespace qx::syslib
