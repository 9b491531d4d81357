// OPEN DATABASE, DESCRIBE DATABASES and CLOSE DATABASE through the dispatch over "mem":
// the dictionary's answers reach the client whole, the process's connection holds the
// opened database until CLOSE, and a bad DESCRIBE body is answered as broken.
#include <cstring>

#include "common/base/server_answer.h"
#include "common/base/statement_codes.h"
#include "datadic/catalogue/catalogue.h"
#include "datadic/ddl/databases/databases.h"
#include "datadic/memory/dictionary_layout.h"
#include "tests/server/dispatch_fixture.h"

namespace qx::test {
namespace {

namespace sa = server_answer;

class DispatchDatabases : public DispatchTest {
  protected:
    // The connection's session at a privilege level (the fixture's login leaves 0).
    void set_level(int16_t level) {
        store_le16(server_side()->session.bytes + session_block::kPrivilege, static_cast<uint16_t>(level));
    }
};

std::vector<uint8_t> open_request(const char* name, uint32_t buffer) {
    return make_request(kStmtOpenDatabase, 0, 84, [&](uint8_t* r) {
        std::strncpy(reinterpret_cast<char*>(r + request_fields::kOpenDatabaseName), name, 31);
        store_le32(r + request_fields::kOpenBufferSize, buffer);
    });
}

TEST_F(DispatchDatabases, OpenAnswersTheDictionaryAndCloseEndsTheUse) {
    make_first_databases();
    TestClient& client = logged_in_client();
    // A session of level 0 without a row in the database is refused.
    ASSERT_TRUE(client.request(open_request("Model", 1 << 20)));
    EXPECT_EQ(client.error(), kUnknownLogin);
    EXPECT_EQ(client.type(), sa::kResNoData);
    set_level(1);
    ASSERT_TRUE(client.request(open_request("Model", 1 << 20)));
    ASSERT_EQ(client.error(), 0);
    EXPECT_EQ(client.type(), sa::kResOpenDb);
    EXPECT_EQ(load_le32(client.answer.data() + dic::kHeaderDatabaseId), static_cast<uint32_t>(kModelDatabaseId));
    EXPECT_EQ(load_le32(client.answer.data() + dic::kHeaderUserId), 1u);
    EXPECT_EQ(load_le32(client.answer.data() + dic::kHeaderPrivileges), 0xFFFFFFFFu);  // level 1: all
    const int32_t model = kModelDatabaseId;
    EXPECT_NE(dd::x_use_database(&model, nullptr), 0) << "open on the process's connection";

    ASSERT_TRUE(client.request(make_request(kStmtCloseDatabase, 0, 52, [](uint8_t* r) {
        store_le32(r + request_fields::kCloseDatabaseId, kModelDatabaseId);
    })));
    EXPECT_EQ(client.error(), 0);
    EXPECT_EQ(dd::x_use_database(&model, nullptr), 0);
}

TEST_F(DispatchDatabases, AnUnknownDatabaseIsRefusedAndKeepsNoAnswerForResize) {
    make_first_databases();
    TestClient& client = logged_in_client();
    ASSERT_TRUE(client.request(open_request("Nowhere", 100)));
    EXPECT_EQ(client.error(), kUnknownDatabase);
    EXPECT_EQ(client.type(), sa::kResNoData);
    EXPECT_FALSE(server_side()->resize_pending);
}

TEST_F(DispatchDatabases, DescribeListsTheDatabasesAndRefusesABrokenBody) {
    make_first_databases();
    TestClient& client = logged_in_client();
    set_level(1);
    // Row of 40 bytes: id at 0, name at 4, access at 37.
    const auto describe = [](uint32_t row_size) {
        return make_request(kStmtDescribeDatabases, 0, 48 + 26, [row_size](uint8_t* r) {
            uint8_t* body = r + 48;
            store_le32(body + 4, row_size);
            for (int i = 0; i < 3; ++i) store_le16(body + 8 + 2 * i, static_cast<uint16_t>(i));
            const uint16_t at[3] = {0, 4, 37};
            for (int i = 0; i < 3; ++i) {
                store_le16(body + 14 + 4 * i, at[i]);
                store_le16(body + 16 + 4 * i, at[i]);
            }
        });
    };
    ASSERT_TRUE(client.request(describe(40)));
    ASSERT_EQ(client.error(), 0);
    EXPECT_EQ(client.type(), sa::kResPage);
    const uint16_t rows = load_le16(client.answer.data() + sa::kPageRowCount);
    ASSERT_GE(rows, 1);
    EXPECT_EQ(load_le32(client.answer.data() + sa::kPageRowLength), 40u);
    const uint8_t* first = client.answer.data() + sa::kPageRows;
    EXPECT_EQ(load_le32(first), static_cast<uint32_t>(kMasterDatabaseId));  // table order: the Master first
    EXPECT_EQ(load_le16(first + 4), 6u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(first + 6), 6), "Master");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(first + 37), 3), "DBA");  // level 1

    ASSERT_TRUE(client.request(describe(8)));  // the name does not fit the row
    EXPECT_EQ(client.error(), kQueryStructureBad);
    EXPECT_EQ(client.type(), sa::kResNoData);
}

}  // namespace
}  // namespace qx::test
