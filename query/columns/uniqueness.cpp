// The per-table part of the uniqueness test.
#include "query/columns/uniqueness.h"

#include <cstddef>
#include <cstring>

#include "query/columns/index_layout.h"

namespace qx {

void classify_table(TableMapEntry* entry) {
    entry->flags &= static_cast<uint8_t>(
        ~(kTableUniqueKeyNeeded | kTableAllNeeded | kTableNoneNeeded | kTableLongText));
    TableColumnMap map{};
    map.column_count = entry->table.column_count;
    std::memcpy(map.used, entry->needed, sizeof map.used);
    match_all_columns(&map);
    if (map.result_flags & kResultAllColumnsUsed) entry->flags |= kTableAllNeeded;
    if (map.access_flags & kAccessNoColumnUsed) entry->flags |= kTableNoneNeeded;
    if (match_unique_key(entry->table.keys, entry->needed, 0) == 1) entry->flags |= kTableUniqueKeyNeeded;
    for (uint16_t c = 1; c <= entry->table.column_count && c <= kMaxSetColumns; ++c) {
        if (test_column_bit(entry->needed, c) && is_long_text_type(entry->table.types[c - 1])) {
            entry->flags |= kTableLongText;
            break;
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

}  // namespace

bool table_keeps_rows_unique(const TableMapEntry& entry) {
    if ((entry.flags & (kTableUniqueKeyNeeded | kTableNoneNeeded)) != 0) return true;
    // A table may hold equal rows: all its columns tell rows apart only under a key.
    return (entry.flags & kTableAllNeeded) != 0 && has_unique_key(entry.table.keys);
}

namespace {

bool needed(const ProjectionWork& work, ColumnReference column) {
    return column.relation >= 0 && column.relation < work.table_count &&
           test_column_bit(work.tables[column.relation].needed, column.column);
}

}  // namespace

bool match_alternativ_key(const ProjectionWork& work, int16_t table) {
    uint32_t set[kColumnSetWords];
    std::memcpy(set, work.tables[table].needed, sizeof set);
    for (uint16_t i = 0; i < work.alias_count; ++i) {
        const AliasPair& pair = work.aliases[i];
        if (pair.left.relation == table && needed(work, pair.right)) set_column_bit(set, pair.left.column);
        if (pair.right.relation == table && needed(work, pair.left)) set_column_bit(set, pair.right.column);
    }
    return match_unique_key(work.tables[table].table.keys, set, 0) == 1;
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
