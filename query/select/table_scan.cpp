/*
 * Delivers stored rows one per call. open_table_scan makes a TableScan the Selection's state; the
 * two row functions then pull rows through read_stored_row, which drops excluded records and sets
 * the record id. The plain scan hands the stored bytes straight to the row transform, while the
 * restricted scan loads the row, evaluates the predicate and delivers what passes. The block scan
 * inside the TableScan holds the position between calls, so a call that returns early needs
 * nothing saved elsewhere.
 */
#include "query/select/table_scan.h"

#include "common/base/calc_error.h"
#include "common/process/ticks_and_wait.h"
#include "isam/table/isam_table.h"
#include "query/dml/dml.h"
#include "query/eval/expression_eval.h"
#include "query/process/result_description.h"
#include "query/select/row_projection.h"
#include "query/select/row_transforms.h"
#include "trans/hooks/server_services.h"
#include "trans/sets/data_set.h"
#include "values/truth_value.h"

namespace qx {

namespace {

// Whether the ticks have passed the slice deadline (unsigned compare; none: never).
bool slice_used_up() {
    uint32_t deadline = 0;
    if (!time_slice_deadline(&deadline)) return false;
    // Strictly greater: with a deadline of 1000, tick 1000 still runs and tick 1001 stops.
    return get_ticks() > deadline;
}

// The cast is unchecked, so the state must come from open_table_scan; callers answer a null state
// themselves.
TableScan* scan_of(Selection* selection) {
    return static_cast<TableScan*>(selection->state);
}

// Rule 3: the stored row's file position registered with the code.
void report_stored_row(const BlockScan& blocks, ResultCode code) {
    rm_set_error(blocks.file->set_id, code, 0,
                 static_cast<int64_t>(item_offset(blocks.file, blocks.block)),
                 blocks.payload_length);
}

// The next stored row made current (rule 4): 0, -12893 at the end, or the scan's
// failure. Rows the running statement made are passed over (rule 5).
ResultCode read_stored_row(Selection* selection, BlockScan* blocks) {
    const RecordSet* skipped = selection->object != nullptr ? selection->object->skipped : nullptr;
    for (;;) {
        const ResultCode read = blkseqread(blocks);
        if (read == kBlockScanEnd) return kEndOfData;
        if (read < 0) return read;
        // Tested before record_id is set, so the id never names a row that was passed over.
        if (record_in_set(skipped, static_cast<int32_t>(blocks->block))) continue;
        selection->record_id = blocks->block;
        return 0;
    }
}

}  // namespace

void open_table_scan(Selection* selection, TableScan* scan) {
    auto* table = static_cast<IsamTable*>(selection->object->table);
    blkseqread_init(&scan->blocks, table->data_file, table->record_length,
                    table->compressed);
    scan->started = true;
    // The storage is the caller's, so each field is set here; a length left from an earlier scan
    // would expand too little of a row.
    scan->read_length_known = false;
    scan->read_length = 0;
    selection->stored_compression = table->compressed != 0 ? 1 : 0;
    selection->state = scan;
}

ResultCode seq_read_project_row(Selection* selection, uint8_t* destination) {
    TableScan* scan = scan_of(selection);
    if (scan == nullptr) return kServerNotImplemented;
    if (slice_used_up()) return kSliceUsedUp;
    BlockScan& blocks = scan->blocks;
    // Only the projection reads the row buffer of this scan: a compressed row is expanded
    // as far as it reads.
    const bool part = selection->row_transform == fetch_compin_proj_flatout;
    // Worked out once and kept over rewinds, as rewind_table_scan does not clear it.
    if (part && !scan->read_length_known) {
        scan->read_length = projection_read_length(selection);
        scan->read_length_known = true;
    }
    for (;;) {
        const ResultCode read = read_stored_row(selection, &blocks);
        if (read != 0) return read;
        const ResultCode code =
            part ? fetch_compin_part_flatout(selection, blocks.payload, blocks.payload_length, destination,
                                             scan->read_length)
                 : selection->row_transform(selection, blocks.payload, blocks.payload_length, destination);
        if (code == 0) {
            ++selection->rows;
            return 0;
        }
        // The block scan is already past the rejected row, so the next turn reads the one after
        // it; rows counts delivered rows only.
        if (code == kSkipRow) continue;
        if (code == kDecompressedRowTooLarge || code == kRecordInconsistent)
            report_stored_row(blocks, code);
        return code;
    }
}

ResultCode seq_restrict_project_row(Selection* selection, uint8_t* destination) {
    TableScan* scan = scan_of(selection);
    if (scan == nullptr) return kServerNotImplemented;
    if (slice_used_up()) return kSliceUsedUp;
    const ResultDescription* d = selection->description;
    if (d != nullptr && (d->result_flags & kDescEmpty) != 0) return kEndOfData;
    BlockScan& blocks = scan->blocks;
    for (;;) {
        const ResultCode read = read_stored_row(selection, &blocks);
        if (read != 0) return read;
        ResultCode code = load_stored_row(selection, blocks.payload, blocks.payload_length);
        if (code != 0) return code;
        uint8_t indicator = 0;
        const uint8_t* truth = evaluate_expr_node(selection->predicate, &indicator);
        // A null result means the evaluation failed: calc_error names the cause, and
        // kColumnLinkError stands in when it is 0, so the failure cannot pass for a row.
        if (truth == nullptr) return calc_error != 0 ? calc_error : kColumnLinkError;
        // A null predicate result (indicator not 0) rejects the row just as false does.
        if (indicator == 0 && truth[0] == kTrue) {
            code = deliver_loaded_row(selection, destination);
            if (code == 0) ++selection->rows;
            if (code != kSkipRow) return code;
            continue;
        }
        // Without this check a predicate that matches few rows could hold the slice for the whole
        // table.
        if (slice_used_up()) return kSliceUsedUp;  // rule 1: on the row after this one
    }
}

ResultCode rewind_table_scan(Selection* selection) {
    TableScan* scan = scan_of(selection);
    if (scan == nullptr) return kServerNotImplemented;
    selection->rows = 0;
    return blkseqrewind(&scan->blocks);
}

ResultCode close_table_scan(Selection* selection) {
    TableScan* scan = scan_of(selection);
    // Clearing started below makes a second close do nothing; the TableScan itself is not freed,
    // being the caller's.
    if (scan == nullptr || !scan->started) return 0;
    blkseqread_end(&scan->blocks);
    scan->started = false;
    return 0;
}

}  // namespace qx
