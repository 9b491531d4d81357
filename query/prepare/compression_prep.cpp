/*
 * Decides from the root's description whether answer rows are refused, stay flat or are
 * compressed. Scans and record reads only get a flag and a newly chosen row transform; any other
 * root is wrapped in a new Selection that takes its place in the table set.
 */
#include "query/prepare/compression_prep.h"

#include "common/base/codes.h"
#include "query/process/result_description.h"
#include "query/select/row_transforms.h"
#include "query/select/unary_selection.h"

namespace qx {

ResultCode prep_compression(QueryHeader* query) {
    QueryTableSet* set = query != nullptr ? query->table_set : nullptr;
    Selection* root = set != nullptr ? set->selection : nullptr;
    if (root == nullptr || root->description == nullptr) return 0;
    const ResultDescription* d = root->description;
    if (d->row_length > kMaxAnswerRow) return kRequestedRowTooLarge;
    // Both limits must hold: a row of 80 bytes with 25 columns is compressed despite its length.
    if (d->row_length <= kMaxFlatRow && d->column_count <= kMaxFlatColumns) return 0;
    const bool no_columns = d->column_count == 0;
    switch (root->kind) {
        case kSelRecordAccess:
        case kSelSequentialScan:
        case kSelRestrictSeqScan:
        case kSelVirtualScan:
            root->flags |= kSelCompressOut;
            // The transform chosen earlier did not know of the compressed output, so it is chosen
            // anew.
            return choose_project_func(root, root->kind != kSelVirtualScan && root->stored_compression != 0,
                                       (root->flags & kSelMoveWhole) != 0, true, no_columns);
        default:
            break;
    }
    Selection* top = nullptr;
    const ResultCode code = new_unary_selection(kSelCompression, root, &top);
    if (code != 0) return code;
    top->output_row_length = root->output_row_length;
    top->relation_id = root->relation_id;
    top->flags = static_cast<uint8_t>(root->flags | kSelCompressOut);
    top->compressed = 1;
    top->description = root->description;
    top->logical_node = root->logical_node;
    // Replaced only once the wrapper is complete; a failure above leaves the old root in place.
    set->selection = top;
    return 0;
}

}  // namespace qx
