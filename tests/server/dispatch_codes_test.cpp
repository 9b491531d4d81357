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

// The dictionary's statements not served yet and CREATE INDEX answer -12457; OPEN_TABLE
// answers 0 without a transaction; REORG TABLE runs (and finds its body short); the administrative
// statements run; DESCRIBE DATABASES, SET VARIABLE and CLOSE_DATABASE run; a user statement, GRANT
// and the table statements run (and find their database not open or their body empty); CLOSE_TABLE
// is answered at once. None leaves a transaction or a process behind.
TEST_F(DispatchCodes, EveryCodeReachesItsHandler) {
    TestClient& client = logged_in_client();
    const struct {
        uint8_t code, sub_code;
        uint32_t length;
        int32_t answered;
    } cases[] = {
        {kStmtDescribeDatabases, 0, 74, kQueryStructureBad},  // runs: a row size of 0
        {kStmtSetVariable, 0, 64, kQueryStructureBad},        // runs: a value without a type
        {kStmtCreateTable, 0, 124, kDatabaseNotOpen},         // runs: database 0 is not open
        {kStmtDropTable, 0, 64, kQueryStructureBad},          // runs: no table to drop
        {kStmtGrant, 0, 88, kDatabaseNotOpen},                // runs: its database is not open
        {kStmtCreateUser, 0, 84, kDatabaseNotOpen},           // runs: its database is not open
        {kStmtRenameObject, 0, 56, kQueryStructureBad},       // runs: a body without the new name
        {kStmtReorgTable, 0, 64, kQueryStructureBad},  // runs: a body without the table's names
        {kStmtBackupTable, 0, 64, kUnknownTable},      // runs: its body names no table
        {kStmtCreateIndex, 0, 64, kServerNotImplemented},
        {kStmtOpenTable, 0, 64, 0},  // runs: without a user transaction nothing to lock
        {kStmtCloseDatabase, 0, 52, kDatabaseNotOpen},  // runs: database 0 is not open
        {kStmtCloseTable, 0, 48, 0},
    };
    const int32_t processes = live_processes();
    for (const auto& c : cases) {
        const std::string what =
            "code " + std::to_string(c.code) + "/" + std::to_string(c.sub_code);
        ASSERT_TRUE(client.request(make_request(c.code, c.sub_code, c.length))) << what;
        EXPECT_EQ(client.error(), c.answered) << what;
        EXPECT_EQ(client.type(), sa::kResNoData) << what;
        EXPECT_EQ(client.answer_length, sa::kHeaderSize) << what;
        EXPECT_EQ(session_transaction(server_side()->session), kNoTransactionSlot)
            << what << ": no transaction outlives its statement";
        EXPECT_EQ(live_processes(), processes) << what;
    }
    // An administrative statement runs: a body without an end token is refused in a
    // result answer.
    ASSERT_TRUE(client.request(make_request(kStmtLogin, 1, 64)));
    EXPECT_EQ(client.error(), kQueryStructureBad);
    EXPECT_EQ(client.type(), sa::kResResult);
    EXPECT_EQ(session_transaction(server_side()->session), kNoTransactionSlot);
    EXPECT_EQ(live_processes(), processes);
}

}  // namespace
}  // namespace qx::test
