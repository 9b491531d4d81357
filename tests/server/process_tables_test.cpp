// Collecting and opening the tables of a statement, over the first databases opened
// on the process's dictionary connection: a SELECT's tables with their descriptions
// and the system table a SELECT FOR UPDATE adds; the statements whose table is named
// by the request wait for that part of the query layer; opening takes virtual tables
// and marks altered ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/base/byte_order.h"
#include "common/base/statement_codes.h"
#include "datadic/cache/table_cache.h"
#include "datadic/catalogue/catalogue.h"
#include "datadic/connections/open_databases.h"
#include "query/prepare/process_prep.h"
#include "query/prepare/query_prep.h"
#include "query/tree/node_constructors.h"
#include "server/answers/dictionary_connections.h"
#include "server/answers/table_steps.h"
#include "server/core/server_global.h"
#include "server/dispatch/statement_dispatch.h"
#include "server/processes/process_table.h"
#include "tests/query/select_image.h"
#include "tests/server/dispatch_fixture.h"

namespace qx::test {
namespace {

namespace rf = request_fields;

class ProcessTables : public DispatchTest {
  protected:
    void SetUp() override {
        DispatchTest::SetUp();
        make_first_databases();
        ASSERT_EQ(connect_process_dictionary(&connection_), 0);
        for (auto [name, id] : {std::pair<const char*, int32_t>{"Master", kMasterDatabaseId},
                                std::pair<const char*, int32_t>{"model", kModelDatabaseId}}) {
            ASSERT_EQ(as_server_statement([&] {
                          return dd::dd_open_database(
                              static_cast<DictionaryConnection*>(connection_), name, id);
                      }),
                      0);
        }
    }
    void TearDown() override {
        server_global.current_process = nullptr;
        for (ServerProcess* p : processes_) kill_server_process(p);
        close_process_dictionary(connection_);
        DispatchTest::TearDown();
    }
    // A process of the connection with the statement in its area, a SELECT taken into
    // use; a SELECT's first word (1: FOR UPDATE) given.
    ServerProcess* process(const std::vector<uint8_t>& statement, uint32_t first_word = 0) {
        ServerProcess* p = nullptr;
        EXPECT_EQ(create_server_process(&p, connection_, 0), 0);
        processes_.push_back(p);
        std::memcpy(process_request(p), statement.data(), statement.size());
        server_global.current_process = p;  // as its steps run
        if (statement[statement_header::kStatementCode] == kStmtSelect) {
            EXPECT_EQ(prep_any_process(p), 0);
            store_le32(process_request(p) + rf::kFirstWord, first_word);
        }
        return p;
    }
    // A SELECT image whose query names these tables (the first one read).
    static std::vector<uint8_t> select_over(std::vector<std::pair<int32_t, int>> tables) {
        return select_image::image([tables] {
            QueryHeader* q =
                new_query(&new_base_rel(0, 0, 0)->header, static_cast<uint16_t>(tables.size()));
            for (size_t i = 0; i < tables.size(); ++i) {
                q->tables[i] = {
                    static_cast<uint32_t>(tables[i].first),
                    object_word(static_cast<uint32_t>(tables[i].second), kObjectKindTable)};
            }
            q->select_flags = kSelectAllRows;
            return q;
        });
    }
    // A request of the code with its fixed body (zeros) and no query of its own.
    static std::vector<uint8_t> request_of(uint8_t code) {
        const uint32_t length = std::max<uint32_t>(72, fixed_body_end(code, 0));
        std::vector<uint8_t> r(length);
        store_le32(r.data() + statement_header::kLength, length);
        r[statement_header::kStatementCode] = code;
        return r;
    }
    // CREATE INDEX on the first column of the table.
    static std::vector<uint8_t> create_index_on(int32_t database, uint32_t table_word) {
        std::vector<uint8_t> r(136);
        store_le32(r.data() + statement_header::kLength, 136);
        r[statement_header::kStatementCode] = kStmtCreateIndex;
        store_le32(r.data() + 48, static_cast<uint32_t>(database));
        r[120] = 1;
        store_le32(r.data() + 128, table_word);
        store_le16(r.data() + 132, 1);
        store_le16(r.data() + 134, 1);
        return r;
    }
    // DROP INDEX of one object of the model database.
    static std::vector<uint8_t> drop_index_of(uint32_t word) {
        std::vector<uint8_t> r = request_of(kStmtDropIndex);
        store_le32(r.data() + 48, static_cast<uint32_t>(kModelDatabaseId));
        store_le16(r.data() + 52, 1);
        store_le32(r.data() + 56, word);
        return r;
    }
    // The sets as "entries of each set, with flags 0x20 as 'v' and the first-lock
    // entry as '*'": e.g. "t|v v*".
    static std::string collected(ServerProcess* p) {
        std::string text;
        for (QueryTableSet* set = p->table_list; set != nullptr; set = set->next) {
            if (!text.empty()) text += '|';
            for (int16_t i = 0; i < set->count; ++i) {
                const QueryObject& e = set->entries[i];
                if (i > 0) text += ' ';
                text += object_id(e.object) == kSystemTable17 ? 's'
                        : (e.flags & kObjectMayBeVirtual)     ? 'v'
                                                              : 't';
                if (set->first_lock > 0 && set->first_lock == i) text += '*';
                if (e.description == nullptr) text += '?';
            }
        }
        return text;
    }

    void* connection_ = nullptr;
    std::vector<ServerProcess*> processes_;
};

TEST_F(ProcessTables, tables_are_collected_per_statement) {
    const std::vector<uint8_t> two_tables =
        select_over({{kModelDatabaseId, kSysTables}, {kModelDatabaseId, kSysColumns}});
    struct Case {
        const char* name;
        std::vector<uint8_t> statement;
        uint32_t first_word;
        const char* sets;
        ResultCode result;
    };
    const Case cases[] = {
        {"SELECT", two_tables, 0, "v v", 0},
        {"SELECT FOR UPDATE", two_tables, 1, "v v s*", 0},
        {"DESELECT", request_of(kStmtDeselect), 0, "", 0},
        {"CREATE INDEX on no table", request_of(kStmtCreateIndex), 0, "", kUnknownTable},
        {"CREATE INDEX on an index", create_index_on(kModelDatabaseId, object_word(1, 64)), 0, "", kUnknownTable},
        {"DROP INDEX of no index", request_of(kStmtDropIndex), 0, "", kServerNotImplemented},
        {"DROP INDEX naming a table", drop_index_of(object_word(kSysTables, kObjectKindTable)), 0, "",
         kUnknownDatabaseObject},
        // The query layer does not name a request's table yet.
        {"UPDATE", request_of(kStmtUpdate), 0, "", kServerNotImplemented},
        {"DELETE", request_of(kStmtDelete), 0, "", kServerNotImplemented},
        {"INSERT", request_of(kStmtInsert), 0, "", kServerNotImplemented},
        {"COMMIT", request_of(kStmtCommit), 0, "", kServerNotImplemented},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServerProcess* p = process(c.statement, c.first_word);
        EXPECT_EQ(get_table_objects(p), c.result);
        EXPECT_EQ(collected(p), c.sets) << "every table described";
        EXPECT_EQ(p->state, kStateOpenTables);
        EXPECT_EQ(static_cast<ResultCode>(p->error), c.result);
    }
}

// A SELECT's tree is checked on arrival and decoded without a second check; a request
// not taken in through the arrival (or put in after the statement's reset) is checked
// when decoded. A tree whose root lies past the image is refused each way.
TEST_F(ProcessTables, a_select_tree_is_checked_on_arrival_or_when_decoded_never_trusted_otherwise) {
    const std::vector<uint8_t> good = select_over({{kModelDatabaseId, kSysTables}});
    std::vector<uint8_t> bad = good;
    store_le32(bad.data() + rf::kSelectQuery,
               load_le32(bad.data() + statement_header::kRecordedAddress) +
                   static_cast<uint32_t>(bad.size()) + 64);
    QueryHeader* q = nullptr;
    ASSERT_EQ(statement_query(process(good), &q), 0);
    EXPECT_NE(q, nullptr);
    // The mark of an arrival ends with the statement, decoded or not.
    ServerProcess* p = process(good);
    reset_server_process(p);
    std::memcpy(process_request(p), bad.data(), bad.size());
    EXPECT_EQ(statement_query(p, &q), kQueryStructureBad);
    EXPECT_EQ(q, nullptr);
    // Arrival refuses it too.
    ServerProcess* arriving = nullptr;
    ASSERT_EQ(create_server_process(&arriving, connection_, 0), 0);
    processes_.push_back(arriving);
    std::memcpy(process_request(arriving), bad.data(), bad.size());
    server_global.current_process = arriving;
    EXPECT_EQ(prep_any_process(arriving), kQueryStructureBad);
}

TEST_F(ProcessTables, a_table_of_a_database_not_open_on_the_connection_is_refused) {
    ServerProcess* p = process(select_over({{kModelDatabaseId + 7, kSysTables}}));
    EXPECT_EQ(get_table_objects(p), kDatabaseNotOpen);
    EXPECT_EQ(static_cast<ResultCode>(p->error), kDatabaseNotOpen);
}

TEST_F(ProcessTables, opening_accepts_virtual_tables_and_marks_altered_ones) {
    struct Case {
        const char* name;
        int32_t database;
        int table;
        bool altered;
        uint8_t flags;  // of the table after opening
        bool stored;    // a table of the cache is named
    };
    const Case cases[] = {
        {"a stored table", kModelDatabaseId, kSysTables, false, kObjectOpen | kObjectMayBeVirtual,
         true},
        {"an altered table", kModelDatabaseId, kSysColumns, true,
         kObjectOpen | kObjectAltered | kObjectMayBeVirtual, true},
        {"a virtual table", kMasterDatabaseId, kSysConnections, false,
         kObjectOpen | kObjectMayBeVirtual, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.altered) {
            ASSERT_EQ(as_server_statement([&]() -> Result32 {
                          IsamTable* t = nullptr;
                          const Result32 opened = dd::open_table(&t, c.database, c.table, 0);
                          if (opened != 0) return opened;
                          dd::set_table_altered(c.database, c.table, 1);
                          dd::close_table(c.database, c.table);
                          return 0;
                      }),
                      0);
        }
        ServerProcess* p = process(select_over({{c.database, c.table}}));
        ASSERT_EQ(get_table_objects(p), 0);
        EXPECT_EQ(get_table_handles(p), 0);
        EXPECT_EQ(p->state, kStatePrepProcess);
        const QueryObject& entry = p->table_list->entries[0];
        EXPECT_EQ(entry.flags, c.flags);
        EXPECT_EQ(entry.table != nullptr, c.stored);
    }
}

}  // namespace
}  // namespace qx::test
