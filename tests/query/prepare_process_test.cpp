// The preparation steps of a process: prep_process by StatementCode (codes, the
// carried cursor, the state it leaves) and prep_any_process (unpacking, the arena
// offset, the row-locking flag, counting, the node allocator).
#include <gtest/gtest.h>

#include <vector>

#include "common/base/byte_order.h"
#include "query/prepare/process_prep.h"
#include "tests/query/prepare_fixture.h"

namespace qx::test {
namespace {

namespace sh = statement_header;

// Service lambdas without captures record their arguments in the global `calls` and take their
// answers from it, so a test sets results there, runs prep_process or prep_any_process and
// compares the record. The helper statement() writes the code and the cursor into the statement
// header, clears the error and sets the state prep_process starts from. Process, arena and record
// carry over between the steps of a test, so the expected lists grow until `calls` is assigned
// afresh.
struct Calls {
    std::vector<uint32_t> deselected;
    ResultCode deselect_result = 0;
    std::vector<ResultCode> logged;
    std::vector<uint32_t> counted;
    std::vector<size_t> unloaded;
    ResultCode unload_result = 0;
    bool row_locking = false;
};
Calls calls;

class PrepareProcess : public PrepareTest {
  protected:
    // The base installs its own scoped services first and these come on top, so the two scopes
    // nest. The record is emptied here because the global outlives a single test.
    void SetUp() override {
        PrepareTest::SetUp();
        calls = Calls{};
        QueryServerServices services;
        services.pro_deselect = [](ServerProcess*, uint32_t cursor) {
            calls.deselected.push_back(cursor);
            return calls.deselect_result;
        };
        services.log_statement_error = [](ServerProcess*, ResultCode code) { calls.logged.push_back(code); };
        services.count_statement = [](uint32_t bytes) { calls.counted.push_back(bytes); };
        services.unload_statement = [](uint8_t*, size_t bytes, EvaluationWords*) {
            calls.unloaded.push_back(bytes);
            return calls.unload_result;
        };
        services.row_locking = [] { return calls.row_locking; };
        server_calls_.emplace(services);
    }
    // Reverse order of SetUp: the services installed last are dropped before the base drops its
    // own.
    void TearDown() override {
        server_calls_.reset();
        PrepareTest::TearDown();
    }

    // Only these four values are written. Other header and request fields keep what an earlier
    // step stored, so a test that changes one has to put it back itself.
    void statement(uint8_t code, uint32_t cursor = 0) {
        process_->arena.area[sh::kStatementCode] = code;
        store_le32(process_->arena.area + sh::kCursorId, cursor);
        process_->error = 0;
        process_->state = kStatePrepProcess;
    }
    uint32_t carried() const { return load_le32(process_->arena.area + sh::kCursorId); }

    std::optional<ScopedQueryServerServices> server_calls_;
};

TEST_F(PrepareProcess, statement_codes) {
    struct Case {
        uint8_t code;
        uint32_t cursor;
        ResultCode expected;
    };
    // The installed preparations, as the server has them; CREATE INDEX and DROP INDEX
    // refuse a process without its table set (or its creation state).
    install_query_operators();
    // The deselection service answers 0 throughout this test, so kBadCursorId for cursor 0 comes
    // from the preparation itself, while cursor 7 gets through.
    const Case cases[] = {
        {kStmtDeselect, 0, kBadCursorId},
        {kStmtDeselect, 7, 0},
        {kStmtCreateIndex, 0, kServerNoMemory},
        {kStmtDropIndex, 0, kServerNoMemory},
        {kStmtUpdate, 0, kServerNotImplemented},
        {kStmtDelete, 0, kServerNotImplemented},
        {kStmtInsert, 0, kServerNotImplemented},
        {kStmtCommit, 0, kServerNotImplemented},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.code));
        statement(c.code, c.cursor);
        EXPECT_EQ(prep_process(process_.get()), c.expected);
        // The error is held as an unsigned 16-bit value, in which -12892, for example, reads
        // 52644; the casts bring it back to a ResultCode before the comparison.
        EXPECT_EQ(static_cast<ResultCode>(static_cast<uint16_t>(process_->error)), c.expected);
        // The state moves on after failures too; the outcome travels in the return value and the
        // error field, not in the state.
        EXPECT_EQ(process_->state, kStateGetSetLocks);
    }
}

TEST_F(PrepareProcess, the_carried_cursor) {
    TestTable& t = table({kInt4Type});
    t.rows = {{num(1)}, {num(2)}};
    // A DESELECT takes the deselection's result and clears the cursor.
    calls.deselect_result = kBadCursorId;
    statement(kStmtDeselect, 9);
    EXPECT_EQ(prep_process(process_.get()), kBadCursorId);
    EXPECT_EQ(calls.deselected, std::vector<uint32_t>{9});
    // Cleared although the deselection failed, unlike the failed UPDATE further down, which keeps
    // its cursor.
    EXPECT_EQ(carried(), 0u);

    // A SELECT carrying a cursor deselects it and keeps its own result.
    statement(kStmtSelect, 11);
    table_set(query(project(base(0), {{{0, 1}, nullptr}}), 1, kSelectAllRows));
    // deselect_result is still kBadCursorId at this point, so the 0 shows that a failed
    // deselection does not reach the result of the SELECT.
    EXPECT_EQ(prep_process(process_.get()), 0);
    EXPECT_EQ(process_->error, 0u);
    EXPECT_EQ(calls.deselected, (std::vector<uint32_t>{9, 11}));
    EXPECT_EQ(carried(), 0u);
    Selection* top = process_->query->table_set->selection;
    ASSERT_NE(top, nullptr);
    // prep_process made this Selection, not the fixture's prepare(), so it has to be added to
    // roots_ by hand to be closed at the end.
    roots_.push_back(top);
    EXPECT_EQ(pull(top).size(), 2u);

    // A SELECT whose first word is 1 is prepared for update; any other word reads.
    for (const uint32_t word : {1u, 0u, 2u}) {
        statement(kStmtSelect);
        store_le32(process_->arena.area + request_fields::kFirstWord, word);
        table_set(query(project(base(0), {{{0, 1}, nullptr}}), 1, kSelectAllRows));
        EXPECT_EQ(prep_process(process_.get()), 0);
        EXPECT_EQ(prepared_statement().select_for_update, word == 1) << word;
        roots_.push_back(process_->query->table_set->selection);
    }
    // statement() does not touch this word, so the last value of the loop, 2, would otherwise stay
    // for the steps that follow.
    store_le32(process_->arena.area + request_fields::kFirstWord, 0);

    // A failed preparation deselects nothing and keeps the cursor.
    calls.deselect_result = 0;
    statement(kStmtUpdate, 12);
    EXPECT_EQ(prep_process(process_.get()), kServerNotImplemented);
    // Still the cursors 9 and 11 from above: the SELECTs of the loop carried cursor 0 and added
    // nothing either.
    EXPECT_EQ(calls.deselected.size(), 2u);
    EXPECT_EQ(carried(), 12u);

    // A process holding an error prepares nothing and moves on.
    statement(kStmtDeselect, 13);
    // Has to come after statement(), which clears the error. The 0 returned next does not speak
    // for the error the process holds.
    process_->error = static_cast<uint16_t>(kServerNoMemory);
    EXPECT_EQ(prep_process(process_.get()), 0);
    EXPECT_EQ(calls.deselected.size(), 2u);
    EXPECT_EQ(process_->state, kStateGetSetLocks);
}

TEST_F(PrepareProcess, taking_a_statement_into_use) {
    struct Case {
        uint32_t length;
        bool server_locks_rows;
        uint8_t row_lock_byte;
        uint32_t used_after;
        bool row_locking;
    };
    // The arena offset grows by the length rounded up to a multiple of 8: 201 gives 208, while
    // 200, 48 and 1000 stay as they are. Row locking needs both the server setting and the
    // statement's byte, so of these cases only the third turns it on.
    const Case cases[] = {
        {200, false, 1, 124 + 200, false},
        {201, true, 0, 124 + 208, false},
        {48, true, 1, 124 + 48, true},
        {1000, false, 0, 124 + 1000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        reset_arena(&process_->arena);
        calls = Calls{};
        calls.row_locking = c.server_locks_rows;
        // The fixture has already installed proc_alloc and proc_free; clearing them makes the
        // checks below prove that prep_any_process installs them itself.
        set_new_node_func(nullptr, nullptr);
        store_le32(process_->arena.area + sh::kLength, c.length);
        process_->arena.area[sh::kRowLocking] = c.row_lock_byte;
        // Starts as the opposite of the expected value, so a preparation that left the flag alone
        // would fail in both directions.
        process_->flags = c.row_locking ? 0 : kProcRowLocking;  // the flag follows the statement
        process_->answer_length = 99;
        process_->state = kStateEmpty;
        // The fixture's address serves only as a non-null value here, to show that both pointers
        // are reset to null.
        process_->table_list = reinterpret_cast<QueryTableSet*>(this);
        process_->query = reinterpret_cast<QueryHeader*>(this);
        ASSERT_EQ(prep_any_process(process_.get()), 0);
        // Unpacking and counting get the statement's own length, 201 in the second case; only the
        // arena offset is rounded.
        EXPECT_EQ(calls.unloaded, std::vector<size_t>{c.length});
        EXPECT_EQ(calls.counted, std::vector<uint32_t>{c.length});
        EXPECT_EQ(process_->arena.used, c.used_after);
        EXPECT_EQ((process_->flags & kProcRowLocking) != 0, c.row_locking);
        EXPECT_EQ(process_->state, kStateDoProcess);
        EXPECT_EQ(process_->answer_length, 0u);
        EXPECT_EQ(process_->table_list, nullptr);
        EXPECT_EQ(process_->query, nullptr);
        EXPECT_EQ(new_node_func().allocate, proc_alloc);
        EXPECT_EQ(new_node_func().free, proc_free);
    }
    // A statement that cannot be unpacked is logged and refused, nothing else changes.
    reset_arena(&process_->arena);
    calls = Calls{};
    calls.unload_result = kQueryStructureBad;
    store_le32(process_->arena.area + sh::kLength, 300);
    process_->state = kStateEmpty;
    EXPECT_EQ(prep_any_process(process_.get()), kQueryStructureBad);
    EXPECT_EQ(calls.logged, std::vector<ResultCode>{kQueryStructureBad});
    EXPECT_TRUE(calls.counted.empty());
    // Still where reset_arena left it: the 300 bytes of the refused statement are not added.
    EXPECT_EQ(process_->arena.used, kStatementAreaStart);
    EXPECT_EQ(process_->state, kStateEmpty);
    // Back to the offset that PrepareTest::SetUp gives the arena.
    process_->arena.used = kStatementAreaStart + 64;
}

}  // namespace
}  // namespace qx::test
