// Tables, domains, defaults, keys and indexes end to end: on "Sales", ann (with the
// resource right) over TCP creates a domain, a table with a composite column over it,
// a key and a default, adds a column and renames one; bob over "mem" is
// refused her table's DROP; her own DROP goes. After each step the data server's
// dictionary, which every process of the database shares, equals a fresh load.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/base/server_answer.h"
#include "common/base/statement_codes.h"
#include "datadic/connections/dictionary_connection.h"
#include "datadic/connections/dictionary_lookups.h"
#include "datadic/connections/privilege_words.h"
#include "datadic/memory/load/dictionary_load.h"
#include "datadic/memory/open_dictionaries.h"
#include "query/process/server_process.h"
#include "tests/datadic/ddl/definition_statements.h"
#include "tests/datadic/memory/dictionary_printer.h"
#include "tests/server/user_database_fixture.h"

namespace qx::test {
namespace {

namespace sa = server_answer;
namespace sh = statement_header;

class EndToEndTables : public UserDatabaseTest {
  protected:
    // A statement image as the client sends it.
    static std::vector<uint8_t> sent(std::vector<uint8_t> image) {
        store_le32(image.data() + sh::kTimeLimit, 60);
        correct_reserve_for_sending(image.data());
        return image;
    }
    // The new id of a CREATE the client sent, 0 when refused.
    static int32_t created(TestClient& c, std::vector<uint8_t> image) {
        EXPECT_TRUE(c.request(sent(std::move(image))));
        EXPECT_EQ(whole_error(c), 0);
        EXPECT_EQ(c.type(), sa::kResDd);
        return whole_error(c) == 0 ? static_cast<int32_t>(load_le32(c.answer.data() + 24)) : 0;
    }
    // The data server's dictionary of Sales equals a fresh load of its tables.
    static ::testing::AssertionResult loads_equal() {
        std::string patched, loaded;
        const Result32 code = as_server_statement([&] {
            MemoryDictionary* open = dd::find_memory_dd(kSales);
            if (open == nullptr) return make_result(kDatabaseNotOpen);
            patched = canonical(open, ServerFields::Contents);
            MemoryDictionary fresh{};
            const Result32 built = dd_build_memory_dictionary(&fresh, kSales);
            if (built == 0) loaded = canonical(&fresh, ServerFields::Contents);
            dd_release_system_tables(&fresh);
            dd_free_cseq(&fresh);
            dic_free(&fresh);
            return built;
        });
        if (code != 0) return ::testing::AssertionFailure() << "no load: " << code;
        if (patched != loaded) return ::testing::AssertionFailure() << "patched:\n" << patched << "\nloaded:\n" << loaded;
        return ::testing::AssertionSuccess();
    }
    static bool knows(const TestClient& c, const char* owner, const char* name) {
        auto* connection = static_cast<DictionaryConnection*>(process_of(c)->dictionary_connection);
        dd::OpenDatabaseEntry* entry = nullptr;
        if (dd::dd_resolve_database(connection, &entry, nullptr, kSales) != 0) return false;
        uint32_t word = 0;
        return dd::dd_resolve_object(entry, &word, owner, name) == 0;
    }
};

TEST_F(EndToEndTables, a_user_with_the_resource_right_defines_alters_and_drops_her_table) {
    make_sales();
    TestClient& system = system_client();
    open_database(system, "Sales", kSales);
    ASSERT_TRUE(system.request(user_request(kStmtCreateUser, kSales, {{"ann", "ann", "annpass1"}, {"bob", "bob", "bobpass1"}})));
    ASSERT_EQ(system.error(), 0);
    ASSERT_TRUE(system.request(grant_request(kStmtGrant, kSales, dd::kResourcePrivilege, 0, "ann")));
    ASSERT_EQ(system.error(), 0);

    TestClient& ann = connect_tcp();
    ASSERT_TRUE(login(ann, as("ann", "annpass1")));
    open_as_user(ann, "Sales", kSales);
    TestClient& bob = connect();
    ASSERT_TRUE(login(bob, as("bob", "bobpass1")));
    open_as_user(bob, "Sales", kSales);

    const int32_t money = created(ann, create_domain(kSales, "money", {{dic::kSourceBuiltIn, kInt4}}));
    const int32_t pair = created(ann, create_domain(kSales, "pair", {{dic::kSourceDomain, static_cast<uint32_t>(money)}, {dic::kSourceBuiltIn, kInt4}}));
    const int32_t orders = created(ann, create_table(kSales, "orders", {{"a", dic::kSourceDomain, static_cast<uint32_t>(money)}, {"b"},
                                                                       {"ab", dic::kSourceDomain, static_cast<uint32_t>(pair), 1, {0, 1}}}));
    ASSERT_GT(orders, 0);
    EXPECT_EQ(ann.answer_length, 40u) << "CREATE TABLE answers with its file name";
    EXPECT_NE(ann.answer[28], 0);
    EXPECT_GT(created(ann, create_key(kSales, "orders_pk", orders, 1, 0)), 0);
    EXPECT_GT(created(ann, create_default(kSales, "orders_b", {dic::object_word(dic::kKindTable, static_cast<uint32_t>(orders)), 2})), 0);
    // (CREATE INDEX reaches the dictionary from the index processes, not from a client.)
    ASSERT_TRUE(ann.request(sent(alter_add(kSales, orders, {"c"}))));
    EXPECT_EQ(whole_error(ann), 0);
    ASSERT_TRUE(ann.request(sent(alter_rename(kSales, orders, 3, "c_renamed"))));
    EXPECT_EQ(whole_error(ann), 0);
    EXPECT_TRUE(knows(ann, "ann", "orders"));
    EXPECT_TRUE(knows(bob, "ann", "orders_pk")) << "the data server's block, shared";
    EXPECT_TRUE(loads_equal());

    const uint32_t word = dic::object_word(dic::kKindTable, static_cast<uint32_t>(orders));
    ASSERT_TRUE(bob.request(sent(drop_objects(kStmtDropTable, kSales, {word}))));
    EXPECT_EQ(whole_error(bob), make_result(kCommandPrivilegeViolation, kDbaOrCreatorRequired));
    EXPECT_EQ(bob.type(), sa::kResNoData);
    EXPECT_TRUE(knows(ann, "ann", "orders"));
    ASSERT_TRUE(bob.request(sent(create_table(kSales, "mine", {{"a"}}))));
    EXPECT_EQ(whole_error(bob), make_result(kCommandPrivilegeViolation, kResourceRequired)) << "no resource right";

    ASSERT_TRUE(ann.request(sent(drop_objects(kStmtDropTable, kSales, {word}))));
    EXPECT_EQ(whole_error(ann), 0);
    EXPECT_FALSE(knows(ann, "ann", "orders"));
    EXPECT_FALSE(knows(bob, "ann", "orders_pk"));
    ASSERT_TRUE(ann.request(sent(drop_objects(kStmtDropDomain, kSales, {dic::object_word(dic::kKindDomain, static_cast<uint32_t>(pair))}))));
    EXPECT_EQ(whole_error(ann), 0);
    EXPECT_TRUE(loads_equal());
}

}  // namespace
}  // namespace qx::test
