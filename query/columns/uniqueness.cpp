// The per-table part of the uniqueness test.
#include "query/columns/uniqueness.h"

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

bool table_keeps_rows_unique(const TableMapEntry& entry) {
    return (entry.flags & (kTableUniqueKeyNeeded | kTableAllNeeded | kTableNoneNeeded)) != 0;
}

}  // namespace qx
