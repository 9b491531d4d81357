// The loaders that build a MemoryDictionary from the system tables of its database,
// one per dictionary table, in the order dd_build_memory_dictionary calls them (later
// loaders link to the records of earlier ones). Each returns 0 or the first failure's
// code and leaves what it made in the block; the caller frees the whole dictionary.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"
#include "datadic/access/accessor.h"
#include "datadic/catalogue/catalogue_row.h"
#include "datadic/memory/dictionary_block.h"

namespace qx {

// One system table read in file order, its rows bound to the catalogue's columns.
struct LoadScan {
    dd::SystemTableAccessor* accessor = nullptr;
    dd::CatalogueRow row{};
    bool started = false;
};
// Opens the table of the dictionary's database with the lock mode. 0 or its code.
Result32 open_load_scan(LoadScan* scan, const MemoryDictionary* dictionary, int table,
                        int lock_mode);
// 1 with the next row bound, 0 at the end (*error 0) or on a failure (*error set).
int next_load_row(LoadScan* scan, Result32* error);
void close_load_scan(LoadScan* scan);
// Every row of the table through `each` until one fails; the end of the file is 0.
using RowLoader = Result32 (*)(MemoryDictionary* dictionary, const dd::CatalogueRow* row);
Result32 load_rows(MemoryDictionary* dictionary, int table, int lock_mode, RowLoader each);
// The same, giving the rows read and the file's record count.
Result32 load_counted_rows(MemoryDictionary* dictionary, int table, int lock_mode, RowLoader each,
                           int64_t* read, int64_t* in_file);

inline int32_t dic_database(const MemoryDictionary* d) {
    return static_cast<int32_t>(dic_u32(d, dic::kDatabaseId));
}
// An ObjectType from an object type text: "T" table, "I" index, "K" key, "R" rule,
// "Do" domain, "De" default, "Va" variable, "Vi" view; 0 for anything else.
uint32_t type_to_ObjectType(const char* text);
// The TypeWord of a row's client type code, size and scale.
uint32_t row_type_word(int32_t type, int32_t size, int32_t scale);
// The column of an owner (table or view head) by column number, or 0.
DicAddress owner_column(const MemoryDictionary* d, DicAddress owner, int32_t number);
// Reserves `size` bytes, makes a record of that size with its ObjectWord and enters
// it in the ID order. 0 with *object, or the code of the failing step.
Result32 new_loaded_object(MemoryDictionary* d, uint32_t kind, uint32_t id, size_t size,
                           DicAddress* object);
// Counts of an owner's columns (table or view head).
uint16_t owner_simple_count(const MemoryDictionary* d, DicAddress owner);
uint16_t owner_compound_count(const MemoryDictionary* d, DicAddress owner);

Result32 load_systables(MemoryDictionary* dictionary, int32_t database_id);
Result32 load_sysviews(MemoryDictionary* dictionary);
Result32 load_syscolumns(MemoryDictionary* dictionary);
Result32 load_syscompcol(MemoryDictionary* dictionary);
Result32 load_sysdomains(MemoryDictionary* dictionary);
Result32 load_syscompdom(MemoryDictionary* dictionary);
Result32 load_sysdefaults(MemoryDictionary* dictionary);
Result32 load_sysrules(MemoryDictionary* dictionary);
Result32 load_syskeys(MemoryDictionary* dictionary);
Result32 load_sysindexes(MemoryDictionary* dictionary);
Result32 load_sysvariables(MemoryDictionary* dictionary);

// Binds a column (table or view) to a domain: the domain linked, source 2, and from a
// simple domain its TypeWord and its NULL rule.
void bind_column_domain(MemoryDictionary* d, DicAddress column, DicAddress domain);
// A 512-byte copy of a character sequence in server memory: its slot, or 0.
uint32_t keep_sequence(const uint8_t* value, size_t length);
// A collation description built from the value text and opened: 0 with its slot, or
// the collation's code.
Result32 keep_collation(const uint8_t* value, size_t length, uint32_t* slot);
// 1 when the index's columns include every column of one primary or candidate key of
// the table.
int is_index_unique(const MemoryDictionary* d, DicAddress table, DicAddress index);

// Places the simple columns of every table with a statistics entry.
Result32 calc_all_col_offsets(MemoryDictionary* dictionary);

}  // namespace qx
