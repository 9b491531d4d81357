// State traces of server processes per statement kind, over the process fixture's
// scripted rows; the client's reading of an answer is its send completion.
#include <gtest/gtest.h>

#include <vector>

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

// Three rows make 150 bytes and five make 250, on either side of the 200-byte limit in the
// partial-page test.
constexpr int32_t kRow = 50;

ScriptStep row(uint32_t ticks = 0) {
    return {0, kRow, ticks};
}
ScriptStep code(ResultCode c, uint32_t ticks = 0) {
    return {c, 0, ticks};
}

class ProcessStates : public ProcessTest {
  protected:
    void TearDown() override {
        // Blanked before the base class kills the processes: their table set may still point at
        // these entries, and a test may have marked one open although no table was opened for it.
        for (QueryObject& entry : entries_) entry = QueryObject{};
        ProcessTest::TearDown();
    }
    // A SELECT whose pages hold `rows_per_page` rows, its query prepared: it starts at
    // GET_SET_LOCKS with its table set (no tables) as COLLECT_TABLES leaves it.
    ServerProcess* select(int rows_per_page) {
        rows_.top.output_row_length = static_cast<uint32_t>(kRow);
        ServerProcess* p = make_process(kStmtSelect);
        // Written after make_process, which fills in the request. The size is chosen so that the
        // page is full at exactly rows_per_page rows: with 2, the third row has to wait for the
        // next page.
        store_le32(process_request(p) + rf::kPageSize,
                   static_cast<uint32_t>(sa::kPageRows + kRow * rows_per_page - 8));
        give_selection(p, &rows_);
        p->table_list = &rows_.set;
        start(p, kStateGetSetLocks);
        return p;
    }
    // The answer the process sent last.
    static const uint8_t* sent(const ServerProcess* p) {
        EXPECT_NE(p->answer, nullptr);
        // A null answer has already failed the check above; the conditional keeps this one from
        // reading through it.
        EXPECT_EQ(p->answer != nullptr ? p->answer[sa::kSent] : 0, 1) << "not sent";
        return p->answer;
    }
    // The client has the answer: the send completes.
    static void read_answer(const ServerProcess* p, ResultCode status = 0) {
        // The process is named by its handle, read from the record here, so it must still exist
        // when this is called.
        send_answer_completion(p->connection, p->cursor_handle, status);
    }
    // The process of the connection other than `p` (a SELECT's heir).
    static ServerProcess* other_than(const ServerProcess* p) {
        // Takes the first occupied slot that is not p and does not compare connections, so the
        // result is the heir only while the table holds just these two processes.
        for (int32_t i = 0; i < server_global.process_capacity; ++i) {
            ServerProcess* q = server_global.process_table[i];
            if (q != nullptr && q != p) return q;
        }
        return nullptr;
    }

    // The table set borrows a pointer into this vector, so it must not be resized once a test has
    // stored data() there.
    std::vector<QueryObject> entries_;
};

TEST_F(ProcessStates, select_of_one_page_answers_last_page_and_resets) {
    rows_.script = {row(), row(), row(), code(kEndOfData)};
    ServerProcess* p = select(10);
    EXPECT_EQ(run(), "G");
    const uint8_t* page = sent(p);
    EXPECT_EQ(page[sa::kType], sa::kResPage);
    EXPECT_EQ(load_le16(page + sa::kPageRowCount), 3);
    EXPECT_EQ(page[sa::kPageLast], 1);
    // Everything fitted in the first page, so no cursor is handed out; the test with several pages
    // finds the process's handle in this field.
    EXPECT_EQ(load_le32(page + sa::kPageCursor), 0u);
    EXPECT_EQ(p->answer_length, sa::kPageRows + 3 * kRow);
    EXPECT_EQ(rows_.closes, 1) << "closed at end of data";
    // The completion itself brings the state to empty; no queue step is run in between.
    read_answer(p);
    EXPECT_EQ(p->state, kStateEmpty);
}

TEST_F(ProcessStates, select_of_several_pages_goes_to_the_background_and_pages_on_request) {
    // A virtual table, as OPEN_TABLES leaves it: the plan has a table to name.
    entries_.assign(1, QueryObject{});
    entries_[0].flags = kObjectOpen | kObjectMayBeVirtual;
    rows_.set.entries = entries_.data();
    rows_.set.count = 1;
    // Five rows at two to a page give pages of 2, 2 and 1 rows, and the end is met while the third
    // page is being loaded.
    rows_.script = {row(), row(), row(), row(), row(), code(kEndOfData)};
    ServerProcess* p = select(2);
    // Kept as a value because the last step kills the process, and the handle is still looked up
    // after that.
    uint32_t handle = p->cursor_handle;
    p->flags |= kProcRecordPlan;
    // The first page filled in the first slice: sent at once; the next one is loaded
    // while the client reads, then nothing runs until it asks.
    EXPECT_EQ(run(), "G");
    EXPECT_EQ(load_le32(sent(p) + sa::kPageCursor), handle);
    EXPECT_EQ(p->answer[sa::kPageLast], 0);
    // The connection's requests now arrive in a new process, the SELECT's heir.
    ServerProcess* heir = other_than(p);
    ASSERT_NE(heir, nullptr);
    EXPECT_EQ(p->statistics_heir, heir->serial);
    EXPECT_TRUE(heir->flags & kProcRecordPlan);
    EXPECT_EQ(server_global.processes_in_use, 2);
    read_answer(p);
    EXPECT_EQ(run(), "L");
    EXPECT_EQ(p->state, kStateLoadRows);
    EXPECT_EQ(server_global.run_length, 0);

    // Sends the page that the load step already filled; no queue step is needed. Reading it then
    // lets the following page be loaded.
    resume_load_rows(p);
    EXPECT_EQ(load_le16(sent(p) + sa::kPageRowCount), 2) << "a loaded page goes at once";
    read_answer(p);
    EXPECT_EQ(run(), "L");

    resume_load_rows(p);
    EXPECT_EQ(load_le16(sent(p) + sa::kPageRowCount), 1);
    EXPECT_EQ(p->answer[sa::kPageLast], 1);
    read_answer(p);
    // A SELECT that went to the background is killed once its last page is read, since the heir
    // now takes the connection's requests. The SELECT answered in one page is reset and stays.
    EXPECT_EQ(run(), "K");
    EXPECT_EQ(server_cursor_to_process(handle), nullptr);
    EXPECT_EQ(server_global.processes_in_use, 1);
    EXPECT_NE(heir->query_plan, nullptr) << "the heir receives the plan";
}

TEST_F(ProcessStates, deselect_kills_a_waiting_select_without_answering) {
    rows_.script = {row(), row(), row(), code(kEndOfData)};
    ServerProcess* p = select(2);
    uint32_t handle = p->cursor_handle;
    EXPECT_EQ(run(), "G");
    read_answer(p);
    EXPECT_EQ(run(), "L");
    // At this point the third row is loaded but nobody has asked for it, so the process is waiting
    // off the queue and the deselect has to queue it for the kill.
    pro_deselect(p);
    EXPECT_EQ(run(), "K");
    EXPECT_EQ(server_cursor_to_process(handle), nullptr);
    // The scan ended when the load step met the end of data; the kill must not end it a second
    // time.
    EXPECT_EQ(rows_.closes, 1);
}

TEST_F(ProcessStates, a_select_over_many_tables_closes_once_and_kills_cleanly) {
    entries_.assign(200, QueryObject{});
    rows_.set.entries = entries_.data();
    rows_.set.count = 200;
    rows_.script = {row(), row(), row(), code(kEndOfData)};
    ServerProcess* p = select(2);
    EXPECT_EQ(run(), "G");
    read_answer(p);
    EXPECT_EQ(run(), "L");
    EXPECT_EQ(rows_.closes, 1) << "closed at end of data";
    resume_load_rows(p);
    read_answer(p);
    EXPECT_EQ(run(), "K");
    EXPECT_EQ(rows_.closes, 1) << "the kill after the last answer closes nothing again";
}

TEST_F(ProcessStates, slice_ends_queue_again_and_resume_exactly) {
    rows_.script = {row(), code(kSliceUsedUp), row(), code(kSliceUsedUp), code(kEndOfData)};
    ServerProcess* p = select(10);
    // G loads the first row and meets a slice end, the first L loads the second row and meets
    // another, and the last L meets the end and sends the page.
    EXPECT_EQ(run(), "GLL");
    EXPECT_EQ(load_le16(sent(p) + sa::kPageRowCount), 2);
    EXPECT_EQ(p->answer[sa::kPageLast], 1);
    // Equality shows that the whole script was used up, so no load step stopped short of the end
    // code.
    EXPECT_EQ(rows_.next_step, rows_.script.size());
    read_answer(p);
    EXPECT_EQ(run(), "K");
}

TEST_F(ProcessStates, select_without_rows_answers_one_no_data_answer) {
    rows_.script = {code(kEndOfData)};
    ServerProcess* p = select(10);
    EXPECT_EQ(run(), "G");
    const uint8_t* answer = sent(p);
    EXPECT_EQ(p->answer_length, sa::kHeaderSize);
    EXPECT_EQ(answer[sa::kType], sa::kResNoData);
    // A statement that fails gets an answer of the same type and length, so the zero error field
    // is what tells an empty result from a failure.
    EXPECT_EQ(load_le32(answer + sa::kError), 0u);
}

TEST_F(ProcessStates, exactly_full_last_page_is_marked_only_when_end_was_seen) {
    // The two rows fill the page before the third step is read, so the first answer cannot be
    // marked last. The load step then finds the end with no row, and the client's next request
    // gets a bare no-data answer.
    rows_.script = {row(), row(), code(kEndOfData)};
    ServerProcess* p = select(2);
    EXPECT_EQ(run(), "G");
    EXPECT_EQ(sent(p)[sa::kPageLast], 0) << "end not seen yet";
    read_answer(p);
    EXPECT_EQ(run(), "L");
    resume_load_rows(p);
    EXPECT_EQ(p->answer_length, sa::kHeaderSize);
    EXPECT_EQ(sent(p)[sa::kType], sa::kResNoData);
    read_answer(p);
    EXPECT_EQ(run(), "K");
}

TEST_F(ProcessStates, partial_pages_leave_after_five_seconds_or_two_with_more_than_200_bytes) {
    struct Case {
        int rows;
        int32_t sent_after;  // the process's ticks when the page left
    };
    // The clock starts at 1000 and moves 1000 per slice end. With 150 bytes the page waits five
    // seconds and leaves at 6000; with 250 bytes it waits two and leaves at 3000.
    for (Case c : {Case{3, 6000}, Case{5, 3000}}) {
        SCOPED_TRACE(c.rows);
        // Both cases run under one SetUp, so script position, row count and clock are put back by
        // hand.
        rows_.script.clear();
        rows_.next_step = 0;
        rows_.top.rows = 0;
        process_clock = 1000;
        for (int i = 0; i < c.rows; ++i) rows_.script.push_back(row());
        // Eight slice ends give 8000 ticks, more than the longest wait, so the page has to leave
        // by time and not because the end of data was reached.
        for (int i = 0; i < 8; ++i) rows_.script.push_back(code(kSliceUsedUp, 1000));
        rows_.script.push_back(code(kEndOfData));
        ServerProcess* p = select(100);
        // Stepped singly to stop at the moment of sending; run() would carry on to the end code.
        while (p->answer == nullptr || p->answer[sa::kSent] == 0) {
            ASSERT_NE(run_queue_step(), nullptr) << "the page never left";
        }
        EXPECT_EQ(p->ticks_of_last_answer, c.sent_after);
        EXPECT_EQ(load_le16(p->answer + sa::kPageRowCount), c.rows);
        kill_all();
    }
}

TEST_F(ProcessStates, statements_not_served_yet_answer_their_error_in_one_step) {
    for (uint8_t statement : {kStmtUpdate, kStmtDelete, kStmtInsert, kStmtDropIndex}) {
        SCOPED_TRACE(static_cast<int>(statement));
        ServerProcess* p = make_process(statement);
        start(p);
        EXPECT_EQ(run(), "C");
        const uint8_t* answer = sent(p);
        EXPECT_EQ(answer[sa::kType], sa::kResNoData);
        EXPECT_EQ(p->answer_length, sa::kHeaderSize);
        // Only the primary code is compared, not the whole 32-bit result.
        EXPECT_EQ(result_primary(static_cast<Result32>(load_le32(answer + sa::kError))),
                  kServerNotImplemented);
        read_answer(p);
        EXPECT_EQ(p->state, kStateEmpty);
        kill_all();
    }
    ServerProcess* fetch = make_process(kStmtFetch);
    start(fetch, kStateDoProcess);
    EXPECT_EQ(run(), "D");
    EXPECT_EQ(result_primary(static_cast<Result32>(load_le32(sent(fetch) + sa::kError))),
              kServerNotImplemented);
}

TEST_F(ProcessStates, lock_wait_while_loading_rows_resumes_on_the_signal) {
    rows_.script = {row(), code(kWaitAndRetry), row(), code(kEndOfData)};
    ServerProcess* p = select(10);
    EXPECT_EQ(run(), "G");
    EXPECT_EQ(p->state, kStateLoadRows);
    EXPECT_EQ(server_global.run_length, 0);
    // The process left the queue at the wait and nothing else would run it again. The signal finds
    // it by its cursor handle, passed in the form of a pointer.
    server_process_signal(reinterpret_cast<void*>(static_cast<uintptr_t>(p->cursor_handle)), 0);
    EXPECT_EQ(run(), "L");
    EXPECT_EQ(load_le16(sent(p) + sa::kPageRowCount), 2);
    read_answer(p);
    EXPECT_EQ(run(), "K");
}

TEST_F(ProcessStates, a_cancelled_send_leaves_the_state) {
    ServerProcess* p = make_process(kStmtCommit, 7);
    start(p, kStateDoProcess);
    EXPECT_EQ(run(), "D");
    EXPECT_EQ(p->state, kStateResetProcess);
    // With status 0 the same completion would move the state on to empty, as the tests above show.
    read_answer(p, kCancelledByUser);
    EXPECT_EQ(p->state, kStateResetProcess) << "a cancel is the connection's, not a reset";
}

TEST_F(ProcessStates, drop_connection_waits_for_the_connections_other_processes) {
    rows_.script = {row(), row(), row(), code(kEndOfData)};
    ServerProcess* select_process = select(2);
    EXPECT_EQ(run(), "G");
    read_answer(select_process);
    EXPECT_EQ(run(), "L");
    ServerProcess* own = other_than(select_process);
    ASSERT_NE(own, nullptr);
    own->state = kStateDropConnection;
    load_queue_entry(own);
    pro_deselect(select_process);
    // The dropping process was queued first, finds the SELECT still there and goes back behind it.
    // The SELECT is then killed, and the second X can finish the drop, leaving no process.
    EXPECT_EQ(run(), "XKX");
    EXPECT_EQ(server_global.processes_in_use, 0);
}

}  // namespace
}  // namespace qx::test
