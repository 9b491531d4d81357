// The login gate and the checks of requests that come from clients: each refusal is
// answered with a 24-byte type-21 answer and the connection goes on serving.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "common/base/byte_order.h"
#include "common/base/server_answer.h"
#include "common/base/statement_codes.h"
#include "common/base/statement_header.h"
#include "comms/connections/net_api.h"
#include "query/process/query_server_services.h"
#include "server/connections/connection_info.h"
#include "server/core/server_global.h"
#include "tests/server/dispatch_fixture.h"
#include "trans/manager/transaction_manager.h"

namespace qx::test {
namespace {

namespace sh = statement_header;
namespace sa = server_answer;

// A LOGIN as a client of the other byte order sends it: header words turned round,
// the mark 0.
void to_other_order(std::vector<uint8_t>& login) {
    for (size_t at = sh::kRecordedAddress; at < sh::kRowLocking - 1; at += 4) {
        store_be32(login.data() + at, load_le32(login.data() + at));
    }
    login[56] = 0;
}

class DispatchGate : public DispatchTest {
  protected:
    void expect_refused(TestClient& client, std::vector<uint8_t> request, int32_t code,
                        const std::string& what) {
        ASSERT_TRUE(client.request(std::move(request))) << what;
        EXPECT_EQ(client.error(), code) << what;
        EXPECT_EQ(client.type(), sa::kResNoData) << what;
        EXPECT_EQ(client.answer_length, sa::kHeaderSize) << what;
    }
    // A LOGIN answered with a ConnectReply of the result.
    void expect_login(TestClient& client, std::vector<uint8_t> request, int32_t code, const std::string& what) {
        ASSERT_TRUE(client.request(std::move(request))) << what;
        EXPECT_EQ(client.error(), code) << what;
        EXPECT_EQ(client.type(), code < 0 ? sa::kResNoData : sa::kResLogin) << what;
        EXPECT_EQ(client.answer_length, 192u) << what;
    }
    // The system user's LOGIN with this run's password, and one refused: an
    // administrator login with a wrong password (level 0).
    static std::vector<uint8_t> system_login() { return login_request("system", builtin_password().c_str()); }
    static std::vector<uint8_t> refused_login() { return login_request("system", "wrong", true); }
};

TEST_F(DispatchGate, BeforeALoginEveryRequestButLoginIsRefusedAndNothingRuns) {
    TestClient& client = connect();
    ASSERT_NE(client.index, 0);
    const struct {
        uint8_t code, sub_code;
        uint32_t length;
    } requests[] = {{kStmtSelect, 0, 64},      {kStmtInsert, 0, 64},     {kStmtUpdate, 0, 64},
                    {kStmtCommit, 0, 48},      {kStmtRollback, 0, 48},   {kStmtBegin, 0, 48},
                    {kStmtCreateTable, 0, 124}, {kStmtNextPage, 0, 52},  {kStmtOpenDatabase, 0, 84},
                    {kStmtLogin, 1, 64},       {kStmtLogin, 4, 128},     {kStmtResizeResult, 0, 84},
                    {kStmtCloseTable, 0, 48}};
    for (const auto& r : requests) {
        expect_refused(client, make_request(r.code, r.sub_code, r.length), kUnknownLogin,
                       "code " + std::to_string(r.code) + "/" + std::to_string(r.sub_code));
    }
    EXPECT_EQ(server_global.statements_prepared, 0u) << "no request was prepared";

    // A refused LOGIN leaves the connection logged out.
    expect_login(client, refused_login(), kAdminLoginDenied, "a refused LOGIN");
    expect_refused(client, make_request(kStmtCloseTable, 0, 48), kUnknownLogin,
                   "still logged out");
    expect_login(client, system_login(), 0, "the system user over mem");
    const uint64_t prepared = server_global.statements_prepared;
    ASSERT_TRUE(client.request(make_request(kStmtCloseTable, 0, 48)));
    EXPECT_EQ(client.error(), 0) << "the gate is open";
    EXPECT_EQ(server_global.statements_prepared, prepared + 1);
    expect_login(client, refused_login(), kAdminLoginDenied, "a failed LOGIN");
    expect_refused(client, make_request(kStmtCloseTable, 0, 48), kUnknownLogin,
                   "a failed LOGIN logs out");
}

TEST_F(DispatchGate, TheNextClientOfASlotStartsLoggedOut) {
    TestClient& first = logged_in_client();
    NetClose(first.index);
    ASSERT_TRUE(serve_until([] { return live_processes() == 0; }));
    TestClient& second = connect();
    ASSERT_NE(second.index, 0);
    expect_refused(second, make_request(kStmtCloseTable, 0, 48), kUnknownLogin, "new client");
}

// Each row is sent on one connection in order; a row's state (logged in or not) is
// what the rows before it left, unless it logs the connection in first. The answer's
// whole error word is checked: the primary code in its low half and the secondary in
// its high half, 0 when there is none (as bytes: -922 is 66 FC 00 00).
TEST_F(DispatchGate, UntrustedRequestsAreRefusedAndTheConnectionServesOn) {
    TestClient& client = logged_in_client();
    auto word = [](ResultCode primary, ResultCode secondary = 0) {
        return static_cast<uint32_t>(make_result(primary, secondary));
    };
    // A LOGIN marked as sent in the other byte order and too short for its body: the
    // byte-order layer cannot convert it.
    auto unconvertible_login = make_request(kStmtLogin, 0, 64, [](uint8_t* r) { r[56] = 0; });
    auto foreign = refused_login();
    to_other_order(foreign);
    const std::vector<uint8_t> short_frame = {0, 0, 0, 0, 0, 0, 0, 0, 0x00};  // 00000001 00
    enum Before { kAsLeft, kLogIn, kManagerAborts, kRefusedLogin };
    const struct {
        const char* what;
        std::vector<uint8_t> request;
        uint32_t word;
        Before before;
        bool prepared;  // read and relocated by the preparation
    } rows[] = {
        {"length other than received",
         make_request(kStmtCloseTable, 0, 64, [](uint8_t* r) { store_le32(r + sh::kLength, 60); }),
         word(kQueryStructureBad), kAsLeft, false},
        {"SELECT body beyond the image", make_request(kStmtSelect, 0, 56), word(kQueryStructureBad),
         kAsLeft, false},
        {"NEXT_PAGE without its handle", make_request(kStmtNextPage, 0, 48),
         word(kQueryStructureBad), kAsLeft, false},
        {"a request shorter than its header", short_frame, word(kQueryStructureBad), kAsLeft, false},
        {"received kind 80", make_request(kStmtInitConnection, 0, 48), word(kServerNotImplemented),
         kAsLeft, false},
        {"received kind 81", make_request(kStmtDropConnection, 0, 48), word(kServerNotImplemented),
         kAsLeft, false},
        {"received kind 82", make_request(kStmtStatCancel, 0, 48), word(kServerNotImplemented),
         kAsLeft, false},
        {"unknown sub-code", make_request(kStmtLogin, 7, 48), word(kServerNotImplemented), kAsLeft, false},
        {"no kept open-database answer", make_request(kStmtResizeResult, 0, 84),
         word(kServerNotImplemented), kAsLeft, false},
        {"-12687 from the dictionary: -911 with secondary -12687 (71 FC 71 CE)",
         make_request(kStmtCreateTable, 0, 124), word(kTransactionAborted, kAbortTimeout),
         kManagerAborts, true},
        {"a LOGIN shorter than its fixed part",
         make_request(kStmtLogin, 0, 239, [](uint8_t* r) { r[56] = 1; }), word(kQueryStructureBad),
         kAsLeft, false},
        {"a LOGIN that cannot be converted", unconvertible_login, word(kServerNotImplemented),
         kRefusedLogin, false},
        {"right after it, a request shorter than its header, judged on its own bytes",
         short_frame, word(kQueryStructureBad), kAsLeft, false},
        {"still logged out: -922", make_request(kStmtCloseTable, 0, 48), word(kUnknownLogin),
         kAsLeft, false},
        {"the connection goes on serving", make_request(kStmtCloseTable, 0, 48), 0, kLogIn, true},
    };
    for (const auto& row : rows) {
        if (row.before == kRefusedLogin) {
            // A refused LOGIN is answered with a ConnectReply and logs the connection out.
            expect_login(client, foreign, kAdminLoginDenied, "LOGIN in the other byte order, refused");
            expect_refused(client, make_request(kStmtCloseTable, 0, 48), kUnknownLogin,
                           "a failed LOGIN logs out: -922 (66 FC 00 00)");
        }
        if (row.before == kLogIn) log_in(client);
        // The transaction manager refuses every begin with the code (the dictionary
        // statement's bracket meets it first).
        const int state = rm_state;
        const ResultCode crash = tm_crash_error;
        if (row.before == kManagerAborts) {
            set_rm_state_for_test(2);
            tm_crash_error = kAbortTimeout;
        }
        const uint64_t prepared = server_global.statements_prepared;
        const bool answered = client.request(row.request);
        set_rm_state_for_test(state);
        tm_crash_error = crash;
        ASSERT_TRUE(answered) << row.what;
        const uint8_t* error = client.answer.data() + sa::kError;
        EXPECT_EQ(load_le32(error), row.word)
            << row.what << ": " << std::hex << +error[0] << " " << +error[1] << " " << +error[2]
            << " " << +error[3];
        EXPECT_EQ(client.type(), sa::kResNoData) << row.what;
        EXPECT_EQ(client.answer_length, sa::kHeaderSize) << row.what;
        EXPECT_EQ(server_global.statements_prepared, prepared + (row.prepared ? 1 : 0))
            << row.what << (row.prepared ? ": prepared" : ": nothing read or relocated");
    }
}

// A request that declares fewer bytes than were sent is refused; what its surplus
// wrote into the statement area is cleared before the next request builds its records
// there (a SELECT's table set read a link out of those bytes).
TEST_F(DispatchGate, WhatARefusedRequestSentBeyondItsLengthIsNotReadByTheNextOne) {
    make_first_databases();
    TestClient& client = client_with_the_model();
    for (uint32_t sent : {uint32_t{200}, uint32_t{8192}, uint32_t{66436}}) {
        SCOPED_TRACE(sent);
        auto longer = make_request(200, 0, sent, [&](uint8_t* r) {
            std::memset(r + 52, 0x41, sent - 52);
            store_le32(r + sh::kLength, 52);
        });
        expect_refused(client, longer, kQueryStructureBad, "declared 52 bytes");
        const ServerProcess* process = process_of(client);
        ASSERT_NE(process, nullptr);
        const uint8_t* area = process->arena.area;
        EXPECT_EQ(std::count(area, area + kStatementAreaSize, 0x41), 0) << "surplus bytes left in the area";
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(client.request(select_ids()));
            EXPECT_EQ(client.error(), 0);
            EXPECT_EQ(client.type(), sa::kResPage);
        }
    }
}

// A LOGIN of the other byte order is converted as it is queued: like one of this
// order it passes the request checks, is prepared and logs in; unconverted its header
// could not be checked and it would be refused before any preparation.
TEST_F(DispatchGate, ALoginInTheOtherByteOrderIsConvertedBeforeItIsChecked) {
    TestClient& client = connect();
    ASSERT_NE(client.index, 0);
    uint64_t prepared = server_global.statements_prepared;
    expect_login(client, system_login(), 0, "LOGIN of this order");
    EXPECT_EQ(server_global.statements_prepared, prepared + 1);
    auto foreign = system_login();
    to_other_order(foreign);
    prepared = server_global.statements_prepared;
    expect_login(client, foreign, 0, "LOGIN converted");
    EXPECT_EQ(server_global.statements_prepared, prepared + 1) << "converted, checked, prepared";
}

TEST_F(DispatchGate, CursorHandlesNameOnlyLiveProcessesOfTheSameConnection) {
    TestClient& a = logged_in_client();
    TestClient& b = logged_in_client();
    const uint32_t handles[] = {0, 0xFFFF0001u, (1u << 16) | 0u, (1u << 16) | 1u, (2u << 16) | 1u};
    for (uint32_t handle : handles) {
        auto next_page = make_request(kStmtNextPage, 0, 52, [&](uint8_t* r) {
            store_le32(r + sh::kBody, handle);
        });
        expect_refused(a, next_page, kBadCursorId, "NEXT_PAGE " + std::to_string(handle));
        auto deselect_in_header = make_request(kStmtCloseTable, 0, 48, [&](uint8_t* r) {
            store_le32(r + sh::kCursorId, handle == 0 ? 1 : handle);
        });
        expect_refused(b, deselect_in_header, kBadCursorId,
                       "carried DESELECT " + std::to_string(handle));
    }
    EXPECT_EQ(live_processes(), 2) << "the named processes are untouched";
}

// The query layer's login name and expression evaluation's current user are the
// login name of the current process's connection's session.
TEST_F(DispatchGate, TheLoginNameIsTheUserOfTheCurrentProcessesSession) {
    TestClient& client = connect();
    ASSERT_NE(client.index, 0);
    log_in(client, "bernadette");
    server_global.current_process = process_of(client);
    ASSERT_NE(server_global.current_process, nullptr);
    char name[16] = "x";
    login_name(name, sizeof name);
    EXPECT_STREQ(name, "bernadette");
    char cut[4];
    login_name(cut, sizeof cut);
    EXPECT_STREQ(cut, "ber");
    server_global.current_process = nullptr;
}

}  // namespace
}  // namespace qx::test
