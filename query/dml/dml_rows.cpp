// The row steps of INSERT, UPDATE and DELETE (the step table of dml.h's statement
// record), and the rows they build: assignments, rows from a query, returned columns,
// and the column-level defaults and rules.
#include <algorithm>
#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/calc_error.h"
#include "common/base/codes.h"
#include "common/base/crash_point.h"
#include "common/base/server_answer.h"
#include "common/base/statement_codes.h"
#include "isam/blobs/blob_columns.h"
#include "isam/blobs/blob_store.h"
#include "values/blob_reference.h"
#include "isam/blocks/block_format.h"
#include "isam/compression/record_compression.h"
#include "isam/hooks/block_context.h"
#include "query/dml/dml.h"
#include "query/eval/expression_eval.h"
#include "query/process/query_server_services.h"
#include "query/process/result_description.h"
#include "query/process/server_process.h"
#include "query/select/selection_run.h"
#include "trans/locks/lock_manager.h"
#include "trans/logical/logical_log.h"
#include "trans/ops/recoverable_sets.h"

namespace qx {

namespace {

namespace sa = server_answer;

// Row steps (the set's `step`).
constexpr uint16_t kStepFetch = 0;
// Each pro_ function switches on the step stored in the set, so a call that returns early resumes
// there next time. Value 3 has no name here: pro_insert sets it once a one-row insert has
// answered.
constexpr uint16_t kStepAboutToInsert = 1;
constexpr uint16_t kStepInserted = 2;
constexpr uint16_t kStepInPlace = 4;
constexpr uint16_t kStepInsert = 5;
constexpr uint16_t kStepDelete = 6;

constexpr ObjectLockMode kX = ObjectLockMode::ExclusiveLock;
constexpr uint32_t kConnectionsTable = 27;

// Rounds up to a multiple of 8: 13 gives 16, and 16 stays 16. It places the scratch copy of a row
// behind the row itself.
uint32_t round8(uint32_t n) {
    return (n + 7u) & ~7u;
}

// The item overhead counts towards the size before rounding up. With a granule of 16, payload plus
// overhead of 33 bytes takes 3 granules and 32 bytes takes 2.
uint32_t granules_of(uint32_t payload, uint32_t granule) {
    return (payload + blkfmt::kItemOverhead + granule - 1) / granule;
}

// Record ids count granules from 1, so record 1 starts right behind the block file's header, and
// with a granule of 16 record 5 starts 64 bytes later.
uint32_t item_offset(const BlockFile* file, int32_t record) {
    return static_cast<uint32_t>(record - 1) * file->granule + blkfmt::kHeaderSize;
}

// The rows changed so far, in a count answer (invariant 1: kept across calls).
ResultCode answer_count(ServerProcess* process, DmlState* state, ResultCode code) {
    // An INSERT that returns columns is left out because its answer area holds a row page, which a
    // count would overwrite.
    if (process->answer != nullptr && process->answer_size >= sa::kCountSize &&
        !(state->code == kStmtInsert && state->return_count > 0))
        store_le32(process->answer + sa::kCount, state->count);
    // The code passes through unchanged, so callers can store the count and return in one
    // statement.
    return code;
}

// The next record id from the query, read under the second transaction when the
// statement runs with row locks; that transaction ends with the fetch (the fetched
// record's lock passing to the user's), unless the fetch must be repeated.
ResultCode fetch_record_id(ServerProcess* process, DmlState* state, int32_t* record) {
    // Under an exclusive table lock the fetch runs in the user's own transaction, and neither a
    // second transaction nor a lock handover is needed.
    const bool row_level = (process->flags & kProcTableExclusive) == 0;
    ResultCode code = 0;
    if (row_level) {
        int begun = 0;
        code = system_trans(process, &begun);
        if (code != 0) {
            // The switch back is made on failure too, so the caller goes on under the user's
            // transaction.
            user_trans(process);
            return code;
        }
    }
    code = fetch_selection(state->source, state->source_row);
    // The user's transaction becomes current again whatever the fetch returned, before any of the
    // exits below.
    if (row_level) user_trans(process);
    *record = 0;
    if (code == 0) {
        // The id is read from one column of the query's row; a null there gives record 0.
        const ResultColumn* c = state->record_column;
        *record = state->source_row[c->indicator_offset] != 0
                      ? 0
                      : static_cast<int32_t>(load_le32(state->source_row + c->value_offset));
    }
    // A used-up slice or a wait leaves the second transaction open, because the same fetch is
    // repeated later. Any other code, end of data included, ends it.
    if (row_level && code != kSliceUsedUp && code != kWaitAndRetry &&
        process->other_transaction != kNoTransaction) {
        ResultCode moved = 0;
        // The lock must change hands before the second transaction ends, or the record would be
        // unprotected between the two. It is named by the item's byte offset in the data file, and
        // ids 0 and 1 are not handed over.
        if (code == 0 && *record > 1 && state->table != nullptr) {
            moved = result_primary(trans_obj_xlock(process->transaction, process->other_transaction,
                                                   state->table->data_file->set_id,
                                                   item_offset(state->table->data_file, *record)));
        }
        const ResultCode committed = end_second_transaction(process, moved == 0);
        // The fetch's own code wins, so end of data still reaches the caller; after a good fetch a
        // failed handover counts before a failed end.
        if (code == 0) code = moved != 0 ? moved : committed;
    }
    return code;
}

// UPDATE step 0: the next row to change into state->row, its record id and stored
// length; rows this statement made are passed over (invariant 5).
ResultCode fetch_update_row(ServerProcess* process, DmlState* state) {
    while (true) {
        int32_t record = 0;
        ResultCode code = 0;
        // In mode 1 the query delivers the table's rows themselves and the id comes from the
        // selection; otherwise the query delivers only record ids.
        if (state->mode == 1) {
            code = fetch_selection(state->source, state->row);
            if (code != 0) return code;
            record = static_cast<int32_t>(state->source->record_id);
        } else {
            code = fetch_record_id(process, state, &record);
            if (code != 0) return code;
        }
        // The check comes before the read, so a new version inserted by this statement is not
        // changed a second time when the scan reaches it.
        if (record_in_set(&state->made, record)) continue;
        uint32_t length = 0;
        // The row is read by id in both modes, since this call also yields old_stored, which
        // choose_update_step compares with the new size.
        code = read_row(state->table, record, state->row, &length, &state->old_stored);
        if (code != 0) return code;
        // The id is kept in the statement's state because the later steps, possibly run in another
        // call, find the record through it.
        state->target->record_id = record;
        state->record_word = record;
        return 0;
    }
}

// The item of the new version, rebuilt over the old one's granules (one logged write).
void rebuild_item(DmlState* state, uint32_t granules) {
    const uint32_t size = granules * state->granule;
    uint8_t* item = state->image;
    // Clearing whole granules leaves zeros between the end of the payload and the last byte. It
    // also means that state->stored must not point into the image.
    std::memset(item, 0, size);
    store_le32(item + blkfmt::kItemOffset, item_offset(state->table->data_file, state->target->record_id));
    store_le16(item + blkfmt::kItemLength, static_cast<uint16_t>(state->new_stored + blkfmt::kItemOverhead));
    item[blkfmt::kItemType] = blkfmt::kItemData;
    std::memcpy(item + blkfmt::kItemPayload, state->stored, state->new_stored);
    // The item's last byte repeats its type, so the mark sits at the end of the granules and not
    // at the end of the payload.
    item[size - 1] = blkfmt::kItemData;
}

// After the assignments: in place (step 4) when no index column is assigned and the new
// version takes the old one's granules, else delete and insert (step 6).
ResultCode choose_update_step(DmlState* state) {
    // The in-place write touches only the data file, so index entries would keep the old key;
    // delete and insert goes through the index-aware path.
    if (state->set->flags & kSetIndexAssigned) return kStepDelete;
    if (state->compressed) {
        // The image holds the item head and DSmaxlen(row length) bytes behind it.
        uint16_t size = DSmaxlen(state->row_length);
        // size goes in as the room available and is then used as the compressed length. If the row
        // can't be compressed into that room, the update falls back to delete and insert.
        if (DScomp(state->row, static_cast<uint16_t>(state->row_length), state->image + blkfmt::kItemPayload, &size) != 0)
            return kStepDelete;
        // The compressed form moves to the work area: the image is rebuilt over it.
        std::memcpy(state->work, state->image + blkfmt::kItemPayload, size);
        state->stored = state->work;
        state->new_stored = size;
    } else {
        state->stored = state->row;
        state->new_stored = state->row_length;
    }
    const uint32_t old_granules = granules_of(state->old_stored, state->granule);
    const uint32_t new_granules = granules_of(state->new_stored, state->granule);
    // A smaller version also takes the long way, as the count must match exactly. With a granule
    // of 16, a change from 40 to 45 bytes including overhead stays at 3 granules and is written in
    // place; 49 bytes needs 4 and is not.
    if (old_granules != new_granules) return kStepDelete;
    rebuild_item(state, new_granules);
    return kStepInPlace;
}

// Writes the image that choose_update_step left in the state. The step only moves on after
// success, so a call that failed here can be repeated from the same image.
ResultCode write_in_place(DmlState* state) {
    BlockFile* file = state->table->data_file;
    const int32_t record = state->target->record_id;
    // The user transaction holds X on every row it changes.
    ResultCode code = blklock(file, static_cast<uint32_t>(record), kX);
    if (code != 0) return code;
    // This must give the size that rebuild_item prepared, so that the write covers the whole item
    // up to its closing type byte.
    const uint32_t size = granules_of(state->new_stored, state->granule) * state->granule;
    code = rm_write(block_transaction(), file->set_id, item_offset(file, record), state->image, size);
    QX_CRASH_POINT("dml.update.after_inplace_write");
    return code;
}

// Values of these types begin with a two-byte length, which copy_value relies on.
bool text_code(uint32_t code) {
    return code == kTypeVarchar || code == kTypeVarbin;
}

bool integer_code(uint32_t code) {
    return code == kTypeWord || code == kTypeInt;
}

// One value into a column of the row by the column's type.
void copy_value(const StoredColumn& c, const uint8_t* value, uint32_t value_length, uint8_t* row) {
    const uint32_t length = type_length(c.type);
    uint8_t* out = row + c.value_offset;
    const uint32_t code = type_code(c.type);
    if (text_code(code)) {
        if (length < 2) return;
        uint16_t n = 0;
        std::memcpy(&n, value, 2);
        // The count is cut to what the column and the source can hold. A value counting 20 bytes
        // in a 32-byte source, copied to a 12-byte column, gives min(20, 10, 30) = 10.
        n = static_cast<uint16_t>(std::min<uint32_t>({n, length - 2, value_length >= 2 ? value_length - 2 : 0}));
        std::memcpy(out, &n, 2);
        std::memcpy(out + 2, value + 2, n);
        // The rest of the column is zeroed so that no bytes of a longer earlier value remain.
        std::memset(out + 2 + n, 0, length - 2 - n);
    } else if (integer_code(code)) {
        // Only widths of 1, 2 and 4 are copied; for any other width the column's bytes stay as
        // they were.
        if (length == 1 || length == 2 || length == 4) std::memcpy(out, value, std::min(length, value_length));
    } else {
        std::memcpy(out, value, std::min(length, value_length));
        if (value_length < length) std::memset(out + value_length, 0, length - value_length);
    }
}

// A blob column assigned: the old blob goes, the new one becomes the row's. The same
// reference again changes nothing (deleting it first would lose it).
ResultCode assign_blob(ServerProcess* process, const StoredColumn& c, int32_t database, const uint8_t* old_row,
                       const uint8_t* value, uint8_t* row) {
    BlobReference fresh{};
    // The reference is copied because insert_blob takes it by pointer, and this copy, not the
    // expression's value, is what ends up in the row.
    std::memcpy(fresh.bytes, value, sizeof fresh.bytes);
    const uint8_t* old = old_row + c.value_offset;
    if (old_row[c.indicator_offset] == 0 && std::memcmp(old, fresh.bytes, sizeof fresh.bytes) == 0) return 0;
    // Only a blob this connection created becomes a row's.
    if (!blob_created(process, static_cast<uint32_t>(database), blob_ref_id(fresh))) return kAccessDenied;
    const TransactionHandle t = block_transaction();
    // A null column has no old blob to delete.
    if (old_row[c.indicator_offset] == 0) {
        BlobReference gone{};
        std::memcpy(gone.bytes, old, sizeof gone.bytes);
        const ResultCode code = delete_blob(t, &gone, database);
        if (code != 0) return code;
    }
    const ResultCode code = insert_blob(t, &fresh, database);
    if (code != 0) return code;
    // The row receives the reference only after insert_blob succeeded, so on an error this column
    // of the copy still holds the old one.
    std::memcpy(row + c.value_offset, fresh.bytes, sizeof fresh.bytes);
    return 0;
}

}  // namespace

ResultCode update_set_row(ServerProcess* process, const StoredColumn* layout, int32_t database, uint8_t* row,
                          uint32_t row_length) {
    DmlState* state = dml_state(process);
    // The buffer must hold a second row behind the first: a row of 13 bytes has its copy at offset
    // 16 and needs 29 bytes in all. Assignments go into the copy, so an expression that reads the
    // row sees the old values: with a = 1 and b = 2, SET a = b, b = a gives 2 and 1.
    uint8_t* copy = row + round8(row_length);
    std::memcpy(copy, row, row_length);
    for (uint16_t i = 0; i < state->assignment_count; ++i) {
        const DmlAssignment& a = state->assignments[i];
        uint8_t indicator = 0;
        // Cleared before each expression, so that after a null result a nonzero value belongs to
        // this expression and not to an earlier one.
        calc_error = 0;
        const uint8_t* value = evaluate_expr_node(a.value, &indicator);
        if (value == nullptr) return calc_error != 0 ? calc_error : kColumnLinkError;
        // Column numbers start at 1, the layout array at 0.
        const StoredColumn& c = layout[a.column - 1];
        const uint32_t length = type_length(c.type);
        const uint32_t value_length = type_length(a.value->type);
        if (indicator != 0) {
            // A null has its value bytes filled with the indicator, the same form that inserted
            // rows get in ins_move_row.
            std::memset(copy + c.value_offset, indicator, length);
        } else if (is_blob(type_code(c.type))) {
            if (value_length < kBlobReferenceSize) return kColumnLinkError;
            // The old reference and its indicator are read from row, the new one is written to
            // copy; both are needed to tell which blob goes.
            const ResultCode code = assign_blob(process, c, database, row, value, copy);
            if (code != 0) return code;
        } else {
            copy_value(c, value, value_length, copy);
        }
        copy[c.indicator_offset] = indicator;
    }
    // The row changes only here, after every assignment succeeded; an error above leaves its bytes
    // as they were.
    std::memcpy(row, copy, row_length);
    return 0;
}

ResultCode ins_move_row(ServerProcess* process, Selection* query, const StoredColumn* layout) {
    DmlState* state = dml_state(process);
    uint8_t* row = state->row;
    const uint8_t* in = state->source_row;
    const ResultDescription* d = query->description;
    // Indicators are filled as well, so a column outside the target list still carries indicator 3
    // when pro_insert calls set_default after this.
    std::memset(row, 3, state->row_length);
    for (uint16_t i = 0; i < state->target_count; ++i) {
        // Columns pair by position: the first query column goes to the first target column,
        // whatever their names or places in the table.
        const StoredColumn& target = layout[state->target_columns[i] - 1];
        const ResultColumn& from = d->columns[i];
        const uint8_t indicator = in[from.indicator_offset];
        row[target.indicator_offset] = indicator;
        const uint32_t length = type_length(target.type);
        if (indicator != 0) {
            std::memset(row + target.value_offset, indicator, length);
            continue;
        }
        // Copy by the query column's type and length, into the target column's bytes.
        const uint32_t from_length = type_length(from.type);
        if (text_code(type_code(from.type)) && text_code(type_code(target.type))) {
            copy_value(target, in + from.value_offset, from_length, row);
        } else if (integer_code(type_code(from.type))) {
            // The target is zeroed first because the source may be narrower: a two-byte value in a
            // four-byte column fills the first two bytes and leaves the others zero.
            std::memset(row + target.value_offset, 0, length);
            if (from_length == 1 || from_length == 2 || from_length == 4)
                std::memcpy(row + target.value_offset, in + from.value_offset, std::min(from_length, length));
        } else {
            copy_value(target, in + from.value_offset, from_length, row);
        }
    }
    return 0;
}

ResultCode ins_returning_row(ServerProcess* process) {
    DmlState* state = dml_state(process);
    Selection* s = state->set->selection;
    uint8_t* a = process->answer;
    const ResultDescription* d = s->description;
    // The page head and one full row must fit, which is checked before anything is written to the
    // answer.
    if (a == nullptr || sa::kPageRows + size_t{d->row_length} > process->answer_size) return kDecompressedRowTooLarge;
    uint8_t* out = a + sa::kPageRows;
    std::memset(out, 0, d->row_length);
    for (uint16_t i = 0; i < d->column_count; ++i) {
        const ResultColumn& c = d->columns[i];
        // The source offset points into the table's row, while the plain offsets point into the
        // answer row, whose layout is the description's.
        const uint8_t indicator = state->row[c.source_indicator_offset];
        out[c.indicator_offset] = indicator;
        if (indicator != 0) {
            std::memset(out + c.value_offset, indicator, type_length(c.type));
        } else {
            c.move(&c, state->row, out);
        }
    }
    // The answer is a complete result page holding a single row, marked as the last page and
    // uncompressed.
    a[sa::kType] = sa::kResPage;
    store_le32(a + sa::kPageCursor, 0);
    a[sa::kPageLast] = 1;
    a[sa::kPageCompressed] = 0;
    store_le16(a + sa::kPageRowCount, 1);
    store_le32(a + sa::kPageRowLength, d->row_length);
    // The row offset ends up just behind the row, where the used part of the answer stops.
    process->row_offset = sa::kPageRows + d->row_length;
    return 0;
}

ResultCode pro_update(ServerProcess* process) {
    DmlState* state = dml_state(process);
    if (state == nullptr || state->table == nullptr) return kServerNotImplemented;
    QueryTableSet* set = state->set;
    // Rows are handled until some step returns a nonzero code, end of data from the fetch
    // included. As the step is stored before the loop goes on, the next call continues with the
    // step that stopped.
    while (true) {
        ResultCode code = 0;
        switch (set->step) {
            case kStepFetch:
                code = fetch_update_row(process, state);
                if (code == 0) code = update_set_row(process, state->layout, state->target->database, state->row,
                                                     state->row_length);
                // The rules are tested on the row after its assignments and before any step writes
                // it to the table.
                if (code == 0) code = test_rule_integrity(process, state->row);
                if (code != 0) return answer_count(process, state, code);
                set->step = static_cast<uint16_t>(choose_update_step(state));
                break;
            case kStepInPlace:
                code = write_in_place(state);
                if (code != 0) return answer_count(process, state, code);
                ++state->count;
                set->step = kStepFetch;
                break;
            case kStepDelete:
                // The work area is passed and not state->row, because state->row holds the new
                // version that the insert step still has to write.
                code = del_trans(process, state->table, state->work, 1);
                if (code != 0) return answer_count(process, state, code);
                QX_CRASH_POINT("dml.update.after_delete_half");
                // Advancing here keeps the halves apart: if the insert has to be repeated, the old
                // version is not deleted again.
                set->step = kStepInsert;
                break;
            case kStepInsert:
                code = ins_trans(process, state->table, state->row);
                if (code != 0) return answer_count(process, state, code);
                // A row changed by delete and insert counts once, after its second half.
                ++state->count;
                set->step = kStepFetch;
                break;
            default:
                return answer_count(process, state, kEndOfData);
        }
    }
}

ResultCode pro_delete(ServerProcess* process) {
    DmlState* state = dml_state(process);
    if (state == nullptr) return kServerNotImplemented;
    QueryTableSet* set = state->set;
    QueryObject* target = state->target;
    if (state->mode == 1) {
        if (state->table == nullptr) {
            // A virtual table without WHERE: every row it lists but the requester's own.
            const ResultCode code = del_all_virtual(process, &state->count);
            return answer_count(process, state, code != 0 ? code : kEndOfData);
        }
        // Emptying a whole table takes two phases. The first walks all rows and deletes their
        // blobs while the references can still be read; the second clears the table.
        if (set->step == kStepFetch) {
            ResultCode code = 0;
            while ((code = fetch_selection(state->source, state->row)) == 0) {
                code = delete_blobs_in_row(process, target->description, state->row, target->database);
                if (code != 0) return answer_count(process, state, code);
            }
            // End of data is the good outcome of this walk, so any other code leaves the step as
            // it is.
            if (code != kEndOfData) return answer_count(process, state, code);
            set->step = kStepDelete;
            // Reporting a used-up slice gives up control between the phases; the next call enters
            // at the delete step and clears the table.
            return kSliceUsedUp;
        }
        // The number of rows is read before the table is cleared, and a table with no rows skips
        // the clearing.
        state->count = state->table->data_file->items;
        const ResultCode code = state->count != 0 ? Clear_Table(process, target) : 0;
        return answer_count(process, state, code != 0 ? code : kEndOfData);
    }
    if (state->mode != 0) return kEndOfData;
    while (true) {
        ResultCode code = 0;
        if (set->step == kStepFetch) {
            int32_t record = 0;
            code = fetch_record_id(process, state, &record);
            if (code != 0) return answer_count(process, state, code);
            // The id is stored before the step moves on, so a repeated delete step works on the
            // same record without fetching another.
            target->record_id = record;
            set->step = kStepDelete;
        }
        // For a virtual table the fetched id is a connection number, and deleting the row means
        // dropping that connection.
        if (state->table == nullptr) {
            code = del_virtual(process, target->record_id);
        } else {
            code = del_trans(process, state->table, state->row, 0);
            // This runs after del_trans on the same state->row buffer, from which the blob
            // references are taken.
            if (code == 0 && state->blobs)
                code = delete_blobs_in_row(process, target->description, state->row, target->database);
        }
        if (code != 0) return answer_count(process, state, code);
        ++state->count;
        set->step = kStepFetch;
    }
}

ResultCode pro_insert(ServerProcess* process) {
    DmlState* state = dml_state(process);
    if (state == nullptr || state->table == nullptr) return kServerNotImplemented;
    QueryTableSet* set = state->set;
    while (true) {
        ResultCode code = 0;
        switch (set->step) {
            case kStepFetch:
                // Without a query the row is already in state->row, and this step only completes
                // and checks it.
                if (state->mode == 1) {
                    code = fetch_selection(state->source, state->source_row);
                    if (code == 0) code = ins_move_row(process, state->source, state->layout);
                }
                // Defaults go in before the rules are tested, so a default value has to satisfy
                // them as well.
                if (code == 0) code = set_default(process, state->row);
                if (code == 0) code = test_rule_integrity(process, state->row);
                if (code != 0) return answer_count(process, state, code);
                set->step = state->mode == 1 ? kStepAboutToInsert : kStepInsert;
                break;
            case kStepAboutToInsert:
                // This step does no work of its own; rows from a query pass through it on the way
                // to the insert.
                set->step = kStepInsert;
                break;
            case kStepInsert:
                code = ins_trans(process, state->table, state->row);
                if (code != 0) return answer_count(process, state, code);
                set->step = kStepInserted;
                // Rows from a query are counted here and the loop fetches the next one, so
                // kStepInserted handles only the one-row form.
                if (state->mode == 1) {
                    ++state->count;
                    set->step = kStepFetch;
                }
                break;
            case kStepInserted:
                if (state->return_count > 0) return ins_returning_row(process);
                // The count is raised before answer_count, which copies it into the answer.
                ++state->count;
                set->step = 3;  // answered
                return answer_count(process, state, 0);
            // Reached after the one-row insert has answered: a further call inserts nothing and
            // returns 0.
            default:
                return 0;
        }
    }
}

namespace {

// Only an SA drops another connection; the refusal names the missing right.
ResultCode check_drop_right(ServerProcess* process) {
    DmlSession session{};
    const ResultCode code = session_info(process, &session);
    if (code != 0) return code;
    if (session.privilege != 1) {
        // The error field combines the privilege code with the detail that SA is required, while
        // the return value is the plain privilege code.
        process->error = static_cast<uint32_t>(make_result(kCommandPrivilegeViolation, kSaRequired));
        return kCommandPrivilegeViolation;
    }
    return 0;
}

// Both the kind and the number must match, since the number alone does not say that the object is
// a table.
bool connections_table(const QueryObject* target) {
    return object_kind(target->object) == kObjectKindTable && object_id(target->object) == kConnectionsTable;
}

}  // namespace

ResultCode del_virtual(ServerProcess* process, int32_t connection) {
    const QueryObject* target = dml_state(process)->target;
    // Another table, a negative number and the requester's own connection are all refused before
    // the session's right is looked up.
    if (!connections_table(target) || connection < 0 || static_cast<uint32_t>(connection) == process->connection)
        return kVirtualTableOperation;
    const ResultCode code = check_drop_right(process);
    return code != 0 ? code : drop_other_connection(process, connection);
}

ResultCode del_all_virtual(ServerProcess* process, uint32_t* count) {
    *count = 0;
    // The count is already zero at this point, so a refusal here or by the right check reports no
    // dropped connections.
    if (!connections_table(dml_state(process)->target)) return kVirtualTableOperation;
    const ResultCode code = check_drop_right(process);
    return code != 0 ? code : drop_other_connections(process, count);
}

ResultCode primary_key_exists(const IsamTable* table) {
    // A missing table and a table without indexes give the same answer as a table without a key.
    if (table == nullptr || table->index_count == 0) return kPrimaryKeyMissing;
    // One index with a nonzero type length is enough for 0, meaning found; entries of length zero
    // do not count as a key.
    for (uint16_t i = 0; i < table->index_count; ++i)
        if (type_length(table->indexes[i].type) != 0) return 0;
    return kPrimaryKeyMissing;
}

}  // namespace qx
