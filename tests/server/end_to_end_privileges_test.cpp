// Privileges end to end over "mem" and TCP: GRANT of SA in the Master and the next
// login's level; on a user database copied from the model (opened on each client's
// process with that client's user, as OPEN DATABASE will), a grant that lets a TCP
// client read a table, a REVOKE that refuses its next SELECT on the same connection,
// and a GRANT without the grant option.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "common/base/server_answer.h"
#include "common/base/session_block.h"
#include "common/base/statement_codes.h"
#include "datadic/connections/open_databases.h"
#include "datadic/connections/privilege_words.h"
#include "datadic/ddl/privileges/user_open.h"
#include "datadic/ddl/users/logins.h"
#include "datadic/files/table_files.h"
#include "datadic/memory/dictionary_block.h"
#include "query/tree/node_constructors.h"
#include "server/connections/connection_info.h"
#include "server/registry/name_registry.h"
#include "tests/server/user_database_fixture.h"
#include "trans/files/location_manager.h"
#include "trans/recovery/recovery.h"

namespace qx::test {
namespace {

namespace sa = server_answer;
namespace sb = session_block;

constexpr int16_t kFileName = 5;  // SysTables.FileName

class EndToEndPrivileges : public UserDatabaseTest {
  protected:
    // SELECT FileName FROM Sales.SysTables in one page.
    static std::vector<uint8_t> select_file_names() {
        return select_request(
            [] {
                ProjectNode* p = new_project_rel(&new_base_rel(0, 0, 0)->header, 1);
                append_project_spec(p, {{0, kFileName}, nullptr});
                return over_table(kSales, kSysTables, &p->header);
            },
            16000);
    }
};

TEST_F(EndToEndPrivileges, sa_granted_in_the_master_makes_the_next_login_level_one) {
    TestClient& system = system_client();
    ASSERT_TRUE(system.request(user_request(kStmtCreateUser, kMasterDatabaseId, {{"alice", "Alice", "wonder"}})));
    ASSERT_EQ(system.error(), 0);
    TestClient& alice = connect_tcp();
    ASSERT_TRUE(login(alice, as("alice", "wonder")));
    expect_reply(alice, 0, 2);
    ASSERT_TRUE(system.request(grant_request(kStmtGrant, kMasterDatabaseId, dd::kSaPrivilege, 0, "alice")));
    ASSERT_EQ(system.error(), 0);
    ASSERT_TRUE(login(alice, as("alice", "wonder")));
    expect_reply(alice, 0, 1);
}

TEST_F(EndToEndPrivileges, grant_and_revoke_take_effect_on_an_open_connection) {
    make_sales();
    TestClient& system = system_client();
    open_database(system, "Sales", kSales);
    ASSERT_TRUE(system.request(user_request(kStmtCreateUser, kSales, {{"bob", "Bob", "builder7"}})));
    ASSERT_EQ(system.error(), 0);
    TestClient& bob = connect_tcp();
    ASSERT_TRUE(login(bob, as("bob", "builder7")));
    expect_reply(bob, 0, 0);
    open_as_user(bob, "Sales", kSales);

    const Result32 refused = make_result(kObjectPrivilegeViolation, kSelectPrivilegeRequired);
    ASSERT_TRUE(bob.request(select_file_names()));
    EXPECT_EQ(whole_error(bob), refused);
    EXPECT_EQ(bob.type(), sa::kResNoData);

    const uint32_t tables = object_word(kSysTables, kObjectKindTable);
    ASSERT_TRUE(system.request(grant_request(kStmtGrant, kSales, dd::kPrivSelect, tables, "bob")));
    ASSERT_EQ(system.error(), 0);
    ASSERT_TRUE(bob.request(select_file_names()));
    EXPECT_EQ(whole_error(bob), 0);
    EXPECT_EQ(bob.type(), sa::kResPage);
    EXPECT_EQ(load_le16(bob.answer.data() + sa::kPageRowCount), kModelSystemTables);

    // Without the grant option bob passes nothing on.
    ASSERT_TRUE(bob.request(grant_request(kStmtGrant, kSales, dd::kPrivSelect, tables, "public")));
    EXPECT_EQ(bob.error(), kCommandPrivilegeViolation);

    ASSERT_TRUE(system.request(grant_request(kStmtRevoke, kSales, dd::kPrivSelect, tables, "bob")));
    ASSERT_EQ(system.error(), 0);
    ASSERT_TRUE(bob.request(select_file_names()));
    EXPECT_EQ(whole_error(bob), refused) << "the REVOKE holds on the connection opened before it";
}

}  // namespace
}  // namespace qx::test
