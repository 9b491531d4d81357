// The XML tokenizer: a push machine fed one 16-bit character at a time that answers
// each with an event code. It never reads ahead, never rejects input (whatever forms
// no markup is text), translates no references and opens nothing: the only name a
// document can make it use is a character-set map name, handed to Uni_Open_Charset.
//
// Event code: bits 0-3 the action (0 none, 10 tag name complete, 11 attribute
// complete, 12 text complete, 13 CDATA complete, 14 comment complete, 1-9 the markup
// of that type ended right after a nested one), bits 4-7 the class of the characters
// delivered (the parser's pending characters), bits 8-11 the markup type of a
// boundary, bit 12 the declared character set could not be set up.
#pragma once

#include <cstdint>

#include "values/literal.h"

namespace qx {
struct ConversionTable;
}

namespace qx::syslib {

inline constexpr int kXmlPending = 20;        // pending UTF-16 units
inline constexpr int kXmlNestingTypes = 200;  // recorded levels
inline constexpr int kXmlNameBuffer = 48;     // 47 characters and the NUL
inline constexpr int kXmlEncodingName = 112;

// Actions (bits 0-3).
inline constexpr int kXmlTagName = 10;
inline constexpr int kXmlAttribute = 11;
inline constexpr int kXmlText = 12;
inline constexpr int kXmlCdata = 13;
inline constexpr int kXmlComment = 14;
// Classes (bits 4-7, shifted down).
inline constexpr int kXmlClassTagName = 1;
inline constexpr int kXmlClassAttributeName = 2;
inline constexpr int kXmlClassText = 3;
inline constexpr int kXmlClassCdata = 4;
inline constexpr int kXmlClassComment = 5;
inline constexpr int kXmlClassValue = 6;
inline constexpr int kXmlCharsetFailed = 0x1000;

inline int xml_action(int event) {
    return event & 0xF;
}
inline int xml_class(int event) {
    return (event >> 4) & 0xF;
}
inline int xml_markup(int event) {
    return (event >> 8) & 0xF;
}

struct XmlParserState {
    int32_t state;    // 0 to 26
    UniChar quote;    // of the value being read; 0 for an unquoted one
    int32_t context;  // 0 text, 1 tag name, 2 attribute name, 3 value, 4 nested ended
    int32_t pending_count;
    UniChar pending[kXmlPending];
    int32_t depth;  // counts on past the recorded levels
    uint8_t nesting[kXmlNestingTypes];
};

struct XmlNameBuffer {
    int32_t length;
    char text[kXmlNameBuffer];
};

struct XmlTokenizer {
    int32_t error_code;
    char error_item[kXmlNameBuffer];
    int32_t in_declaration;
    XmlNameBuffer tag_name;
    XmlNameBuffer attribute_name;
    XmlNameBuffer attribute_value;
    int32_t sequence_count;
    int32_t sequence_expected;
    uint8_t sequence[6];
    int32_t encoding_mode;  // 0 unchanged, 1 UTF-8, 2 through the table
    ConversionTable* table;
    char encoding_name[kXmlEncodingName];
    int32_t last_event;
    XmlParserState parser;
};

// Decodes, tokenizes and records one character: the event code.
int ProcessXMLChar(XmlTokenizer* tokenizer, UniChar character);
// Releases the conversion table.
void ProcessXMLDone(XmlTokenizer* tokenizer);

// The layers.
int xml_parser(XmlParserState* state, UniChar character);
void increment_nesting(XmlParserState* state, UniChar character);
// 1 when the pending characters are exactly the text.
int match_string(const XmlParserState* state, const char* text);
// The decoded character, or 0 while a UTF-8 sequence is incomplete.
UniChar charset_transformer(XmlTokenizer* tokenizer, UniChar character);
UniChar entity_translator(UniChar character);
void capture_initializer(XmlTokenizer* tokenizer);

}  // namespace qx::syslib
