// Describing the rows of a base relation.
#include "query/columns/base_projection.h"

#include "common/base/codes.h"
#include "query/columns/uniqueness.h"

namespace qx {

ResultCode project_base_relation(ProjectionWork* work, BaseNode* node, bool inside_apply) {
    // `object` indexes the table map, so valid values run from 0 to table_count - 1.
    if (node->object < 0 || node->object >= work->table_count) return kColumnLinkError;
    WorkingDescription* out = work->description;
    start_description(out, &node->header);
    // Column numbers start at 1 while the type array starts at 0: column 3 finds its type in
    // types[2].
    TableMapEntry& entry = work->tables[node->object];
    // Columns beyond the working description's room are not added.
    for (uint16_t c = 1; c <= entry.table.column_count && c <= kMaxSetColumns; ++c) {
        if (test_column_bit(entry.needed, c))
            set_column(out, node->object, static_cast<int16_t>(c), entry.table.types[c - 1]);
    }
    const bool record_id = node->rowid_column != 0;
    if (record_id) {
        set_column(out, kComputedRelation, node->rowid_column, kCountType);
        // The record id is made at this node, so its need is met and struck off.
        reset_calc_column(work->registry, kComputedRelation, node->rowid_column);
    }
    if (inside_apply && test_calc_column(work->registry, kComputedRelation, kDuplicateCountColumn))
        set_column(out, kComputedRelation, kDuplicateCountColumn, kCountType);
    // Works on the entry that table_keeps_rows_unique judges next, so it goes first.
    classify_table(&entry);
    // One reason is enough: the query-wide flag, a record id that tells rows apart, a result of at
    // most one row, or the table entry itself.
    const bool unique = work->all_unique || record_id ||
                        (node->header.result_flags & kResultAtMostOneRow) != 0 ||
                        table_keeps_rows_unique(entry);
    ResultCode code = 0;
    node->header.description = calc_result_offsets(out, unique, &code);
    return code;
}

}  // namespace qx
