// Preparation of INSERT, UPDATE and DELETE: the lock level, the query that delivers
// the rows (or the full scan of the target), the row buffers, the assignments bound to
// the target's row, the returned columns and the sub-transaction.
#include <algorithm>

#include "common/base/byte_order.h"
#include "common/base/codes.h"
#include "common/base/statement_codes.h"
#include "common/base/statement_header.h"
#include "isam/compression/record_compression.h"
#include "query/dml/dml.h"
#include "query/dml/dml_layout.h"
#include "query/columns/projection_work.h"
#include "query/eval/expression_binding.h"
#include "query/prepare/process_prep.h"
#include "query/prepare/query_prep.h"
#include "query/prepare/relation_prep.h"
#include "query/prepare/statement_locks.h"
#include "query/process/query_server_services.h"
#include "query/process/result_description.h"
#include "query/process/server_process.h"
#include "query/select/row_projection.h"
#include "query/select/row_transforms.h"
#include "query/select/table_scan.h"
#include "query/tree/tree_decoder.h"
#include "trans/locks/lock_manager.h"
#include "trans/logical/logical_log.h"
#include "values/row_layout.h"
#include "values/type_word.h"

namespace qx {

namespace {

namespace df = dml_fields;

// Turns the request image of an UPDATE, DELETE or INSERT into a DmlState that hangs at the
// process's first table set, where dml_state finds it again. Each of the three preparations calls
// open_state first, reads its mode, and sets up buffers and a source of rows: the client's query,
// a full scan, or the values in the request. The target's lock modes are cleared before a query is
// prepared, and the lock level is chosen after it. The sub-transaction comes last, so a
// preparation that fails earlier starts none.
constexpr uint8_t kBothExclusive = 0x55;
constexpr uint32_t kClientVersionSubTransactions = 0x4003;
constexpr uint32_t kRecordIdLength = 12;  // the longest root row of a query of record ids

uint32_t round8(uint32_t n) {
    return (n + 7u) & ~7u;
}

// A granule of 0, which open_state sets for a table without files, gives n back and avoids a
// division by zero. Otherwise 154 with a granule of 64 gives 192.
uint32_t round_up(uint32_t n, uint32_t granule) {
    return granule == 0 ? n : (n + granule - 1) / granule * granule;
}

// Compares only the id taken from each object word, so entries whose words differ in other bits
// still count as the same table.
bool same_table(const QueryObject& a, const QueryObject& b) {
    return a.database == b.database && object_id(a.object) == object_id(b.object);
}

// References in the request are addresses relative to the recorded one, not offsets. With a
// recorded address of 0x1000, the reference 0x1060 names byte 0x60 of the request.
TreeImage request_image(ServerProcess* process) {
    const uint8_t* request = process_request(process);
    return TreeImage{request, load_le32(request + statement_header::kLength),
                     load_le32(request + statement_header::kRecordedAddress)};
}

// The statement's record, the target's layout and buffers common to the three.
ResultCode open_state(ServerProcess* process, DmlSession* session, DmlState** out) {
    *out = nullptr;
    const ResultCode code = session_info(process, session);
    if (code != 0) return code;
    QueryTableSet* set = process->table_list;
    if (set == nullptr || set->count < 1) return kServerNoMemory;
    // Fields not assigned below, such as blobs and ind_trn_code, are read before anything else
    // writes them, so the code depends on the arena giving zeroed memory.
    auto* state = arena_array<DmlState>(1);
    if (state == nullptr) return kServerNoMemory;
    state->code = process_statement_code(process);
    state->set = set;
    state->target = &set->entries[0];
    state->table = static_cast<IsamTable*>(state->target->table);
    // Null when the statement brings no query; prep_statement_query then refuses the modes that
    // need one.
    state->query_set = set->next;
    // The reset of step and flags has to come here, before the preparations put their own step and
    // flags into the same set.
    set->state = state;
    set->step = 0;
    set->flags = 0;
    QueryObject* target = state->target;
    target->record_id = 0;
    // The table is described once: its layout (unless laid out already) and its
    // nulls-allowed flags.
    const QueryTableEntry entry{static_cast<uint32_t>(target->database), target->object};
    const TableColumnsSource& source = table_columns_source();
    TableColumns described{};
    // A failed description is an error only if the target has no layout yet. With a layout, the
    // statement goes on and nulls_allowed stays null, which lets every column take NULL.
    const ResultCode describe_code = source.describe(source.context, entry, &described);
    if (target->stored_columns == nullptr) {
        const ResultCode laid = describe_code != 0 ? describe_code : lay_out_table(described, target);
        if (laid != 0) return laid;
    }
    state->layout = target->stored_columns;
    state->columns = target->stored_column_count;
    // The flags are indexed by column number - 1 of the layout, so they are taken only when both
    // descriptions have the same number of columns.
    if (describe_code == 0 && described.column_count == state->columns) state->nulls_allowed = described.nulls_allowed;
    state->row_length = state->table != nullptr ? state->table->record_length : target->row_length;
    state->granule = state->table != nullptr ? state->table->data_file->granule : 0;
    state->compressed = state->table != nullptr && state->table->compressed != 0;
    // The stored columns carry the dictionary's types: a blob column is one of them.
    if (target->description != nullptr)
        for (uint16_t c = 0; c < state->columns && !state->blobs; ++c)
            state->blobs = is_blob(type_code(state->layout[c].type));
    // The target and every entry of the same table in the query sets share this one RecordSet, so
    // a record the statement makes is hidden from all of its own reads (invariant 5). Without
    // that, a scan could meet a new version and change it again.
    target->skipped = &state->made;
    for (QueryTableSet* query = state->query_set; query != nullptr; query = query->next)
        for (int16_t i = 0; i < query->count; ++i)
            if (same_table(query->entries[i], *target)) query->entries[i].skipped = &state->made;
    *out = state;
    // DELETE checks no rule; a table without a stored file (a virtual system table)
    // has none.
    return state->code == kStmtDelete || state->table == nullptr ? ResultCode{0} : prep_table_rules(state);
}

// A full scan of the target into the set's root Selection, delivering stored rows whole
// (the rows a mode-1 UPDATE or a DELETE of a table with blob columns reads).
ResultCode prep_full_scan(DmlState* state) {
    Selection* s = nullptr;
    ResultCode code = Init_Rel_Support(&s);
    if (code != 0) return code;
    QueryObject* target = state->target;
    s->object = target;
    s->row_buffer = target->row_buffer;
    s->row_length = static_cast<int32_t>(state->row_length);
    // Output length equals input length because rows are passed on whole, with no projection to
    // narrower columns.
    s->output_row_length = state->row_length;
    s->stored_columns = target->stored_columns;
    s->stored_column_count = target->stored_column_count;
    s->stored_compression = state->compressed ? 1 : 0;
    s->flags = kSelStoredRows | kSelMoveWhole;
    s->kind = kSelSequentialScan;
    auto* scan = arena_array<TableScan>(1);
    if (scan == nullptr) return kServerNoMemory;
    open_table_scan(s, scan);
    // The scan becomes the root of the target's own set, whereas a query's root stays in
    // query_set.
    state->set->selection = s;
    state->source = s;
    return choose_project_func(s, state->compressed, true, false, false);
}

// The query of the statement prepared with lock mode 0 into the query's set.
ResultCode prep_statement_query(ServerProcess* process, DmlState* state) {
    if (state->query_set == nullptr) return kQueryStructureBad;
    QueryHeader* query = nullptr;
    ResultCode code = statement_query(process, &query);
    if (code != 0) return code;
    // Must be set before prep_query: the prepared root is picked up from this same set afterwards.
    query->table_set = state->query_set;
    code = prep_query(query, process, 0);
    if (code != 0) return code;
    state->source = state->query_set->selection;
    if (state->source == nullptr || state->source->description == nullptr) return kColumnLinkError;
    state->source_row = arena_array<uint8_t>(state->source->description->row_length + 8u);
    return state->source_row == nullptr ? kServerNoMemory : 0;
}

// The record-id column of the query's rows: it must name a table of the query that is
// the target, or the client's tree could change rows of another table.
ResultCode find_record_column(DmlState* state) {
    // Returns the first match. Columns that do not fit are passed over, not refused, so the error
    // comes only when no column of the query's row qualifies.
    const ResultDescription* d = state->source->description;
    if (d->row_length > kRecordIdLength) return kColumnLinkError;
    for (uint16_t i = 0; i < d->column_count; ++i) {
        const ResultColumn& c = d->columns[i];
        if (c.relation != kComputedRelation || c.column < kRecordIdColumnBase) continue;
        // The column number carries the position of the table in the query's set:
        // kRecordIdColumnBase + 1 means entries[1]. A position past the set's count is skipped
        // before it is used as an index.
        const int index = c.column - kRecordIdColumnBase;
        if (index >= state->query_set->count) continue;
        if (!same_table(state->query_set->entries[index], *state->target)) continue;
        // Points into the query's description, so that description has to live as long as the
        // statement's state.
        state->record_column = &c;
        return 0;
    }
    return kColumnLinkError;
}

// Where the assignments find the target's columns: the row 8 bytes into the buffer.
ResultCode locate_target_column(void* relation, ColumnReference column, ColumnPlace* out) {
    // Only the column number of the reference is used. Its relation is ignored, so every column in
    // an assignment resolves to the target's row.
    auto* state = static_cast<DmlState*>(relation);
    return place_target_column(state, state->row, column.column, out);
}

uint8_t* target_record_id(void* relation) {
    // Hands out the address and not a value, since no row has been read yet during preparation.
    return reinterpret_cast<uint8_t*>(&static_cast<DmlState*>(relation)->record_word);
}

ResultCode bind_assignments(ServerProcess* process, DmlState* state) {
    const uint8_t* request = process_request(process);
    const uint16_t n = load_le16(request + df::kUpdateCount);
    state->assignment_count = n;
    state->assignments = arena_array<DmlAssignment>(n);
    if (n > 0 && state->assignments == nullptr) return kServerNoMemory;
    const TreeImage image = request_image(process);
    // locate_target_column copies state->row into each place it fills, so the row buffer must be
    // allocated before this and must not move afterwards.
    const BindingSource source{state, locate_target_column, target_record_id};
    for (uint16_t i = 0; i < n; ++i) {
        const uint8_t* entry = request + df::kUpdateEntries + size_t{i} * df::kUpdateEntrySize;
        DmlAssignment& a = state->assignments[i];
        // Checked before the value is decoded; update_index_needed later uses this number - 1 as
        // an index into the layout without checking it again.
        a.column = static_cast<int16_t>(load_le16(entry + df::kAssignmentColumn));
        // Only simple columns of the target: a number from the client names them.
        if (a.column < 1 || a.column > state->columns) return kColumnLinkError;
        // Trees start behind the entry array: with 3 assignments that is 64 + 3 * 8 = 88, already
        // a multiple of 8.
        size_t position = df::first_piece(df::kUpdateEntries + df::kUpdateEntrySize * n);
        ResultCode code =
            decode_expression_tree(image, load_le32(entry + df::kAssignmentValue), &position, &a.value);
        if (code != 0) return code;
        code = prep_expression(a.value, source);
        if (code != 0) return code;
    }
    return 0;
}

// Whether the byte range [at, at + length) meets a key of one of the table's indexes.
bool meets_index(const IsamTable* table, uint32_t at, uint32_t length) {
    // Both ranges are half open, so neighbours do not meet: bytes 10 to 13 (at 10, length 4) do
    // not touch a key that starts at 14.
    auto overlaps = [&](uint32_t offset, uint32_t bytes) { return at < offset + bytes && offset < at + length; };
    for (uint16_t i = 0; i < table->index_count; ++i) {
        const IndexDescriptor& d = table->indexes[i];
        // Without components the descriptor holds one key column's offset and length. With
        // components, column_offset is instead the number of components, which is why it bounds
        // the loop below.
        if (d.components == nullptr) {
            if (overlaps(d.column_offset, d.column_length)) return true;
            continue;
        }
        for (uint16_t k = 0; k < d.column_offset; ++k) {
            const KeyComponent& c = d.components[k];
            // Components are tested at their place in the record, not in the key, because the
            // assigned column's range is a record range too.
            if (overlaps(c.record_offset, type_length(c.type))) return true;
        }
    }
    return false;
}

// The sub-transaction a statement asks for, or an old client always gets.
ResultCode open_sub_transaction(ServerProcess* process, const DmlSession& session, bool asked) {
    // A client with no recorded version (0) falls below the limit and so gets a sub-transaction
    // whether it asked or not.
    if (session.client_version >= kClientVersionSubTransactions && !asked) return 0;
    return LLogStartSubTrans(process);
}

}  // namespace

// Turns a column number into offsets within `row`. The range check comes first, so *out is
// untouched on failure. The row pointer is stored as given and nothing is read through it here.
ResultCode place_target_column(const DmlState* state, uint8_t* row, int32_t column, ColumnPlace* out) {
    if (column < 1 || column > state->columns) return kColumnLinkError;
    const StoredColumn& c = state->layout[column - 1];
    out->row = row;
    out->row_length = state->row_length;
    out->value_offset = c.value_offset;
    out->indicator_offset = c.indicator_offset;
    out->type = c.type;
    out->table_column = true;
    out->database = state->target->database;
    out->sequence_word = c.sequence_word;
    return 0;
}

// Null when the process has no table set or its first set has no state. Callers that run after
// open_state use the result without a test.
DmlState* dml_state(ServerProcess* process) {
    QueryTableSet* set = process->table_list;
    return set != nullptr ? static_cast<DmlState*>(set->state) : nullptr;
}

int target_is_locked(ServerProcess* process, uint8_t* data, uint8_t* second) {
    *data = 0;
    *second = 0;
    DmlState* state = dml_state(process);
    if (state == nullptr) return 1;
    // An INSERT from a query is changed at table level in every case, so no lock is looked at and
    // both modes stay 0.
    if (state->code == kStmtInsert && state->mode == 1) return 1;
    // First test: does the prepared query itself ask for an exclusive lock on the target? This
    // reads the modes left by prep_query, so the query must be prepared before.
    int locked = 0;
    if (state->query_set != nullptr) {
        for (int16_t i = 0; i < state->query_set->count; ++i) {
            const QueryObject& o = state->query_set->entries[i];
            if (!same_table(o, *state->target)) continue;
            *data = std::max(*data, object_lock_mode(o.lock_modes));
            *second = std::max(*second, set_lock_mode(o.lock_modes));
            if (object_lock_mode(o.lock_modes) == kExclusiveLock ||
                set_lock_mode(o.lock_modes) == kExclusiveLock)
                locked = 1;
        }
    }
    // With a transaction of the process's own, or none at all, the search for locks held from
    // earlier statements is skipped.
    if (locked || (process->flags & kProcOwnTransaction) != 0 || process->transaction == kNoTransaction)
        return locked;
    // Second test: locks the user's transaction already holds. Every table of every set counts
    // here, not just the target, and a held mode above 2 on either resource rules out row locks.
    // These held modes are not reported in *data or *second.
    for (QueryTableSet* set = process->table_list; set != nullptr; set = set->next) {
        for (int16_t i = 0; i < set->count; ++i) {
            const QueryObject& o = set->entries[i];
            const Result32 held_data = set_lock(process->transaction, o.object_set_id);
            const Result32 held_second = set_lock(process->transaction, o.set_id);
            if ((held_data > 0 && held_data > 2) || (held_second > 0 && held_second > 2)) return 1;
        }
    }
    return 0;
}

ResultCode begin_ind_trn(ServerProcess* process) {
    process->flags &= static_cast<uint8_t>(~kProcTableExclusive);
    // A second transaction that is already there is kept, so calling this again begins no other
    // one.
    if (process->other_transaction != kNoTransaction) return 0;
    // system_trans begins the second transaction as the current one; user_trans makes
    // the user's current again, the second staying as the other one (invariant 2).
    int begun = 0;
    const ResultCode code = system_trans(process, &begun);
    // Runs even when system_trans failed, so the user's transaction is current on every return;
    // the failure is reported afterwards.
    user_trans(process);
    return code;
}

int xlock_target_set(ServerProcess* process) {
    DmlState* state = dml_state(process);
    uint8_t data = 0, second = 0;
    // Without kProcRowLocking the answer is table level at once and target_is_locked is not
    // called.
    const bool table_level =
        (process->flags & kProcRowLocking) == 0 || target_is_locked(process, &data, &second) != 0;
    if (!table_level) {
        // A failure here is kept in ind_trn_code while the function still returns 0, so callers
        // have to look at that field as well as the result.
        state->ind_trn_code = begin_ind_trn(process);
        return 0;
    }
    process->flags |= kProcTableExclusive;
    state->target->lock_modes = kBothExclusive;
    if (state->query_set != nullptr) {
        for (int16_t i = 0; i < state->query_set->count; ++i) {
            QueryObject& o = state->query_set->entries[i];
            // The target's own entry now carries the exclusive modes for this table, so the
            // query's entries for it are set back to 0.
            if (same_table(o, *state->target)) o.lock_modes = 0;
        }
    }
    return 1;
}

// Runs after bind_assignments, whose range check makes the layout index valid. One assignment that
// meets a key is enough to set the flag.
void update_index_needed(ServerProcess* process, QueryTableSet* set) {
    DmlState* state = static_cast<DmlState*>(set->state);
    (void)process;
    if (state == nullptr || state->table == nullptr) return;
    for (uint16_t i = 0; i < state->assignment_count; ++i) {
        const StoredColumn& c = state->layout[state->assignments[i].column - 1];
        // The value and its NULL indicator lie at separate places in the row, so each is tested:
        // changing only the indicator can also change a key.
        if (meets_index(state->table, c.value_offset, type_length(c.type)) ||
            meets_index(state->table, c.indicator_offset, 1)) {
            set->flags |= kSetIndexAssigned;
            return;
        }
    }
}

ResultCode prep_update_stat(ServerProcess* process) {
    DmlSession session{};
    DmlState* state = nullptr;
    ResultCode code = open_state(process, &session, &state);
    if (code != 0) return code;
    const uint8_t* request = process_request(process);
    state->mode = static_cast<int16_t>(load_le16(request + df::kUpdateMode));
    if (state->mode != 0 && state->mode != 1) return kServerNotImplemented;
    if (state->table == nullptr) return kVirtualTableOperation;
    state->set->flags |= kSetUpdate;
    // Room for one row plus the 8 bytes in front of it: a row of 100 bytes gives 116 & ~7 = 112.
    // Uncompressed, the buffer is 3 * 112 plus a granule. Compressed, the second part allows for
    // growth: 100 + 6 + 48 + 1 = 155, rounded up to the granule.
    const uint32_t a = (state->row_length + 16u) & ~7u;
    state->buffer_size = state->compressed
                             ? a + round_up(state->row_length + state->row_length / 16u + 48u + 1u, state->granule)
                             : 3u * a + state->granule;
    state->buffer = arena_array<uint8_t>(state->buffer_size);
    if (state->buffer == nullptr) return kServerNoMemory;
    state->row = state->buffer + 8;
    // For a row of 100 bytes the work copy starts at 8 + 104 = 112, right behind the rounded row.
    state->work = state->buffer + 8 + round8(state->row_length);
    state->image = arena_array<uint8_t>(round_up(state->row_length + state->row_length / 16u + 48u, state->granule) +
                                        state->granule);
    if (state->image == nullptr) return kServerNoMemory;
    if (state->mode == 0) {
        state->target->lock_modes = 0;
        code = prep_statement_query(process, state);
        // The query must prove to deliver the target's record ids before any lock level is chosen
        // or a second transaction is begun.
        if (code == 0) code = find_record_column(state);
        if (code != 0) return code;
        xlock_target_set(process);
        if (state->ind_trn_code != 0) return state->ind_trn_code;
    } else {
        // Mode 1 touches every row, so it goes to table level directly and never asks
        // xlock_target_set.
        process->flags |= kProcTableExclusive;
        state->target->lock_modes = kBothExclusive;
        code = prep_full_scan(state);
        if (code != 0) return code;
    }
    code = bind_assignments(process, state);
    if (code != 0) return code;
    // Needs the assignments bound above.
    update_index_needed(process, state->set);
    // The sub-transaction request lies in the first entry (64 + 2 = 66), so without assignments
    // there is no such word to read.
    if (state->assignment_count == 0) return 0;
    return open_sub_transaction(process, session, load_le16(request + df::kUpdateSubTransaction) == 1);
}

ResultCode prep_delete_stat(ServerProcess* process) {
    DmlSession session{};
    DmlState* state = nullptr;
    ResultCode code = open_state(process, &session, &state);
    if (code != 0) return code;
    const uint8_t* request = process_request(process);
    state->mode = static_cast<int16_t>(load_le16(request + df::kDeleteMode));
    state->buffer_size = state->row_length + 6u;
    if (state->mode == 0) {
        state->buffer = arena_array<uint8_t>(state->buffer_size);
        if (state->buffer == nullptr) return kServerNoMemory;
        state->row = state->buffer;
        state->target->lock_modes = 0;
        code = prep_statement_query(process, state);
        if (code == 0) code = find_record_column(state);
        if (code != 0) return code;
        // A virtual table skips the lock choice. At table level xlock_target_set returns 1 and
        // code stays 0; at row level the outcome of beginning the second transaction is taken
        // over.
        if (state->table != nullptr && xlock_target_set(process) == 0) code = state->ind_trn_code;
    } else if (state->mode == 1 && state->table == nullptr) {
        // A virtual table has no files to lock: its rows go one by one.
        state->target->lock_modes = 0;
        // Starts the row step at 6 with no buffer, selection or source set up.
        state->set->step = 6;
    } else if (state->mode == 1) {
        process->flags |= kProcTableExclusive;
        state->target->lock_modes = kBothExclusive;
        // Only blob columns make it necessary to read each row. Without them the step starts at 6
        // and no scan is built.
        if (state->table != nullptr && state->blobs) {
            state->buffer = arena_array<uint8_t>(state->buffer_size);
            if (state->buffer == nullptr) return kServerNoMemory;
            state->row = state->buffer;
            code = prep_full_scan(state);
        } else {
            state->set->step = 6;
        }
    } else {
        return kServerNotImplemented;
    }
    if (code != 0) return code;
    // Reached by every mode once all else has succeeded.
    return open_sub_transaction(process, session, load_le16(request + df::kDeleteSubTransaction) == 1);
}

ResultCode prep_insert_stat(ServerProcess* process) {
    DmlSession session{};
    DmlState* state = nullptr;
    ResultCode code = open_state(process, &session, &state);
    if (code != 0) return code;
    if (state->table == nullptr) return kVirtualTableOperation;
    // Not const, because an uncompressed row is used in place and state->row then points into the
    // request.
    uint8_t* request = process_request(process);
    const uint32_t image_length = load_le32(request + statement_header::kLength);
    state->mode = static_cast<int16_t>(load_le16(request + df::kInsertMode));
    QueryObject* target = state->target;
    target->lock_modes = 0;
    const bool row_locking = (process->flags & kProcRowLocking) != 0;
    if (state->set->count > 1) {
        // The id counters that serial defaults are drawn from.
        QueryObject& counters = state->set->entries[1];
        // With row locking only the upper half of the mode byte is set, to shared; without it both
        // halves are exclusive.
        counters.lock_modes = row_locking ? static_cast<uint8_t>(kSharedLock << 4) : kBothExclusive;
        // A counters entry that already has a row buffer is laid out and is left alone.
        if (counters.row_buffer == nullptr) {
            const QueryTableEntry entry{static_cast<uint32_t>(counters.database), counters.object};
            code = lay_out_table(entry, &counters);
            if (code != 0) return code;
        }
    }
    if (state->mode == 0) {
        uint8_t held_data = 0, held_second = 0;
        // Mode 0 has no query whose locks could matter, so the level is decided here from the
        // target's own two locks, with the same limit of 2 as in target_is_locked.
        bool table_level = !row_locking;
        if (!table_level) {
            table_level = (process->flags & kProcOwnTransaction) != 0;
            if (!table_level && process->transaction != kNoTransaction) {
                const Result32 d = set_lock(process->transaction, target->object_set_id);
                const Result32 s = set_lock(process->transaction, target->set_id);
                held_data = static_cast<uint8_t>(d > 0 ? d : 0);
                held_second = static_cast<uint8_t>(s > 0 ? s : 0);
                table_level = held_data > 2 || held_second > 2;
            }
        }
        if (table_level) {
            process->flags |= kProcTableExclusive;
            // Under row locking just the upper half becomes exclusive, unlike xlock_target_set,
            // which sets both.
            target->lock_modes = row_locking ? static_cast<uint8_t>(kExclusiveLock << 4) : kBothExclusive;
        } else {
            code = begin_ind_trn(process);
            if (code != 0) return code;
        }
        // The row as a stored item: its head length must be the stored row length + 9
        // (uncompressed) and it must lie inside the image.
        const uint32_t item_length = load_le16(request + df::kInsertItemLength);
        // Keeps the subtraction below from wrapping: a head length of 109 means 100 stored bytes,
        // but 8 would turn into a huge number.
        if (item_length < df::kItemOverhead) return kInsertDataError;
        const uint32_t stored = item_length - df::kItemOverhead;
        // Added in 64 bits so that the sum cannot overflow. For 100 stored bytes the image must be
        // at least 76 + 100 = 176 long.
        if (df::kInsertRow + uint64_t{stored} > image_length) return kQueryStructureBad;
        const bool compressed = load_le16(request + df::kInsertCompressed) == 1;
        if (!compressed) {
            if (stored != state->row_length) return kInsertDataError;
            // No copy is made, so the request has to stay in memory until the row has been
            // inserted.
            state->row = request + df::kInsertRow;
        } else {
            state->buffer = arena_array<uint8_t>(state->row_length);
            if (state->buffer == nullptr) return kServerNoMemory;
            // Passed in as the room in the buffer and compared afterwards with the row length, so
            // a row that unpacks too short is refused as well.
            uint16_t size = static_cast<uint16_t>(state->row_length);
            if (DSdecomp(request + df::kInsertRow, stored, state->buffer, &size) != 0 || size != state->row_length)
                return kInsertDataError;
            state->row = state->buffer;
        }
        state->return_count = load_le16(request + df::kInsertReturnCount);
        if (state->return_count > 0) code = prep_return_values(process);
    } else if (state->mode == 1) {
        state->buffer_size = 2u * state->row_length;
        state->buffer = arena_array<uint8_t>(state->buffer_size);
        if (state->buffer == nullptr) return kServerNoMemory;
        state->row = state->buffer;
        // Prepared before the target columns are read, because their number is checked against the
        // columns the query delivers.
        code = prep_statement_query(process, state);
        if (code != 0) return code;
        // The target columns: distinct, 1..n, no more than the query delivers.
        const uint16_t m = load_le16(request + df::kInsertTargetCount);
        // The column numbers must lie inside the image: 3 of them need 66 + 6 = 72 bytes.
        if (df::kInsertTargetColumns + 2u * uint64_t{m} > image_length) return kQueryStructureBad;
        if (m > state->source->description->column_count) return kColumnLinkError;
        state->target_count = m;
        state->target_columns = arena_array<uint16_t>(m);
        if (m > 0 && state->target_columns == nullptr) return kServerNoMemory;
        for (uint16_t i = 0; i < m; ++i) {
            const uint16_t c = load_le16(request + df::kInsertTargetColumns + 2u * i);
            if (c < 1 || c > state->columns) return kColumnLinkError;
            // Compares with every number accepted so far; naming a column twice would give it two
            // values.
            for (uint16_t j = 0; j < i; ++j)
                if (state->target_columns[j] == c) return kColumnLinkError;
            state->target_columns[i] = c;
        }
        // Always ends at table level, since target_is_locked answers 1 for this mode; that depends
        // on state->mode having been set above. ind_trn_code therefore stays 0.
        xlock_target_set(process);
        code = state->ind_trn_code;
    } else {
        return kServerNotImplemented;
    }
    if (code != 0) return code;
    return open_sub_transaction(process, session, load_le16(request + df::kInsertSubTransaction) == 1);
}

// Builds the one-row description of the columns an INSERT hands back. It needs return_count and
// the layout in place. Unlike the target columns of mode 1, a column may be named more than once.
ResultCode prep_return_values(ServerProcess* process) {
    DmlState* state = dml_state(process);
    const uint8_t* request = process_request(process);
    const TreeImage image = request_image(process);
    const uint16_t r = state->return_count;
    // The column numbers lie inside the image, named by a reference.
    const uint32_t reference = load_le32(request + df::kInsertReturnColumns);
    // If the reference lies below the base this wraps, but the next line tests that first and does
    // not use the offset then. With base 0x1000, reference 0x1060 and 2 columns, the numbers take
    // bytes 0x60 to 0x63. An odd offset is refused.
    const uint64_t at = uint64_t{reference} - image.base;
    if (reference < image.base || at + 2u * r > image.length || (at & 1u) != 0) return kQueryStructureBad;
    Selection* s = nullptr;
    ResultCode code = Init_Rel_Support(&s);
    if (code != 0) return code;
    auto* d = arena_array<ResultDescription>(1);
    auto* columns = arena_array<ResultColumn>(r);
    if (d == nullptr || columns == nullptr) return kServerNoMemory;
    // Carries the layout from one column to the next, so the row length can be taken from it only
    // after the loop.
    RowPlacement placement;
    for (uint16_t i = 0; i < r; ++i) {
        const uint16_t c = load_le16(request + at + 2u * i);
        if (c < 1 || c > state->columns) return kColumnLinkError;
        const StoredColumn& stored = state->layout[c - 1];
        uint64_t value = 0, indicator = 0;
        place_column(&placement, stored.type, &value, &indicator);
        // Holds two pairs of offsets: where the column goes in the returned row, from
        // place_column, and where it comes from in the stored row, from the layout.
        columns[i] = ResultColumn{0, static_cast<int16_t>(c), static_cast<uint32_t>(indicator),
                                  static_cast<uint32_t>(value), stored.type, nullptr,
                                  choose_move_func(stored.type), stored.indicator_offset, stored.value_offset};
    }
    d->column_count = r;
    d->columns = columns;
    d->row_length = static_cast<uint32_t>(row_length(placement));
    s->kind = kSelInsertValues;
    s->description = d;
    s->output_row_length = d->row_length;
    s->row_length = static_cast<int32_t>(d->row_length);
    s->flags = kSelBoundByOffset;
    s->object = state->target;
    // Free to use because a mode 0 INSERT puts no other selection into the target's set.
    state->set->selection = s;
    return 0;
}

// Has to run before the first INSERT, UPDATE or DELETE is prepared, as the preparations are
// reached through this registration by statement code.
void install_dml_operators() {
    set_statement_preparation(kStmtUpdate, prep_update_stat);
    set_statement_preparation(kStmtDelete, prep_delete_stat);
    set_statement_preparation(kStmtInsert, prep_insert_stat);
}

}  // namespace qx
