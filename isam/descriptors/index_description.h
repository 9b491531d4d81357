// Index descriptions and the descriptors built from them.
//
// An IndexDescription is the caller's description of one index, or of one component
// of a composite key (codes 21 to 24 and 26), which follow their index entry. It lives
// in memory only. BuildIndex turns descriptions into the table's IndexDescriptors
// under the rules below; IsCreat and IsCreatIndex write them to the descriptor item
// (descriptor_item.h), from which IsOpen loads them again.
//
// Rules (checked before anything is built; code cites them by number):
// 1. A kind above 7, a compound key (21) whose kind is not 6 or 7, or a component
//    whose kind is not 4 is -11603. A composite key without components, a component
//    that is itself composite, or a nullable code (22 to 24, 26) without exactly two
//    components is -11403.
// 2. Every key stays inside the record and every component inside both the record and
//    the key; a key whose items would not fit the largest item (a fixed key above 552
//    bytes) is -11003. The loader refuses the same descriptors, so every file written
//    from descriptors opens again.
// 3. Codes: a code-6 key below 244 bytes becomes 25; a compound of two components whose
//    first is a one-byte code-12 null mark becomes the nullable code of its second (1 ->
//    22, 6 -> 23, 7 -> 24, 20 -> 26). A nullable key whose value passes its limit gets
//    bits 5 and 6 (7 to 11 cleared) in both the key's and the value's TypeWord.
// 4. Flags come from DuplistFlags; flag 4 turns kind 0 into 2 and kind 6 into 7.
// 5. Collations given in descriptions are handed over: the operation that is given them
//    keeps or closes them and clears the caller's pointers, whether it succeeds or not.
//    A collation is a 256-byte server-heap block: a CollationSequence for Unicode keys
//    (codes 1 and 22; open or not), else a collating table.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "isam/table/isam_table.h"
#include "values/type_word.h"

namespace qx {

struct IndexDescription {
    uint16_t offset;          // simple key: column offset in the record; composite: number
                              // of components that follow; component: offset in the record
    uint16_t length;          // simple key: column length; component: offset in the key
    TypeWord type;
    int32_t collation_block;  // -1 none; only IsCreatIndex reads it
    void* collation;          // 256 bytes to store (handed over, rule 5), or null
    uint8_t kind;
};

// Codes whose keys are stored whole in items of one size: numbers, dates and the like,
// and compound keys (21); the text codes 1, 6, 7 and 20 to 26 are not.
bool fixed_key_code(uint32_t code);
// The limit of a whole-key text item: 486 for codes 1 and 22, 245 for 7 and 24, 243
// for the others.
uint32_t whole_key_limit(TypeWord type);
// The index flags of a key type (1 long key, 2 word index, 4 word index forced by the
// length), setting bits 5 and 6 in *type when the length forces a word index.
// `measure` is the TypeWord whose length counts: the key's own for simple and compound
// keys, the value component's for the nullable codes (whose key length also holds the
// null mark and the layout's rounding).
int16_t DuplistFlags(TypeWord* type, TypeWord measure);

// Entries of the descriptor item the descriptions of `count` indexes take (an index
// and its components); -1 when a component count is implausible.
int description_entries(const IndexDescription* descriptions, int count);
// Entries the table's descriptors take.
int table_entries(const IsamTable* table);

// Appends descriptors for `count` indexes at table->indexes[table->index_count] on
// (the count is not raised): components, key buffers, codes, flags and kinds, roots
// -1, collation blocks from the descriptions. Takes the collations (rule 5). Fails
// with -11603, -11403, -11003 (rules 1, 2) or -11001, leaving nothing built.
ResultCode BuildIndex(IsamTable* table, int count, IndexDescription* descriptions);
// Frees the descriptors of indexes first .. first + count - 1: collations closed,
// components and key buffers freed, each descriptor zeroed with root -1.
void FreeIndDesc(IsamTable* table, int first, int count);

}  // namespace qx
