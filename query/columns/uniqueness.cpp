// The uniqueness test of the rows a node delivers.
#include "query/columns/uniqueness.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "query/columns/index_layout.h"
#include "query/columns/relation_children.h"
#include "query/prepare/base_prep.h"
#include "query/tree/work_stack.h"

namespace qx {

void classify_table(TableMapEntry* entry) {
    // The flags follow from the needed columns alone (the table's description is fixed
    // once loaded), and the projection asks again at every node: a set seen last time
    // keeps its flags.
    if ((entry->flags & kTableClassified) != 0 &&
        std::memcmp(entry->classified, entry->needed, sizeof entry->needed) == 0)
        return;
    std::memcpy(entry->classified, entry->needed, sizeof entry->needed);
    entry->flags &= static_cast<uint8_t>(
        ~(kTableUniqueKeyNeeded | kTableAllNeeded | kTableNoneNeeded | kTableLongText));
    entry->flags |= kTableClassified;
    TableColumnMap map{};
    map.column_count = entry->table.column_count;
    std::memcpy(map.used, entry->needed, sizeof map.used);
    match_all_columns(&map);
    if (map.result_flags & kResultAllColumnsUsed) entry->flags |= kTableAllNeeded;
    if (map.access_flags & kAccessNoColumnUsed) entry->flags |= kTableNoneNeeded;
    if (match_unique_key(entry->table.keys, entry->needed, 0) == 1) entry->flags |= kTableUniqueKeyNeeded;
    // Only the needed columns' types are read: the set bits, word by word.
    const uint32_t count = entry->table.column_count;
    for (uint32_t w = 0; w < kColumnSetWords && w * 32 < count; ++w) {
        for (uint32_t bits = entry->needed[w]; bits != 0; bits &= bits - 1) {
            const uint32_t c = w * 32 + static_cast<uint32_t>(__builtin_ctz(bits));  // column c + 1
            if (c >= count) break;
            if (is_long_text_type(entry->table.types[c])) {
                entry->flags |= kTableLongText;
                return;
            }
        }
    }
}

namespace {

// A primary or candidate key, or an index unique in fact.
bool has_unique_key(const TableKeys& keys) {
    for (uint16_t k = 0; k < keys.key_count; ++k)
        if (keys.keys[k].kind == kKeyPrimary || keys.keys[k].kind == kKeyCandidate) return true;
    for (uint16_t i = 0; i < keys.index_count; ++i)
        if (keys.indexes[i].unique == 1) return true;
    return false;
}

// The column a delivered column holds: plain copies followed back to their source.
ColumnReference copied_from(const ProjectionWork& work, ColumnReference column) {
    for (int32_t hops = 0; column.relation < 0 && hops < kMaxDerivedRelations; ++hops) {
        const CalcColumn* c = get_calc_column(work.registry, column.relation, column.column);
        if (c == nullptr || c->source_relation == -1) break;
        column = ColumnReference{c->source_relation, c->source_column};
    }
    return column;
}

bool delivers(const ProjectionWork& work, const ResultColumn* columns, uint16_t count,
              ColumnReference wanted) {
    for (uint16_t i = 0; i < count; ++i)
        if (copied_from(work, ColumnReference{columns[i].relation, columns[i].column}) == wanted)
            return true;
    return false;
}

bool is_table(const ProjectionWork& work, ColumnReference column) {
    return column.relation >= 0 && column.relation < work.table_count;
}

// Relations whose rows the walk takes as a unit: their columns are their own.
bool is_derived_unit(const RelationNode* n) {
    switch (n->kind) {
        case kRelMinus:
        case kRelUnion:
        case kRelIntersect:
        case kRelApply:
        case kRelApplyGid:
        case kRelQuery:
            return true;
        case kRelBase:
            return as<BaseNode>(n)->access == kAccessCount;
        default:
            return false;
    }
}

bool at_most_one_row(const RelationNode* n) {
    return (n->result_flags & kResultAtMostOneRow) != 0 ||
           (n->description != nullptr && (n->description->result_flags & kDescAtMostOneRow) != 0);
}

// A table read below the node: one row at most, or told apart by the node's columns.
bool table_told_apart(const ProjectionWork& work, const RelationNode* leaf, int16_t table,
                      const ResultColumn* columns, uint16_t count) {
    if (table < 0 || table >= work.table_count) return false;
    if (at_most_one_row(leaf)) return true;
    // Not described yet: a scan of a table the pass needs nothing of has no columns.
    if (leaf->description == nullptr && leaf->kind == kRelBase &&
        (work.tables[table].flags & kTableNoneNeeded) != 0)
        return true;
    return delivered_key(work, table, columns, count);
}

// A set operation, apply or nested query below the node: one row at most, or unique
// rows all of whose columns the node delivers.
bool unit_told_apart(const ProjectionWork& work, const RelationNode* unit,
                     const ResultColumn* columns, uint16_t count) {
    if (at_most_one_row(unit) || unit->kind == kRelApply || unit->kind == kRelBase) return true;
    const ResultDescription* d = unit->description;
    if (d == nullptr || (d->access_flags & kDescUniqueRows) == 0) return false;
    for (uint16_t i = 0; i < d->column_count; ++i) {
        const ColumnReference c{d->columns[i].relation, d->columns[i].column};
        if (is_duplicate_count(c.relation, c.column)) continue;
        if (!delivers(work, columns, count, copied_from(work, c))) return false;
    }
    return true;
}

}  // namespace

bool delivered_key(const ProjectionWork& work, int16_t table, const ResultColumn* columns,
                   uint16_t count) {
    const TableMapEntry& entry = work.tables[table];
    uint32_t set[kColumnSetWords] = {};
    for (uint16_t i = 0; i < count; ++i) {
        const ColumnReference c =
            copied_from(work, ColumnReference{columns[i].relation, columns[i].column});
        if (c.relation == table) set_column_bit(set, c.column);
    }
    TableColumnMap map{};
    map.column_count = entry.table.column_count;
    std::memcpy(map.used, set, sizeof map.used);
    match_all_columns(&map);
    if ((map.result_flags & kResultAllColumnsUsed) != 0 && has_unique_key(entry.table.keys))
        return true;
    // An inner join's equality makes its two columns equal in every row above it.
    for (uint16_t i = 0; i < work.alias_count; ++i) {
        const AliasPair& pair = work.aliases[i];
        if (pair.left.relation == table && is_table(work, pair.right) &&
            delivers(work, columns, count, pair.right))
            set_column_bit(set, pair.left.column);
        if (pair.right.relation == table && is_table(work, pair.left) &&
            delivers(work, columns, count, pair.left))
            set_column_bit(set, pair.right.column);
    }
    return match_unique_key(entry.table.keys, set, 0) == 1;
}

bool delivered_rows_unique(const ProjectionWork& work, const RelationNode* node,
                           const ResultColumn* columns, uint16_t count) {
    WorkStack<const RelationNode*> stack;
    // A unit's own rows are told apart by what is below it.
    if (is_derived_unit(node) && node->kind != kRelBase) {
        const RelationChildren children = relation_children(node);
        for (const RelationNode* child : {children.first, children.second})
            if (child != nullptr && !stack.push(child)) return false;
    } else if (!stack.push(node)) {
        return false;
    }
    while (!stack.empty()) {
        const RelationNode* n = stack.pop();
        if (is_derived_unit(n)) {
            if (!unit_told_apart(work, n, columns, count)) return false;
            continue;
        }
        if (n->kind == kRelBase || n->kind == kRelIndex) {
            const int16_t table =
                n->kind == kRelBase ? as<BaseNode>(n)->object : as<IndexNode>(n)->object;
            if (!table_told_apart(work, n, table, columns, count)) return false;
            continue;
        }
        const RelationChildren children = relation_children(n);
        for (const RelationNode* child : {children.first, children.second})
            if (child != nullptr && !stack.push(child)) return false;
    }
    return true;
}

TableKeysSource table_map_keys(const ProjectionWork& work) {
    return TableKeysSource{&work, [](const void* context, const QueryTableEntry& entry, TableKeys* keys) {
                               const auto* w = static_cast<const ProjectionWork*>(context);
                               if (w->entries == nullptr) return false;
                               const ptrdiff_t i = &entry - w->entries;
                               if (i < 0 || i >= w->table_count) return false;
                               *keys = w->tables[i].table.keys;
                               return true;
                           }};
}

}  // namespace qx
