// Answer sizes, result pages (fixed and compressed rows, row limits, rows that do not
// fit), set_answer's results, and durable answers held for the log.
#include <gtest/gtest.h>

#include "common/base/byte_order.h"
#include "common/base/server_answer.h"
#include "common/base/statement_codes.h"
#include "common/base/statement_header.h"
#include "server/answers/answer_pages.h"
#include "server/answers/answer_sending.h"
#include "server/core/server_global.h"
#include "server/processes/process_table.h"
#include "tests/server/process_fixture.h"
#include "trans/manager/bridges.h"

namespace qx::test {
namespace {

namespace sa = server_answer;
namespace rf = request_fields;

using AnswerPages = ProcessTest;

TEST_F(AnswerPages, answer_sizes_by_statement) {
    struct Case {
        uint8_t code;
        int32_t row_length;
        bool compressed;
        uint32_t page_size;
        uint32_t row_limit;
        uint32_t error;
        size_t max_row;
        size_t size;
    };
    const Case cases[] = {
        {kStmtLogin, 0, false, 0, 0, 0, 1, 192},
        {kStmtCloseDatabase, 0, false, 0, 0, 0, 1, 24},
        {kStmtCreateTable, 0, false, 0, 0, 0, 1, 40},
        {kStmtUpdate, 0, false, 0, 0, 0, 1, 28},
        {kStmtUpdate, 0, false, 0, 0, 0xFFF0, 1, 24},
        {kStmtSelect, 0, false, 0, 0, 0, 1, 41},
        {kStmtSelect, 100, false, 0, 0, 0, 100, 140},
        {kStmtSelect, 100, false, 4000, 0, 0, 100, 4008},
        {kStmtSelect, 100, false, 4000, 1, 0, 100, 140},
        {kStmtSelect, 100, true, 0, 0, 0, 152, 192},   // 100 + 6 + 47 = 153 -> 152
        {kStmtSelect, 10, true, 0, 0, 0, 56, 96},      // 10 + 0 + 47 = 57 -> 56
        {kStmtSelect, 100, false, 0xFFFFFFFFu, 0, 0, 100, 0xFFFFFFFFull + 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.code) << " " << c.row_length << " " << c.page_size);
        query_.top.output_row_length = static_cast<uint32_t>(c.row_length);
        query_.top.compressed = c.compressed;
        ServerProcess* p = make_process(c.code);
        uint8_t* request = process_request(p);
        store_le32(request + rf::kPageSize, c.page_size);
        store_le32(request + rf::kRowLimit, c.row_limit);
        p->error = c.error;
        EXPECT_EQ(max_row_size(p), c.max_row);
        EXPECT_EQ(answer_size_for(p), c.size);
        kill_server_process(p);
    }
}

class Pages : public ProcessTest {
  protected:
    ServerProcess* select_page(int32_t row_length, bool compressed, uint32_t page_size) {
        query_.top.output_row_length = static_cast<uint32_t>(row_length);
        query_.top.compressed = compressed;
        ServerProcess* p = make_process(kStmtSelect);
        store_le32(process_request(p) + rf::kPageSize, page_size);
        EXPECT_TRUE(alloc_answer(p));
        EXPECT_EQ(set_answer(p), 0);
        EXPECT_EQ(p->run_status, kRunLoadRows);
        return p;
    }
};

TEST_F(Pages, compressed_rows_carry_their_length_and_a_pad_byte_when_odd) {
    query_.script = {{0, 5, 0}, {0, 4, 0}, {kEndOfData, 0, 0}};
    ServerProcess* p = select_page(16, true, 400);
    load_rows(p);
    EXPECT_EQ(p->load_status, kLoadEnd);
    const uint8_t* a = p->answer;
    EXPECT_EQ(a[sa::kPageCompressed], 1);
    EXPECT_EQ(load_le16(a + sa::kPageRowCount), 2);
    EXPECT_EQ(load_le16(a + 40), 5);
    EXPECT_EQ(a[42 + 5], 0) << "pad byte";
    EXPECT_EQ(load_le16(a + 48), 4);
    EXPECT_EQ(p->row_offset, 48u + 2 + 4);
    kill_server_process(p);
}

TEST_F(Pages, row_limit_ends_the_result_like_end_of_data) {
    query_.script = {{0, 8, 0}, {0, 8, 0}, {0, 8, 0}, {0, 8, 0}};
    ServerProcess* p = select_page(8, false, 400);
    store_le32(process_request(p) + rf::kRowLimit, 2);
    load_rows(p);
    EXPECT_EQ(p->load_status, kLoadEnd);
    EXPECT_EQ(load_le16(p->answer + sa::kPageRowCount), 2);
    EXPECT_EQ(p->answer[sa::kPageLast], 1);
    EXPECT_EQ(query_.next_step, 2u);
    kill_server_process(p);
}

TEST_F(Pages, a_row_that_cannot_fit_the_answer_is_12660) {
    query_.top.output_row_length = static_cast<uint32_t>(100);
    ServerProcess* p = make_process(kStmtSelect);
    ASSERT_TRUE(new_answer(p, 60));
    EXPECT_EQ(set_answer(p), kDecompressedRowTooLarge);
    EXPECT_EQ(p->run_status, kRunError);
    EXPECT_EQ(p->answer[sa::kType], sa::kResNoData);
    EXPECT_EQ(static_cast<ResultCode>(load_le32(p->answer + sa::kError)), kDecompressedRowTooLarge);
    kill_server_process(p);
}

TEST_F(Pages, fetch_error_answers_no_data_with_the_code_and_closes) {
    query_.script = {{0, 8, 0}, {kDeadlock, 0, 0}};
    ServerProcess* p = select_page(8, false, 400);
    load_rows(p);
    EXPECT_EQ(p->load_status, kLoadError);
    EXPECT_EQ(p->run_status, kRunError);
    EXPECT_EQ(p->answer[sa::kType], sa::kResNoData);
    EXPECT_EQ(static_cast<ResultCode>(p->error), kDeadlock);
    EXPECT_EQ(query_.selections_closed, 0) << "no table set, so no Selection to close";
    kill_server_process(p);
}

TEST_F(Pages, set_answer_result_gives_run_status_and_answer_type) {
    struct Case {
        uint8_t code;
        ResultCode result;
        uint16_t insert_answers_row;
        int32_t run_status;
        uint8_t type;
    };
    const Case cases[] = {
        {kStmtUpdate, 0, 0, kRunFinished, sa::kResCount},
        {kStmtDelete, kEndOfData, 0, kRunFinished, sa::kResCount},
        {kStmtInsert, 0, 0, kRunFinished, sa::kResCount},
        {kStmtInsert, 0, 1, kRunFinished, sa::kResPage},
        {kStmtDropIndex, 0, 0, kRunFinished, sa::kResNoData},
        {kStmtUpdate, kSliceUsedUp, 0, kRunContinue, 0},
        {kStmtUpdate, kWaitAndRetry, 0, kRunLockWait, 0},
        {kStmtUpdate, kDuplicateKey, 0, kRunError, sa::kResNoData},
        {kStmtCommit, 0, 0, kRunFinished, sa::kResNoData},
        {kStmtDeselect, 0, 0, kRunFinished, sa::kResNoData},
        {kStmtCreateTable, 0, 0, kRunError, sa::kResNoData},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.code) << " " << c.result);
        query_.step_results = {c.result};
        query_.step_calls = 0;
        ServerProcess* p = make_process(c.code);
        store_le16(process_request(p) + rf::kInsertAnswersRow, c.insert_answers_row);
        set_answer(p);
        EXPECT_EQ(p->run_status, c.run_status);
        if (c.type != 0) {
            EXPECT_EQ(p->answer[sa::kType], c.type);
        }
        kill_server_process(p);
    }
}

// The log's wait for a commit: held until reported.
struct LogWait {
    void* data = nullptr;
    CommitWaitFn fn = nullptr;
    ResultCode answer = kWaitAndRetry;
};
LogWait log_wait;

ResultCode wait_commit(uint8_t, int32_t, void* data, CommitWaitFn fn) {
    log_wait.data = data;
    log_wait.fn = fn;
    return log_wait.answer;
}

class DurableAnswers : public ProcessTest {
  protected:
    void SetUp() override {
        ProcessTest::SetUp();
        log_wait = LogWait{};
        LogManagerServices log{};
        log.log_wait_commit = wait_commit;
        register_log_manager(log);
    }
    void TearDown() override {
        unregister_log_manager();
        ProcessTest::TearDown();
    }
    ServerProcess* committed_update() {
        query_.step_results = {0};
        ServerProcess* p = make_process(kStmtUpdate);
        start(p);
        p->commit_lsn = 1234;  // as a commit of the request leaves it
        return p;
    }
};

TEST_F(DurableAnswers, no_answer_leaves_before_the_commit_is_durable) {
    ServerProcess* p = committed_update();
    EXPECT_EQ(run(), "C");
    EXPECT_TRUE(query_.sent.empty());
    EXPECT_TRUE(p->answer_held);
    log_wait.fn(log_wait.data, 0);
    EXPECT_EQ(run(), "R");
    ASSERT_EQ(query_.sent.size(), 1u);
    EXPECT_EQ(query_.sent[0].bytes[sa::kType], sa::kResCount);
    EXPECT_EQ(word(query_.sent[0], sa::kError), 0u);
    EXPECT_EQ(p->state, kStateEmpty);
}

TEST_F(DurableAnswers, failed_wait_answers_its_error_never_success) {
    struct Case {
        ResultCode at_once;
        ResultCode reported;
    };
    for (Case c : {Case{kWaitAndRetry, kTmDown}, Case{kTmDown, 0}}) {
        SCOPED_TRACE(c.at_once);
        query_.sent.clear();
        log_wait.answer = c.at_once;
        committed_update();
        run();
        if (c.at_once == kWaitAndRetry) {
            log_wait.fn(log_wait.data, c.reported);
            run();
        }
        ASSERT_EQ(query_.sent.size(), 1u);
        EXPECT_EQ(query_.sent[0].bytes[sa::kType], sa::kResNoData);
        EXPECT_EQ(result_primary(static_cast<Result32>(word(query_.sent[0], sa::kError))), kTmDown);
        kill_all();
    }
}

TEST_F(DurableAnswers, a_drop_during_the_hold_discards_the_answer) {
    ServerProcess* p = committed_update();
    run();
    p->state = kStateDropConnection;
    load_queue_entry(p);
    EXPECT_EQ(run(), "X");
    log_wait.fn(log_wait.data, 0);
    EXPECT_EQ(run(), "");
    EXPECT_TRUE(query_.sent.empty());
}

}  // namespace
}  // namespace qx::test
