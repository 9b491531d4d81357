// The request queue without a network: requests put in place as a send leaves them,
// answers written into their buffers as a completion leaves them, then processed; a
// connection closed in each state of the session.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "client/connections/dbms_connection.h"
#include "client/connections/open_connection.h"
#include "client/requests/client_session.h"
#include "client/aliases/database_aliases.h"
#include "client/requests/request_queue.h"
#include "common/base/byte_order.h"
#include "common/base/codes.h"
#include "common/base/server_answer.h"
#include "common/memory/small_objects.h"
#include "dal/process/dal_process.h"
#include "dal/process/session_result.h"
#include "dal/vm/statement_executors.h"
#include "values/conversion_control.h"
#include "values/literal.h"
#include "values/unicode/charset_map.h"

namespace qx::test {
namespace {

namespace sa = server_answer;

// Drives the client's request queue with no server: a test puts a prepared answer in the queue
// through answered(), lets process_result() or close_connection_internal() handle it, then reads
// the effects on the process, its connection and its aliases. process_, the connection "far" and
// the global current are shared by all steps of a test, so an error left in process_.result would
// still be there for the next step unless it is released and reset. SetUp swaps in a fresh
// interpreter context and TearDown empties the lists before putting the old one back.
class RequestQueue : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = current;
        current = InterpreterContext{};
        process_.slot = 4000;  // no table slot: the record is found through the process
        process_.state = kProcessRunning;
        current.process = &process_;
        // The count of a processed answer is written through this pointer, so pointing it at rows_
        // lets a test read the number directly.
        process_.system.rowsaffected = reinterpret_cast<uint8_t*>(&rows_);
        global_session = SessionResult{};
        connection_ = client::add_connection(&process_, "far");
        // A fatal failure here skips the test body, but TearDown still runs, so its loops must
        // cope with empty lists.
        ASSERT_NE(connection_, nullptr);
        // answered() stamps requests with connection_, and the closing test expects the current
        // connection to move when this one goes.
        process_.current_connection = connection_;
    }
    // Aliases go before connections because each alias was added on a connection. Both loops take
    // the list head and end only because every drop unlinks the entry it is given.
    void TearDown() override {
        while (process_.aliases != nullptr) client::drop_database_alias(&process_, process_.aliases);
        while (process_.connections != nullptr) client::remove_connection(&process_, process_.connections);
        client::drop_client_session(&process_);
        free_session_result(&process_.result);
        free_session_result(&global_session);
        // The saved context returns last, so the releases above still run with process_ as the
        // current process.
        current = saved_;
    }

    // A queued request of the code with an answer as the completion leaves it.
    Communication* answered(uint8_t code, const std::vector<uint8_t>& answer, Result32 status = 0) {
        ClientSession* s = client::client_session(&process_);
        auto* c = static_cast<Communication*>(calloc_memory(1, sizeof(Communication)));
        c->code = code;
        c->connection = connection_;
        // The statement pointer leads into the request's own block, and the flag records that, so
        // there is no separate statement record for this request.
        c->has_inline_record = 1;
        c->statement = c->inline_record;
        // The buffer has at least 200 bytes while answer_length keeps the true size: a 48-byte
        // answer gives size 200 and length 48, with zeros behind it. A test of a short answer
        // therefore depends on the length being checked, not the buffer size.
        c->answer_size = static_cast<uint32_t>(std::max<size_t>(answer.size(), 200));
        c->answer = static_cast<uint8_t*>(calloc_memory(1, c->answer_size));
        std::memcpy(c->answer, answer.data(), answer.size());
        c->answer_length = static_cast<uint32_t>(answer.size());
        c->result = status;
        c->line = kRequestLine;
        // Appending at the tail keeps requests in the order they were queued. This relies on the
        // tail being null once the queue is empty, otherwise the next request would be linked
        // behind a released one and never reach the head.
        if (s->tail != nullptr) s->tail->next = c;
        else s->head = c;
        s->tail = c;
        // Marks the session as having an answer to process. A test that needs a request still in
        // flight overwrites this state after the call.
        process_.state = kProcessAnswerReady;
        return c;
    }
    // Builds a zeroed answer with only its type set, so each error field reads as success until a
    // test fills it. The size check keeps a deliberately short answer from being written past its
    // end.
    static std::vector<uint8_t> answer(uint8_t type, size_t size = 48) {
        std::vector<uint8_t> a(size, 0);
        if (size > sa::kType) a[sa::kType] = type;
        return a;
    }

    // The line of the statement that sent each request: the session has run on past it
    // while the answer travelled.
    static constexpr uint16_t kRequestLine = 7;

    DalProcess process_{};
    InterpreterContext saved_{};
    DbmsConnection* connection_ = nullptr;
    uint32_t rows_ = 0;
};

TEST_F(RequestQueue, answers_by_type) {
    // One answer with the result it must leave. The class, line and secondary are compared only
    // when an error is expected, so the zeros in the success rows are not checked; a row that
    // omits the secondary expects 0.
    struct Case {
        const char* what;
        std::vector<uint8_t> answer;
        Result32 status;
        int16_t error;
        int16_t error_class;
        uint16_t line;
        int16_t secondary = 0;
    };
    std::vector<uint8_t> type1 = answer(sa::kResResult);
    // The code is stored as positive 913 and must still be reported as -913.
    store_le32(&type1[24], 913);
    // A 16-bit code widened with its sign has no secondary; a high half is one.
    std::vector<uint8_t> type1_widened = answer(sa::kResResult);
    store_le32(&type1_widened[24], static_cast<uint32_t>(int32_t{kServerNotImplemented}));
    std::vector<uint8_t> type1_secondary = answer(sa::kResResult);
    // Both halves are filled here: -552 has to arrive as the error and -12072 as the secondary.
    store_le32(&type1_secondary[24], static_cast<uint32_t>(make_result(-552, -12072)));
    std::vector<uint8_t> header_secondary = answer(sa::kResNoData);
    store_le32(&header_secondary[sa::kError], static_cast<uint32_t>(make_result(-12154, -2)));
    std::vector<uint8_t> type1_ok = answer(sa::kResResult);
    std::vector<uint8_t> header = answer(sa::kResNoData);
    // The error sits in the header of an answer whose type carries no data, so the header must be
    // looked at even when the type alone would mean success.
    store_le32(&header[sa::kError], static_cast<uint32_t>(make_result(-803)));
    std::vector<uint8_t> type2 = answer(sa::kResError, 64);
    // A type-2 answer carries its own line at offset 24 and a signed 16-bit code at 26; -551 is
    // stored as 64985 and must be read back with its sign. The 4 at offset 34 matches the four
    // bytes copied to 44, "tab" and its terminating zero.
    store_le16(&type2[24], 12);
    store_le16(&type2[26], static_cast<uint16_t>(-551));
    store_le16(&type2[34], 4);
    std::memcpy(&type2[44], "tab", 4);
    std::vector<uint8_t> type2_unterminated = type2;
    // Twenty bytes from offset 44 fill the 64-byte answer to its last byte, so no terminating zero
    // lies within its length. The code and line must still come through.
    std::memset(&type2_unterminated[44], 'x', 20);
    std::vector<uint8_t> type2_without_line = type2;
    store_le16(&type2_without_line[24], 0);
    std::vector<uint8_t> unknown = answer(9);
    std::vector<uint8_t> page_without_cursor = answer(sa::kResPage);
    // Every error is reported at the request's line; a type-2 answer's own line first.
    const Case cases[] = {
        {"type 1 error", type1, 0, -913, kErrorClassServer, kRequestLine},
        {"type 1 success", type1_ok, 0, 0, 0, 0},
        {"type 1 code widened from 16 bits", type1_widened, 0, kServerNotImplemented, kErrorClassServer,
         kRequestLine, 0},
        {"type 1 error with a secondary", type1_secondary, 0, -552, kErrorClassServer, kRequestLine, -12072},
        {"header error with a secondary", header_secondary, 0, -12154, kErrorClassServer, kRequestLine, -2},
        {"header error", header, 0, -803, kErrorClassServer, kRequestLine},
        {"type 2 with its text", type2, 0, -551, kErrorClassServer, 12},
        {"type 2 without a line", type2_without_line, 0, -551, kErrorClassServer, kRequestLine},
        {"type 2 text without end", type2_unterminated, 0, -551, kErrorClassServer, 12},
        {"type 21", answer(sa::kResNoData), 0, 0, 0, 0},
        {"unknown type", unknown, 0, -12579, kErrorClassServer, kRequestLine, 9},
        {"a page whose description passes its answer", page_without_cursor, 0, -12579, kErrorClassServer,
         kRequestLine},
        {"transport failure", answer(sa::kResNoData), make_result(kConnectionLost), -12998, kErrorClassNetwork,
         kRequestLine},
        {"transport failure widened from 16 bits", answer(sa::kResNoData), int32_t{kConnectionLost}, -12998,
         kErrorClassNetwork, kRequestLine},
        {"answer shorter than a header", answer(sa::kResNoData, 10), 0, -12579, kErrorClassServer, kRequestLine},
    };
    // All cases run on the same session, so each must leave the queue empty and its results
    // released before the next one starts. In the transport failure rows the answer itself is a
    // success, which shows that the request's status takes precedence over the answer.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        process_.result = SessionResult{};
        global_session = SessionResult{};
        answered(kStatementCommit, c.answer, c.status);
        // The call returns 1 for failed answers as well as good ones; the outcome is in the
        // running result, not in the return value.
        EXPECT_EQ(client::process_result(1), 1);
        EXPECT_EQ(client::find_client_session(&process_)->head, nullptr) << "the request is removed";
        const SessionResult* r = running_result();
        EXPECT_EQ(r->error, c.error);
        if (c.error != 0) {
            EXPECT_EQ(r->error_class, c.error_class);
            EXPECT_EQ(r->line, c.line);
            EXPECT_EQ(r->secondary, c.secondary);
        }
        if (std::string(c.what) == "type 2 with its text") {
            EXPECT_STREQ(r->item1, "tab");
        }
        free_session_result(&process_.result);
        free_session_result(&global_session);
    }
}

TEST_F(RequestQueue, a_count_answer_sets_rows_affected_and_an_ended_transaction_clears_the_flag) {
    std::vector<uint8_t> count = answer(sa::kResCount);
    store_le32(&count[24], 42);
    // The same answer carries a count and the sign that the transaction ended, and both must take
    // effect: rows_ becomes 42 and the flag set below drops to 0.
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
    // Set beforehand as if the transaction were already open, so the 0 expected afterwards can
    // only come from processing the failed answer.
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
    // Set explicitly so that the connection about to be closed is the current one, whatever adding
    // "near" did. Only then does the check below show the replacement being chosen.
    process_.current_connection = connection_;
    answered(kStatementCommit, answer(sa::kResNoData));
    // Replaces the ready state left by answered(). The success answer in the buffer must now be
    // ignored and the request ended as a lost connection.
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
    // connection_ now names the connection to be closed, so both requests belong to it. The first
    // is processed and sets rows_ to 7; the second is discarded with the connection.
    answered(63, count);
    answered(kStatementCommit, answer(sa::kResNoData));
    process_.state = kProcessAnswerReady;
    client::close_connection_internal(&process_, other);
    EXPECT_EQ(rows_, 7u);
    EXPECT_EQ(client::find_client_session(&process_)->head, nullptr);
    EXPECT_EQ(process_.connections, nullptr);
}

TEST_F(RequestQueue, aliases_take_consecutive_client_ids_and_the_newest_becomes_default) {
    DatabaseAlias* a = client::add_database_alias("a", "dba", connection_);
    DatabaseAlias* b = client::add_database_alias("b", "dbb", connection_);
    DatabaseAlias* c = client::add_database_alias("c", "dbc", connection_);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(b->client_id, a->client_id + 1);
    EXPECT_EQ(c->client_id, b->client_id + 1);
    // Alias names are compared without case, so "B" collides with "b" although the database
    // differs. The error item keeps the spelling that was passed in.
    EXPECT_EQ(client::add_database_alias("B", "x", connection_), nullptr);
    EXPECT_EQ(running_result()->error, -12035);
    EXPECT_STREQ(running_result()->item1, "B");
    free_session_result(&process_.result);
    process_.result = SessionResult{};
    // The answers find their alias by client id (0 finds nothing).
    EXPECT_EQ(client::find_database_by_client_id(&process_, b->client_id), b);
    EXPECT_EQ(client::find_database_by_client_id(&process_, 0), nullptr);
    // Abort times: the smallest non-zero one caps the connection.
    a->abort_time = 600;
    b->abort_time = 0;
    c->abort_time = 300;
    // The abort times were written straight into the aliases, so the cap has to be recomputed by
    // hand. Of 600, 0 and 300 the result is 300, since 0 means no limit rather than the smallest
    // one.
    client::update_conn_abortime(connection_);
    EXPECT_EQ(connection_->abort_time_cap, 300u);
    // Dropping the default: the newest remaining alias is the default and takes the
    // query alias's place.
    client::set_default_database(a);
    current.query_database = a;
    client::drop_database_alias(&process_, a);
    EXPECT_EQ(process_.default_alias, c);
    EXPECT_EQ(current.query_database, c);
    client::drop_database_alias(&process_, c);
    EXPECT_EQ(process_.default_alias, b);
    // Dropping an alias recomputes the cap without a separate call: only b is left, and its abort
    // time is 0.
    EXPECT_EQ(connection_->abort_time_cap, 0u) << "no alias with an abort time left";
    // A later alias, in this or another session, continues the count.
    const uint32_t next = b->client_id + 2;
    // The expected id was taken before this drop because b cannot be read afterwards. If a had id
    // n, then b had n+1 and c n+2, so the next is n+3: the refused "B" used up no id and dropped
    // ids are not reused.
    client::drop_database_alias(&process_, b);
    EXPECT_EQ(client::next_client_id(), next);
}

TEST_F(RequestQueue, an_open_database_answer_completes_its_alias) {
    std::snprintf(connection_->charset, sizeof connection_->charset, "%s", "latin1");
    DatabaseAlias* alias = client::add_database_alias("db", "Master", connection_);
    ASSERT_NE(alias, nullptr);
    std::vector<uint8_t> opened = answer(sa::kResOpenDb);
    store_le32(&opened[24], 6);
    Communication* c = answered(4, opened);
    // The answer is matched to its alias by this id, so it must be set before processing. The 6
    // stored at offset 24 then becomes both the alias's server database id and the connection's
    // pending default.
    c->client_id = alias->client_id;
    c->marker = 4;
    client::process_result(1);
    EXPECT_EQ(running_result()->error, 0);
    EXPECT_EQ(alias->server_database_id, 6u);
    EXPECT_EQ(process_.default_alias, alias);
    EXPECT_EQ(connection_->pending_default_database, 6u) << "sent with the next request";
    ASSERT_NE(alias->character_set, nullptr);
    EXPECT_STREQ(alias->character_set, "latin1");
    // No alias of that id: -12040 with its secondary, class 1.
    c = answered(4, opened);
    // Only one alias exists, so an id 100 higher matches none. The existing alias must survive
    // this error, as the next step uses it.
    c->client_id = alias->client_id + 100;
    client::process_result(1);
    EXPECT_EQ(running_result()->error, -12040);
    EXPECT_EQ(running_result()->secondary, -4000);
    EXPECT_EQ(running_result()->error_class, kErrorClassClient);
    free_session_result(&process_.result);
    process_.result = SessionResult{};
    // A failed OPEN drops its alias; a successful CLOSE too.
    std::vector<uint8_t> refused = answer(sa::kResResult);
    store_le32(&refused[24], static_cast<uint32_t>(make_result(-12851)));
    c = answered(4, refused);
    c->client_id = alias->client_id;
    c->marker = 4;
    client::process_result(1);
    // The refused alias was the only one, so the list and the default both end up null. The local
    // alias pointer must not be used from here on.
    EXPECT_EQ(process_.aliases, nullptr);
    EXPECT_EQ(process_.default_alias, nullptr);
}

TEST_F(RequestQueue, equal_character_sets_need_no_conversion_table) {
    DatabaseAlias* alias = client::add_database_alias("db", "Master", connection_);
    ASSERT_NE(alias, nullptr);
    CharsetMap session{};
    std::snprintf(session.name, sizeof session.name, "%s", "latin1");
    CharsetMap* saved = cc.charset;
    cc.charset = &session;
    // Eight bytes are enough for "LATIN1" and later "nosuch", six letters and a zero each, so the
    // name can be rewritten in place.
    alias->character_set = static_cast<char*>(alloc_memory(8));
    std::snprintf(alias->character_set, 8, "%s", "LATIN1");
    // Starts as a non-null marker that is never dereferenced, so the null expected below proves
    // that the call wrote the output itself.
    ConversionTable* table = reinterpret_cast<ConversionTable*>(1);
    EXPECT_EQ(client::use_database_conv_table(alias, &table), 1) << "names equal without case";
    EXPECT_EQ(table, nullptr);
    EXPECT_EQ(alias->resolved, 1u);
    // Another set that the Unicode layer cannot open: class 1 with its item, no table.
    client::release_conversion_tables();
    EXPECT_EQ(alias->resolved, 0u);
    std::snprintf(alias->character_set, 8, "%s", "nosuch");
    EXPECT_EQ(client::use_database_conv_table(alias, &table), 0);
    EXPECT_EQ(table, nullptr);
    EXPECT_NE(running_result()->error, 0);
    EXPECT_EQ(running_result()->error_class, kErrorClassClient);
    EXPECT_EQ(alias->resolved, 0u);
    // cc.charset points at a local variable and TearDown does not restore it, so it must be put
    // back before the test returns. An ASSERT placed after the swap could return early and leave
    // it dangling; the checks there are EXPECTs, which continue.
    cc.charset = saved;
}

}  // namespace
}  // namespace qx::test
