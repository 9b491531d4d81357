// The work areas of a projection pass and the table map's loading.
#include "query/columns/projection_work.h"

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

ResultCode open_projection_work(ProjectionWork* work, uint16_t table_count) {
    *work = ProjectionWork{};
    work->tables = static_cast<TableMapEntry*>(sql_calloc(table_count == 0 ? 1 : table_count,
                                                          sizeof(TableMapEntry)));
    // The registry's entries are large and read only once registered: not zeroed.
    work->registry = static_cast<CalcRegistry*>(sql_malloc(sizeof(CalcRegistry)));
    if (work->registry != nullptr) reset_calc_registry(work->registry);
    // A working description's columns are written as they are appended: only its head
    // starts empty.
    work->description = static_cast<WorkingDescription*>(sql_malloc(sizeof(WorkingDescription)));
    if (work->description != nullptr) {
        work->description->head = ResultDescription{};
        work->description->rows_counted = false;
    }
    work->aliases = static_cast<AliasPair*>(sql_calloc(kMaxAliasPairs, sizeof(AliasPair)));
    if (work->tables == nullptr || work->registry == nullptr || work->description == nullptr ||
        work->aliases == nullptr) {
        close_projection_work(work);
        return kServerNoMemory;
    }
    work->table_count = table_count;
    return 0;
}

void close_projection_work(ProjectionWork* work) {
    sql_free(work->tables);
    sql_free(work->registry);
    sql_free(work->description);
    sql_free(work->aliases);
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
