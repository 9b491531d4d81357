// The request queue without a network: requests put in place as a send leaves them,
// answers written into their buffers as a completion leaves them, then processed; a
// connection closed in each state of the session.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "client/connections/dbms_connection.h"
#include "client/connections/open_connection.h"
#include "client/requests/client_session.h"
#include "client/requests/request_queue.h"
#include "common/base/byte_order.h"
#include "common/base/codes.h"
#include "common/base/server_answer.h"
#include "common/memory/small_objects.h"
#include "dal/process/dal_process.h"
#include "dal/process/session_result.h"
#include "dal/vm/statement_executors.h"
#include "values/literal.h"

namespace qx::test {
namespace {

namespace sa = server_answer;

class RequestQueue : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = current;
        current = InterpreterContext{};
        process_.slot = 4000;  // no table slot: the record is found through the process
        process_.state = kProcessRunning;
        current.process = &process_;
        process_.system.rowsaffected = reinterpret_cast<uint8_t*>(&rows_);
        global_session = SessionResult{};
        connection_ = client::add_connection(&process_, "far");
        ASSERT_NE(connection_, nullptr);
        process_.current_connection = connection_;
    }
    void TearDown() override {
        while (process_.connections != nullptr) client::remove_connection(&process_, process_.connections);
        client::drop_client_session(&process_);
        free_session_result(&process_.result);
        free_session_result(&global_session);
        current = saved_;
    }

    // A queued request of the code with an answer as the completion leaves it.
    Communication* answered(uint8_t code, const std::vector<uint8_t>& answer, Result32 status = 0) {
        ClientSession* s = client::client_session(&process_);
        auto* c = static_cast<Communication*>(calloc_memory(1, sizeof(Communication)));
        c->code = code;
        c->connection = connection_;
        c->has_inline_record = 1;
        c->statement = c->inline_record;
        c->answer_size = static_cast<uint32_t>(std::max<size_t>(answer.size(), 200));
        c->answer = static_cast<uint8_t*>(calloc_memory(1, c->answer_size));
        std::memcpy(c->answer, answer.data(), answer.size());
        c->answer_length = static_cast<uint32_t>(answer.size());
        c->result = status;
        if (s->tail != nullptr) s->tail->next = c;
        else s->head = c;
        s->tail = c;
        process_.state = kProcessAnswerReady;
        return c;
    }
    static std::vector<uint8_t> answer(uint8_t type, size_t size = 48) {
        std::vector<uint8_t> a(size, 0);
        if (size > sa::kType) a[sa::kType] = type;
        return a;
    }

    DalProcess process_{};
    InterpreterContext saved_{};
    DbmsConnection* connection_ = nullptr;
    uint32_t rows_ = 0;
};

TEST_F(RequestQueue, answers_by_type) {
    struct Case {
        const char* what;
        std::vector<uint8_t> answer;
        Result32 status;
        int16_t error;
        int16_t error_class;
    };
    std::vector<uint8_t> type1 = answer(sa::kResResult);
    store_le32(&type1[24], 913);
    std::vector<uint8_t> type1_ok = answer(sa::kResResult);
    std::vector<uint8_t> header = answer(sa::kResNoData);
    store_le32(&header[sa::kError], static_cast<uint32_t>(make_result(-803)));
    std::vector<uint8_t> type2 = answer(sa::kResError, 64);
    store_le16(&type2[24], 12);
    store_le16(&type2[26], static_cast<uint16_t>(-551));
    store_le16(&type2[34], 4);
    std::memcpy(&type2[44], "tab", 4);
    std::vector<uint8_t> type2_unterminated = type2;
    std::memset(&type2_unterminated[44], 'x', 20);
    std::vector<uint8_t> unknown = answer(9);
    std::vector<uint8_t> page_without_cursor = answer(sa::kResPage);
    const Case cases[] = {
        {"type 1 error", type1, 0, -913, kErrorClassServer},
        {"type 1 success", type1_ok, 0, 0, 0},
        {"header error", header, 0, -803, kErrorClassServer},
        {"type 2 with its text", type2, 0, -551, kErrorClassServer},
        {"type 2 text without end", type2_unterminated, 0, -551, kErrorClassServer},
        {"type 21", answer(sa::kResNoData), 0, 0, 0},
        {"unknown type", unknown, 0, -12579, kErrorClassServer},
        {"a page whose description passes its answer", page_without_cursor, 0, -12579, kErrorClassServer},
        {"transport failure", answer(sa::kResNoData), make_result(kConnectionLost), -12998, kErrorClassNetwork},
        {"answer shorter than a header", answer(sa::kResNoData, 10), 0, -12579, kErrorClassServer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        process_.result = SessionResult{};
        global_session = SessionResult{};
        answered(kStatementCommit, c.answer, c.status);
        EXPECT_EQ(client::process_result(1), 1);
        EXPECT_EQ(client::find_client_session(&process_)->head, nullptr) << "the request is removed";
        const SessionResult* r = running_result();
        EXPECT_EQ(r->error, c.error);
        if (c.error != 0) {
            EXPECT_EQ(r->error_class, c.error_class);
        }
        if (std::string(c.what) == "type 2 with its text") {
            EXPECT_STREQ(r->item1, "tab");
            EXPECT_EQ(r->line, 12);
        }
        free_session_result(&process_.result);
        free_session_result(&global_session);
    }
}

TEST_F(RequestQueue, a_count_answer_sets_rows_affected_and_an_ended_transaction_clears_the_flag) {
    std::vector<uint8_t> count = answer(sa::kResCount);
    store_le32(&count[24], 42);
    count[sa::kRolledBack] = 1;
    connection_->transaction_open = 1;
    answered(63, count);
    client::process_result(1);
    EXPECT_EQ(rows_, 42u);
    EXPECT_EQ(connection_->transaction_open, 0);
    EXPECT_EQ(process_.state, kProcessRunning);
}

TEST_F(RequestQueue, a_failed_begin_clears_the_open_transaction_flag) {
    std::vector<uint8_t> failed = answer(sa::kResResult);
    store_le32(&failed[24], static_cast<uint32_t>(make_result(-913)));
    connection_->transaction_open = 1;
    answered(kStatementBegin, failed);
    client::process_result(1);
    EXPECT_EQ(connection_->transaction_open, 0);
}

TEST_F(RequestQueue, closing_a_connection_in_each_state_of_the_session) {
    // Idle: nothing queued.
    client::close_connection_internal(&process_, connection_);
    EXPECT_EQ(process_.connections, nullptr);
    EXPECT_EQ(process_.current_connection, nullptr);

    // A request in flight: completed with -12998 (class 2) at once.
    connection_ = client::add_connection(&process_, "far");
    DbmsConnection* other = client::add_connection(&process_, "near");
    process_.current_connection = connection_;
    answered(kStatementCommit, answer(sa::kResNoData));
    process_.state = kProcessWaiting;
    client::close_connection_internal(&process_, connection_);
    EXPECT_EQ(running_result()->error, -12998);
    EXPECT_EQ(running_result()->error_class, kErrorClassNetwork);
    EXPECT_EQ(client::find_client_session(&process_)->head, nullptr);
    EXPECT_EQ(process_.current_connection, other) << "the list head becomes current";
    free_session_result(&process_.result);
    free_session_result(&global_session);
    process_.result = SessionResult{};

    // An answer ready: processed (its count lands), later requests of the connection go.
    connection_ = other;
    std::vector<uint8_t> count = answer(sa::kResCount);
    store_le32(&count[24], 7);
    answered(63, count);
    answered(kStatementCommit, answer(sa::kResNoData));
    process_.state = kProcessAnswerReady;
    client::close_connection_internal(&process_, other);
    EXPECT_EQ(rows_, 7u);
    EXPECT_EQ(client::find_client_session(&process_)->head, nullptr);
    EXPECT_EQ(process_.connections, nullptr);
}

}  // namespace
}  // namespace qx::test
