// A SELECT image run by a ServerProcess of the process fixture through the server's
// states, from COLLECT_TABLES to its answer page, with the query layer's preparation
// and Selections behind the bridges; the rows of the page (compressed ones expanded)
// and what its top Selection was, noted at its first fetch.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/base/server_answer.h"
#include "isam/compression/record_compression.h"
#include "query/prepare/process_prep.h"
#include "query/prepare/query_services.h"
#include "query/select/selection_run.h"
#include "server/bridges/server_bridges.h"
#include "server/core/server_global.h"
#include "server/transactions/server_transactions.h"
#include "tests/server/process_fixture.h"
#include "trans/hooks/server_services.h"

namespace qx::test::select_answer {

using Bytes = std::vector<uint8_t>;

// The top Selection at its first fetch (the process's arena is gone once it has
// answered).
struct TopSelection {
    ResultDescription description{};
    std::vector<ResultColumn> columns;
    std::vector<int32_t> kinds;  // from the top down its first inputs
    uint8_t lock_modes = 0;      // of the first table, as preparation left them
};
inline TopSelection& top() {
    static TopSelection value;
    return value;
}

inline ResultCode fetch_noting(Selection* selection, uint8_t* row) {
    TopSelection& t = top();
    if (t.columns.empty() && selection->description != nullptr) {
        t.description = *selection->description;
        t.columns.assign(selection->description->columns,
                         selection->description->columns + selection->description->column_count);
        t.description.columns = t.columns.data();
        for (const Selection* s = selection; s != nullptr; s = s->first) t.kinds.push_back(s->kind);
        t.lock_modes = server_global.current_process->table_list->entries[0].lock_modes;
    }
    return fetch_selection(selection, row);
}

// After install_fake_query: the query layer's preparation and Selections behind the
// bridges, tables opened by `open_table`, and the server's current process.
inline void register_select_bridges(ResultCode (*open_table)(ServerProcess*, QueryObject*)) {
    ServerGlobalServices global;
    global.current_process = [] { return server_global.current_process; };
    global.slice_deadline = [](uint32_t* tick) {
        *tick = server_global.slice_deadline;
        return server_global.current_process != nullptr;
    };
    register_server_global(global);
    ServerBridges b{};
    b.prep_process = prep_process;
    b.query_tables = query_statement_tables;
    b.top_selection = query_top_selection;
    b.single_row_query = query_single_row;
    b.fetch_selection = fetch_noting;
    b.close_selection = close_selection;
    b.open_table = open_table;
    register_server_bridges(b);
}

// The rows of the one answer page the statement gives; *compressed from the page.
inline std::vector<Bytes> answer(FakeQuery* query, const Bytes& statement, bool* compressed) {
    namespace sa = server_answer;
    top() = TopSelection{};
    query->sent.clear();
    ServerProcess* p = make_request_process(kStmtSelect, 1);
    std::memcpy(process_request(p), statement.data(), statement.size());
    EXPECT_EQ(prep_any_process(p), 0);
    EXPECT_EQ(do_auto_begin(p), 0);  // as dispatch starts a statement
    start_request(p, kStateCollectTables);
    const std::string trace = run_queue();
    EXPECT_EQ(trace.substr(0, 1), "C") << trace;
    std::vector<Bytes> rows;
    if (query->sent.size() != 1) {
        ADD_FAILURE() << "answers sent: " << query->sent.size() << " trace " << trace;
        return rows;
    }
    const std::vector<uint8_t>& page = query->sent[0].bytes;
    if (page[sa::kType] != sa::kResPage) {
        ADD_FAILURE() << "answer type " << int(page[sa::kType]) << " error "
                      << static_cast<int32_t>(load_le32(&page[sa::kError])) << " trace " << trace;
        return rows;
    }
    EXPECT_EQ(page[sa::kPageLast], 1);
    *compressed = page[sa::kPageCompressed] != 0;
    const uint16_t count = load_le16(&page[sa::kPageRowCount]);
    const uint32_t length = load_le32(&page[sa::kPageRowLength]);
    EXPECT_EQ(length, top().description.row_length);
    size_t at = sa::kPageRows;
    for (uint16_t i = 0; i < count && at < page.size(); ++i) {
        if (!*compressed) {
            rows.emplace_back(page.begin() + static_cast<std::ptrdiff_t>(at),
                              page.begin() + static_cast<std::ptrdiff_t>(at + length));
            at += length;
            continue;
        }
        const uint16_t size = load_le16(&page[at]);
        Bytes flat(length);
        uint16_t expanded = static_cast<uint16_t>(length);
        EXPECT_EQ(DSdecomp(&page[at + sa::kCompressedLength], size, flat.data(), &expanded), 0);
        rows.push_back(flat);
        at += sa::kCompressedLength + size + (size & 1u);
    }
    return rows;
}

}  // namespace qx::test::select_answer
