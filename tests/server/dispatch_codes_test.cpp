// Every StatementCode reaches its handler, with the header adjusted by 8 bytes, and
// dictionary statements run in a transaction of their own that ends with them.
#include <gtest/gtest.h>

#include <string>

#include "common/base/byte_order.h"
#include "common/base/server_answer.h"
#include "common/base/statement_codes.h"
#include "tests/server/dispatch_fixture.h"

namespace qx::test {
namespace {

namespace sa = server_answer;

class DispatchCodes : public DispatchTest {};

enum Handler { kDictionary, kAdmin, kOpenTable, kCloseDatabase, kAnswerOnly };

TEST_F(DispatchCodes, EveryCodeReachesItsHandler) {
    TestClient& client = logged_in_client();
    const struct {
        uint8_t code, sub_code;
        uint32_t length;
        Handler handler;
        int32_t answered;
    } cases[] = {
        {kStmtDescribeDatabases, 0, 74, kDictionary, 0}, {kStmtSetVariable, 0, 64, kDictionary, 0},
        {kStmtCreateTable, 0, 124, kDictionary, 0},      {kStmtDropTable, 0, 64, kDictionary, 0},
        {kStmtGrant, 0, 80, kDictionary, 0},             {kStmtCreateUser, 0, 84, kDictionary, 0},
        {kStmtRenameObject, 0, 56, kDictionary, 0},      {kStmtReorgTable, 0, 64, kAdmin, kServerNotImplemented},
        {kStmtBackupTable, 0, 64, kAdmin, kServerNotImplemented},
        {kStmtCreateIndex, 0, 64, kAdmin, kServerNotImplemented},
        {kStmtLogin, 1, 64, kAdmin, kServerNotImplemented},
        {kStmtOpenTable, 0, 64, kOpenTable, kServerNotImplemented},
        {kStmtCloseDatabase, 0, 52, kCloseDatabase, 0},  {kStmtCloseTable, 0, 48, kAnswerOnly, 0},
    };
    for (const auto& c : cases) {
        const std::string what = "code " + std::to_string(c.code) + "/" + std::to_string(c.sub_code);
        fakes().dictionary_calls.clear();
        fakes().admin_calls.clear();
        fakes().open_table_calls = 0;
        fakes().closed.clear();
        fakes().seen_length = 0;
        ASSERT_TRUE(client.request(make_request(c.code, c.sub_code, c.length))) << what;
        EXPECT_EQ(client.error(), c.answered) << what;
        const int code = c.code;
        switch (c.handler) {
            case kDictionary:
                EXPECT_EQ(fakes().dictionary_calls, std::vector<int>{code}) << what;
                EXPECT_TRUE(fakes().seen_own_transaction) << what << ": DDL in its own transaction";
                EXPECT_EQ(fakes().seen_length, c.length) << what << ": the length received";
                break;
            case kAdmin:
                EXPECT_EQ(fakes().admin_calls, std::vector<int>{code}) << what;
                EXPECT_EQ(fakes().seen_length, c.length) << what;
                break;
            case kOpenTable:
                EXPECT_EQ(fakes().open_table_calls, 1) << what;
                break;
            case kCloseDatabase:
                EXPECT_EQ(fakes().closed.size(), 1u) << what;
                break;
            case kAnswerOnly:
                EXPECT_TRUE(fakes().dictionary_calls.empty() && fakes().admin_calls.empty()) << what;
                EXPECT_EQ(client.type(), sa::kResNoData) << what;
                break;
        }
    }
    EXPECT_EQ(session_transaction(server_side()->session), kNoTransactionSlot)
        << "no transaction outlives its statement";
}

}  // namespace
}  // namespace qx::test
