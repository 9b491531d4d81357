// CREATE INDEX in the query layer: the state of one creation, the key descriptions
// and row query it prepares, and its insertion step over time slices.
//
// Rules:
// 1. The state lives in the process's arena from the start (command 32 of the
//    program) until the process is reset; the process holds it (index_creation).
// 2. The creation works on a copy of the table's index file: its table is opened on
//    the data file and the copy, and a failure leaves the table's own files as they
//    were.
// 3. Stages: 0 not begun, 1 inserting, 2 finished (the table closed).
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "isam/descriptors/index_description.h"
#include "values/type_word.h"

namespace qx {

struct ServerProcess;
struct QueryHeader;
struct IsamTable;
struct IndexTable;
struct TableColumns;

using CreationCompletion = ResultCode (*)(ServerProcess* process, ResultCode code);

struct IndexCreationState {
    QueryHeader* query;                 // delivers every row's key columns and record id
    IndexDescription* descriptions;     // the index entry, then its components
    int32_t description_count;
    CreationCompletion completion;      // called when the creation stops
    IsamTable* table;                   // on the data file and the index-file copy
    uint16_t rearrange;                 // the key is assembled from each row
    uint32_t stage;
    uint8_t* row;                       // the fetched row
    uint8_t* key;                       // the key assembled from it
};

inline constexpr uint32_t kCreationNotBegun = 0;
inline constexpr uint32_t kCreationInserting = 1;
inline constexpr uint32_t kCreationFinished = 2;

// -12651 when an index of the table has the definition's columns in the same order.
ResultCode same_index_exists(const uint8_t* definition, const TableColumns& table);
// Every row's index columns and record id (TypeWord 16397), sorted by all of them
// unless the index is a word index forced by its length; one table entry.
ResultCode prep_index_query(const uint8_t* definition, const IndexTable& table, TypeWord index_type,
                            QueryHeader** out);
// PREP_PROCESS of CREATE INDEX: the key descriptions, the row query prepared in the
// second table set with lock mode 5, the uniqueness settled, both locks 5.
ResultCode prep_create_index_stat(ServerProcess* process);
// DO_PROCESS of CREATE INDEX: stage 0 adds the empty index to the copy, stage 1 inserts
// an entry per row until the rows end (0), the slice ends (-12892), a lock waits
// (-12890) or an error; stage 2 closes the table.
ResultCode pro_create_index(ServerProcess* process);

}  // namespace qx
