// A SELECT from its statement image to its rows over stored tables, plain and
// compressed: the image taken into use (prep_any_process), its tables (as the
// collecting step asks for them), prepared in PREP_PROCESS (prep_process), and rows
// fetched from the top Selection as the answer loader does, flat or compressed.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "isam/compression/record_compression.h"
#include "query/prepare/process_prep.h"
#include "query/prepare/query_services.h"
#include "query/process/query_server_services.h"
#include "query/process/server_process.h"
#include "query/select/selection_run.h"
#include "tests/isam/row_fixture.h"
#include "tests/query/select_image.h"
#include "trans/hooks/server_services.h"

namespace qx::test {
namespace {

using namespace select_image;

// A statement image is copied into a process arena and carried through unpacking, table
// collection, preparation and fetching, each step working on what the one before left in the
// process. SelectEndToEnd owns the process and the row layout, and its run() returns flat rows
// together with the kind, description and compression of the top Selection, which the test
// compares with what the shape expects. The global `current` lets the current_process service, a
// lambda without captures, find the fixture's process between SetUp and TearDown.
ServerProcess* current = nullptr;

class SelectEndToEnd : public RowTest {
  protected:
    void SetUp() override {
        RowTest::SetUp();
        init_arena(&process_->arena);
        current = process_.get();
        ServerGlobalServices global;
        global.current_process = [] { return current; };
        register_server_global(global);
        QueryServerServices services;
        services.unload_statement = [](uint8_t*, size_t) { return ResultCode{0}; };
        services.table_columns = &kDictionary;
        register_query_server_services(services);
    }
    // prep_any_process leaves proc_alloc and proc_free installed as node functions, so they are
    // cleared before the arena closes and `current` becomes null.
    void TearDown() override {
        unregister_query_server_services();
        set_new_node_func(nullptr, nullptr);
        close_arena(&process_->arena);
        current = nullptr;
        RowTest::TearDown();
    }

    // The rows are committed and a new transaction is begun, so the statements read committed rows
    // in a transaction of their own. The two names differ because one test makes both tables.
    IsamTable* loaded(bool compressed) {
        IsamTable* t = make_table(compressed ? "packed" : "plain", layout_.length, {}, 0, compressed);
        for (int32_t id = 1; id <= kRows; ++id) EXPECT_EQ(IsNew(t, layout_.stored(source(id)).data()), 1);
        commit_current();
        begin_current();
        return t;
    }

    // The statement run by the process: taken into use, its tables collected and opened
    // on `table`, prepared; then every row fetched from the top Selection, compressed
    // rows expanded.
    std::vector<Bytes> run(const Bytes& statement, IsamTable* table, int32_t* top_kind,
                           const ResultDescription** d, bool* compressed) {
        // The reset goes before the copy: the image is laid at the very start of the area, where
        // prep_any_process reads the header.
        reset_arena(&process_->arena);
        process_->error = 0;
        std::memcpy(process_->arena.area, statement.data(), statement.size());
        EXPECT_EQ(prep_any_process(process_.get()), 0);
        int16_t count = 0;
        Selection* top = nullptr;
        // With no array and room for 0 entries this call only yields the count. That count sizes
        // the array which the second call fills.
        EXPECT_EQ(query_statement_tables(process_.get(), nullptr, 0, &count, &top), 0);
        EXPECT_EQ(count, 1);
        auto* set = static_cast<QueryTableSet*>(proc_alloc(sizeof(QueryTableSet)));
        set->entries = static_cast<QueryObject*>(proc_alloc(sizeof(QueryObject) * count));
        set->count = count;
        EXPECT_EQ(query_statement_tables(process_.get(), set->entries, count, &count, &set->selection), 0);
        EXPECT_EQ(set->selection, nullptr);
        // The collected entry names the table but the test supplies the open one, and it has to be
        // in place before prep_process runs. Entry 0 is the only entry, as the count was checked
        // to be 1.
        set->entries[0].table = table;
        process_->table_list = set;
        process_->state = kStatePrepProcess;
        EXPECT_EQ(prep_process(process_.get()), 0);
        EXPECT_EQ(process_->state, kStateGetSetLocks);
        EXPECT_EQ(set->entries[0].lock_modes, 0x33) << "shared on both files";
        top = query_top_selection(process_.get());
        std::vector<Bytes> rows;
        // The output parameters stay untouched here, so the caller's description is still null and
        // its ASSERT_NE ends the test.
        if (top == nullptr) return rows;
        *top_kind = top->kind;
        *d = top->description;
        *compressed = top->compressed != 0;
        // One buffer takes flat and compressed rows alike, so it is sized by DSmaxlen of the flat
        // length and not by the flat length itself.
        Bytes buffer(DSmaxlen(top->output_row_length) + 8);
        for (;;) {
            // Cleared for each row, so bytes that a fetch leaves unwritten cannot carry over from
            // the row before and hide a difference.
            std::fill(buffer.begin(), buffer.end(), 0);
            const ResultCode code = fetch_selection(top, buffer.data());
            if (code != 0) {
                EXPECT_EQ(code, kEndOfData);
                break;
            }
            if (!*compressed) {
                // A flat row is taken at its full output length; current_row_length matters only
                // for compressed rows, as the input size for DSdecomp.
                rows.emplace_back(buffer.begin(), buffer.begin() + top->output_row_length);
                continue;
            }
            Bytes flat(top->output_row_length);
            // Tells DSdecomp how much room the flat row has; it is passed by address, so it has to
            // be a variable of its own.
            uint16_t size = static_cast<uint16_t>(flat.size());
            EXPECT_EQ(DSdecomp(buffer.data(), static_cast<size_t>(top->current_row_length), flat.data(), &size), 0);
            rows.push_back(flat);
        }
        EXPECT_EQ(close_selection(top), 0);
        return rows;
    }

    std::unique_ptr<ServerProcess> process_ = std::make_unique<ServerProcess>();
    Layout layout_;
};

TEST_F(SelectEndToEnd, stored_tables_answer_by_their_prepared_shapes) {
    // Each table is loaded once and then read by every shape. The expected kind, compression and
    // rows do not depend on compressed_table, so both storage forms must answer alike.
    for (bool compressed_table : {false, true}) {
        IsamTable* t = loaded(compressed_table);
        for (const Shape& shape : shapes()) {
            SCOPED_TRACE(shape.name + (compressed_table ? ", compressed table" : ", plain table"));
            int32_t top_kind = 0;
            const ResultDescription* d = nullptr;
            bool compressed = false;
            const std::vector<Bytes> rows = run(image(shape.build), t, &top_kind, &d, &compressed);
            // Checked before the rows, since expected_rows works from this description.
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(top_kind, shape.top_kind);
            EXPECT_EQ(compressed, shape.compressed);
            EXPECT_EQ(rows, expected_rows(shape, d));
        }
    }
}

}  // namespace
}  // namespace qx::test
