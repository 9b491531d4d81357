// The lexer's unit and its reading state. Memory only.
#pragma once

#include <cstdint>

#include "common/text/object_names.h"
#include "values/literal.h"
#include "values/token_stream.h"

namespace qx {

struct SendItem;

// Lines above this are kept as it wherever 16 bits hold a line, never wrapped.
inline constexpr int32_t kMaxUnitLine = 65535;

inline uint16_t unit_line(int32_t line) {
    return static_cast<uint16_t>(line > kMaxUnitLine ? kMaxUnitLine : (line < 0 ? 0 : line));
}

struct LexicalUnit {
    uint8_t code;                // kUnit* (token_stream.h); 0 an empty unit
    uint8_t ext;                 // the extended keyword's code when code is kUnitExtended
    uint16_t line;               // source line on which the unit starts
    Literal* literal;            // literal units: one reference held by the unit
    char name[kObjectNameSize];  // spelling of a name, keyword or looked-up punctuation
};

// Where the lexer stands in a program's send items; zeros before the first unit.
struct LexerState {
    SendItem* item;         // the send item being read; none: the input is used up
    int32_t comment_depth;  // 0 outside comments; block comments nest
    int16_t line_comment;   // set while the open comment is a line comment
    int32_t comment_line;   // line on which the outermost open comment began
    int32_t line;           // current line; 0 until the first unit
    const char* position;   // in the item's text; none when the item has no text
};

// clear_unit zeroes a unit (a literal it holds is not released); free_unit drops the
// unit's literal reference and clears the pointer.
void clear_unit(LexicalUnit* unit);
void free_unit(LexicalUnit* unit);

void clear_analysis(LexerState* state);
// Points the state at an item and at its text (none when it carries a literal only).
void prepare_analysis(SendItem* item, LexerState* state);

}  // namespace qx
