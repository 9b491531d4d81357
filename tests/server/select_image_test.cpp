// A SELECT image over a stored table (plain and compressed) run by a ServerProcess
// through the server's states, from COLLECT_TABLES to its answer page, with the query
// layer's preparation and Selections behind the bridges (the image checked and taken
// into use, its tables collected, opened, prepared and locked): scan, restriction and
// projection shapes answered by the Selection kinds they must prepare into, flat and
// compressed pages whose rows equal the expected ones.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/base/server_answer.h"
#include "isam/compression/record_compression.h"
#include "query/prepare/process_prep.h"
#include "query/prepare/query_services.h"
#include "query/process/query_server_services.h"
#include "query/select/selection_run.h"
#include "server/bridges/server_bridges.h"
#include "server/core/server_global.h"
#include "server/transactions/server_transactions.h"
#include "tests/isam/row_fixture.h"
#include "tests/query/select_image.h"
#include "tests/server/process_fixture.h"
#include "trans/hooks/server_services.h"

namespace qx::test {
namespace {

using namespace select_image;
namespace sa = server_answer;

IsamTable* stored_table = nullptr;
// The description of the top Selection, copied at its first fetch (the process's arena
// is gone once it has answered).
ResultDescription top_description{};
std::vector<ResultColumn> top_columns;
std::vector<int32_t> kinds;  // from the top down its first inputs
uint8_t lock_modes = 0;  // of the table, as preparation left them

ResultCode open_stored(ServerProcess*, QueryObject* entry) {
    fake->open_uses++;
    entry->table = stored_table;
    entry->set_id = stored_table->data_file->set_id;
    entry->object_set_id = stored_table->data_file->set_id;
    return 0;
}

ResultCode fetch_noting(Selection* selection, uint8_t* row) {
    if (top_columns.empty() && selection->description != nullptr) {
        top_description = *selection->description;
        top_columns.assign(selection->description->columns,
                           selection->description->columns + selection->description->column_count);
        top_description.columns = top_columns.data();
        for (const Selection* s = selection; s != nullptr; s = s->first) kinds.push_back(s->kind);
        lock_modes = server_global.current_process->table_list->entries[0].lock_modes;
    }
    return fetch_selection(selection, row);
}

class SelectImage : public RowTest {
  protected:
    void SetUp() override {
        RowTest::SetUp();
        // Loaded as the storage tests load tables, before the process layer takes over.
        plain_ = loaded(false);
        packed_ = loaded(true);
        install_fake_query(&query_);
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
        b.open_table = open_stored;
        register_server_bridges(b);
        QueryServerServices services = query_server_services();
        services.table_columns = &kDictionary;
        register_query_server_services(services);
    }
    void TearDown() override {
        remove_fake_query(&query_);
        set_new_node_func(nullptr, nullptr);
        stored_table = nullptr;
        RowTest::TearDown();
    }

    IsamTable* loaded(bool compressed) {
        IsamTable* t = make_table(compressed ? "packed" : "plain", layout_.length, {}, 0, compressed);
        for (int32_t id = 1; id <= kRows; ++id) EXPECT_EQ(IsNew(t, layout_.stored(source(id)).data()), 1);
        commit_current();
        return t;
    }

    // The rows of the answer page the statement gives; *compressed from the page.
    std::vector<Bytes> answer(const Bytes& statement, bool* compressed) {
        top_columns.clear();
        kinds.clear();
        query_.sent.clear();
        ServerProcess* p = make_request_process(kStmtSelect, 1);
        std::memcpy(process_request(p), statement.data(), statement.size());
        EXPECT_EQ(prep_any_process(p), 0);
        EXPECT_EQ(do_auto_begin(p), 0);  // as dispatch starts a statement
        start_request(p, kStateCollectTables);
        const std::string trace = run_queue();
        EXPECT_EQ(trace.substr(0, 1), "C") << trace;
        std::vector<Bytes> rows;
        if (query_.sent.size() != 1) {
            ADD_FAILURE() << "answers sent: " << query_.sent.size() << " trace " << trace;
            return rows;
        }
        const std::vector<uint8_t>& page = query_.sent[0].bytes;
        if (page[sa::kType] != sa::kResPage) {
            ADD_FAILURE() << "answer type " << int(page[sa::kType]) << " error "
                          << static_cast<int32_t>(load_le32(&page[sa::kError])) << " trace " << trace;
            return rows;
        }
        EXPECT_EQ(page[sa::kPageLast], 1);
        *compressed = page[sa::kPageCompressed] != 0;
        const uint16_t count = load_le16(&page[sa::kPageRowCount]);
        const uint32_t length = load_le32(&page[sa::kPageRowLength]);
        EXPECT_EQ(length, top_description.row_length);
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

    FakeQuery query_;
    Layout layout_;
    IsamTable* plain_ = nullptr;
    IsamTable* packed_ = nullptr;
};

TEST_F(SelectImage, a_server_process_answers_a_select_over_a_stored_table) {
    for (bool compressed_table : {false, true}) {
        stored_table = compressed_table ? packed_ : plain_;
        for (const Shape& shape : shapes()) {
            SCOPED_TRACE(shape.name + (compressed_table ? ", compressed table" : ", plain table"));
            bool compressed = false;
            const std::vector<Bytes> rows = answer(image(shape.build, 16000), &compressed);
            ASSERT_FALSE(top_columns.empty());
            EXPECT_EQ(kinds, shape.kinds);
            // In a transaction of its own the scan asks only the first mode.
            EXPECT_EQ(lock_modes, 0x03);
            EXPECT_EQ(compressed, shape.compressed);
            EXPECT_EQ(rows, expected_rows(shape, &top_description));
            EXPECT_EQ(query_.open_uses, 0);
        }
    }
}

TEST_F(SelectImage, a_scan_in_the_users_transaction_asks_both_lock_modes) {
    stored_table = plain_;
    TransactionHandle user = kNoTransaction;
    ASSERT_EQ(tm_begin(&user, nullptr, 0, 0), 0);
    query_.users[1] = user;
    const Shape shape = shapes()[1];
    bool compressed = false;
    const std::vector<Bytes> rows = answer(image(shape.build, 16000), &compressed);
    EXPECT_EQ(lock_modes, 0x33);
    EXPECT_EQ(rows, expected_rows(shape, &top_description));
    EXPECT_EQ(tm_commit(user), 0);
}

}  // namespace
}  // namespace qx::test
