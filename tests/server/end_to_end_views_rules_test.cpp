// Views and rules end to end on "Sales": ann, who may read SysTables and create, makes
// a view over it and a rule on her table over TCP; bob, granted SELECT on the view
// only, runs over "mem" the SELECT of SysTables the client sends after expanding the
// view and is served, carl without the grant is refused; the rule is in the copy a
// fresh OPEN gives; changes by others are refused, the view's drop ends bob's way in.
// Every answer checked byte by byte.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "common/base/server_answer.h"
#include "common/base/statement_codes.h"
#include "common/base/statement_header.h"
#include "datadic/access/accessor.h"
#include "datadic/connections/dictionary_connection.h"
#include "datadic/connections/dictionary_lookups.h"
#include "datadic/connections/open_databases.h"
#include "datadic/connections/privilege_words.h"
#include "datadic/ddl/privileges/user_open.h"
#include "datadic/ddl/users/user_steps.h"
#include "datadic/memory/dictionary_orders.h"
#include "query/tree/node_allocator.h"
#include "query/tree/node_constructors.h"
#include "tests/datadic/catalogue_rows.h"
#include "tests/datadic/view_rule_statements.h"
#include "tests/server/user_database_fixture.h"

namespace qx::test {
namespace {

namespace sa = server_answer;
namespace sh = statement_header;

constexpr int32_t kOrders = 40;
constexpr int16_t kFileName = 5;  // SysTables.FileName

class EndToEndViewsRules : public UserDatabaseTest {
  protected:
    // A statement built as a client lays it out (its tree from the default allocator, as
    // a client's), made a request for sending.
    static std::vector<uint8_t> view_request(const ViewSpec& v) {
        set_new_node_func(nullptr, nullptr);
        return request_of(view_statement(v));
    }
    static std::vector<uint8_t> rule_request(const RuleSpec& r) {
        set_new_node_func(nullptr, nullptr);
        return request_of(rule_statement(r));
    }
    static std::vector<uint8_t> request_of(const std::vector<uint8_t>& image) {
        return make_request(image[sh::kStatementCode], 0, static_cast<uint32_t>(image.size()), [&](uint8_t* r) {
            std::memcpy(r, image.data(), image.size());
            store_le32(r + sh::kTimeLimit, 60);
        });
    }
    // SELECT FileName FROM Sales.SysTables in one page: what the client sends for a
    // SELECT of the view after expanding it.
    static std::vector<uint8_t> select_file_names() {
        return select_request(
            [] {
                ProjectNode* p = new_project_rel(&new_base_rel(0, 0, 0)->header, 1);
                append_project_spec(p, {{0, kFileName}, nullptr});
                return over_table(kSales, kSysTables, &p->header);
            },
            16000);
    }
    // The answer's 16 bytes after the transport's 8: page links 0, the error word, no
    // rollback, the type.
    static void expect_header(const TestClient& c, Result32 result, uint8_t type) {
        std::array<uint8_t, 16> expected{};
        store_le32(expected.data() + sa::kError - 8, static_cast<uint32_t>(result));
        expected[sa::kType - 8] = type;
        for (size_t i = 0; i < expected.size(); ++i) {
            if (8 + i == sa::kSent) continue;  // the transport's mark
            EXPECT_EQ(c.answer[8 + i], expected[i]) << "answer byte " << 8 + i;
        }
    }
    static void expect_no_data(const TestClient& c, Result32 result) {
        EXPECT_EQ(c.answer_length, sa::kHeaderSize);
        expect_header(c, result, sa::kResNoData);
    }
    // Type 20 with the new id at 24, 28 bytes: the id.
    static int32_t expect_created(const TestClient& c) {
        EXPECT_EQ(c.answer_length, sa::kHeaderSize + 4);
        expect_header(c, 0, sa::kResDd);
        const auto id = static_cast<int32_t>(load_le32(c.answer.data() + 24));
        EXPECT_GE(id, 20) << "a user object's id";
        return id;
    }
};

TEST_F(EndToEndViewsRules, a_view_lets_its_grantee_read_its_table_and_a_rule_reaches_a_fresh_open) {
    make_sales();
    TestClient& system = system_client();
    open_database(system, "Sales", kSales);
    ASSERT_TRUE(system.request(user_request(kStmtCreateUser, kSales,
                                            {{"ann", "ann", "annpass1"}, {"bob", "bob", "bobpass1"},
                                             {"carl", "carl", "carlpas1"}})));
    ASSERT_EQ(system.error(), 0);
    const uint32_t systables = dic::object_word(dic::kKindTable, kSysTables);
    ASSERT_TRUE(system.request(grant_request(kStmtGrant, kSales, dd::kResourcePrivilege, 0, "ann")));
    ASSERT_EQ(system.error(), 0);
    ASSERT_TRUE(system.request(grant_request(kStmtGrant, kSales, dd::kPrivSelect, systables, "ann")));
    ASSERT_EQ(system.error(), 0);
    ASSERT_TRUE(system.request(make_request(kStmtCloseDatabase, 0, sh::kBody + 4,
                                            [](uint8_t* r) { store_le32(r + sh::kBody, kSales); })));
    ASSERT_EQ(system.error(), 0);
    const int32_t ann_id = user_id("ann");
    ASSERT_EQ(as_server_statement([&] { return insert_user_table(kSales, kOrders, "orders", "ann", ann_id, {"a"}); }),
              0);

    TestClient& ann = connect_tcp();
    ASSERT_TRUE(login(ann, as("ann", "annpass1")));
    open_as_user(ann, "Sales", kSales);
    TestClient& bob = connect();
    ASSERT_TRUE(login(bob, as("bob", "bobpass1")));
    open_as_user(bob, "Sales", kSales);
    TestClient& carl = connect_tcp();
    ASSERT_TRUE(login(carl, as("carl", "carlpas1")));
    open_as_user(carl, "Sales", kSales);
    open_database(system, "Sales", kSales);

    // The view, over TCP.
    ViewSpec v;
    v.database = kSales;
    v.name = "files";
    v.query_table = kSysTables;
    v.columns = {{1, "file", dic::kSourceBuiltIn, make_type_word(kTypeChar, 0, 8), 1, {}}};
    v.text = "SELECT FileName FROM SysTables";
    ASSERT_TRUE(ann.request(view_request(v)));
    EXPECT_EQ(whole_error(ann), 0);
    const int32_t view = expect_created(ann);
    const uint32_t view_word = dic::object_word(dic::kKindView, static_cast<uint32_t>(view));

    // Before the grant bob is refused; carl never gets it.
    const Result32 no_select = make_result(kObjectPrivilegeViolation, kSelectPrivilegeRequired);
    ASSERT_TRUE(bob.request(select_file_names()));
    expect_no_data(bob, no_select);
    ASSERT_TRUE(system.request(grant_request(kStmtGrant, kSales, dd::kPrivSelect, view_word, "bob")));
    ASSERT_EQ(system.error(), 0);
    ASSERT_TRUE(bob.request(select_file_names()));
    expect_header(bob, 0, sa::kResPage);
    EXPECT_EQ(load_le16(bob.answer.data() + sa::kPageRowCount), kModelSystemTables + 1) << "and orders";
    ASSERT_TRUE(carl.request(select_file_names()));
    expect_no_data(carl, no_select);

    // The rule on ann's table, over TCP; bob over "mem" may not add or drop one.
    RuleSpec r;
    r.database = kSales;
    r.owner = dic::object_word(dic::kKindTable, kOrders);
    ASSERT_TRUE(ann.request(rule_request(r)));
    const int32_t rule = expect_created(ann);
    const uint32_t rule_word = dic::object_word(dic::kKindRule, static_cast<uint32_t>(rule));
    RuleSpec again = r;
    again.name = "another";
    ASSERT_TRUE(ann.request(rule_request(again)));
    expect_no_data(ann, make_result(kObjectExists));
    ASSERT_TRUE(bob.request(request_of(drop_statement(kStmtDropRule, kSales, rule_word))));
    expect_no_data(bob, make_result(kCommandPrivilegeViolation, kDbaOrCreatorRequired));

    // The copy a fresh OPEN gives a remote client holds the rule, linked to orders.
    DictionaryConnection* far = remote_open_copy("far", "ann", ann_id);
    ASSERT_NE(far, nullptr);
    MemoryDictionary* copy = copy_of(far);
    ASSERT_NE(copy, nullptr);
    const DicAddress held = find_obj_by_ID(copy, dic::kKindRule, static_cast<uint32_t>(rule));
    EXPECT_NE(held, 0u);
    const DicAddress orders = find_obj_by_ID(copy, dic::kKindTable, kOrders);
    ASSERT_NE(orders, 0u);
    EXPECT_EQ(dic_field32(copy, orders, dic::kTabRule), held + static_cast<uint32_t>(dic::kKindPart));
    EXPECT_NE(find_obj_by_ID(copy, dic::kKindView, static_cast<uint32_t>(view)), 0u);
    dd::dd_close_connection(far);

    // Drops: carl is refused; ann drops both, and bob's way in through the view ends.
    ASSERT_TRUE(carl.request(request_of(drop_statement(kStmtDropView, kSales, view_word))));
    expect_no_data(carl, make_result(kCommandPrivilegeViolation, kDbaOrCreatorRequired));
    ASSERT_TRUE(ann.request(request_of(drop_statement(kStmtDropRule, kSales, rule_word))));
    expect_no_data(ann, 0);
    ASSERT_TRUE(ann.request(request_of(drop_statement(kStmtDropView, kSales, view_word))));
    expect_no_data(ann, 0);
    ASSERT_TRUE(bob.request(select_file_names()));
    expect_no_data(bob, no_select);
}

}  // namespace
}  // namespace qx::test
