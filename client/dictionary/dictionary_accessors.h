// The client's accessors of an open database's MemoryDictionary: the only code of the
// client that knows the dictionary's record layout.
//
// 1. A description is a position in the dictionary block (an object head, or a column
//    record) and is read only through datadic/memory's layout offsets.
// 2. Every lookup through a Dictionary makes its MemoryDictionary the active one
//    (activ_dic); an address field is resolved in one place (description_target)
//    against the active dictionary, and a description or a target outside its block
//    reads as none.
// 3. A description is used only inside the executor call that read it: a "mem" client
//    shares a block that the server may move between slices.
// 4. Only ret_domain_order_appl, ret_domain_arith_appl and ret_domain_missing accept a
//    null description (and answer 1); the others take a valid one.
// 5. A kept row layout (kept_column_descriptions) is answered only while the object's
//    columns have, in order, the TypeWords it was made from: they are read from the
//    description at every call, so a changed definition is seen by the next statement;
//    only the offsets' computation and the array's allocation are spared.
#pragma once

#include <cstddef>
#include <cstdint>

#include "datadic/connections/connection_records.h"
#include "values/row_layout.h"
#include "values/type_word.h"

namespace qx {
struct QuerySupportEntry;
}

namespace qx::client {

using Dictionary = const dd::OpenDatabaseEntry*;

// What get_col_id_data fills for one column.
struct ColumnLookup {
    int16_t relation;
    int16_t column_id;  // input
    int16_t level;
    int16_t number;     // 0 for a column with several components
    TypeWord type;
    const uint8_t* domain;     // the domain's head, or null
    const uint8_t* composite;  // the column record of a multi-component column, or null
};

// get_column_comp's answer: kind 1 own type (word = TypeWord), 2 domain (word = the
// domain's ObjectWord).
struct ColumnComp {
    int16_t kind;
    uint32_t word;
};

// dd_describe on the entry, whose dictionary becomes the active one (2).
int16_t describe(Dictionary dictionary, uint32_t object_word, int32_t column,
                 const uint8_t** description);
// The record an address field of `description` points to (2).
const uint8_t* description_target(const uint8_t* description, size_t field);

// ---- Objects -------------------------------------------------------------------------

const uint8_t* do_get_object_description(Dictionary dictionary, uint32_t object_word);
const uint8_t* get_object_ptr(Dictionary dictionary, uint32_t object_word);
// The head's information word (its ObjectWord), 0 when missing.
uint32_t get_object_info(Dictionary dictionary, uint32_t object_word);
// "" when missing.
const char* get_object_name(Dictionary dictionary, uint32_t object_word);
uint32_t ret_object_id(const uint8_t* object);
const char* ret_object_name(const uint8_t* object);
// The creator's (owner's) name.
const char* ret_object_creator(const uint8_t* object);

// ---- Columns -------------------------------------------------------------------------

// The column record; a failing lookup is logged as an assertion and gives null.
const uint8_t* get_column_description(Dictionary dictionary, uint32_t table, int32_t column);
const uint8_t* ret_column_ptr(Dictionary dictionary, uint32_t table, int32_t column);
// Fills `lookup` for lookup->column_id; the name (32 bytes) when `name` is given. 0, or
// the failing lookup's code.
int16_t get_col_id_data(Dictionary dictionary, uint32_t table, ColumnLookup* lookup, char* name);
void get_column_name(char* buffer, Dictionary dictionary, uint32_t table, int32_t column);
void get_column_comp(ColumnComp* out, Dictionary dictionary, uint32_t table, int32_t column);
void get_column_description_item(ColumnDescriptor* out, const char* qualifier,
                                 Dictionary dictionary, uint32_t table, int32_t column);
// A new array (free_memory) of descriptors of all columns in dictionary order with
// their TypeWords and offsets; with `entries` also the names, the object's name as
// qualifier and each entry's domain. Null (-10112 raised) when memory fails, null
// with a count of 0 for an object without columns.
ColumnDescriptor* get_column_descriptions(Dictionary dictionary, uint32_t object,
                                          uint32_t* row_length, int32_t* count,
                                          QuerySupportEntry* entries);
// The descriptors get_column_descriptions gives without `entries`, kept with the
// dictionary's copy of the object (5) in an array of this accessor's: valid until its
// next call, never freed by the caller. Null as get_column_descriptions answers it.
const ColumnDescriptor* kept_column_descriptions(Dictionary dictionary, uint32_t object,
                                                 uint32_t* row_length, int32_t* count);
int32_t get_table_columns(Dictionary dictionary, uint32_t object);

const char* ret_column_name(const uint8_t* column);
int16_t ret_column_id(const uint8_t* column);
const uint8_t* ret_column_domain(const uint8_t* column);
int ret_simple_column_check(const uint8_t* column);
TypeWord ret_simple_column_type(const uint8_t* column);
int ret_simple_column_missing(const uint8_t* column);
const uint8_t* ret_simple_column_default(const uint8_t* column);
int nr_of_comp_cols(const uint8_t* column);
int16_t comp_col_id(const uint8_t* column, int index);
const uint8_t* comp_col_ptr(const uint8_t* column, int index);
int column_order_appl(const uint8_t* column);

// ---- Domains, tables, keys, variables ------------------------------------------------

const uint8_t* get_domain_ptr(Dictionary dictionary, uint32_t domain, int* components,
                              int* orderable);
// Component `index`: its nested domain's head, or null with its TypeWord in *type.
const uint8_t* get_comp_info(const uint8_t* domain, int index, TypeWord* type);
int ret_domain_order_appl(const uint8_t* domain);
int ret_domain_arith_appl(const uint8_t* domain);
int ret_domain_comp(const uint8_t* domain);
TypeWord ret_domain_type(const uint8_t* domain);
const uint8_t* ret_domain_rule(const uint8_t* domain);
const uint8_t* ret_domain_default(const uint8_t* domain);
uint32_t ret_domain_sequence_id(const uint8_t* domain);
int ret_domain_missing(const uint8_t* domain);
const uint8_t* ret_table_rule(const uint8_t* table);
uint32_t ret_primary_key(const uint8_t* table);
// The head of the key on column `column` whose kind is a or b, or null.
const uint8_t* ret_key_ptr(const uint8_t* table, int32_t column, int kind_a, int kind_b);
const uint8_t* ret_primary_column_ptr(Dictionary dictionary, uint32_t table);
// ---- Keys and indexes of a table ------------------------------------------------------

inline constexpr int kKeyColumnsMax = 16;

// An index of a table as the optimiser's index choice reads it.
struct TableIndexInfo {
    uint32_t word;    // the index's ObjectWord
    uint8_t unique;   // 0 no, 1 unique, 2 word index
    uint8_t usable;   // 1: an index on the table (kind 1) that may be read
    uint16_t column_count;
    uint16_t columns[kKeyColumnsMax];  // key columns in key order
};
// A primary (kind 0) or candidate (1) key with its columns (a composite column's
// components).
struct TableKeyInfo {
    uint8_t kind;
    uint16_t column_count;
    uint16_t columns[kKeyColumnsMax];
};
// The table head's indexes (or keys of kinds 0 and 1) in description order, at most
// `room` of them; those with more than kKeyColumnsMax columns are left out. The count;
// with `out` null, the count of all of them.
int ret_table_indexes(const uint8_t* table, TableIndexInfo* out, int room);
int ret_table_keys(const uint8_t* table, TableKeyInfo* out, int room);

// 0, or the lookup's code.
int16_t get_variable_info(Dictionary dictionary, uint32_t variable, TypeWord* type,
                          int16_t* setting, uint8_t* flag);

// The class of a database variable ("Usr", "Cnt", "Cha", "Uni", "Seq") into four bytes.
void ret_variable_class(const uint8_t* variable, char out[4]);

// ---- Primary keys --------------------------------------------------------------------

// Primary-key block (free_memory): u32 link (0), u16 k, then k u16 entries inline.
struct PrimaryKeyBlock {
    uint32_t link;
    uint16_t count;
    uint16_t spare;
};
inline uint16_t* key_entries(PrimaryKeyBlock* block) {
    return reinterpret_cast<uint16_t*>(block + 1);
}
inline const uint16_t* key_entries(const PrimaryKeyBlock* block) {
    return reinterpret_cast<const uint16_t*>(block + 1);
}

// The primary key's column ids, or with `selected` their positions in that list of n
// ids. Null after raising -12247 (no primary key), -12248 naming a key column missing
// from the list, or -10112.
PrimaryKeyBlock* dd_primary_key(Dictionary dictionary, uint32_t table, int n,
                                const int16_t* selected);
// Appends one entry (the id, or its position in `selected`) to a block with room for
// it. 0, or -12248 raised naming the column.
int16_t add_index(PrimaryKeyBlock* list, int n, const int16_t* selected, int16_t column_id,
                  const char* column_name);

}  // namespace qx::client
