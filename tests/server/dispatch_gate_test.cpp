// The login gate and the checks of requests that come from clients: each refusal is
// answered with a 24-byte type-21 answer and the connection goes on serving.
#include <gtest/gtest.h>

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

TEST_F(DispatchGate, UntrustedRequestsAreRefusedAndTheConnectionServesOn) {
    TestClient& client = logged_in_client();
    const uint64_t prepared = server_global.statements_prepared;
    auto lying_length = make_request(kStmtCloseTable, 0, 64, [](uint8_t* r) {
        store_le32(r + sh::kLength, 60);
    });
    expect_refused(client, lying_length, kQueryStructureBad, "length other than received");
    expect_refused(client, make_request(kStmtSelect, 0, 56), kQueryStructureBad,
                   "SELECT body beyond the image");
    expect_refused(client, make_request(kStmtNextPage, 0, 48), kQueryStructureBad,
                   "NEXT_PAGE without its handle");
    EXPECT_EQ(server_global.statements_prepared, prepared) << "nothing read or relocated";

    for (uint8_t kind : {kStmtInitConnection, kStmtDropConnection, kStmtStatCancel}) {
        expect_refused(client, make_request(kind, 0, 48), kServerNotImplemented,
                       "received kind " + std::to_string(kind));
    }
    expect_refused(client, make_request(kStmtLogin, 7, 48), kServerNotImplemented,
                   "unknown sub-code");
    expect_refused(client, make_request(kStmtResizeResult, 0, 84), kServerNotImplemented,
                   "no kept open-database answer");
    expect_refused(client, make_request(kStmtLogin, 0, 239, [](uint8_t* r) { r[56] = 1; }), kQueryStructureBad,
                   "a LOGIN shorter than its fixed part");
    auto foreign = refused_login();
    to_other_order(foreign);
    expect_login(client, foreign, kAdminLoginDenied, "LOGIN in the other byte order, refused");
    expect_refused(client, make_request(kStmtCloseTable, 0, 48), kUnknownLogin,
                   "a failed LOGIN logs out");

    expect_login(client, system_login(), 0, "logged in again");
    ASSERT_TRUE(client.request(make_request(kStmtCloseTable, 0, 48)));
    EXPECT_EQ(client.error(), 0) << "the connection goes on serving";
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
