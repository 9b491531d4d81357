// Included relations and the columns a node delivers of them.
#include "query/columns/included_columns.h"

#include <bit>
#include <initializer_list>

#include "common/base/codes.h"
#include "query/columns/relation_children.h"
#include "query/columns/uniqueness.h"
#include "query/prepare/base_prep.h"
#include "query/tree/work_stack.h"

namespace qx {

namespace {

// A number outside the table map is ignored and marks nothing.
void include_table(ProjectionWork* work, int16_t table) {
    if (table >= 0 && table < work->table_count) work->tables[table].flags |= kTableIncluded;
}

void include_derived(ProjectionWork* work, uint8_t relation_byte) {
    // Byte 255 becomes -1 as a signed byte, the number form the registry takes.
    set_derived_included(work->registry, static_cast<int8_t>(relation_byte));
}

}  // namespace

// Clears the marks first, so those of a previously handled node cannot leak into this one; a null
// node just leaves everything unmarked. On kServerNoMemory the marks are incomplete and must not
// be used.
ResultCode set_base_included(ProjectionWork* work, const RelationNode* node) {
    for (uint16_t t = 0; t < work->table_count; ++t) work->tables[t].flags &= ~kTableIncluded;
    clear_derived_included(work->registry);
    WorkStack<const RelationNode*> stack;
    if (node != nullptr && !stack.push(node)) return kServerNoMemory;
    while (!stack.empty()) {
        const RelationNode* n = stack.pop();
        switch (n->kind) {
            case kRelBase:
                // Such a base relation is marked by its relation byte and not by its table, so
                // this node alone does not make set_calc_columns deliver the table's columns.
                if (as<BaseNode>(n)->access == kAccessCount && as<BaseNode>(n)->rowid_column != 0)
                    include_derived(work, n->relation);
                else
                    include_table(work, as<BaseNode>(n)->object);
                break;
            case kRelIndex:
                include_table(work, as<IndexNode>(n)->object);
                break;
            case kRelProject:
            case kRelProjectRef:
            case kRelMinus:
            case kRelUnion:
            case kRelIntersect:
            case kRelApply:
            case kRelApplyGid:
                include_derived(work, n->relation);
                break;
            case kRelQuery:
                // A nested query is marked under its relation_number, not under the relation byte
                // of its node.
                include_derived(work, static_cast<uint8_t>(as<QueryNode>(n)->relation_number));
                break;
            default:
                break;
        }
        // The walk goes on below derived relations too, so everything underneath them is marked as
        // well. The marks are bits, so visiting order does not matter.
        const RelationChildren children = relation_children(n);
        for (const RelationNode* child : {children.first, children.second}) {
            if (child != nullptr && !stack.push(child)) return kServerNoMemory;
        }
    }
    return 0;
}

void set_table(ProjectionWork* work, int16_t table) {
    const TableMapEntry& entry = work->tables[table];
    // Columns count from 1 while types counts from 0, hence c - 1. The second bound keeps c within
    // the size of the needed set.
    for (uint16_t c = 1; c <= entry.table.column_count && c <= kMaxSetColumns; ++c) {
        if (test_column_bit(entry.needed, c))
            set_column(work->description, table, static_cast<int16_t>(c), entry.table.types[c - 1]);
    }
}

// The order of the calls here is the column order of the description: tables ascending, each
// followed by its record id, then computed columns, then the duplicate count.
void set_calc_columns(ProjectionWork* work, bool duplicate_count) {
    for (int16_t t = 0; t < work->table_count; ++t) {
        if ((work->tables[t].flags & kTableIncluded) == 0) continue;
        set_table(work, t);
        // Table 3 has its record id at kRecordIdColumnBase + 3 under kComputedRelation, so the ids
        // of different tables do not collide.
        const auto record_id = static_cast<int16_t>(kRecordIdColumnBase + t);
        if (test_calc_column(work->registry, kComputedRelation, record_id))
            set_column(work->description, kComputedRelation, record_id, kCountType);
    }
    // A computed column comes from below when the node that computes it is included
    // (its reference's relation numbers the query it belongs to, not that node).
    const CalcRegistry* registry = work->registry;
    // Ascending bits give relation -1 with its columns in order, then -2, and so on. Words past
    // `words` are not read because they are uncleared.
    for (uint32_t w = 0; w < registry->words; ++w) {
        for (uint32_t bits = registry->needed[w]; bits != 0; bits &= bits - 1) {
            const uint32_t i = w * 32 + static_cast<uint32_t>(std::countr_zero(bits));
            // Reverses the bit numbering: i = 517 gives relation -2, column 5.
            const auto r = static_cast<int16_t>(-1 - static_cast<int32_t>(i / kMaxComputedColumns));
            const auto c = static_cast<int16_t>(i % kMaxComputedColumns);
            const CalcColumn* column = get_calc_column(registry, r, c);
            // A needed bit alone is not enough: it is skipped when no column is registered for it
            // or when the node computing it is not marked below.
            if (column != nullptr && test_derived_included(registry, column->computed_by))
                set_column(work->description, r, c, column->type);
        }
    }
    if (duplicate_count)
        set_column(work->description, kComputedRelation, kDuplicateCountColumn, kCountType);
}

bool included_rows_unique(ProjectionWork* work, const RelationNode* node,
                          const ResultColumn* columns, uint16_t count, bool record_id) {
    // Runs before the returns below, so the included tables are classified whichever of them is
    // taken.
    for (uint16_t t = 0; t < work->table_count; ++t)
        if ((work->tables[t].flags & kTableIncluded) != 0) classify_table(&work->tables[t]);
    if (work->all_unique || record_id || (node->result_flags & kResultAtMostOneRow) != 0) return true;
    // Skipped when there are no table entries. Only a result of exactly 1 proves a single row; any
    // other answer falls through to the column test.
    if (work->entries != nullptr &&
        is_single_row_rel(table_map_keys(*work), work->entries, work->table_count, node) == 1)
        return true;
    return delivered_rows_unique(*work, node, columns, count);
}

}  // namespace qx
