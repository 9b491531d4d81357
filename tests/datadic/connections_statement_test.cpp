// Statements sent through a dictionary connection and their answers: sending, the
// service pass and its period, answer codes, resizing, failed sends, broken answers.
#include "tests/datadic/connections_fixture.h"

namespace qx::test {
namespace {

namespace sh = statement_header;
namespace sa = server_answer;

// The buffer offered for the answer depends on the statement: an open gets room for a dictionary
// block, a CREATE TABLE only kMinimumAnswerSize. Both are read from what the fake network
// recorded.
TEST_F(ConnectionsTest, AStatementGoesOutSizedByKind) {
    DictionaryConnection* remote = remote_client();
    Outcome outcome;
    std::vector<uint8_t> open = open_statement("db");
    dd::dd_execute_statement(remote, open.data(), &answer_length_, &answer_, &outcome, &Outcome::record);
    ASSERT_EQ(network_.sent.size(), 1u);
    const FakeNetwork::Sent& sent = network_.sent.back();
    EXPECT_EQ(sent.index, 9);
    EXPECT_EQ(sent.request.size(), open.size());
    EXPECT_EQ(sent.answer_size, dd::kOpenAnswerSize);
    // The whole statement is sent, but the length written in it is 8 less than its size. The
    // answer size field below is likewise 8 less than the buffer offered, so a change to the
    // reserve touches both fields.
    EXPECT_EQ(load_le32(sent.request.data() + sh::kLength), open.size() - 8) << "reserve corrected";
    EXPECT_EQ(load_le32(sent.request.data() + sh::kAnswerSize), dd::kOpenAnswerSize - 8);
    EXPECT_EQ(load_le32(sent.request.data() + request_fields::kOpenBufferSize), 49228u);
    EXPECT_EQ(remote->state, dd::kWaiting);
    network_.answer(server_answer_of(sa::kResDd));
    dd::dd_service(1);

    std::vector<uint8_t> create = statement_of(kStmtCreateTable);
    dd::dd_execute_statement(remote, create.data(), nullptr, nullptr, &outcome, &Outcome::record);
    EXPECT_EQ(network_.sent.back().answer_size, dd::kMinimumAnswerSize);
}

// An answer takes two steps: its arrival only moves the connection to kAnswerBack, and a later
// service pass runs the callback and makes the connection idle. dd_service(0) does that only once
// kServicePeriod ticks have gone by since the last pass; dd_service(1) does it at once.
TEST_F(ConnectionsTest, AnswersWaitForTheServicePeriodUnlessForced) {
    DictionaryConnection* remote = remote_client();
    Outcome outcome;
    std::vector<uint8_t> create = statement_of(kStmtComment);
    dd::dd_service(1);  // the period starts now
    dd::dd_execute_statement(remote, create.data(), nullptr, nullptr, &outcome, &Outcome::record);
    network_.answer(server_answer_of(sa::kResDd));
    EXPECT_EQ(remote->state, dd::kAnswerBack);
    g_manual_ticks += dd::kServicePeriod - 1;
    EXPECT_EQ(dd::dd_service(0), 0);
    EXPECT_EQ(outcome.calls, 0);
    g_manual_ticks += 1;
    EXPECT_GT(dd::dd_service(0), 0);
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.status, dd::kStatusDone);
    EXPECT_EQ(remote->state, dd::kIdle);
    // The send lowered this field by 8 in the caller's own buffer. Without the restore, sending
    // the same buffer again, as below, would lower it a second time.
    EXPECT_EQ(load_le32(create.data() + sh::kLength), create.size()) << "the correction is undone";

    dd::dd_execute_statement(remote, create.data(), nullptr, nullptr, &outcome, &Outcome::record);
    network_.answer(server_answer_of(sa::kResDd));
    // No tick has passed since the last pass, so only the forced call can deliver this answer.
    EXPECT_GT(dd::dd_service(1), 0);
    EXPECT_EQ(outcome.calls, 2);
}

// A nonzero error word wins. Otherwise the answer type decides: type 1 has a 32-bit code at offset
// 24, type 2 a pair of 16-bit codes at 26 and 28, and kResDd gives 0 even with a 5 at offset 24.
// When the type byte is 0, byte 23 supplies the type.
TEST_F(ConnectionsTest, TheAnswerCodeComesFromTheErrorWordOrTheAnswerType) {
    struct Case {
        const char* what;
        uint8_t type, byte23;
        // In the first case 0xFFFFCFD3 is -12333 as a signed number, and it is reported although
        // offset 24 holds a 7.
        uint32_t error;
        uint32_t at24;
        uint16_t at26;
        int16_t at28;
        Result32 result;
        int status;
    } cases[] = {
        {"error word", sa::kResResult, 0, 0xFFFFCFD3u, 7, 0, 0, static_cast<Result32>(0xFFFFCFD3u), dd::kStatusServer},
        {"type 1", sa::kResResult, 0, 0, static_cast<uint32_t>(-12034), 0, 0, -12034, dd::kStatusServer},
        {"type 2", sa::kResError, 0, 0, 0, static_cast<uint16_t>(-206), -7, make_result(-206, -7), dd::kStatusServer},
        {"type in byte 23", 0, sa::kResResult, 0, static_cast<uint32_t>(-12040), 0, 0, -12040, dd::kStatusServer},
        {"no error", sa::kResDd, 0, 0, 5, 0, 0, 0, dd::kStatusDone},
    };
    DictionaryConnection* mem = mem_client();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome outcome;
        std::vector<uint8_t> statement = statement_of(kStmtComment);
        dd::dd_execute_statement(mem, statement.data(), nullptr, nullptr, &outcome, &Outcome::record);
        std::vector<uint8_t> answer = server_answer_of(c.type);
        answer[sa::kUnused23] = c.byte23;
        store_le32(answer.data() + sa::kError, c.error);
        store_le32(answer.data() + 24, c.at24);
        if (c.type == sa::kResError) {
            // The 32-bit store above covers bytes 24 to 27, so the code at 26 has to be written
            // after it; in the other order zeros would replace the -206.
            store_le16(answer.data() + 26, c.at26);
            store_le16(answer.data() + 28, static_cast<uint16_t>(c.at28));
        }
        network_.answer(answer);
        dd::dd_service(1);
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_EQ(outcome.result, c.result);
        EXPECT_EQ(outcome.status, c.status);
    }
}

// A refused send and a missing network both run the callback inside dd_execute_statement, with no
// service pass. A failure that comes after the send was accepted waits for a pass, as an answer
// does.
TEST_F(ConnectionsTest, AFailedSendIsReportedAtOnce) {
    DictionaryConnection* remote = remote_client();
    // The answer pointer and length start with junk, so the null and 0 expected below prove that
    // the failed send cleared them.
    answer_ = reinterpret_cast<uint8_t*>(this);
    answer_length_ = 99;
    std::vector<uint8_t> open = open_statement("db");
    const std::vector<uint8_t> before = open;
    {
        Outcome outcome;
        network_.refuse_with = make_result(kBadConnectionId);
        dd::dd_execute_statement(remote, open.data(), &answer_length_, &answer_, &outcome, &Outcome::record);
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_EQ(outcome.status, dd::kStatusNetwork);
        EXPECT_EQ(outcome.result, make_result(kBadConnectionId));
        EXPECT_EQ(remote->state, dd::kIdle);
        EXPECT_EQ(answer_, nullptr);
        EXPECT_EQ(answer_length_, 0u);
        EXPECT_EQ(load_le32(open.data() + sh::kLength), before.size()) << "the correction is undone";
    }
    {
        Outcome outcome;
        // refuse_with is still set, so getting kServerNotImplemented instead of kBadConnectionId
        // shows that the fake network was not reached.
        unregister_dictionary_net();
        dd::dd_execute_statement(remote, open.data(), &answer_length_, &answer_, &outcome, &Outcome::record);
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_EQ(outcome.status, dd::kStatusNetwork);
        EXPECT_EQ(outcome.result, kServerNotImplemented);
    }
    {
        Outcome outcome;
        network_.refuse_with = 0;
        DictionaryNetServices net;
        net.send = &FakeNetwork::send;
        register_dictionary_net(net);
        dd::dd_execute_statement(remote, open.data(), &answer_length_, &answer_, &outcome, &Outcome::record);
        // This failure costs the connection: open_count falls to 0, while the refused send above
        // left it idle and usable. The secondary code 3 reaches the callback unchanged.
        network_.network_failure(make_result(kBadConnectionId, 3));
        dd::dd_service(1);
        EXPECT_EQ(outcome.status, dd::kStatusNetwork);
        EXPECT_EQ(outcome.result, make_result(kBadConnectionId, 3));
        EXPECT_EQ(dd::dd_connections().open_count, 0);
    }
}

// A server whose block does not fit answers kResResize with the size it needs. The next service
// pass then sends the request again as kStmtResizeResult instead of running the callback, so the
// caller sees one open and one callback.
TEST_F(ConnectionsTest, ALargeAnswerArrivesAfterOneResize) {
    SampleDatabase sample;
    // Grow the server's block past the first buffer.
    for (int i = 0; i < 8; ++i) ASSERT_NE(dic_alloc(sample.d.get(), 8192), 0u);
    install_on_server(sample.d.get());
    std::vector<uint8_t> full = open_answer(dd::get_database(SampleDatabase::kId), 5);
    // The eight pieces add 65536 bytes. If the block still fitted the first buffer, no resize
    // would be called for and the rest would prove nothing.
    ASSERT_GT(full.size(), dd::kOpenAnswerSize);

    DictionaryConnection* remote = remote_client();
    Outcome outcome;
    std::vector<uint8_t> open = open_statement("db");
    dd::dd_execute_statement(remote, open.data(), &answer_length_, &answer_, &outcome, &Outcome::record);
    std::vector<uint8_t> resize = server_answer_of(sa::kResResize);
    store_le32(resize.data() + sa::kResizeNeeded, static_cast<uint32_t>(full.size()));
    network_.answer(resize);
    EXPECT_EQ(remote->state, dd::kAnswerTooBig);
    EXPECT_EQ(dd::dd_service(1), 1);
    ASSERT_EQ(network_.sent.size(), 2u);
    const FakeNetwork::Sent& again = network_.sent.back();
    EXPECT_EQ(again.request[sh::kStatementCode], kStmtResizeResult);
    EXPECT_EQ(load_le32(again.request.data() + request_fields::kOpenBufferSize), full.size());
    // The new buffer is the needed size plus the 8 bytes of reserve; the request field above
    // carries the needed size alone.
    EXPECT_EQ(again.answer_size, full.size() + 8);
    EXPECT_EQ(outcome.calls, 0);

    network_.answer(full);
    dd::dd_service(1);
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.status, dd::kStatusDone);
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(open[sh::kStatementCode], kStmtOpenDatabase);
    // The block is not copied: the installed dictionary lives in the very buffer handed out
    // through answer_, so that buffer has to last as long as the connection's entry.
    EXPECT_EQ(entry_dictionary(entry_of(remote))->block, answer_);
}

// Each broken answer ends the open in a single pass with kBadServerReply, hands out no block and
// keeps the connection open, which is why the loop can go on using the same one.
TEST_F(ConnectionsTest, BrokenAnswersInstallNothing) {
    SampleDatabase sample;
    install_on_server(sample.d.get());
    const std::vector<uint8_t> good = open_answer(dd::get_database(SampleDatabase::kId), 5);
    struct Case {
        const char* what;
        // The answers are built when their case runs. The lambdas hold good by reference, so it
        // has to be declared before the table and left unchanged.
        std::function<std::vector<uint8_t>()> answer;
    } cases[] = {
        {"cut short", [&] { return std::vector<uint8_t>(good.begin(), good.end() - 4); }},
        {"a reference outside", [&] {
             std::vector<uint8_t> a = good;
             // With only 8 bytes marked as used, the references inside the block point past its
             // end.
             store_le32(a.data() + dic::kUsed, 8);
             return a;
         }},
        {"no user", [&] {
             std::vector<uint8_t> a = good;
             store_le32(a.data() + dic::kHeaderUserId, 0);
             return a;
         }},
        {"resize not larger", [&] {
             std::vector<uint8_t> a = server_answer_of(sa::kResResize);
             // Adding the reserve of 8 gives kOpenAnswerSize again, the size already offered, so a
             // resend would gain nothing.
             store_le32(a.data() + sa::kResizeNeeded, dd::kOpenAnswerSize - 8);
             return a;
         }},
        {"negative resize", [&] {
             std::vector<uint8_t> a = server_answer_of(sa::kResResize);
             // Read as a signed number this is -2147483648, which must be refused before it is
             // used as a size.
             store_le32(a.data() + sa::kResizeNeeded, 0x80000000u);
             return a;
         }},
    };
    DictionaryConnection* remote = remote_client();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome outcome;
        std::vector<uint8_t> open = open_statement("db");
        dd::dd_execute_statement(remote, open.data(), &answer_length_, &answer_, &outcome, &Outcome::record);
        network_.answer(c.answer());
        dd::dd_service(1);
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_EQ(outcome.result, kBadServerReply);
        EXPECT_EQ(outcome.status, dd::kStatusServer);
        EXPECT_EQ(answer_, nullptr);
        EXPECT_EQ(remote->database_count, 0);
        EXPECT_EQ(dd::dd_connections().open_count, 1);
        EXPECT_EQ(remote->answer_buffer, nullptr);
    }
}

// When the larger buffer cannot be allocated, the client still sends the resize, with a buffer
// size of 0, and the open ends only with the server's reply to it.
TEST_F(ConnectionsTest, AResizeWithoutMemoryEndsWithNoMemory) {
    DictionaryConnection* remote = remote_client();
    Outcome outcome;
    std::vector<uint8_t> open = open_statement("db");
    dd::dd_execute_statement(remote, open.data(), &answer_length_, &answer_, &outcome, &Outcome::record);
    std::vector<uint8_t> resize = server_answer_of(sa::kResResize);
    store_le32(resize.data() + sa::kResizeNeeded, 100000);
    network_.answer(resize);
    set_dictionary_allocation_failure(true);
    dd::dd_service(1);
    // Allocation works again before the second pass, so the final code has to come from the
    // server's error word.
    set_dictionary_allocation_failure(false);
    EXPECT_EQ(load_le32(network_.sent.back().request.data() + request_fields::kOpenBufferSize), 0u);
    // The data server closes the database again and answers "no memory".
    std::vector<uint8_t> refused = server_answer_of(sa::kResNoData);
    store_le32(refused.data() + sa::kError, static_cast<uint32_t>(kDictionaryBlockNoMemory));
    network_.answer(refused);
    dd::dd_service(1);
    EXPECT_EQ(outcome.calls, 1);
    // The status is kStatusDone although the result is an error, so a caller has to look at the
    // result as well.
    EXPECT_EQ(outcome.status, dd::kStatusDone);
    EXPECT_EQ(outcome.result, kDictionaryBlockNoMemory);
}

}  // namespace
}  // namespace qx::test

namespace qx::test {
namespace {

// DROP VIEW of the sample's view: database, count, the view's ObjectWord.
std::vector<uint8_t> drop_view_statement() {
    // The database is a 32-bit word at the start of the body, the count a 16-bit word at 4, and
    // the ObjectWord starts at 8; bytes 6 and 7 are not set here.
    std::vector<uint8_t> s = statement_of(kStmtDropView);
    store_le32(s.data() + sh::kBody, SampleDatabase::kId);
    store_le16(s.data() + sh::kBody + 4, 1);
    store_le32(s.data() + sh::kBody + 8, SampleDatabase::kView);
    return s;
}

// The fake network only answers and patches no block, so a view that disappears was removed by the
// client side. That happens in the remote client's own copy, after the server's success.
TEST_F(ConnectionsTest, APatchChangesOnlyACopyThatIsNotShared) {
    SampleDatabase sample;
    MemoryDictionary* server_copy = install_on_server(sample.d.get());
    DictionaryConnection* mem = mem_client();
    open_through_network(mem);
    DictionaryConnection* remote = remote_client();
    open_through_network(remote);
    MemoryDictionary* remote_copy = entry_dictionary(entry_of(remote));
    for (DictionaryConnection* c : {mem, remote}) {
        Outcome outcome;
        std::vector<uint8_t> drop = drop_view_statement();
        dd::dd_execute_statement(c, drop.data(), nullptr, nullptr, &outcome, &Outcome::record);
        network_.answer(server_answer_of(sa::kResDd));
        dd::dd_service(1);
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_EQ(outcome.result, 0);
        EXPECT_EQ(outcome.status, dd::kStatusDone);
    }
    EXPECT_EQ(find_obj_by_ID(remote_copy, dic::kKindView, 3), 0u) << "the remote copy is patched";
    EXPECT_NE(find_obj_by_ID(server_copy, dic::kKindView, 3), 0u)
        << "the data server patches its own block; a mem client leaves it alone";

    // The server reports success again, but the view has already left the remote copy. The error
    // therefore arises in the local patch, after the answer.
    Outcome again;
    std::vector<uint8_t> drop = drop_view_statement();
    dd::dd_execute_statement(remote, drop.data(), nullptr, nullptr, &again, &Outcome::record);
    network_.answer(server_answer_of(sa::kResDd));
    dd::dd_service(1);
    EXPECT_EQ(again.status, dd::kStatusDone) << "a failed patch is reported with status 1";
    EXPECT_EQ(again.result, kUnknownDatabaseObject);
}

}  // namespace
}  // namespace qx::test

namespace qx::test {
namespace {

TEST_F(ConnectionsTest, ALoginAnswerGivesTheLevelAndTheFormat) {
    DictionaryConnection* remote = remote_client();
    Outcome outcome;
    std::vector<uint8_t> login = statement_of(kStmtLogin, 108);
    dd::dd_execute_statement(remote, login.data(), nullptr, nullptr, &outcome, &Outcome::record);
    std::vector<uint8_t> answer = server_answer_of(sa::kResLogin, 40);
    // Byte 21 becomes the format and byte 26 the level; the two values differ so that a swap would
    // show.
    answer[21] = 2;
    answer[26] = 3;
    network_.answer(answer);
    dd::dd_service(1);
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.status, dd::kStatusDone);
    EXPECT_EQ(remote->privilege_level, 3);
    EXPECT_EQ(remote->format, 2);
}

}  // namespace
}  // namespace qx::test
