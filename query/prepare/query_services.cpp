/*
 * Answers questions about a process's query from its QueryHeader and the root Selection of its
 * table set. query_statement_tables obtains the header through statement_query, while the other
 * two functions read only what the process already holds, so before that they answer null and
 * false.
 */
#include "query/prepare/query_services.h"

#include "query/prepare/query_prep.h"
#include "query/process/result_description.h"
#include "query/process/server_process.h"

namespace qx {

ResultCode query_statement_tables(ServerProcess* process, QueryObject* entries, int16_t capacity,
                                  int16_t* count, Selection** top) {
    *count = 0;
    *top = nullptr;
    QueryHeader* query = nullptr;
    const ResultCode code = statement_query(process, &query);
    if (code != 0) return code;
    *count = static_cast<int16_t>(query->table_count);
    // The count stays the full number of tables even when fewer entries fit: three tables with
    // capacity 2 give count 3 and two filled entries. Null entries give the count alone.
    for (int16_t i = 0; entries != nullptr && i < capacity && i < *count; ++i) {
        entries[i] = QueryObject{};
        entries[i].database = static_cast<int32_t>(query->tables[i].database);
        entries[i].object = query->tables[i].object_word;
    }
    if (query->table_set != nullptr) *top = query->table_set->selection;
    return 0;
}

Selection* query_top_selection(ServerProcess* process) {
    const QueryHeader* query = process->query;
    return query != nullptr && query->table_set != nullptr ? query->table_set->selection : nullptr;
}

bool query_single_row(ServerProcess* process) {
    const Selection* top = query_top_selection(process);
    return top != nullptr && top->description != nullptr &&
           (top->description->result_flags & kDescAtMostOneRow) != 0;
}

}  // namespace qx
