// HTML text for word indexes: the copy of a text with its short tags blanked and its
// character references translated, and the table of named entities.
//
// Translation, character by character into the copy (never longer than the text):
//   "&" with 3 or more characters left, closing ";" after 2 to 8 characters:
//       "#x" + hexadecimal digits or "#" + decimal digits: that code point, "name":
//       the entity's code point (names compared case-sensitively); either translated
//       into the server's character set (cc's map), a blank when it has no single-
//       byte translation or the name is unknown. Anything else keeps the "&".
//   "<" with 3 or more characters left: a tag of one letter, or a letter and a letter
//       or digit, after an optional "/", closed by ">": one blank. Longer tags stay.
//   every other character: copied.
#pragma once

#include <cstdint>

namespace qx {

inline constexpr int kHtmlEntities = 252;
inline constexpr uint32_t kMaxEntityName = 8;

// Makes the entities' translations for the current character set (cc.charset) when
// they were made for another one.
void InitTokenList();
// Whether the name is one of the named entities.
bool is_html_entity(const uint8_t* name, uint32_t length);
// The copy of the text; its length (at most the text's).
uint32_t TranslateHtml(const uint8_t* text, uint32_t length, uint8_t* copy);
// The reference at text[0] == '&' with `left` characters from there: the characters
// it takes (0 when it is no reference) and its translation in *character.
uint32_t ParseHtmlEntities(const uint8_t* text, uint32_t left, uint8_t* character);

}  // namespace qx
