// SET VARIABLE end to end: the system client sets a parameter of the Master over "mem"
// and the server's setting follows (a refused value keeps row and setting), and users
// of "Sales" set a variable by their rights over TCP and "mem".
#include <gtest/gtest.h>

#include <vector>

#include "common/base/server_answer.h"
#include "common/base/statement_codes.h"
#include "datadic/ddl/variables/variables.h"
#include "datadic/memory/dictionary_layout.h"
#include "server/core/server_global.h"
#include "server/core/server_settings.h"
#include "tests/server/user_database_fixture.h"

namespace qx::test {
namespace {

namespace sa = server_answer;
namespace sh = statement_header;

constexpr TypeWord kInt32 = make_type_word(kTypeInt, 0, 4);
constexpr TypeWord kBoolean = make_type_word(kTypeBoolean, 0, 1);

class EndToEndVariables : public UserDatabaseTest {
  protected:
    // SET VARIABLE (44): the value after the NULL flag at 16.
    static std::vector<uint8_t> set_request(int32_t database, int32_t id, TypeWord type,
                                            const std::vector<uint8_t>& value) {
        return make_request(kStmtSetVariable, 0, static_cast<uint32_t>(sh::kBody + 16 + value.size()),
                            [&](uint8_t* r) {
                                uint8_t* body = r + sh::kBody;
                                store_le32(body, static_cast<uint32_t>(database));
                                store_le32(body + 4, dic::object_word(dic::kKindVariable, static_cast<uint32_t>(id)));
                                store_le32(body + 8, type);
                                std::memcpy(body + 16, value.data(), value.size());
                            });
    }
    // CREATE VARIABLE (43) of an int32 "Usr" variable in Sales, its definition after
    // the value (referred to from 80).
    static std::vector<uint8_t> create_request(const char* name, int32_t value) {
        constexpr uint32_t base = 0x10000;
        const char definition[] = "CREATE VARIABLE INTEGER x = 1;";
        return make_request(kStmtCreateVariable, 0, static_cast<uint32_t>(sh::kBody + 92 + sizeof definition),
                            [&](uint8_t* r) {
                                store_le32(r + sh::kRecordedAddress, base);
                                uint8_t* body = r + sh::kBody;
                                store_le32(body, kSales);
                                std::strncpy(reinterpret_cast<char*>(body + 4), name, 31);
                                store_le32(body + 72, kInt32);
                                std::memcpy(body + 76, "Usr", 3);
                                store_le32(body + 80, base + static_cast<uint32_t>(sh::kBody + 92));
                                store_le32(body + 88, static_cast<uint32_t>(value));
                                std::memcpy(body + 92, definition, sizeof definition);
                            });
    }
    static std::vector<uint8_t> le32(int32_t v) {
        std::vector<uint8_t> b(4);
        store_le32(b.data(), static_cast<uint32_t>(v));
        return b;
    }
    static std::vector<uint8_t> be32(int32_t v) {
        std::vector<uint8_t> b(4);
        store_be32(b.data(), static_cast<uint32_t>(v));
        return b;
    }
    // The raw value of the variable, read in a statement of its own.
    static std::vector<uint8_t> stored(int32_t database, int32_t id) {
        std::vector<uint8_t> bytes(16);
        int32_t length = 16;
        EXPECT_EQ(as_server_statement([&] { return dd::read_sysvariable(database, id, &length, bytes.data()); }), 0);
        bytes.resize(static_cast<size_t>(length));
        return bytes;
    }
    // The 24-byte no-data answer of the result.
    static void expect_no_data(const TestClient& c, Result32 result) {
        EXPECT_EQ(c.answer_length, sa::kHeaderSize);
        EXPECT_EQ(c.type(), sa::kResNoData);
        EXPECT_EQ(whole_error(c), result);
    }
};

TEST_F(EndToEndVariables, a_level_1_client_sets_parameters_and_users_set_variables_by_their_rights) {
    make_sales();
    TestClient& system = system_client();
    const uint8_t flags = server_global.flags;

    // Parameter 34 (row locking) over "mem": the setter runs, the row follows.
    ASSERT_TRUE(system.request(set_request(kMasterDatabaseId, 34, kBoolean, {1})));
    expect_no_data(system, 0);
    EXPECT_NE(server_global.flags & kServerRowLocking, 0);
    EXPECT_EQ(stored(kMasterDatabaseId, 34), std::vector<uint8_t>{1});
    // A value the setter refuses: the row and the setting stay.
    const std::vector<uint8_t> limit = stored(kMasterDatabaseId, 23);
    ASSERT_TRUE(system.request(set_request(kMasterDatabaseId, 23, kInt32, le32(7))));
    expect_no_data(system, make_result(kParameterOutOfRange, 12223));
    EXPECT_EQ(stored(kMasterDatabaseId, 23), limit);
    set_row_locking((flags & kServerRowLocking) != 0 ? 1 : 0);

    // Sales: ann creates a variable, bob may set it only once granted UPDATE.
    open_database(system, "Sales", kSales);
    ASSERT_TRUE(system.request(user_request(kStmtCreateUser, kSales,
                                            {{"ann", "ann", "annpass1"}, {"bob", "bob", "bobpass1"}})));
    ASSERT_EQ(system.error(), 0);
    ASSERT_TRUE(system.request(grant_request(kStmtGrant, kSales, dd::kResourcePrivilege, 0, "ann")));
    ASSERT_EQ(system.error(), 0);
    TestClient& ann = connect_tcp();
    ASSERT_TRUE(login(ann, as("ann", "annpass1")));
    open_as_user(ann, "Sales", kSales);
    TestClient& bob = connect();
    ASSERT_TRUE(login(bob, as("bob", "bobpass1")));
    open_as_user(bob, "Sales", kSales);

    ASSERT_TRUE(ann.request(create_request("quota", 5)));
    ASSERT_EQ(ann.error(), 0);
    ASSERT_EQ(ann.type(), sa::kResDd);
    const auto id = static_cast<int32_t>(load_le32(ann.answer.data() + 24));
    EXPECT_EQ(stored(kSales, id), be32(5));

    ASSERT_TRUE(bob.request(set_request(kSales, id, kInt32, le32(6))));
    expect_no_data(bob, make_result(kObjectPrivilegeViolation, kUpdatePrivilegeRequired));
    EXPECT_EQ(stored(kSales, id), be32(5));
    ASSERT_TRUE(ann.request(set_request(kSales, id, kInt32, le32(7))));
    expect_no_data(ann, 0);
    EXPECT_EQ(stored(kSales, id), be32(7));
    ASSERT_TRUE(ann.request(grant_request(kStmtGrant, kSales, dd::kPrivUpdate,
                                          dic::object_word(dic::kKindVariable, static_cast<uint32_t>(id)), "bob")));
    ASSERT_EQ(ann.error(), 0);
    ASSERT_TRUE(bob.request(set_request(kSales, id, kInt32, le32(8))));
    expect_no_data(bob, 0);
    EXPECT_EQ(stored(kSales, id), be32(8));
    // A parameter is the administrator's.
    ASSERT_TRUE(ann.request(set_request(kMasterDatabaseId, 34, kBoolean, {0})));
    EXPECT_TRUE(result_failed(whole_error(ann)));
    EXPECT_EQ(stored(kMasterDatabaseId, 34), std::vector<uint8_t>{1});
    // Even a DBA of the Master, who has the Master open: -552 with -12071.
    ASSERT_TRUE(system.request(user_request(kStmtCreateUser, kMasterDatabaseId, {{"dba", "dba", "dbapass1"}})));
    ASSERT_EQ(system.error(), 0);
    ASSERT_TRUE(system.request(grant_request(kStmtGrant, kMasterDatabaseId, dd::kDbaPrivilege, 0, "dba")));
    ASSERT_EQ(system.error(), 0);
    TestClient& dba = connect_tcp();
    ASSERT_TRUE(login(dba, as("dba", "dbapass1")));
    open_as_user(dba, "Master", kMasterDatabaseId);
    ASSERT_TRUE(dba.request(set_request(kMasterDatabaseId, 34, kBoolean, {0})));
    expect_no_data(dba, make_result(kCommandPrivilegeViolation, kSaRequired));
    EXPECT_EQ(stored(kMasterDatabaseId, 34), std::vector<uint8_t>{1});
}

}  // namespace
}  // namespace qx::test
