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
#include "tests/server/installed_server_fixture.h"
#include "trans/files/location_manager.h"
#include "trans/recovery/recovery.h"

namespace qx::test {
namespace {

namespace sa = server_answer;
namespace sb = session_block;

constexpr int32_t kSales = 3;
constexpr int16_t kFileName = 5;  // SysTables.FileName

class EndToEndPrivileges : public InstalledServerTest {
  protected:
    static ConnectOptions as(const std::string& user, const std::string& password) {
        ConnectOptions o;
        o.user = user;
        o.password = password;
        return o;
    }
    // "Sales": the model's system tables copied to a folder of device 1.
    void make_sales() {
        ASSERT_EQ(dsdb_store_id_name(kNameDatabase, kSales, 0, "Sales"), 0);
        ASSERT_EQ(dsdb_store_id_name(kNameDatabaseFolder, kSales, 0, "Sales"), 0);
        ::mkdir(install_.path("logs/Sales").c_str(), 0700);
        for (int type : {kFileData, kFileIndex, kFileBlob}) {
            ASSERT_EQ(add_location(kSales, 0, kCurrentStorage, type, 1, 0, kAllocAutomatic), 0);
        }
        ASSERT_EQ(rm_recover(kSales, 0), 0);
        ASSERT_EQ(as_server_statement([] {
                      for (int t = 1; t <= kModelSystemTables; ++t) {
                          const char* file = catalogue_table(t)->file_name;
                          if (file[0] == '\0') continue;
                          const Result32 code = dd::copy_isam_table(kModelDatabaseId, kSales, t, file);
                          if (code != 0) return code;
                      }
                      return Result32{0};
                  }),
                  0);
    }
    // Opens the database on the client's process as OPEN DATABASE will: the access of
    // its session checked, the answer composed with its user's header and list, and
    // installed on the process's dictionary connection.
    static void open_as_user(const TestClient& client, const char* name, int32_t database) {
        ServerProcess* process = process_of(client);
        ASSERT_NE(process, nullptr);
        ServerConnectionInfo* info = get_conn_info(static_cast<int32_t>(process->connection), nullptr);
        ASSERT_NE(info, nullptr);
        auto* connection = static_cast<DictionaryConnection*>(process->dictionary_connection);
        ASSERT_EQ(as_server_statement([&] {
                      char login[sb::kNameSize + 1] = {};
                      std::memcpy(login, info->session.bytes + sb::kLoginName, sb::kNameSize);
                      dd::UserRecord user;
                      uint32_t command = 0;
                      Result32 code = dd::ds_access_database(
                          database, login, reinterpret_cast<const char*>(info->session.bytes + sb::kStoredPassword),
                          &info->session, &user, &command);
                      uint8_t* answer = nullptr;
                      uint32_t length = 0;
                      if (code == 0) {
                          code = dd::dd_user_open_answer(database, name, login, user.id, user.name, command, &answer,
                                                         &length);
                      }
                      MemoryDictionary* installed = nullptr;
                      if (code == 0) code = dd::dd_create_memory_DB(connection, name, answer, length, &installed);
                      dic_memory_free(answer);
                      return code;
                  }),
                  0);
    }
    // GRANT (55) or REVOKE (56) of the word on the object (0: command privileges).
    static std::vector<uint8_t> grant_request(uint8_t code, int32_t database, uint32_t word, uint32_t object,
                                              const char* grantee) {
        return make_request(code, 0, statement_header::kBody + 64, [&](uint8_t* r) {
            uint8_t* body = r + statement_header::kBody;
            store_le32(body, static_cast<uint32_t>(database));
            store_le16(body + 10, object != 0 ? 1 : 0);
            store_le32(body + 12, word);
            store_le32(body + 16, object);
            store_le16(body + 28, 1);
            std::strncpy(reinterpret_cast<char*>(body + 32), grantee, 31);
        });
    }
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
    static Result32 whole_error(const TestClient& c) {
        return static_cast<Result32>(load_le32(c.answer.data() + sa::kError));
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
