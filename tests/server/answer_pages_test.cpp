// Answer sizes, result pages (fixed and compressed rows, row limits, rows that do not
// fit), and how a statement's step becomes the run status and the answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/base/byte_order.h"
#include "common/base/server_answer.h"
#include "common/base/statement_codes.h"
#include "common/base/statement_header.h"
#include "server/answers/answer_pages.h"
#include "server/answers/answer_sending.h"
#include "server/core/server_global.h"
#include "server/processes/process_table.h"
#include "tests/server/process_fixture.h"

namespace qx::test {
namespace {

namespace sa = server_answer;
namespace rf = request_fields;

using AnswerPages = ProcessTest;

// Each case sets up one process by hand and asks for two sizes: the longest row and the whole
// answer. An uncompressed SELECT of 100-byte rows without a page size gets 40 + 100 = 140 bytes,
// room for exactly one row. A page size of 4000 gives 4000 + 8 = 4008, and a row limit of 1 brings
// that back to 140.
TEST_F(AnswerPages, answer_sizes_by_statement) {
    struct Case {
        uint8_t code;
        int32_t row_length;
        bool compressed;
        uint32_t page_size;
        uint32_t row_limit;
        uint32_t error;
        // At least 1 even for statements without rows, so a SELECT with row length 0 still gets 40
        // + 1 = 41 bytes.
        size_t max_row;
        // The last case needs more than 32 bits: a page size of 0xFFFFFFFF plus 8 must not wrap
        // round to a tiny answer.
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
        // The same rows_ serves every case, so both fields are written each time; a leftover
        // compressed flag would change the next case's sizes.
        rows_.top.output_row_length = static_cast<uint32_t>(c.row_length);
        rows_.top.compressed = c.compressed;
        ServerProcess* p = make_process(c.code);
        give_selection(p, &rows_);
        uint8_t* request = process_request(p);
        store_le32(request + rf::kPageSize, c.page_size);
        store_le32(request + rf::kRowLimit, c.row_limit);
        // A statement that already has an error needs no room for its count: the failed UPDATE
        // gets 24 bytes, the good one 28.
        p->error = c.error;
        EXPECT_EQ(max_row_size(p), c.max_row);
        EXPECT_EQ(answer_size_for(p), c.size);
        kill_server_process(p);
    }
}

class Pages : public ProcessTest {
  protected:
    // Leaves a SELECT process with an allocated, still empty page, in the state load_rows expects.
    // The page size has to be in the request before alloc_answer, which sizes the answer from it;
    // a row limit can still be stored afterwards, as long as load_rows has not run. Tests fill
    // rows_.script first, and the caller ends the process.
    ServerProcess* select_page(int32_t row_length, bool compressed, uint32_t page_size) {
        rows_.top.output_row_length = static_cast<uint32_t>(row_length);
        rows_.top.compressed = compressed;
        ServerProcess* p = make_process(kStmtSelect);
        give_selection(p, &rows_);
        store_le32(process_request(p) + rf::kPageSize, page_size);
        EXPECT_TRUE(alloc_answer(p));
        EXPECT_EQ(set_answer(p), 0);
        EXPECT_EQ(p->run_status, kRunLoadRows);
        return p;
    }
};

// Rows start at offset 40, each with a two-byte length in front. The first takes 40 to 46 with its
// 5 bytes of data, the pad at 47 makes the next one start at the even offset 48, and that one
// needs no pad, so the free space begins at 48 + 2 + 4 = 54.
TEST_F(Pages, compressed_rows_carry_their_length_and_a_pad_byte_when_odd) {
    rows_.script = {{0, 5, 0}, {0, 4, 0}, {kEndOfData, 0, 0}};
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

// A lookup's page is cleared only as far as its rows reach; every byte sent, and the
// whole answer once an error answer takes it over, reads as on a zeroed page.
TEST_F(Pages, a_page_is_cleared_as_far_as_its_rows_reach) {
    rows_.script = {{0, 5, 0}, {0, 4, 0}, {kEndOfData, 0, 0}};
    ServerProcess* p = select_page(16, true, 4000);
    ASSERT_EQ(p->answer_size, 4008u);
    ASSERT_EQ(p->lazy_answer, p->answer);
    // Only the page header is cleared at allocation; the rest is cleared piece by piece as rows
    // are added.
    EXPECT_EQ(p->answer_zeroed, size_t{sa::kPageRows});
    // What the heap left in the bytes not cleared yet.
    std::memset(p->answer + p->answer_zeroed, 0xA5, p->answer_size - p->answer_zeroed);
    load_rows(p);
    ASSERT_EQ(p->load_status, kLoadEnd);
    ASSERT_EQ(p->row_offset, 54u);
    EXPECT_LT(p->answer_zeroed, size_t{200}) << "not the whole page";
    // The header is taken over from the answer itself, so the comparison tests the row area alone.
    // The zeros that stay in the vector stand for the high bytes of both lengths (41 and 49) and
    // for the pad byte, all of which would read 0xA5 if they had not been cleared or written.
    std::vector<uint8_t> expected(p->row_offset, 0);
    const uint8_t* a = p->answer;
    std::copy(a, a + sa::kPageRows, expected.begin());
    expected[40] = 5;
    std::fill(expected.begin() + 42, expected.begin() + 47, 0x5A);  // 47: the pad byte
    expected[48] = 4;
    std::fill(expected.begin() + 50, expected.begin() + 54, 0x5A);
    EXPECT_EQ(std::vector<uint8_t>(a, a + p->row_offset), expected);
    // Checked apart from the comparison above, which copies the header and so could not notice a
    // wrong value here.
    EXPECT_EQ(load_le32(a + 28), 0u);
    // 100 bytes fit into the 4008 already allocated, so the buffer is reused. From here on the
    // whole answer may be sent, so the 4008 - 54 = 3954 bytes behind the rows must have been
    // cleared as well.
    ASSERT_TRUE(new_answer(p, 100));
    EXPECT_EQ(p->answer, a) << "kept";
    EXPECT_EQ(std::count(a + p->row_offset, a + p->answer_size, 0),
              static_cast<ptrdiff_t>(p->answer_size - p->row_offset));
    kill_server_process(p);
}

TEST_F(Pages, row_limit_ends_the_result_like_end_of_data) {
    rows_.script = {{0, 8, 0}, {0, 8, 0}, {0, 8, 0}, {0, 8, 0}};
    ServerProcess* p = select_page(8, false, 400);
    // Stored after set_answer has run, since the limit is applied while the rows are loaded.
    store_le32(process_request(p) + rf::kRowLimit, 2);
    load_rows(p);
    EXPECT_EQ(p->load_status, kLoadEnd);
    EXPECT_EQ(load_le16(p->answer + sa::kPageRowCount), 2);
    EXPECT_EQ(p->answer[sa::kPageLast], 1);
    // Two of the four scripted rows were fetched: the limit ends the result without asking for a
    // third row to find out whether there is one.
    EXPECT_EQ(rows_.next_step, 2u);
    kill_server_process(p);
}

TEST_F(Pages, a_row_that_cannot_fit_the_answer_is_12660) {
    rows_.top.output_row_length = static_cast<uint32_t>(100);
    ServerProcess* p = make_process(kStmtSelect);
    give_selection(p, &rows_);
    // Replaces alloc_answer, which would have made room for the row: 60 bytes are fewer than the
    // 40 + 100 needed. They still hold the error answer checked below.
    ASSERT_TRUE(new_answer(p, 60));
    EXPECT_EQ(set_answer(p), kDecompressedRowTooLarge);
    EXPECT_EQ(p->run_status, kRunError);
    EXPECT_EQ(p->answer[sa::kType], sa::kResNoData);
    EXPECT_EQ(static_cast<ResultCode>(load_le32(p->answer + sa::kError)), kDecompressedRowTooLarge);
    kill_server_process(p);
}

// The row loaded before the deadlock is given up: the answer turns from a page into one without
// data, so a client never takes a partial page for a result.
TEST_F(Pages, fetch_error_answers_no_data_with_the_code_and_closes) {
    rows_.script = {{0, 8, 0}, {kDeadlock, 0, 0}};
    ServerProcess* p = select_page(8, false, 400);
    load_rows(p);
    EXPECT_EQ(p->load_status, kLoadError);
    EXPECT_EQ(p->run_status, kRunError);
    EXPECT_EQ(p->answer[sa::kType], sa::kResNoData);
    EXPECT_EQ(static_cast<ResultCode>(p->error), kDeadlock);
    EXPECT_EQ(rows_.closes, 0) << "no table set, so no Selection to close";
    kill_server_process(p);
}

// A statement step's result as the run status and the answer type.
TEST_F(Pages, a_steps_result_gives_run_status_and_answer_type) {
    struct Case {
        uint8_t code;
        ResultCode result;
        // Nonzero makes a finished INSERT answer with a page in place of a count.
        uint16_t insert_answers_row;
        int32_t run_status;
        // 0 where the statement has not finished: it will run again or waits for a lock, so there
        // is no answer type to check yet.
        uint8_t type;
    };
    // End of data is a normal finish for a DELETE and answers its count, while a duplicate key is
    // a real error. Using up the slice and waiting for a lock are neither: they only choose how
    // the process goes on.
    const Case cases[] = {
        {kStmtUpdate, 0, 0, kRunFinished, sa::kResCount},
        {kStmtDelete, kEndOfData, 0, kRunFinished, sa::kResCount},
        {kStmtInsert, 0, 0, kRunFinished, sa::kResCount},
        {kStmtInsert, 0, 1, kRunFinished, sa::kResPage},
        {kStmtDropIndex, 0, 0, kRunFinished, sa::kResNoData},
        {kStmtUpdate, kSliceUsedUp, 0, kRunContinue, 0},
        {kStmtUpdate, kWaitAndRetry, 0, kRunLockWait, 0},
        {kStmtUpdate, kDuplicateKey, 0, kRunError, sa::kResNoData},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.code) << " " << c.result);
        ServerProcess* p = make_process(c.code);
        store_le16(process_request(p) + rf::kInsertAnswersRow, c.insert_answers_row);
        ASSERT_TRUE(alloc_answer(p));
        // The result is handed back unchanged, also when it is turned into a run status; the
        // answer must be allocated before, because its type is written there.
        EXPECT_EQ(answer_step_result(p, c.result), c.result);
        EXPECT_EQ(p->run_status, c.run_status);
        if (c.type != 0) {
            EXPECT_EQ(p->answer[sa::kType], c.type);
        }
        kill_server_process(p);
    }
}

// set_answer runs the statement's step: the steps not served yet answer -12457; COMMIT
// and DESELECT have nothing to run; a statement without a step is refused.
TEST_F(Pages, set_answer_runs_the_statements_step) {
    struct Case {
        uint8_t code;
        int32_t run_status;
        ResultCode error;
    };
    const Case cases[] = {
        {kStmtUpdate, kRunError, kServerNotImplemented},
        {kStmtDelete, kRunError, kServerNotImplemented},
        {kStmtInsert, kRunError, kServerNotImplemented},
        {kStmtDropIndex, kRunError, kServerNoMemory},  // no drop prepared
        {kStmtCommit, kRunFinished, 0},
        {kStmtDeselect, kRunFinished, 0},
        {kStmtCreateTable, kRunError, kServerNotImplemented},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.code));
        ServerProcess* p = make_process(c.code);
        // No alloc_answer comes first, although the answer is read below: after set_answer there
        // has to be one, whether the step succeeded or was refused.
        set_answer(p);
        EXPECT_EQ(p->run_status, c.run_status);
        EXPECT_EQ(p->answer[sa::kType], sa::kResNoData);
        // Only the primary code is compared; a secondary code in the answer does not matter here.
        EXPECT_EQ(result_primary(static_cast<Result32>(load_le32(p->answer + sa::kError))),
                  c.error);
        kill_server_process(p);
    }
}

}  // namespace
}  // namespace qx::test
