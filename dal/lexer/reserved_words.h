// The reserved-word table: the spelling and unit code of every word, type name,
// punctuation character and operator of DAL. The codes are part of the token-list
// format (values/token_stream.h), so the table is data, in a fixed order.
//
// Rules:
// 1. Lookups by spelling walk the hash chain of the word, which lists rows from the
//    last to the first: of two rows with one spelling the later wins (PROTECTED is
//    always extended keyword 155, never unit 209).
// 2. find_token_name scans in table order: a code prints as its first spelling
//    (82 as SMINT, 4.125 as TRANS).
// 3. The table and the chains are built once by init_lex and read-only afterwards.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dal/lexer/lexical_unit.h"

namespace qx {

struct ReservedWord {
    int16_t link;   // next row of the same hash chain, -1 at its end
    char name[12];  // upper case, NUL-padded
    uint8_t code;   // unit code
    uint8_t ext;    // extended code when code is kUnitExtended
};
static_assert(sizeof(ReservedWord) == 16);

inline constexpr int kReservedWords = 294;
inline constexpr int kHashBuckets = 211;

// The rows and an empty row that ends the table.
extern ReservedWord res_token[kReservedWords + 1];
extern int16_t hash_table[kHashBuckets];

void init_lex();
// Copies the spelling into the unit's name and sets its code and ext: 1 for a reserved
// word; 0 with code kUnitName otherwise.
int identify_name(LexicalUnit* unit, const char* word);
// The first spelling of a code for messages: as it is when it begins with an upper-case
// letter, else in single quotes; empty when no row has the code.
void find_token_name(int code, int ext, char* out, size_t size);

}  // namespace qx
