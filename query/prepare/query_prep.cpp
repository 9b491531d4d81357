/*
 * Turns a statement's query reference into a prepared selection. statement_query gets the tree,
 * from a kept entry or by decoding the image, and remembers it in the process; prep_query then has
 * the tables described, gives each a column layout and a row buffer, and prepares the relation and
 * the result columns. prep_select_stat runs these in order for a SELECT and ends with the
 * compression step. The table set must be attached to the query before prep_query, which fills its
 * entries.
 */
#include "query/prepare/query_prep.h"

#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/codes.h"
#include "common/base/statement_codes.h"
#include "isam/table/isam_table.h"
#include "query/dml/dml_layout.h"
#include "query/columns/relation_projection.h"
#include "query/prepare/compression_prep.h"
#include "query/prepare/kept_queries.h"
#include "query/prepare/relation_prep.h"
#include "query/prepare/statement_locks.h"
#include "query/process/query_server_services.h"
#include "query/process/server_process.h"
#include "query/select/result_columns.h"
#include "query/tree/tree_decoder.h"
#include "values/row_layout.h"

namespace qx {

namespace {

namespace rf = request_fields;

}  // namespace

// An open stored file gives the stored row length.
ResultCode lay_out_table(const QueryTableEntry& entry, QueryObject* object) {
    // For a caller with a single table entry and no description yet; prep_query already holds the
    // descriptions and calls the other overload.
    const TableColumnsSource& source = table_columns_source();
    TableColumns columns{};
    const ResultCode code = source.describe(source.context, entry, &columns);
    return code != 0 ? code : lay_out_table(columns, object);
}

// The placement is carried from column to column, so a column's offsets depend on those before it
// and the columns must be taken in order. The row length is known after the last one.
uint32_t place_stored_columns(const TableColumns& columns, StoredColumn* layout) {
    RowPlacement placement;
    for (uint16_t c = 0; c < columns.column_count; ++c) {
        uint64_t value = 0, indicator = 0;
        place_column(&placement, columns.types[c], &value, &indicator);
        layout[c] = StoredColumn{static_cast<uint32_t>(value), static_cast<uint32_t>(indicator),
                                 columns.types[c],
                                 columns.sequences != nullptr ? columns.sequences[c] : 0};
    }
    return static_cast<uint32_t>(row_length(placement));
}

ResultCode lay_out_table(const TableColumns& columns, QueryObject* object) {
    // The extra element keeps the request above zero bytes for a table without columns.
    auto* layout = static_cast<StoredColumn*>(proc_alloc(sizeof(StoredColumn) * (columns.column_count + 1u)));
    if (layout == nullptr) return kServerNoMemory;
    // A description that brings its own layout is copied with its row length; otherwise both are
    // worked out from the column types.
    uint32_t placed = columns.layout_row_length;
    if (columns.layout != nullptr) {
        std::memcpy(layout, columns.layout, sizeof(StoredColumn) * columns.column_count);
    } else {
        placed = place_stored_columns(columns, layout);
    }
    // The stored row length is the open file's: the server may have corrected it.
    const auto* file = static_cast<const IsamTable*>(object->table);
    // Settled before the row buffer is allocated, since the buffer has exactly this size. A file
    // must therefore be open in the object by now for its length to count.
    object->row_length = file != nullptr ? file->record_length : placed;
    object->stored_columns = layout;
    object->stored_column_count = columns.column_count;
    object->row_buffer = static_cast<uint8_t*>(proc_alloc(object->row_length));
    return object->row_buffer == nullptr ? kServerNoMemory : 0;
}

namespace {

bool modifies_table_0(uint8_t code) {
    return code == kStmtUpdate || code == kStmtDelete;
}

}  // namespace

ResultCode prep_query(QueryHeader* query, ServerProcess* process, uint8_t lock_mode) {
    QueryTableSet* set = query != nullptr ? query->table_set : nullptr;
    if (set == nullptr) return kServerNoMemory;
    // The set may hold more entries than the query has tables, but not fewer: the loop below
    // indexes it up to table_count.
    if (set->count < static_cast<int16_t>(query->table_count)) return kQueryStructureBad;
    const uint8_t code =
        process != nullptr ? process_statement_code(process) : static_cast<uint8_t>(kStmtSelect);
    // Starts from the current record so that the for_update mark prep_process set survives; just
    // the process and the code are replaced.
    PreparedStatement statement = prepared_statement();
    statement.process = process;
    statement.code = code;
    set_prepared_statement(statement);
    // The pass describes every table; the layouts are made from its descriptions. A
    // kept SELECT may come with the pass's result (kept_queries.h, invariant 3).
    TableColumns* described = process != nullptr ? served_projection(process, query) : nullptr;
    ResultCode result = 0;
    if (described == nullptr) {
        // Taken before the descriptions are allocated, so that they fall within the bytes
        // keep_projection may keep. For the same reason served_projection is asked first: an
        // allocation ahead of it would move the arena from the offset a kept result needs.
        const uint32_t pass_start = process != nullptr ? process->arena.used : 0;
        described = arena_array<TableColumns>(query->table_count);
        if (described == nullptr) return kServerNoMemory;
        result = project_query(query, table_columns_source(), modifies_table_0(code), described);
        if (result == 0 && process != nullptr) keep_projection(process, query, pass_start, described);
    }
    // The low three bits go into both halves of the byte: mode 3 gives 0x33, and 0 stays 0.
    const auto modes = static_cast<uint8_t>((lock_mode & 0x07) | ((lock_mode & 0x07) << 4));
    // Runs for served descriptions too, because layouts, row buffers and open files belong to this
    // execution.
    for (uint16_t i = 0; result == 0 && i < query->table_count; ++i) {
        set->entries[i].lock_modes = modes;
        result = lay_out_table(described[i], &set->entries[i]);
    }
    if (result != 0) return result;
    if (process != nullptr) process->dictionary_version = dictionary_version(process);
    // prep_relation is passed no table entries, so the array is set before it runs;
    // set_result_columns in turn needs the selection it makes.
    set_query_object_array(set->entries, static_cast<int16_t>(query->table_count));
    result = prep_relation(query->root, &set->selection);
    if (result != 0) return result;
    return set_result_columns(set->selection);
}

namespace {

// Where a statement keeps its query's reference and where its pieces begin; false
// for a statement without a query.
bool query_field(const uint8_t* request, size_t* field, size_t* first) {
    namespace df = dml_fields;
    // UPDATE and INSERT carry a counted array, so their pieces begin after it: 3 target columns
    // take 6 bytes of an INSERT. The mode tells whether there is a query at all, 0 for UPDATE and
    // DELETE but 1 for INSERT.
    switch (request[statement_header::kStatementCode]) {
        case kStmtSelect:
            *field = rf::kSelectQuery;
            *first = rf::kSelectFixedSize;
            return true;
        case kStmtUpdate:
            *field = df::kUpdateQuery;
            *first = df::first_piece(df::kUpdateEntries +
                                     df::kUpdateEntrySize * load_le16(request + df::kUpdateCount));
            return static_cast<int16_t>(load_le16(request + df::kUpdateMode)) == 0;
        case kStmtDelete:
            *field = df::kDeleteQuery;
            *first = df::kDeleteSize;
            return static_cast<int16_t>(load_le16(request + df::kDeleteMode)) == 0;
        case kStmtInsert:
            *field = df::kInsertQuery;
            *first = df::first_piece(df::kInsertTargetColumns +
                                     2u * load_le16(request + df::kInsertTargetCount));
            return static_cast<int16_t>(load_le16(request + df::kInsertMode)) == 1;
        default:
            return false;
    }
}

}  // namespace

ResultCode statement_query(ServerProcess* process, QueryHeader** out) {
    *out = process->query;
    // A tree already made for this statement is returned as it is; prep_any_process clears the
    // field for the next one.
    if (*out != nullptr) return 0;
    const uint8_t* request = process_request(process);
    const TreeImage image{request, load_le32(request + statement_header::kLength),
                          load_le32(request + statement_header::kRecordedAddress)};
    size_t field = 0, position = 0;
    if (image.length > kStatementAreaSize || image.length < rf::kSelectFixedSize ||
        !query_field(request, &field, &position))
        return kQueryStructureBad;
    const uint32_t reference = load_le32(request + field);
    // A SELECT's tree was checked on arrival (unload_statement) and is decoded once.
    const bool checked = process->request_checked && request[statement_header::kStatementCode] == kStmtSelect;
    // Cleared before the build, so the arrival check is relied on once: a later call after a
    // failed build goes through decode_query_tree.
    process->request_checked = false;
    const ResultCode code = checked ? build_request_query(process, image, reference, out)
                                    : decode_query_tree(image, reference, &position, out);
    if (code == 0) process->query = *out;
    return code;
}

ResultCode prep_select_stat(ServerProcess* process) {
    QueryHeader* query = nullptr;
    ResultCode code = statement_query(process, &query);
    if (code != 0) return code;
    // A set the tree already has is kept. The process's list was cleared on arrival, so it must
    // have been filled since, or prep_query refuses the null set with kServerNoMemory.
    if (query->table_set == nullptr) query->table_set = process->table_list;
    code = prep_query(query, process, 0);
    return code != 0 ? code : prep_compression(query);
}

}  // namespace qx
