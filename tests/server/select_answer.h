// A SELECT image run by a ServerProcess through the server's states with the query
// layer's preparation and Selections and the open-table cache: the statement taken
// into use, its tables collected (by COLLECT_TABLES, or by the caller's collection
// without descriptions), opened, prepared and locked one state at a time, then its
// answer page; the rows of the page (compressed ones expanded) and what its top
// Selection was once prepared. The process has no network connection: the page is
// read in its answer buffer.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/base/byte_order.h"
#include "common/base/server_answer.h"
#include "common/base/statement_codes.h"
#include "isam/compression/record_compression.h"
#include "query/prepare/process_prep.h"
#include "query/prepare/query_services.h"
#include "query/process/process_arena.h"
#include "query/process/result_description.h"
#include "query/process/server_process.h"
#include "server/answers/table_steps.h"
#include "server/core/server_admin_install.h"
#include "server/core/server_global.h"
#include "server/core/service_pass.h"
#include "server/processes/process_install.h"
#include "server/processes/process_steps.h"
#include "server/processes/process_table.h"
#include "server/transactions/server_transactions.h"
#include "tests/server/process_fixture.h"
#include "trans/hooks/server_services.h"

namespace qx::test::select_answer {

using Bytes = std::vector<uint8_t>;

// From here on the server's processes are the current ones: the process layer's
// registrations, the current process and its slice deadline from server_global.
inline void run_server_processes() {
    install_server_processes();
    install_server_admin();
    ServerGlobalServices global;
    global.current_process = [] { return server_global.current_process; };
    global.slice_deadline = [](uint32_t* tick) {
        *tick = server_global.slice_deadline;
        return server_global.current_process != nullptr;
    };
    register_server_global(global);
    server_global.process_serial = 0;
    server_global.run_length = 0;
    server_global.run_head = server_global.run_tail = nullptr;
    server_global.current_process = nullptr;
    std::memcpy(server_global.instance_tag, kInstanceTag, kInstanceTagSize);
    server_global.time_slice = kDefaultTimeSlice;
}

// Every process gone, the table and the deferred blocks freed, the registrations back.
inline void stop_server_processes() {
    kill_every_process();
    release_process_table();
    ServerMemFreeService();
    uninstall_server_processes();
    uninstall_server_admin();
}

// The top Selection once prepared.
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

// COLLECT_TABLES without the dictionary: the query's tables in one set, each of them
// possibly virtual, with no description (no record size is checked).
inline void collect_undescribed(ServerProcess* p) {
    int16_t count = 0;
    Selection* selection = nullptr;
    ASSERT_EQ(query_statement_tables(p, nullptr, 0, &count, &selection), 0);
    auto* set = static_cast<QueryTableSet*>(arena_alloc(&p->arena, sizeof(QueryTableSet)));
    ASSERT_NE(set, nullptr);
    *set = QueryTableSet{};
    set->entries = static_cast<QueryObject*>(arena_alloc(&p->arena, sizeof(QueryObject) * count));
    ASSERT_NE(set->entries, nullptr);
    set->count = count;
    ASSERT_EQ(query_statement_tables(p, set->entries, count, &count, &set->selection), 0);
    for (int16_t i = 0; i < count; ++i) set->entries[i].flags |= kObjectMayBeVirtual;
    p->table_list = set;
    p->state = kStateOpenTables;
}

inline void note_top(ServerProcess* p) {
    TopSelection& t = top();
    const Selection* selection = query_top_selection(p);
    ASSERT_NE(selection, nullptr);
    ASSERT_NE(selection->description, nullptr);
    t.description = *selection->description;
    t.columns.assign(selection->description->columns,
                     selection->description->columns + selection->description->column_count);
    t.description.columns = t.columns.data();
    for (const Selection* s = selection; s != nullptr; s = s->first) t.kinds.push_back(s->kind);
    t.lock_modes = p->table_list->entries[0].lock_modes;
}

// The rows of the one answer page the statement gives; *compressed from the page.
// `own_collect` collects the tables without the dictionary's descriptions.
// With a user transaction given, the statement runs in it as dispatch gives it.
inline std::vector<Bytes> answer(ServerProcess* p, const Bytes& statement, bool* compressed,
                                 bool own_collect = false,
                                 TransactionHandle user = kNoTransaction) {
    namespace sa = server_answer;
    top() = TopSelection{};
    std::vector<Bytes> rows;
    std::memcpy(process_request(p), statement.data(), statement.size());
    server_global.current_process = p;  // as its steps run
    EXPECT_EQ(prep_any_process(p), 0);
    if (user != kNoTransaction) {
        p->transaction = user;
        p->flags &= static_cast<uint8_t>(~kProcOwnTransaction);
    } else {
        EXPECT_EQ(do_auto_begin(p), 0);  // as dispatch starts a statement
    }
    if (own_collect) {
        collect_undescribed(p);
    } else {
        EXPECT_EQ(get_table_objects(p), 0);
    }
    EXPECT_EQ(get_table_handles(p), 0);
    EXPECT_EQ(prep_process(p), 0);
    EXPECT_EQ(get_table_locks(p), 0);
    note_top(p);
    EXPECT_EQ(p->state, kStateDoProcess);
    server_global.current_process = nullptr;
    do_process(p);
    const uint8_t* page = p->answer;
    if (page == nullptr || page[sa::kSent] == 0) {
        ADD_FAILURE() << "no answer sent";
        return rows;
    }
    if (page[sa::kType] != sa::kResPage) {
        ADD_FAILURE() << "answer type " << int(page[sa::kType]) << " error "
                      << static_cast<int32_t>(load_le32(page + sa::kError));
        return rows;
    }
    EXPECT_EQ(page[sa::kPageLast], 1);
    *compressed = page[sa::kPageCompressed] != 0;
    const uint16_t count = load_le16(page + sa::kPageRowCount);
    const uint32_t length = load_le32(page + sa::kPageRowLength);
    EXPECT_EQ(length, top().description.row_length);
    size_t at = sa::kPageRows;
    for (uint16_t i = 0; i < count && at < p->answer_length; ++i) {
        if (!*compressed) {
            rows.emplace_back(page + at, page + at + length);
            at += length;
            continue;
        }
        const uint16_t size = load_le16(page + at);
        Bytes flat(length);
        uint16_t expanded = static_cast<uint16_t>(length);
        EXPECT_EQ(DSdecomp(page + at + sa::kCompressedLength, size, flat.data(), &expanded), 0);
        rows.push_back(flat);
        at += sa::kCompressedLength + size + (size & 1u);
    }
    return rows;
}

}  // namespace qx::test::select_answer
