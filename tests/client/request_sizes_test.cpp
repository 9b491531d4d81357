// The answer-size rule and the header fields every request gets from the session's
// variables ($rowsperpage, $maxrows, $locktimeout, $aborttime, $rowlocking) and the
// connection's abort-time cap.
#include <gtest/gtest.h>

#include "client/requests/request_queue.h"
#include "common/base/byte_order.h"
#include "common/base/statement_header.h"
#include "dal/process/dal_process.h"
#include "values/literal.h"

namespace qx::test {
namespace {

class RequestSizes : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = current;
        current = InterpreterContext{};
        current.process = &process_;
        process_.system.rowsperpage = &rowsperpage_;
        process_.system.maxrows = &maxrows_;
        process_.system.locktimeout = &locktimeout_;
        process_.system.aborttime = &aborttime_;
        process_.system.rowlocking = &rowlocking_;
    }
    void TearDown() override {
        for (Literal** slot : {&rowsperpage_, &maxrows_, &locktimeout_, &aborttime_, &rowlocking_}) set(slot, -1);
        current = saved_;
    }
    // value < 0: NULL (no literal).
    static void set(Literal** slot, int32_t value) {
        if (*slot != nullptr) free_literal(*slot);
        *slot = nullptr;
        if (value < 0) return;
        *slot = new_int4_literal(value);
        set_literal_count(*slot, 1);
    }

    DalProcess process_{};
    InterpreterContext saved_{};
    Literal* rowsperpage_ = nullptr;
    Literal* maxrows_ = nullptr;
    Literal* locktimeout_ = nullptr;
    Literal* aborttime_ = nullptr;
    Literal* rowlocking_ = nullptr;
};

TEST_F(RequestSizes, answer_sizes_by_code_row_length_and_page_settings) {
    struct Case {
        uint8_t code;
        uint32_t row;
        int32_t rowsperpage;  // -1 NULL
        int32_t maxrows;
        uint32_t size;
    };
    const Case cases[] = {
        {57, 0, -1, -1, 45560},
        {57, 100, -1, -1, 32632},     // f = 12040, raised to 22300
        {57, 101, -1, -1, 32632},     // padded to 152: f = 18280, raised
        {57, 1000, -1, -1, 98168},    // padded to 1108: f capped at 87800
        {57, 90000, -1, -1, 106104},  // 95672 + 40 above 87799: f = r + 40
        {57, 1000, 120, 10, 32632},   // ten rows: f = 11120, raised
        {57, 1000, 50, -1, 65784},    // fifty rows: f = 55440
        {57, 1000, 0, -1, 98168},     // 0 rows per page counts as unset
        {57, 1000, 50, 0, 65784},     // $maxrows 0 counts as unset
        {61, 0, -1, -1, 18424},
        {62, 5000, -1, -1, 18424},
        {63, 0, -1, -1, 18424},
        {63, 1000, -1, -1, 18424},    // 1108 + 440 below 18424
        {63, 20000, -1, -1, 21736},   // 21296 + 440
        {86, 0, -1, -1, 18424},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.code) << " row " << c.row << " rpp " << c.rowsperpage
                                          << " max " << c.maxrows);
        set(&rowsperpage_, c.rowsperpage);
        set(&maxrows_, c.maxrows);
        EXPECT_EQ(client::determine_result_size(c.code, c.row), c.size);
    }
}

TEST_F(RequestSizes, header_fields_follow_the_variables_and_the_cap) {
    struct Case {
        int32_t locktimeout, aborttime, rowlocking;  // -1 NULL
        uint32_t preset_abort;                       // set by the statement builder
        uint32_t cap;
        uint32_t lock_field, abort_field;
        uint8_t rowlock_field;
    };
    const Case cases[] = {
        {-1, -1, -1, 0, 0, 0xFFFFFFFF, 1800, 0},
        {500, 60, 1, 0, 0, 500, 60, 1},
        {500, 60, 0, 0, 30, 500, 30, 0},      // above the cap: the cap
        {500, 0, -1, 0, 30, 500, 30, 0},      // 0: the cap
        {500, 20, -1, 0, 30, 500, 20, 0},     // below the cap: kept
        {-1, 99, -1, 45, 0, 0xFFFFFFFF, 45, 0},  // the builder's value is kept
        {-1, 99, -1, 45, 40, 0xFFFFFFFF, 40, 0},
        {-1, 0, -1, 0, 0, 0xFFFFFFFF, 1800, 0},  // no cap: 1800
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.locktimeout << "/" << c.aborttime << "/" << c.rowlocking << " preset "
                                          << c.preset_abort << " cap " << c.cap);
        set(&locktimeout_, c.locktimeout);
        set(&aborttime_, c.aborttime);
        set(&rowlocking_, c.rowlocking);
        uint8_t record[52] = {};
        store_le32(record + statement_header::kTimeLimit, c.preset_abort);
        client::set_request_header(&process_, record, c.cap);
        EXPECT_EQ(load_le32(record + statement_header::kLockWaitLimit), c.lock_field);
        EXPECT_EQ(load_le32(record + statement_header::kTimeLimit), c.abort_field);
        EXPECT_EQ(record[statement_header::kRowLocking], c.rowlock_field);
    }
}

}  // namespace
}  // namespace qx::test
