// State traces of server processes per statement kind, over the fake query layer.
#include <gtest/gtest.h>

#include "common/base/byte_order.h"
#include "common/base/server_answer.h"
#include "common/base/statement_codes.h"
#include "server/answers/answer_sending.h"
#include "server/core/server_global.h"
#include "server/processes/process_steps.h"
#include "server/processes/process_table.h"
#include "server/transactions/server_transactions.h"
#include "tests/server/process_fixture.h"

namespace qx::test {
namespace {

namespace sa = server_answer;
namespace rf = request_fields;

constexpr int32_t kRow = 50;

ScriptStep row(uint32_t ticks = 0) {
    return {0, kRow, ticks};
}
ScriptStep code(ResultCode c, uint32_t ticks = 0) {
    return {c, 0, ticks};
}

class ProcessStates : public ProcessTest {
  protected:
    // A SELECT whose pages hold `rows_per_page` rows.
    ServerProcess* select(int rows_per_page) {
        query_.top.kind = kSelSequentialScan;
        query_.top.output_row_length = static_cast<uint32_t>(kRow);
        ServerProcess* p = make_process(kStmtSelect);
        store_le32(process_request(p) + rf::kPageSize,
                   static_cast<uint32_t>(sa::kPageRows + kRow * rows_per_page - 8));
        start(p);
        return p;
    }
};

TEST_F(ProcessStates, select_of_one_page_answers_last_page_and_resets) {
    query_.script = {row(), row(), row(), code(kEndOfData)};
    ServerProcess* p = select(10);
    EXPECT_EQ(run(), "C");
    ASSERT_EQ(query_.sent.size(), 1u);
    const SentAnswer& page = query_.sent[0];
    EXPECT_EQ(page.bytes[sa::kType], sa::kResPage);
    EXPECT_EQ(half(page, sa::kPageRowCount), 3);
    EXPECT_EQ(page.bytes[sa::kPageLast], 1);
    EXPECT_EQ(word(page, sa::kPageCursor), 0u);
    EXPECT_EQ(page.bytes.size(), sa::kPageRows + 3 * kRow);
    EXPECT_EQ(p->state, kStateEmpty);
    EXPECT_EQ(query_.selections_closed, 1);
    EXPECT_EQ(query_.open_uses, 0);
    EXPECT_EQ(query_.receives, 1);
}

TEST_F(ProcessStates, select_of_several_pages_goes_to_the_background_and_pages_on_request) {
    query_.script = {row(), row(), row(), row(), row(), code(kEndOfData)};
    ServerProcess* p = select(2);
    uint32_t handle = p->cursor_handle;
    p->flags |= kProcRecordPlan;
    // The first page filled in the first slice: sent at once; the next one is loaded
    // while the client reads, then nothing runs until it asks.
    EXPECT_EQ(run(), "CL");
    ASSERT_EQ(query_.sent.size(), 1u);
    EXPECT_EQ(word(query_.sent[0], sa::kPageCursor), handle);
    EXPECT_EQ(query_.sent[0].bytes[sa::kPageLast], 0);
    EXPECT_EQ(p->state, kStateLoadRows);
    EXPECT_EQ(server_global.run_length, 0);
    // The connection's requests now arrive in a new process, the SELECT's heir.
    ASSERT_EQ(query_.buffers.size(), 1u);
    ServerProcess* heir = query_.buffers[0];
    EXPECT_NE(heir, p);
    EXPECT_EQ(p->statistics_heir, heir->serial);
    EXPECT_TRUE(heir->flags & kProcRecordPlan);
    EXPECT_EQ(server_global.processes_in_use, 2);

    resume_load_rows(p);
    ASSERT_EQ(query_.sent.size(), 2u) << "a loaded page goes at once";
    EXPECT_EQ(half(query_.sent[1], sa::kPageRowCount), 2);
    EXPECT_EQ(run(), "L");

    resume_load_rows(p);
    EXPECT_EQ(run(), "K");
    ASSERT_EQ(query_.sent.size(), 3u);
    EXPECT_EQ(half(query_.sent[2], sa::kPageRowCount), 1);
    EXPECT_EQ(query_.sent[2].bytes[sa::kPageLast], 1);
    EXPECT_EQ(server_cursor_to_process(handle), nullptr);
    EXPECT_EQ(server_global.processes_in_use, 1);
    EXPECT_NE(heir->query_plan, nullptr) << "the heir receives the plan";
}

TEST_F(ProcessStates, deselect_kills_a_waiting_select_without_answering) {
    query_.script = {row(), row(), row(), code(kEndOfData)};
    ServerProcess* p = select(2);
    uint32_t handle = p->cursor_handle;
    EXPECT_EQ(run(), "CL");
    pro_deselect(p);
    EXPECT_EQ(run(), "K");
    EXPECT_EQ(query_.sent.size(), 1u);
    EXPECT_EQ(server_cursor_to_process(handle), nullptr);
    EXPECT_EQ(query_.selections_closed, 1);
}

TEST_F(ProcessStates, a_select_over_many_tables_closes_once_and_kills_cleanly) {
    // 200 entries need a heap block of the arena: the close at end of data frees it,
    // and the kill after the last answer must not walk the sets again.
    query_.tables = 200;
    query_.script = {row(), row(), row(), code(kEndOfData)};
    ServerProcess* p = select(2);
    EXPECT_EQ(run(), "CL");
    EXPECT_EQ(query_.open_uses, 0) << "released at end of data";
    resume_load_rows(p);
    EXPECT_EQ(run(), "K");
    EXPECT_EQ(query_.selections_closed, 1);
}

TEST_F(ProcessStates, slice_ends_queue_again_and_resume_exactly) {
    query_.script = {row(), code(kSliceUsedUp), row(), code(kSliceUsedUp), code(kEndOfData)};
    select(10);
    EXPECT_EQ(run(), "CLLK");
    ASSERT_EQ(query_.sent.size(), 1u);
    EXPECT_EQ(half(query_.sent[0], sa::kPageRowCount), 2);
    EXPECT_EQ(query_.sent[0].bytes[sa::kPageLast], 1);
    EXPECT_EQ(query_.next_step, query_.script.size());
}

TEST_F(ProcessStates, select_without_rows_answers_one_no_data_answer) {
    query_.script = {code(kEndOfData)};
    select(10);
    EXPECT_EQ(run(), "C");
    ASSERT_EQ(query_.sent.size(), 1u);
    EXPECT_EQ(query_.sent[0].bytes.size(), sa::kHeaderSize);
    EXPECT_EQ(query_.sent[0].bytes[sa::kType], sa::kResNoData);
    EXPECT_EQ(word(query_.sent[0], sa::kError), 0u);
}

TEST_F(ProcessStates, exactly_full_last_page_is_marked_only_when_end_was_seen) {
    query_.script = {row(), row(), code(kEndOfData)};
    ServerProcess* p = select(2);
    EXPECT_EQ(run(), "CL");
    ASSERT_EQ(query_.sent.size(), 1u);
    EXPECT_EQ(query_.sent[0].bytes[sa::kPageLast], 0) << "end not seen yet";
    resume_load_rows(p);
    EXPECT_EQ(run(), "K");
    ASSERT_EQ(query_.sent.size(), 2u);
    EXPECT_EQ(query_.sent[1].bytes.size(), sa::kHeaderSize);
    EXPECT_EQ(query_.sent[1].bytes[sa::kType], sa::kResNoData);
}

TEST_F(ProcessStates, partial_pages_leave_after_five_seconds_or_two_with_more_than_200_bytes) {
    struct Case {
        int rows;
        uint32_t sent_at;
    };
    for (Case c : {Case{3, 7000}, Case{5, 4000}}) {
        SCOPED_TRACE(c.rows);
        query_.script.clear();
        query_.next_step = 0;
        query_.sent.clear();
        query_.top.rows = 0;
        process_clock = 1000;
        for (int i = 0; i < c.rows; ++i) query_.script.push_back(row());
        for (int i = 0; i < 8; ++i) query_.script.push_back(code(kSliceUsedUp, 1000));
        query_.script.push_back(code(kEndOfData));
        select(100);
        run();
        ASSERT_GE(query_.sent.size(), 1u);
        EXPECT_EQ(query_.sent[0].clock, c.sent_at);
        EXPECT_EQ(half(query_.sent[0], sa::kPageRowCount), c.rows);
        kill_all();
    }
}

TEST_F(ProcessStates, statement_steps_answer_by_kind) {
    struct Case {
        uint8_t code;
        std::vector<ResultCode> results;
        const char* trace;
        uint8_t type;
        size_t length;
        ResultCode error;
    };
    const Case cases[] = {
        {kStmtUpdate, {0}, "C", sa::kResCount, sa::kCountSize, 0},
        {kStmtDelete, {kEndOfData}, "C", sa::kResCount, sa::kCountSize, 0},
        {kStmtInsert, {0}, "C", sa::kResCount, sa::kCountSize, 0},
        {kStmtDropIndex, {0}, "C", sa::kResNoData, sa::kHeaderSize, 0},
        {kStmtUpdate, {kSliceUsedUp, kSliceUsedUp, 0}, "CDD", sa::kResCount, sa::kCountSize, 0},
        {kStmtDelete, {kDuplicateKey}, "C", sa::kResNoData, sa::kHeaderSize, kDuplicateKey},
        {kStmtFetch, {0}, "D", sa::kResNoData, sa::kHeaderSize, kServerNotImplemented},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.code));
        query_.sent.clear();
        query_.step_results = c.results;
        query_.step_calls = 0;
        ServerProcess* p = make_process(c.code);
        start(p, c.code == kStmtFetch ? kStateDoProcess : kStateCollectTables);
        EXPECT_EQ(run(), c.trace);
        ASSERT_EQ(query_.sent.size(), 1u);
        EXPECT_EQ(query_.sent[0].bytes[sa::kType], c.type);
        EXPECT_EQ(query_.sent[0].bytes.size(), c.length);
        EXPECT_EQ(result_primary(static_cast<Result32>(word(query_.sent[0], sa::kError))), c.error);
        EXPECT_EQ(p->state, kStateEmpty);
        EXPECT_EQ(query_.open_uses, 0);
        kill_all();
    }
}

TEST_F(ProcessStates, lock_wait_in_open_tables_waits_off_the_queue_until_signalled) {
    struct Case {
        ResultCode signal;
        ResultCode answered;
    };
    for (Case c : {Case{0, 0}, Case{kDeadlock, kDeadlock}}) {
        SCOPED_TRACE(c.signal);
        query_.sent.clear();
        query_.open_waits = 1;
        query_.step_results = {0};
        ServerProcess* p = make_process(kStmtUpdate);
        start(p);
        EXPECT_EQ(run(), "C");
        EXPECT_EQ(p->state, kStateOpenTables);
        EXPECT_EQ(server_global.run_length, 0);
        EXPECT_TRUE(query_.sent.empty());
        server_process_signal(reinterpret_cast<void*>(static_cast<uintptr_t>(p->cursor_handle)),
                              c.signal);
        EXPECT_EQ(run(), c.signal == 0 ? "O" : "D");
        ASSERT_EQ(query_.sent.size(), 1u);
        EXPECT_EQ(result_primary(static_cast<Result32>(word(query_.sent[0], sa::kError))),
                  c.answered);
        kill_all();
    }
}

TEST_F(ProcessStates, lock_wait_while_loading_rows_resumes_on_the_signal) {
    query_.script = {row(), code(kWaitAndRetry), row(), code(kEndOfData)};
    ServerProcess* p = select(10);
    EXPECT_EQ(run(), "C");
    EXPECT_EQ(p->state, kStateLoadRows);
    EXPECT_EQ(server_global.run_length, 0);
    server_process_signal(reinterpret_cast<void*>(static_cast<uintptr_t>(p->cursor_handle)), 0);
    EXPECT_EQ(run(), "LK");
    ASSERT_EQ(query_.sent.size(), 1u);
    EXPECT_EQ(half(query_.sent[0], sa::kPageRowCount), 2);
}

TEST_F(ProcessStates, cancelled_send_queues_a_cancel_and_leaves_the_state) {
    query_.send_status = kCancelledByUser;
    query_.step_results = {0};
    ServerProcess* p = make_process(kStmtUpdate, 7);
    start(p);
    EXPECT_EQ(run(), "C");
    ASSERT_EQ(query_.queued.size(), 1u);
    EXPECT_EQ(query_.queued[0], std::make_pair(7u, static_cast<int>(kStmtStatCancel)));
    EXPECT_EQ(p->state, kStateResetProcess);
    EXPECT_EQ(query_.receives, 0);
}

TEST_F(ProcessStates, drop_connection_waits_for_the_connections_other_processes) {
    query_.script = {row(), row(), row(), code(kEndOfData)};
    ServerProcess* select_process = select(2);
    EXPECT_EQ(run(), "CL");
    ServerProcess* own = query_.buffers.at(0);
    own->state = kStateDropConnection;
    load_queue_entry(own);
    pro_deselect(select_process);
    EXPECT_EQ(run(), "XKX");
    EXPECT_EQ(query_.restarts, 1);
    EXPECT_EQ(server_global.processes_in_use, 0);
}

}  // namespace
}  // namespace qx::test
