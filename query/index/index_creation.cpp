// CREATE INDEX in the query layer: the row query, the preparation and the insertion.
#include "query/index/index_creation.h"

#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/codes.h"
#include "common/base/crash_point.h"
#include "common/base/statement_codes.h"
#include "isam/descriptors/collations.h"
#include "isam/errors/isam_errors.h"
#include "isam/table/table_ops.h"
#include "query/columns/projection_work.h"
#include "query/index/index_keys.h"
#include "query/prepare/process_prep.h"
#include "query/prepare/query_prep.h"
#include "query/process/query_server_services.h"
#include "query/process/query_tables.h"
#include "query/process/result_description.h"
#include "query/process/server_process.h"
#include "query/select/selection_run.h"
#include "query/tree/key_matching.h"
#include "query/tree/node_constructors.h"

namespace qx {

namespace {

constexpr TypeWord kRecordIdType = kCountType;
constexpr uint8_t kWordIndexFlag = 4;
constexpr uint8_t kCompoundNullFlag = 3;

uint16_t column_count(const uint8_t* definition) {
    return load_le16(definition + index_def::kCount);
}

// `k` counts from 0, while the column number returned counts from 1; the record id is not among
// the definition's columns.
uint16_t column_at(const uint8_t* definition, uint16_t k) {
    return load_le16(definition + index_def::kColumns + 2 * size_t{k});
}

// For ISAM calls that report failure only as false: the code is fetched afterwards through
// IsErrReq. A code of 0 is replaced, so a failed call cannot be taken for success.
ResultCode isam_failure() {
    uint16_t function = 0;
    ResultCode code = 0;
    IsErrReq(&function, &code);
    return code != 0 ? code : kServerNotImplemented;
}

// The first table set's single entry (the table with its exclusive locks).
QueryObject* table_entry(ServerProcess* process) {
    QueryTableSet* set = process->table_list;
    return set != nullptr && set->count > 0 ? &set->entries[0] : nullptr;
}

// Closes the collations of the descriptions made so far.
void close_sequences(IndexCreationState* state) {
    if (state->descriptions != nullptr) CloseIndSeq(state->descriptions, state->description_count);
}

// The key of one fetched row in key-buffer form, from the row's own column offsets.
const uint8_t* assemble_key(const IndexCreationState* state, const ResultDescription* d, const uint8_t* row,
                            uint8_t* key, uint8_t* null_flag) {
    const IndexDescription& index = state->descriptions[0];
    // With a single description the key is the column's value as it lies in the row. The result
    // then points into `row`, not `key`, and holds only until the next row is fetched.
    if (state->description_count == 1) {
        *null_flag = row[d->columns[0].indicator_offset];
        return row + d->columns[0].value_offset;
    }
    // The buffer is reused for every row and NULL values are not copied, so without clearing, a
    // NULL column would keep the previous row's bytes.
    std::memset(key, 0, type_length(index.type));
    // Entry 0 describes the whole key; each column then has two entries, its NULL mark and its
    // value. Five descriptions give (5 - 1) / 2 = 2 columns: entries 1 and 2 for the first, 3 and
    // 4 for the second.
    const int columns = (state->description_count - 1) / 2;
    for (int k = 0; k < columns; ++k) {
        const IndexDescription& mark = state->descriptions[1 + 2 * k];
        const IndexDescription& value = state->descriptions[2 + 2 * k];
        const ResultColumn& c = d->columns[k];
        // In these component entries `length` is used as the byte offset inside the key, not as a
        // size; the size of a value comes from its type.
        key[mark.length] = row[c.indicator_offset];
        if (row[c.indicator_offset] == 0) std::memcpy(key + value.length, row + c.value_offset, type_length(value.type));
    }
    *null_flag = type_code(index.type) == 21 ? kCompoundNullFlag : key[state->descriptions[1].length];
    return key;
}

// The fetched row and the key it gives, once for the whole creation.
ResultCode allocate_buffers(IndexCreationState* state) {
    const Selection* root = state->query->table_set->selection;
    const ResultDescription* d = root != nullptr ? root->description : nullptr;
    // The row needs at least one key column besides the record id, which is its last column.
    if (d == nullptr || d->column_count < 2) return kColumnLinkError;
    state->row = static_cast<uint8_t*>(proc_alloc(d->row_length + 8u));
    state->key = static_cast<uint8_t*>(proc_alloc(type_length(state->descriptions[0].type) + 8u));
    return state->row != nullptr && state->key != nullptr ? 0 : kServerNoMemory;
}

}  // namespace

ResultCode same_index_exists(const uint8_t* definition, const TableColumns& table) {
    const uint16_t n = column_count(definition);
    for (uint16_t i = 0; i < table.keys.index_count; ++i) {
        const TableIndexKeys& index = table.keys.indexes[i];
        // Only the full column list in the same order counts: an index on columns 2, 5 matches a
        // definition of 2, 5, but not 5, 2 or 2, 5, 7.
        if (index.column_count != n) continue;
        bool same = true;
        for (uint16_t k = 0; k < n && same; ++k) same = index.columns[k] == column_at(definition, k);
        if (same) return kDuplicateIndex;
    }
    return 0;
}

ResultCode prep_index_query(const uint8_t* definition, const IndexTable& table, TypeWord index_type,
                            QueryHeader** out) {
    *out = nullptr;
    const uint16_t n = column_count(definition);
    BaseNode* base = new_base_rel(0, kRecordIdColumnBase, 0);
    ProjectNode* project = base != nullptr ? new_project_rel(&base->header, static_cast<uint16_t>(n + 1)) : nullptr;
    if (project == nullptr) return kServerNoMemory;
    // One pass more than there are index columns: the last adds the record id. For index columns
    // 3, 1 the row is column 3, column 1, record id. pro_create_index relies on the record id
    // being last, and assemble_key on the key columns keeping the definition's order.
    for (uint16_t k = 0; k <= n; ++k) {
        const bool record = k == n;
        const int16_t relation = record ? kComputedRelation : 0;
        const auto column = static_cast<int16_t>(record ? kRecordIdColumnBase : column_at(definition, k));
        const TypeWord type = record ? kRecordIdType : table.columns->types[column - 1];
        ColumnNode* value = new_column_var(type, relation, column);
        if (value == nullptr || append_project_spec(project, ProjectSpec{{relation, column}, &value->header}) != 0) {
            return kServerNoMemory;
        }
    }
    RelationNode* root = &project->header;
    TypeWord copy = index_type;
    if ((DuplistFlags(&copy, copy) & kWordIndexFlag) == 0) {
        // The record id is the last sort column, so rows with equal keys arrive ordered by record
        // id. A word index skips the sort, and its rows come in the order the projection delivers
        // them.
        SortNode* sort = new_sort_rel(root, static_cast<uint16_t>(n + 1));
        if (sort == nullptr) return kServerNoMemory;
        for (uint16_t k = 0; k <= n; ++k) {
            const ColumnReference c = k == n ? ColumnReference{kComputedRelation, kRecordIdColumnBase}
                                             : ColumnReference{0, static_cast<int16_t>(column_at(definition, k))};
            if (append_order(sort, c) != 0) return kServerNoMemory;
        }
        root = &sort->header;
    }
    QueryHeader* query = new_query(root, 1);
    if (query == nullptr) return kServerNoMemory;
    // The base relation above was built with number 0, so the table must be entry 0 of the query.
    query->tables[0].database = load_le32(definition + index_def::kDatabase);
    query->tables[0].object_word = load_le32(definition + index_def::kTable);
    *out = query;
    return 0;
}

// Each step runs only while `code` is 0, and later steps use what earlier ones left: the column
// description, the settled uniqueness, then the key descriptions, whose first type shapes the row
// query. Failures from the description step onwards meet in the cleanup at the end.
ResultCode prep_create_index_stat(ServerProcess* process) {
    QueryObject* table = table_entry(process);
    auto* state = static_cast<IndexCreationState*>(process->index_creation);
    QueryTableSet* second = process->table_list != nullptr ? process->table_list->next : nullptr;
    if (table == nullptr || state == nullptr || second == nullptr) return kServerNoMemory;
    process->dictionary_version = dictionary_version(process);
    uint8_t* definition = process_request(process) + index_def::kStatementOffset;
    const TableColumnsSource& source = table_columns_source();
    TableColumns columns{};
    const QueryTableEntry entry{load_le32(definition + index_def::kDatabase), load_le32(definition + index_def::kTable)};
    ResultCode code = source.describe(source.context, entry, &columns);
    if (code == 0) code = same_index_exists(definition, columns);
    table->lock_modes = 0x55;
    if (code == 0 && definition[index_def::kKind] != kIndexOnColumns) code = kServerNotImplemented;
    if (code == 0) code = lay_out_table(entry, table);
    // A definition marked neither unique nor text has its uniqueness worked out from the table's
    // existing keys. The answer is written into the request itself, before index_desc_cnt and
    // prep_index_desc are given the definition.
    if (code == 0 && definition[index_def::kUnique] != kIndexUnique && definition[index_def::kUnique] != kIndexText) {
        const uint16_t n = column_count(definition);
        uint16_t numbers[445] = {};
        for (uint16_t k = 0; k < n && k < 445; ++k) numbers[k] = column_at(definition, k);
        definition[index_def::kUnique] = is_index_unique(n, numbers, columns.keys) ? kIndexUnique : 0;
    }
    const IndexTable index_table{&columns, table->stored_columns};
    int count = 0;
    if (code == 0) code = index_desc_cnt(definition, index_table, &count);
    if (code == 0) {
        state->descriptions = arena_array<IndexDescription>(static_cast<size_t>(count));
        if (state->descriptions == nullptr) code = kServerNoMemory;
    }
    if (code == 0) {
        code = prep_index_desc(definition, index_table, state->descriptions, count);
        // Set even when prep_index_desc fails, because close_sequences passes this count on in the
        // cleanup below.
        state->description_count = count;
    }
    if (code == 0) code = prep_index_query(definition, index_table, state->descriptions[0].type, &state->query);
    if (code == 0) {
        state->stage = kCreationNotBegun;
        state->rearrange = 0;
        // The table set has to be attached before prep_query; allocate_buffers and
        // pro_create_index later find the root Selection through it.
        state->query->table_set = second;
        code = prep_query(state->query, process, 5);
    }
    if (code == 0) code = allocate_buffers(state);
    if (code != 0) {
        close_sequences(state);
        if (state->table != nullptr) IsClose(state->table);
        // Cleared so that a closed table is not closed again through the state.
        state->table = nullptr;
    }
    return code;
}

// Resumable: the stage in the state decides where a call goes on. A used-up slice or a lock wait
// leaves the stage at inserting and the table open; any other outcome of the insertion falls
// through to the closing step.
ResultCode pro_create_index(ServerProcess* process) {
    auto* state = static_cast<IndexCreationState*>(process->index_creation);
    if (state == nullptr || state->query == nullptr) return kServerNoMemory;
    const uint8_t* definition = process_request(process) + index_def::kStatementOffset;
    if (definition[index_def::kKind] != kIndexOnColumns) return kServerNotImplemented;
    ResultCode code = 0;
    if (state->stage == kCreationNotBegun) {
        // Moved on before the index is started, so a later call does not start it a second time.
        // If the start fails, the stage jumps to finished, which skips the insertion but still
        // closes the table.
        state->stage = kCreationInserting;
        process->done = 0;
        IsamStatus status{};
        // A failed status request only leaves the total at 0; it does not stop the creation.
        process->total = IsStatus(state->table, &status) ? status.data_items : 0;
        if (!IsCreatIndexStart(state->table, state->descriptions)) {
            code = isam_failure();
            state->stage = kCreationFinished;
        }
    }
    if (state->stage == kCreationInserting) {
        Selection* root = state->query->table_set->selection;
        const ResultDescription* d = root->description;
        uint8_t* row = state->row;
        uint8_t* key = state->key;
        const ResultColumn& record = d->columns[d->column_count - 1];
        // The slice's entries as one run: the leaves they fill are written once each.
        if (code == 0) code = IndInsertBegin(state->table);
        // The loop ends on any nonzero code, from the fetch or from the insertion; running out of
        // rows is the normal end. A row counts as done only once its entry is inserted.
        while (code == 0 && (code = fetch_selection(root, row)) == 0) {
            uint8_t null_flag = 0;
            const uint8_t* k = assemble_key(state, d, row, key, &null_flag);
            code = IndInsert(state->table, k, static_cast<int32_t>(load_le32(row + record.value_offset)), null_flag);
            if (code == 0) ++process->done;
            if (code == 0) QX_CRASH_POINT("index.create.after_insert");
        }
        const ResultCode ended = IndInsertEnd(state->table);
        // An error from ending the run replaces success, end of data and the two codes that ask
        // for another call, since entries of the run may not have been written. An earlier real
        // error is kept, being the first cause.
        if (ended != 0 && (code == 0 || code == kEndOfData || code == kSliceUsedUp || code == kWaitAndRetry)) {
            code = ended;
        }
        // The next call opens a new insertion run and continues fetching from the same root
        // Selection.
        if (code == kSliceUsedUp || code == kWaitAndRetry) return code;
        state->stage = kCreationFinished;
        if (code == kEndOfData) code = 0;
    }
    if (state->stage == kCreationFinished && state->table != nullptr) {
        // A failure to close is reported only when nothing failed before it.
        if (!IsClose(state->table) && code == 0) code = isam_failure();
        state->table = nullptr;
    }
    return code;
}

}  // namespace qx
