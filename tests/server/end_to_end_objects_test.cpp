// RENAME and COMMENT end to end: on "Sales" with objects of two users written as the
// executors write them (ann's table "orders" with columns "a" and "b" and domain
// "money", bob's table "stock"), the creator renames and comments over TCP, another
// user is refused over "mem" and a DBA is not; every answer checked byte by byte.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>

#include "common/base/server_answer.h"
#include "common/base/statement_codes.h"
#include "datadic/access/accessor.h"
#include "datadic/catalogue/catalogue_row.h"
#include "datadic/connections/dictionary_connection.h"
#include "datadic/connections/dictionary_lookups.h"
#include "datadic/connections/privilege_words.h"
#include "datadic/ddl/users/user_steps.h"
#include "datadic/memory/dictionary_layout.h"
#include "datadic/memory/dictionary_orders.h"
#include "query/process/server_process.h"
#include "tests/datadic/catalogue_rows.h"
#include "tests/server/user_database_fixture.h"

namespace qx::test {
namespace {

namespace sa = server_answer;
namespace sh = statement_header;

constexpr int32_t kOrders = 40;
constexpr int32_t kMoney = 41;
constexpr int32_t kStock = 42;

class EndToEndObjects : public UserDatabaseTest {
  protected:
    // The Sales name of the SysObjects row (type, id), read in a statement of its own.
    static std::string stored_name(const char* type, int32_t id) {
        std::string name;
        EXPECT_EQ(as_server_statement([&] {
                      Result32 error = 0;
                      dd::SystemTableAccessor* a = dd::init_table(kSales, kSysObjects, 3, &error);
                      if (a == nullptr) return error;
                      dd::CatalogueRow row;
                      dd::bind_catalogue_row(&row, kSysObjects, dd::table_row_buffer(a));
                      for (int f = dd::first_row(a, &error); f == 1; f = dd::next_row(a, &error)) {
                          char text[40];
                          dd::get_text(&row, 1, text, sizeof text);
                          if (std::string(text) != type || dd::get_int(&row, 2) != id) continue;
                          dd::get_text(&row, 4, text, sizeof text);
                          name = text;
                      }
                      dd::exit_table(a);
                      return Result32{0};
                  }),
                  0);
        return name;
    }

    static std::vector<uint8_t> rename_request(uint32_t word, const char* name) {
        return make_request(kStmtRenameObject, 0, sh::kBody + 40, [&](uint8_t* r) {
            uint8_t* body = r + sh::kBody;
            store_le32(body, kSales);
            store_le32(body + 4, word);
            std::strncpy(reinterpret_cast<char*>(body + 8), name, 31);
        });
    }
    static std::vector<uint8_t> comment_request(uint32_t word, int16_t column, const std::string& text) {
        return make_request(kStmtComment, 0, static_cast<uint32_t>(sh::kBody + 14 + text.size()), [&](uint8_t* r) {
            uint8_t* body = r + sh::kBody;
            store_le32(body, kSales);
            store_le32(body + 4, word);
            store_le32(body + 8, static_cast<uint32_t>(text.size()));
            store_le16(body + 12, static_cast<uint16_t>(column));
            std::memcpy(body + 14, text.data(), text.size());
        });
    }
    static std::vector<uint8_t> close_request() {
        return make_request(kStmtCloseDatabase, 0, sh::kBody + 4,
                            [](uint8_t* r) { store_le32(r + sh::kBody, kSales); });
    }
    // The 24-byte type-21 answer of the result: page links 0, the error word, no
    // rollback, type 21.
    static void expect_no_data(const TestClient& c, Result32 result) {
        ASSERT_EQ(c.answer_length, sa::kHeaderSize);
        std::array<uint8_t, 16> expected{};
        store_le32(expected.data() + sa::kError - 8, static_cast<uint32_t>(result));
        expected[sa::kRolledBack - 8] = 0;
        expected[sa::kType - 8] = sa::kResNoData;
        for (size_t i = 0; i < expected.size(); ++i) {
            if (8 + i == sa::kSent) continue;  // the transport's mark
            EXPECT_EQ(c.answer[8 + i], expected[i]) << "answer byte " << 8 + i;
        }
    }
    static DictionaryConnection* connection_of(const TestClient& c) {
        return static_cast<DictionaryConnection*>(process_of(c)->dictionary_connection);
    }
    // Whether the process's dictionary of Sales names (owner, name).
    static bool knows(const TestClient& c, const char* owner, const char* name) {
        DictionaryConnection* connection = connection_of(c);
        dd::OpenDatabaseEntry* entry = nullptr;
        if (dd::dd_resolve_database(connection, &entry, nullptr, kSales) != 0) return false;
        uint32_t word = 0;
        return dd::dd_resolve_object(entry, &word, owner, name) == 0;
    }
};

TEST_F(EndToEndObjects, the_creator_renames_and_comments_others_are_refused_and_a_dba_is_not) {
    make_sales();
    TestClient& system = system_client();
    open_database(system, "Sales", kSales);
    ASSERT_TRUE(system.request(user_request(kStmtCreateUser, kSales,
                                            {{"ann", "ann", "annpass1"}, {"bob", "bob", "bobpass1"},
                                             {"carl", "carl", "carlpas1"}})));
    ASSERT_EQ(system.error(), 0);
    ASSERT_TRUE(system.request(grant_request(kStmtGrant, kSales, dd::kDbaPrivilege, 0, "carl")));
    ASSERT_EQ(system.error(), 0);
    // The objects are written while nobody has Sales open, so that every OPEN loads them.
    ASSERT_TRUE(system.request(close_request()));
    ASSERT_EQ(system.error(), 0);
    const int32_t ann_id = user_id("ann");
    const int32_t bob_id = user_id("bob");
    ASSERT_GT(ann_id, 1);
    ASSERT_EQ(as_server_statement([&] {
                  Result32 result = insert_user_table(kSales, kOrders, "orders", "ann", ann_id, {"a", "b"});
                  if (result == 0) result = insert_int_domain(kSales, kMoney, "money", "ann", ann_id);
                  if (result == 0) result = insert_user_table(kSales, kStock, "stock", "bob", bob_id, {"q"});
                  return result;
              }),
              0);

    TestClient& ann = connect_tcp();
    ASSERT_TRUE(login(ann, as("ann", "annpass1")));
    open_as_user(ann, "Sales", kSales);
    TestClient& bob = connect();
    ASSERT_TRUE(login(bob, as("bob", "bobpass1")));
    open_as_user(bob, "Sales", kSales);
    TestClient& carl = connect();
    ASSERT_TRUE(login(carl, as("carl", "carlpas1")));
    open_as_user(carl, "Sales", kSales);

    // A memory patch that fails rolls the rename back and the data server's block is
    // rebuilt from the tables: nobody sees the name that was not committed.
    const uint32_t orders = dic::object_word(dic::kKindTable, kOrders);
    const int32_t version = dd::dd_connection_version(connection_of(bob));
    fail_next_dictionary_allocations(1);
    ASSERT_TRUE(ann.request(rename_request(orders, "purchases_of_every_customer")));
    fail_next_dictionary_allocations(0);
    // The whole error word: an out-of-memory code is answered as -12596 with it as the
    // secondary (CC CE D0 CE); the patch's bare code is not sign-extended into a
    // secondary of -1 (D0 CE FF FF).
    expect_no_data(ann, make_result(kServerNoMemory, kDictionaryNoMemory));
    EXPECT_EQ(stored_name("Tab", kOrders), "orders");
    EXPECT_TRUE(knows(ann, "ann", "orders"));
    EXPECT_TRUE(knows(bob, "ann", "orders"));
    EXPECT_FALSE(knows(bob, "ann", "purchases_of_every_customer"));
    EXPECT_GT(dd::dd_connection_version(connection_of(bob)), version) << "holders of the block see the rebuild";

    // The creator over TCP.
    ASSERT_TRUE(ann.request(rename_request(orders, "purchases")));
    expect_no_data(ann, 0);
    EXPECT_EQ(stored_name("Tab", kOrders), "purchases");
    EXPECT_TRUE(knows(ann, "ann", "purchases"));
    EXPECT_FALSE(knows(ann, "ann", "orders"));
    EXPECT_TRUE(knows(bob, "ann", "purchases")) << "the shared block of the data server";
    ASSERT_TRUE(ann.request(comment_request(orders, 2, "the second column")));
    expect_no_data(ann, 0);
    ASSERT_TRUE(ann.request(rename_request(orders, "money")));
    expect_no_data(ann, make_result(kObjectExists));

    // Another user over "mem", then a DBA.
    ASSERT_TRUE(bob.request(rename_request(orders, "bobs")));
    expect_no_data(bob, make_result(kCommandPrivilegeViolation, kDbaOrCreatorRequired));
    ASSERT_TRUE(bob.request(comment_request(orders, 0, "mine")));
    expect_no_data(bob, make_result(kCommandPrivilegeViolation, kDbaOrCreatorRequired));
    EXPECT_EQ(stored_name("Tab", kOrders), "purchases");
    ASSERT_TRUE(carl.request(rename_request(orders, "orders")));
    expect_no_data(carl, 0);
    EXPECT_EQ(stored_name("Tab", kOrders), "orders");
    EXPECT_TRUE(knows(ann, "ann", "orders"));

    // A system table is renamed by nobody.
    ASSERT_TRUE(carl.request(rename_request(dic::object_word(dic::kKindTable, kSysTables), "Tables")));
    expect_no_data(carl, make_result(kOperationNotAllowed));
}

}  // namespace
}  // namespace qx::test
