// Describing the rows of base and index relations.
#include "query/columns/table_projection.h"

#include "common/base/codes.h"
#include "query/columns/included_columns.h"
#include "query/columns/index_layout.h"
#include "query/prepare/base_prep.h"

namespace qx {

namespace {

// The duplicate count, the uniqueness test and the layout both kinds end with.
ResultCode finish_table_relation(ProjectionWork* work, RelationNode* node, bool record_id,
                                 bool inside_apply) {
    WorkingDescription* out = work->description;
    // The count is appended before the layout, since only columns present by then receive offsets.
    if (inside_apply && test_calc_column(work->registry, kComputedRelation, kDuplicateCountColumn))
        set_column(out, kComputedRelation, kDuplicateCountColumn, kCountType);
    ResultCode code = set_base_included(work, node);
    if (code != 0) return code;
    // This answer is provisional: check_uniqueness clears the flag and decides it again once the
    // whole pass knows its needed columns.
    const bool unique =
        included_rows_unique(work, node, out->columns, out->head.column_count, record_id);
    node->description = calc_result_offsets(out, unique, &code);
    return code;
}

}  // namespace

ResultCode project_base_relation(ProjectionWork* work, BaseNode* node, bool inside_apply) {
    // The object number indexes work->tables further down, so it is checked before anything else.
    if (node->object < 0 || node->object >= work->table_count) return kColumnLinkError;
    WorkingDescription* out = work->description;
    start_description(out, &node->header);
    // This path returns before set_table, so no table column joins the count, and the single row
    // is passed on as unique.
    if (node->access == kAccessCount && node->rowid_column != 0) {
        // One row of one column: the row count in its count column.
        set_column(out, kComputedRelation, node->rowid_column, kCountType);
        reset_calc_column(work->registry, kComputedRelation, node->rowid_column);
        ResultCode code = 0;
        node->header.description = calc_result_offsets(out, true, &code);
        return code;
    }
    // Table columns take the front of the row, then the record id, then the duplicate count.
    set_table(work, node->object);  // columns beyond the description's room are not added
    const bool record_id = node->rowid_column != 0;
    if (record_id) {
        set_column(out, kComputedRelation, node->rowid_column, kCountType);
        reset_calc_column(work->registry, kComputedRelation, node->rowid_column);
    }
    return finish_table_relation(work, &node->header, record_id, inside_apply);
}

ResultCode project_index_relation(ProjectionWork* work, IndexNode* node, bool inside_apply) {
    if (node->object < 0 || node->object >= work->table_count || work->dictionary == nullptr)
        return kColumnLinkError;
    uint16_t count = 0;
    const uint16_t* keys = nullptr;
    // The keys are fetched before the working description is started, so a dictionary error
    // returns with nothing built.
    const ResultCode found = work->dictionary->index_keys(work->dictionary->context, node->database,
                                                          node->index_word, &count, &keys);
    if (found != 0) return found;
    WorkingDescription* out = work->description;
    start_description(out, &node->header);
    // A reference, because the key bits set below must stay in the table's entry after this node
    // is done.
    TableMapEntry& entry = work->tables[node->object];
    const bool record_id = node->rowid_column != 0;
    const IndexColumns index{node->object, count, keys, entry.table.column_count, entry.table.types};
    const ResultCode placed = set_index_columns(out, index, record_id);
    if (placed != 0) return placed;
    // key_set holds this index's keys alone, while entry.index_keys gathers those of every index
    // relation on the table. After indexes on columns 1, 2 and on column 3, the second key_set
    // holds only 3 and the entry holds all three.
    uint32_t key_set[kColumnSetWords] = {};
    for (uint16_t k = 0; k < count; ++k) {
        set_column_bit(key_set, keys[k]);
        set_column_bit(entry.index_keys, keys[k]);
    }
    // Record ids are registered per table under relation -1: table 3 asks for column 259.
    const bool record_id_needed = test_calc_column(
        work->registry, kComputedRelation, static_cast<int16_t>(kRecordIdColumnBase + node->object));
    // The cover test works on the working description, so it has to run before
    // finish_table_relation copies that into the node's own.
    mark_index_cover(out, key_set, entry.needed, record_id_needed);
    return finish_table_relation(work, &node->header, record_id, inside_apply);
}

}  // namespace qx
