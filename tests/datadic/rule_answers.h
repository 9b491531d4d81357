// Rows of a table checked by test_rule_integrity against the rules an open database's
// dictionary holds, prepared as an INSERT prepares them: the row laid out and the rules
// described by the data server's table descriptions, decoded and bound in a process of
// the test's own.
#pragma once

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "common/base/result_code.h"
#include "common/base/statement_codes.h"
#include "query/columns/projection_work.h"
#include "query/dml/dml.h"
#include "query/prepare/query_prep.h"
#include "query/process/query_server_services.h"
#include "query/process/server_process.h"
#include "query/tree/node_allocator.h"
#include "server/processes/table_descriptions.h"
#include "trans/hooks/server_global.h"
#include "values/type_word.h"

namespace qx::test {

inline constexpr int32_t kNullValue = INT32_MIN;

// The answer for each row: its integer columns from column 1 (kNullValue NULL), the
// columns after them and those of other types NULL.
inline std::vector<ResultCode> rule_answers(int32_t database, uint32_t table,
                                            const std::vector<std::vector<int32_t>>& rows) {
    static ServerProcess* current = nullptr;
    ServerProcess process{};
    init_arena(&process.arena);
    current = &process;
    ServerGlobalServices processes;
    processes.current_process = [] { return current; };
    const ScopedServerGlobal global(processes);
    QueryServerServices services;
    services.table_columns = []() -> const TableColumnsSource& { return dictionary_table_columns(); };
    const ScopedQueryServerServices scoped(services);
    const NodeAllocator nodes = new_node_func();
    set_new_node_func(proc_alloc, proc_free);  // the decoded rules live in the arena

    std::vector<ResultCode> answers;
    QueryObject target{};
    target.database = database;
    target.object = table;
    QueryTableSet set{};
    set.count = 1;
    set.entries = &target;
    DmlState state{};
    state.code = kStmtInsert;
    state.set = &set;
    state.target = &target;
    set.state = &state;
    process.table_list = &set;
    const QueryTableEntry entry{static_cast<uint32_t>(database), table};
    ResultCode code = lay_out_table(entry, &target);
    TableColumns described{};
    if (code == 0) code = dictionary_table_columns().describe(nullptr, entry, &described);
    if (code == 0) {
        state.nulls_allowed = described.nulls_allowed;
        state.layout = target.stored_columns;
        state.columns = target.stored_column_count;
        state.row_length = target.row_length;
        code = prep_table_rules(&state);
    }
    EXPECT_EQ(code, 0) << "the table and its rules";
    for (const std::vector<int32_t>& values : rows) {
        if (code != 0) break;
        // A fresh row each time: the rules bind again.
        auto* row = arena_array<uint8_t>(target.row_length);
        for (uint16_t c = 0; c < state.columns; ++c) {
            const StoredColumn& column = state.layout[c];
            const bool given = c < values.size() && values[c] != kNullValue && type_code(column.type) == kTypeInt;
            row[column.indicator_offset] = given ? 0 : 1;
            if (given) store_value<int32_t>(row + column.value_offset, values[c]);
        }
        answers.push_back(test_rule_integrity(&process, row));
    }
    set_new_node_func(nodes.allocate, nodes.free);
    close_arena(&process.arena);
    current = nullptr;
    return answers;
}

}  // namespace qx::test
