/*
 * Turns spellings into unit codes through a chained hash table, and codes back into spellings by a
 * linear scan. The chains are row numbers: hash_table holds the head of each bucket and the link
 * fields carry on from there, so nothing is allocated. The first lookup builds them when init_lex
 * has not run yet.
 */
#include "dal/lexer/reserved_words.h"

#include <cstdio>
#include <cstring>

#include "common/text/char_classes.h"

namespace qx {

int16_t hash_table[kHashBuckets];

namespace {

bool chains_built = false;

}  // namespace

void init_lex() {
    // Row 0 is a valid index, so an empty bucket needs -1.
    for (int16_t& head : hash_table) head = -1;
    for (int16_t row = 0; row < kReservedWords; ++row) {
        const uint32_t h = hash(res_token[row].name) % kHashBuckets;
        res_token[row].link = hash_table[h];
        hash_table[h] = row;
    }
    chains_built = true;
}

int identify_name(LexicalUnit* unit, const char* word) {
    if (!chains_built) init_lex();
    objname_cpy(unit->name, word);
    unit->ext = 0;
    // The stored copy is hashed, not the raw word, so hash and comparison see the same text.
    for (int16_t row = hash_table[hash(unit->name) % kHashBuckets]; row >= 0;
         row = res_token[row].link) {
        if (objname_cmp(res_token[row].name, unit->name) == 0) {
            unit->code = res_token[row].code;
            unit->ext = res_token[row].ext;
            return 1;
        }
    }
    unit->code = kUnitName;
    return 0;
}

void find_token_name(int code, int ext, char* out, size_t size) {
    if (size == 0) return;
    out[0] = '\0';
    for (int row = 0; row < kReservedWords; ++row) {
        const ReservedWord& w = res_token[row];
        if (w.code != code || w.ext != ext) continue;
        const bool word = (ctype_sql[static_cast<unsigned char>(w.name[0])] & kCharUpper) != 0;
        std::snprintf(out, size, word ? "%s" : "'%s'", w.name);
        return;
    }
}

}  // namespace qx
