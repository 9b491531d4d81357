// Tables, domains, defaults, keys and indexes end to end: on "Sales", ann (with the
// resource right) over TCP creates a domain, a table with a composite column over it,
// a key and a default, adds a column and renames one; bob over "mem" is
// refused her table's DROP; her own DROP goes and takes the table's files at commit.
// After each step the data server's dictionary, which every process of the database
// shares, equals a fresh load; a remote client's copy, installed from its OPEN answer
// and patched with each statement ann sent and the answer that came back over TCP,
// describes and resolves as the copy of a fresh OPEN does. Rows written into the new
// table's files through the storage layer come back from the server's query path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/base/server_answer.h"
#include "common/base/statement_codes.h"
#include "datadic/connections/dictionary_connection.h"
#include "datadic/connections/dictionary_lookups.h"
#include "datadic/connections/privilege_words.h"
#include "datadic/cache/table_cache.h"
#include "datadic/memory/load/dictionary_load.h"
#include "datadic/memory/patch/dictionary_patch.h"
#include "datadic/memory/table_description.h"
#include "isam/rows/row_operations.h"
#include "query/tree/node_constructors.h"
#include "datadic/memory/open_dictionaries.h"
#include "query/process/server_process.h"
#include "tests/datadic/ddl/definition_statements.h"
#include "tests/datadic/memory/dictionary_printer.h"
#include "tests/server/pair_pages.h"
#include "tests/server/user_database_fixture.h"
#include "values/row_layout.h"

namespace qx::test {
namespace {

namespace sa = server_answer;
namespace sh = statement_header;

class EndToEndTables : public UserDatabaseTest {
  protected:
    // The new id of a CREATE the client sent, 0 when refused.
    static int32_t created(TestClient& c, std::vector<uint8_t> image) {
        EXPECT_TRUE(c.request(sent(std::move(image))));
        EXPECT_EQ(whole_error(c), 0);
        EXPECT_EQ(c.type(), sa::kResDd);
        return whole_error(c) == 0 ? static_cast<int32_t>(load_le32(c.answer.data() + 24)) : 0;
    }
    static bool knows(const TestClient& c, const char* owner, const char* name) {
        auto* connection = static_cast<DictionaryConnection*>(process_of(c)->dictionary_connection);
        dd::OpenDatabaseEntry* entry = nullptr;
        if (dd::dd_resolve_database(connection, &entry, nullptr, kSales) != 0) return false;
        uint32_t word = 0;
        return dd::dd_resolve_object(entry, &word, owner, name) == 0;
    }
    // What a client that fills in its own user sends: the owner's name and the
    // creator's id in a CREATE's head.
    static std::vector<uint8_t> by(const char* owner, int32_t creator, std::vector<uint8_t> image) {
        char* name = reinterpret_cast<char*>(image.data() + sh::kBody + 36);
        std::memset(name, 0, 32);
        std::strncpy(name, owner, 31);
        store_le32(image.data() + sh::kBody + 68, static_cast<uint32_t>(creator));
        return image;
    }
    // The client's service pass on its copy: the statement it sent, the answer that
    // came back.
    static void follow(DictionaryConnection* far, std::vector<uint8_t> statement, const TestClient& c) {
        std::vector<uint8_t> answer(c.answer.begin(), c.answer.begin() + c.answer_length);
        int32_t work = 0;
        EXPECT_EQ(dd::dd_update_memory(&work, far, statement.data(), statement.size(), answer.data(), answer.size()),
                  0);
    }
    // Sends the statement over the client and has the far copy follow its answer.
    static Result32 send_and_follow(TestClient& c, DictionaryConnection* far, const std::vector<uint8_t>& image) {
        EXPECT_TRUE(c.request(sent(image)));
        const Result32 result = whole_error(c);
        if (result == 0) follow(far, image, c);
        return result;
    }
    // The far copy and a fresh OPEN's copy answer dd_describe and dd_resolve_column
    // alike for every column of the table, and hold the same objects.
    static void expect_same_copies(DictionaryConnection* far, DictionaryConnection* fresh, int32_t table,
                                   const std::vector<const char*>& columns) {
        dd::OpenDatabaseEntry* a = nullptr;
        dd::OpenDatabaseEntry* b = nullptr;
        ASSERT_EQ(dd::dd_resolve_database(far, &a, nullptr, kSales), 0);
        ASSERT_EQ(dd::dd_resolve_database(fresh, &b, nullptr, kSales), 0);
        EXPECT_EQ(canonical(dd::entry_dictionary(a), ServerFields::Skip),
                  canonical(dd::entry_dictionary(b), ServerFields::Skip));
        const uint32_t word = dic::object_word(dic::kKindTable, static_cast<uint32_t>(table));
        for (const char* name : columns) {
            SCOPED_TRACE(name);
            int16_t number = 0;
            int16_t expected = 0;
            EXPECT_EQ(dd::dd_resolve_column(a, &number, word, name), 0);
            ASSERT_EQ(dd::dd_resolve_column(b, &expected, word, name), 0);
            EXPECT_EQ(number, expected);
            const uint8_t* column = nullptr;
            const uint8_t* reference = nullptr;
            ASSERT_EQ(dd::dd_describe(a, word, number, &column), 0);
            ASSERT_EQ(dd::dd_describe(b, word, number, &reference), 0);
            // TypeWord, source and NULLs, number and component count (not the addresses).
            EXPECT_EQ(load_le32(column + dic::kColType + dic::kCompTypeWord),
                      load_le32(reference + dic::kColType + dic::kCompTypeWord));
            EXPECT_EQ(std::vector<uint8_t>(column + dic::kColType + dic::kCompSource, column + dic::kColumnSize),
                      std::vector<uint8_t>(reference + dic::kColType + dic::kCompSource, reference + dic::kColumnSize));
        }
    }
    // SELECT a, b FROM the table, in one page, as the client sends it.
    static std::vector<uint8_t> select_pairs(int32_t table) {
        return select_pairs_from(kSales, table, [] { return &new_base_rel(0, 0, 0)->header; });
    }
    bool sales_file(const std::string& name) { return install_.exists("logs/Sales/" + name); }
    // "Sales" with the users added by the system user, ann given the resource right.
    void make_sales_with_users(const std::vector<UserEntry>& users) {
        make_sales();
        TestClient& system = system_client();
        open_database(system, "Sales", kSales);
        ASSERT_TRUE(system.request(user_request(kStmtCreateUser, kSales, users)));
        ASSERT_EQ(system.error(), 0);
        ASSERT_TRUE(system.request(grant_request(kStmtGrant, kSales, dd::kResourcePrivilege, 0, "ann")));
        ASSERT_EQ(system.error(), 0);
    }
};

TEST_F(EndToEndTables, a_user_with_the_resource_right_defines_alters_and_drops_her_table) {
    ASSERT_NO_FATAL_FAILURE(make_sales_with_users({{"ann", "ann", "annpass1"}, {"bob", "bob", "bobpass1"}}));

    TestClient& ann = connect_tcp();
    ASSERT_TRUE(login(ann, as("ann", "annpass1")));
    open_as_user(ann, "Sales", kSales);
    TestClient& bob = connect();
    ASSERT_TRUE(login(bob, as("bob", "bobpass1")));
    open_as_user(bob, "Sales", kSales);

    // The copy ann's remote client installs at OPEN; it follows her statements.
    const int32_t ann_id = user_id("ann");
    DictionaryConnection* far = remote_open_copy("far", "ann", ann_id);
    ASSERT_NE(far, nullptr);
    const auto create = [&](std::vector<uint8_t> image) {
        EXPECT_EQ(send_and_follow(ann, far, by("ann", ann_id, std::move(image))), 0);
        EXPECT_EQ(ann.type(), sa::kResDd);
        return whole_error(ann) == 0 ? static_cast<int32_t>(load_le32(ann.answer.data() + 24)) : 0;
    };

    const int32_t money = create(create_domain(kSales, "money", {{dic::kSourceBuiltIn, kInt4}}));
    const int32_t pair = create(create_domain(kSales, "pair", {{dic::kSourceDomain, static_cast<uint32_t>(money)}, {dic::kSourceBuiltIn, kInt4}}));
    const int32_t orders = create(create_table(kSales, "orders", {{"a", dic::kSourceDomain, static_cast<uint32_t>(money)}, {"b"},
                                                                 {"ab", dic::kSourceDomain, static_cast<uint32_t>(pair), 1, {0, 1}}},
                                               false, true));
    ASSERT_GT(orders, 0);
    EXPECT_EQ(ann.answer_length, 40u) << "CREATE TABLE answers with its file name";
    const std::string file(reinterpret_cast<const char*>(ann.answer.data() + 28), strnlen(reinterpret_cast<const char*>(ann.answer.data() + 28), 10));
    ASSERT_FALSE(file.empty());
    EXPECT_TRUE(sales_file(file + ".dat"));
    EXPECT_TRUE(sales_file(file + ".ind"));

    // Rows written through the storage layer come back from the server's query path.
    write_rows(orders, {{7, 70}, {8, 80}});
    ASSERT_TRUE(ann.request(select_pairs(orders)));
    ASSERT_EQ(whole_error(ann), 0);
    EXPECT_EQ(page_pairs(ann), (std::vector<std::pair<int32_t, int32_t>>{{7, 70}, {8, 80}}));

    EXPECT_GT(create(create_key(kSales, "orders_pk", orders, 1, 0)), 0);
    EXPECT_GT(create(create_default(kSales, "orders_b", {dic::object_word(dic::kKindTable, static_cast<uint32_t>(orders)), 2})), 0);
    // (CREATE INDEX reaches the dictionary from the index processes, not from a client.)
    EXPECT_EQ(send_and_follow(ann, far, alter_add(kSales, orders, {"c"})), 0);
    EXPECT_EQ(send_and_follow(ann, far, alter_rename(kSales, orders, 3, "c_renamed")), 0);
    EXPECT_TRUE(knows(ann, "ann", "orders"));
    EXPECT_TRUE(knows(bob, "ann", "orders_pk")) << "the data server's block, shared";
    EXPECT_TRUE(loads_equal());
    {
        DictionaryConnection* fresh = remote_open_copy("fresh", "ann", ann_id);
        ASSERT_NE(fresh, nullptr);
        expect_same_copies(far, fresh, orders, {"a", "b", "ab", "c_renamed"});
        dd::dd_close_connection(fresh);
    }

    const uint32_t word = dic::object_word(dic::kKindTable, static_cast<uint32_t>(orders));
    ASSERT_TRUE(bob.request(sent(drop_objects(kStmtDropTable, kSales, {word}))));
    EXPECT_EQ(whole_error(bob), make_result(kCommandPrivilegeViolation, kDbaOrCreatorRequired));
    EXPECT_EQ(bob.type(), sa::kResNoData);
    EXPECT_TRUE(knows(ann, "ann", "orders"));
    EXPECT_TRUE(sales_file(file + ".dat"));
    ASSERT_TRUE(bob.request(sent(create_table(kSales, "mine", {{"a"}}))));
    EXPECT_EQ(whole_error(bob), make_result(kCommandPrivilegeViolation, kResourceRequired)) << "no resource right";

    // The creator's DROP commits, and the files are gone with it.
    EXPECT_EQ(send_and_follow(ann, far, drop_objects(kStmtDropTable, kSales, {word})), 0);
    EXPECT_FALSE(knows(ann, "ann", "orders"));
    EXPECT_FALSE(knows(bob, "ann", "orders_pk"));
    EXPECT_FALSE(sales_file(file + ".dat"));
    EXPECT_FALSE(sales_file(file + ".ind"));
    EXPECT_EQ(send_and_follow(ann, far, drop_objects(kStmtDropDomain, kSales, {dic::object_word(dic::kKindDomain, static_cast<uint32_t>(pair))})), 0);
    EXPECT_TRUE(loads_equal());
    {
        DictionaryConnection* fresh = remote_open_copy("fresh", "ann", ann_id);
        ASSERT_NE(fresh, nullptr);
        EXPECT_EQ(canonical(copy_of(far), ServerFields::Skip), canonical(copy_of(fresh), ServerFields::Skip));
        dd::dd_close_connection(fresh);
    }
    dd::dd_close_connection(far);
}

// Dictionary statements are received into the process's area and never prepared: a
// long one, refused or failed in the memory patch, leaves nothing there for the arena
// of the session's next, shorter SELECT (whose table list starts in it).
TEST_F(EndToEndTables, a_select_after_longer_failed_dictionary_statements_reads_its_rows) {
    ASSERT_NO_FATAL_FAILURE(make_sales_with_users({{"ann", "ann", "annpass1"}}));
    TestClient& ann = connect();
    ASSERT_TRUE(login(ann, as("ann", "annpass1")));
    open_as_user(ann, "Sales", kSales);
    const int32_t ann_id = user_id("ann");
    const int32_t orders = created(ann, by("ann", ann_id, create_table(kSales, "orders", {{"a"}, {"b"}})));
    ASSERT_GT(orders, 0);
    write_rows(orders, {{1, 10}});

    // A table of many columns whose memory patch fails.
    std::vector<std::string> names;
    for (int c = 0; c < 200; ++c) names.push_back("column_with_a_long_name_" + std::to_string(c));
    std::vector<Def> columns;
    for (const std::string& name : names) columns.push_back({name.c_str()});
    const auto wide = sent(by("ann", ann_id, create_table(kSales, "wide", columns)));
    fail_next_dictionary_allocations(1);
    ASSERT_TRUE(ann.request(wide));
    fail_next_dictionary_allocations(0);
    EXPECT_EQ(whole_error(ann), make_result(kServerNoMemory, kDictionaryNoMemory));
    EXPECT_FALSE(knows(ann, "ann", "wide"));
    EXPECT_GT(created(ann, by("ann", ann_id, create_table(kSales, "stock", {{"q"}}))), 0);
    ASSERT_TRUE(ann.request(select_pairs(orders)));
    ASSERT_EQ(whole_error(ann), 0);
    EXPECT_EQ(page_pairs(ann), (std::vector<std::pair<int32_t, int32_t>>{{1, 10}}));

    // A COMMENT of the table taken, then one whose text is far too long refused.
    const auto comment = [&](const std::string& text) {
        return make_request(kStmtComment, 0, static_cast<uint32_t>(sh::kBody + 14 + text.size() + 1), [&](uint8_t* r) {
            uint8_t* body = r + sh::kBody;
            store_le32(body, kSales);
            store_le32(body + 4, dic::object_word(dic::kKindTable, static_cast<uint32_t>(orders)));
            store_le32(body + 8, static_cast<uint32_t>(text.size()));
            std::memcpy(body + 14, text.data(), text.size());
        });
    };
    ASSERT_TRUE(ann.request(comment("the orders of the day")));
    EXPECT_EQ(whole_error(ann), 0);
    ASSERT_TRUE(ann.request(comment(std::string(12000, '\xd6'))));
    EXPECT_EQ(whole_error(ann), make_result(kStatementTextTooLarge, 12000 - 120));
    ASSERT_TRUE(ann.request(select_pairs(orders)));
    ASSERT_EQ(whole_error(ann), 0);
    EXPECT_EQ(page_pairs(ann), (std::vector<std::pair<int32_t, int32_t>>{{1, 10}}));
}

}  // namespace
}  // namespace qx::test
