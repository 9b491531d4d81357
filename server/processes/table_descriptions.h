// The query layer's table descriptions (TableColumnsSource) read from the memory
// dictionary of the entry's open database.
//
// 1. A table is found through get_object_description: its codes (database not open,
//    unknown object) are the answer; an object that is not a table is unknown.
// 2. Types, sequences, keys and index columns are copied into the current process's
//    arena (proc_alloc), so they stay valid while the statement is prepared and run,
//    whatever later happens to the dictionary's block; without a process (or memory)
//    the answer is kServerNoMemory.
// 3. Columns are the table's simple columns 1..n. A key lists its column, or the
//    components of the compound column it is declared on; an index counts as unique
//    only when the dictionary marked it unique (a text index never is).
// 4. A table's description and stored-row layout are kept between statements while
//    the dictionaries' definition stamp (datadic/memory/dictionary_block.h) is the one
//    they were read under; a statement's copy comes from the kept one, never a
//    pointer into it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx {

struct TableColumnsSource;

const TableColumnsSource& dictionary_table_columns();

// The name of the table's index number `index` (its position in the table's index
// array, as the table's files number their indexes) into `size` bytes; false when
// the dictionary has no such index or size is 0.
bool table_index_name(int32_t database, uint32_t table_word, int16_t index, char* name, size_t size);

}  // namespace qx
