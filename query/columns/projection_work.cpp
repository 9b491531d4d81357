// The work areas of a projection pass and the table map's loading.
#include "query/columns/projection_work.h"

#include <cstring>

#include "common/base/codes.h"
#include "common/memory/server_memory.h"

namespace qx {

namespace {

ResultCode no_description(const void*, const QueryTableEntry&, TableColumns*) {
    return kServerNotImplemented;
}
ResultCode no_index_keys(const void*, uint32_t, uint32_t, uint16_t*, const uint16_t**) {
    return kServerNotImplemented;
}

}  // namespace

const TableColumnsSource& no_table_columns() {
    static const TableColumnsSource none{nullptr, no_description, no_index_keys};
    return none;
}

namespace {

constexpr size_t kPieceAlignment = 16;

constexpr size_t aligned(size_t n) {
    return (n + kPieceAlignment - 1) & ~(kPieceAlignment - 1);
}

}  // namespace

// The four areas are one heap block (tables, registry, description, aliases): one
// allocation and one release a pass.
ResultCode open_projection_work(ProjectionWork* work, uint16_t table_count) {
    *work = ProjectionWork{};
    const size_t tables = aligned(sizeof(TableMapEntry) * (table_count == 0 ? 1u : table_count));
    const size_t registry = aligned(sizeof(CalcRegistry));
    const size_t description = aligned(sizeof(WorkingDescription));
    const size_t aliases = sizeof(AliasPair) * kMaxAliasPairs;
    auto* block = static_cast<uint8_t*>(sql_malloc(tables + registry + description + aliases));
    if (block == nullptr) return kServerNoMemory;
    static_assert(alignof(TableMapEntry) <= kPieceAlignment && alignof(CalcRegistry) <= kPieceAlignment &&
                  alignof(WorkingDescription) <= kPieceAlignment && alignof(AliasPair) <= kPieceAlignment);
    work->tables = reinterpret_cast<TableMapEntry*>(block);
    std::memset(block, 0, tables);
    // The registry starts empty (it holds no relation's entries yet); its needed bits
    // are cleared as they are taken into use.
    work->registry = reinterpret_cast<CalcRegistry*>(block + tables);
    init_calc_registry(work->registry);
    // A working description's columns are written as they are appended: only its head
    // starts empty.
    work->description = reinterpret_cast<WorkingDescription*>(block + tables + registry);
    work->description->head = ResultDescription{};
    work->description->rows_counted = false;
    // Pairs are read only below alias_count.
    work->aliases = reinterpret_cast<AliasPair*>(block + tables + registry + description);
    work->table_count = table_count;
    return 0;
}

void close_projection_work(ProjectionWork* work) {
    if (work->registry != nullptr) reset_calc_registry(work->registry);  // its relations' entries
    sql_free(work->tables);  // the block
    *work = ProjectionWork{};
}

ResultCode load_table_map(ProjectionWork* work, const QueryHeader& query,
                          const TableColumnsSource& dictionary) {
    work->dictionary = &dictionary;
    work->entries = query.tables;
    for (uint16_t t = 0; t < work->table_count && t < query.table_count; ++t) {
        TableMapEntry& entry = work->tables[t];
        entry = TableMapEntry{};
        const ResultCode code = dictionary.describe(dictionary.context, query.tables[t], &entry.table);
        if (code != 0) return code;
    }
    return 0;
}

bool add_alias_pair(ProjectionWork* work, ColumnReference left, ColumnReference right) {
    if (work->alias_count >= kMaxAliasPairs) return false;
    work->aliases[work->alias_count++] = AliasPair{left, right};
    return true;
}

}  // namespace qx
