// CREATE and DROP of views and rules on "Sales" (object_statements_fixture.h: ann's
// table "orders" 40 with columns a and b, her domain "money" 41, bob's table "stock"
// 42), comms' walker installed as the data server's start installs it: the rows each
// statement writes, the limits, the refusals and the rights as tables that leave
// everything as it was, and a failure at each write, in the memory patch and at the
// commit that leaves nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "comms/byteorder/dictionary_conversions.h"
#include "datadic/ddl/object_ids.h"
#include "datadic/ddl/objects/dictionary_restore.h"
#include "datadic/ddl/tables/row_steps.h"
#include "datadic/ddl/views_rules/view_rule_steps.h"
#include "datadic/memory/load/dictionary_load.h"
#include "datadic/memory/tree_layout.h"
#include "tests/datadic/ddl/object_statements_fixture.h"
#include "tests/datadic/ddl/privileges_fixture.h"
#include "tests/datadic/memory/dictionary_printer.h"
#include "tests/datadic/privilege_lists.h"
#include "tests/datadic/view_rule_statements.h"

namespace qx::test {
namespace {

namespace sa = server_answer;
namespace tw = tree_wire;

// A type word packs a type code, a zero and a length. The views below define their columns with
// these two words, and SysColumns is then checked against what the conversion functions make of
// the same words.
const TypeWord kInt4 = make_type_word(kTypeInt, 0, 4);
const TypeWord kText20 = make_type_word(kTypeVarchar, 0, 20);

using Row = std::vector<uint8_t>;

// Fixture for every test here. The builders give a sound view or rule to vary, dispatch runs one
// statement in its own transaction, and the readers give the stored rows back. Two pictures carry
// most of the checks: everything() for rows and counters, and block() for the dictionary in
// memory, which after a statement must equal a fresh load of the rows.
class ViewsRulesTest : public ObjectStatementsTest {
  protected:
    void SetUp() override {
        ObjectStatementsTest::SetUp();
        // The walker goes in after the base fixture is up and comes out before it is torn down.
        // Creating a view without it is refused with kServerNotImplemented.
        install_dictionary_conversions();
    }
    void TearDown() override {
        // Disarms a write failure that a test stopped by an ASSERT may have left armed, before the
        // base fixture's own teardown runs.
        dd::fail_nth_write(0, 0);
        uninstall_dictionary_conversions();
        ObjectStatementsTest::TearDown();
    }

    // Three plain columns (a type, the domain money, a type) and a composite of the
    // first two, over ann's orders.
    ViewSpec fours() const {
        // Each definition starts with the column number and name, then the source and the type
        // word or domain id. The braces at the end list a composite's components as zero-based
        // positions in this same list, so {0, 1} of vpair means va and vm, which are stored as
        // column numbers 1 and 2. The composite is numbered 256, apart from the plain columns.
        ViewSpec v;
        v.database = kSalesDatabase;
        v.query_table = kOrders;
        v.columns = {{1, "va", dic::kSourceBuiltIn, kInt4, 1, {}},
                     {2, "vm", dic::kSourceDomain, kMoney, 0, {}},
                     {3, "vt", dic::kSourceBuiltIn, kText20, 1, {}},
                     {256, "vpair", dic::kSourceBuiltIn, 0, 0, {0, 1}}};
        return v;
    }
    // Owner kind and owner word must agree: 1 goes with a table's word and 0 with a domain's. The
    // refusal cases break this pairing on purpose by changing one of the two.
    RuleSpec sevens(bool on_table = true) const {
        RuleSpec r;
        r.database = kSalesDatabase;
        r.owner_kind = on_table ? 1 : 0;
        r.owner = on_table ? word(dic::kKindTable, kOrders) : word(dic::kKindDomain, kMoney);
        return r;
    }

    // The statement through the dispatch as the data server runs it: committed on
    // success; on failure (or a failing commit) rolled back, and the block rebuilt
    // when the memory had been patched.
    Result32 dispatch(std::vector<uint8_t> statement, bool commit_fails = false) {
        // The request holds a bare pointer to the statement, so the bytes are moved into a member,
        // which keeps them in place for the whole dispatch and afterwards.
        image_ = std::move(statement);
        request_.statement = image_.data();
        request_.statement_length = static_cast<uint32_t>(image_.size());
        // Cleared for each statement, since the flag decides below whether the block is rebuilt. A
        // value left by an earlier statement would rebuild a block that this one never touched and
        // so hide a difference.
        request_.memory_patched = false;
        dd::drop_answer(&request_);
        begin_current();
        Result32 result = dd::ds_update_isam();
        set_dictionary_allocation_failure(false);  // a patch's failure is over; the rebuild may grow
        // Only a statement that succeeded can reach its commit. At this point its rows are written
        // and its patch is made, so the changed result takes the failure path with both to undo.
        if (!result_failed(result) && commit_fails) result = make_result(kTransactionAborted);
        if (result_failed(result)) {
            // The rows are rolled back before the rebuild because the rebuild reads them. In the
            // other order the block would be built from the failed statement's rows. The rebuild
            // has a transaction of its own, and the statement's result is returned unchanged by
            // it.
            rollback_current();
            if (request_.memory_patched) {
                begin_current();
                EXPECT_EQ(dd::dd_restore_dictionary(kSalesDatabase), 0);
                rollback_current();
            }
        } else {
            commit_current();
        }
        return result;
    }
    // Holds only after a successful create and until the next dispatch, which drops the answer
    // first.
    int32_t created_id() const { return static_cast<int32_t>(load_le32(request_.answer + 24)); }

    // Every row of a table, as stored.
    std::vector<Row> rows(int table) {
        // Reads in a transaction of its own, so it must be called between statements, when
        // dispatch has already committed or rolled back.
        begin_current();
        Result32 error = 0;
        dd::SystemTableAccessor* a = dd::init_table(kSalesDatabase, table, 3, &error);
        std::vector<Row> found;
        for (int f = dd::first_row(a, &error); f == 1; f = dd::next_row(a, &error)) {
            // Each row is copied out before next_row is called, since the accessor hands out the
            // same kind of buffer pointer for each row it stands on.
            found.emplace_back(dd::table_row_buffer(a), dd::table_row_buffer(a) + dd::table_row_size(a));
        }
        dd::exit_table(a);
        commit_current();
        return found;
    }
    // The rows of the table whose columns 1 and 2 are (type, id).
    std::vector<Row> rows_of_owner(int table, const char* type, int32_t id) {
        // Filters a full scan on both the type text and the id. The id alone would not do, because
        // a table and a view may bear the same number.
        std::vector<Row> found;
        for (Row& r : rows(table)) {
            dd::CatalogueRow row;
            dd::bind_catalogue_row(&row, table, r.data());
            char text[8];
            dd::get_text(&row, 1, text, sizeof text);
            if (std::string(text) == type && dd::get_int(&row, 2) == id) found.push_back(r);
        }
        return found;
    }
    // The row is bound to r's own bytes, hence the non-const reference: keep r alive and unchanged
    // in size for as long as the bound row is in use.
    static dd::CatalogueRow bind(int table, Row& r) {
        dd::CatalogueRow row;
        dd::bind_catalogue_row(&row, table, r.data());
        return row;
    }
    static std::string text_of(const dd::CatalogueRow& row, int column) {
        // Large enough for the longest view text a statement may carry, 12228 characters, with its
        // closing zero.
        char text[16000];
        dd::get_text(&row, column, text, sizeof text);
        return text;
    }
    // A column that yields no bytes pointer comes back as an empty Row, so a null column and an
    // empty one look alike to the caller.
    static Row bytes_of(const dd::CatalogueRow& row, int column) {
        const uint8_t* bytes = nullptr;
        size_t length = 0;
        dd::get_bytes(&row, column, &bytes, &length);
        return bytes == nullptr ? Row{} : Row(bytes, bytes + length);
    }

    // Everything a statement here may write, and the two counters.
    std::string everything() {
        // Rows are joined in scan order with their full stored bytes, so a changed byte, a missing
        // row or a row left over each alters the text. The bar marks where one table ends.
        std::string text;
        for (int table : {kSysObjects, kSysViews, kSysRules, kSysColumns, kSysColumnComps, kSysPrivileges}) {
            for (const Row& r : rows(table)) text.append(r.begin(), r.end());
            text += "|";
        }
        begin_current();
        // The counters are part of the picture so that a refused or failed statement is also shown
        // to have used up no object id.
        text += std::to_string(counter(kSalesDatabase, dd::kViewCounter)) + " " +
                std::to_string(counter(kSalesDatabase, dd::kRuleCounter));
        commit_current();
        return text;
    }
    // Builds a second dictionary from the committed rows alone and prints it. Comparing it with
    // block() shows that the patch made by a statement comes to the same contents as loading the
    // rows it wrote. The loaded dictionary is local, so it is released here once its text is
    // taken.
    std::string fresh_load() {
        MemoryDictionary loaded{};
        begin_current();
        EXPECT_EQ(dd_build_memory_dictionary(&loaded, kSalesDatabase), 0);
        commit_current();
        std::string text = canonical(&loaded, ServerFields::Contents);
        dd_release_system_tables(&loaded);
        dd_free_cseq(&loaded);
        dic_free(&loaded);
        return text;
    }
    std::string block() { return canonical(dictionary(), ServerFields::Contents); }

    // Creates as ann (committed); the new object's id.
    int32_t create(const std::vector<uint8_t>& statement) {
        // Switches the session to ann and leaves it there, so a test that needs another user must
        // call as() after this. The check does not stop the test, so after a failed create the id
        // returned means nothing.
        as(Who::Ann);
        EXPECT_EQ(dispatch(statement), 0);
        return created_id();
    }
};

TEST_F(ViewsRulesTest, create_view_writes_its_rows_and_the_dictionary_holds_the_view) {
    // Read and committed before the statement, so that the id can be checked as exactly one more
    // than the counter's earlier value.
    const int32_t counter_before = [&] {
        begin_current();
        const int32_t c = counter(kSalesDatabase, dd::kViewCounter);
        commit_current();
        return c;
    }();
    const ViewSpec v = fours();
    const std::vector<uint8_t> statement = view_statement(v);
    as(Who::Ann);
    ASSERT_EQ(dispatch(statement), 0);
    EXPECT_EQ(answer_type(), sa::kResDd);
    const int32_t id = created_id();
    EXPECT_EQ(id, counter_before + 1) << "the id is taken from counter 5";

    const ObjectRow object = object_row("View", id);
    EXPECT_EQ(object.name, "fours");
    EXPECT_EQ(object.owner, "ann");
    EXPECT_EQ(object.creator, ann_);

    std::vector<Row> views = rows_of_owner(kSysViews, "View", id);
    ASSERT_EQ(views.size(), 1u);
    Row& view = views[0];
    const dd::CatalogueRow row = bind(kSysViews, view);
    EXPECT_EQ(dd::get_int(&row, 3), 3) << "plain columns";
    EXPECT_EQ(dd::get_int(&row, 4), 1) << "composite columns";
    EXPECT_EQ(view[18], 0) << "byte 18 false";
    EXPECT_EQ(view[20], 1) << "the check option at byte 20";
    EXPECT_EQ(text_of(row, 7), v.text);
    // The image: the definition words, the kept u16, the base address, the query.
    const StatementBody body = open_statement_body(statement.data(), statement.size());
    // The statement refers to its parts by address, not by offset. Taking away the address of the
    // statement's first byte gives the index: with a first byte at 5000 and a tree at 5300, the
    // tree starts at index 300. The tree's length stands in the four bytes before its address.
    const uint32_t base = load_le32(&statement[statement_header::kBody + 80]);
    const size_t tree_at = base - body.base;
    const std::vector<uint8_t> tree(statement.begin() + static_cast<long>(tree_at),
                                    statement.begin() + static_cast<long>(tree_at + load_le32(&statement[statement_header::kBody + 76])));
    // The expected image is put together by hand. The four definition words take bytes 0 to 15,
    // the u16 with value 7 takes 16 and 17, the tree's address takes 18 to 21, and the tree
    // follows from 22. The address is stored because the references inside the tree are addresses
    // too and can only be resolved against it.
    Row expected = view_words(v.columns);
    expected.insert(expected.end(), {7, 0});
    expected.resize(expected.size() + 4);
    store_le32(&expected[expected.size() - 4], base);
    expected.insert(expected.end(), tree.begin(), tree.end());
    EXPECT_EQ(bytes_of(row, 8), expected);
    EXPECT_EQ(load_le16(&view[12254]), tree.size() + 6 + 4 * 4) << "the image length at 12254";

    // SysColumns 1..3 and 256; SysColumnComps of 256 by the view's column numbers.
    std::vector<Row> columns = rows_of_owner(kSysColumns, "View", id);
    ASSERT_EQ(columns.size(), 4u);
    // Column vm is defined by its domain, yet its type is expected as a 4-byte integer: the row
    // holds the domain's own type beside the domain's id. The composite has no type and a
    // component count of 2 instead.
    const struct {
        int32_t number;
        const char* name;
        const char* domain_type;
        int32_t domain;
        TypeWord type;
        int32_t components;
    } want[] = {{1, "va", "", 0, kInt4, 0},
                {2, "vm", "Dom", kMoney, kInt4, 0},
                {3, "vt", "", 0, kText20, 0},
                {256, "vpair", "", 0, 0, 2}};
    // Rows are matched to the table by position, so this relies on the scan giving SysColumns in
    // ascending column number.
    for (size_t i = 0; i < columns.size(); ++i) {
        SCOPED_TRACE(i);
        const dd::CatalogueRow c = bind(kSysColumns, columns[i]);
        EXPECT_EQ(dd::get_int(&c, 3), want[i].number);
        EXPECT_EQ(text_of(c, 4), want[i].name);
        EXPECT_EQ(text_of(c, 8), want[i].domain_type);
        EXPECT_EQ(dd::get_int(&c, 9), want[i].domain);
        EXPECT_EQ(dd::get_int(&c, 6), want[i].components);
        // Only a plain column has a type and a size to convert. For a composite, column 11 must be
        // null, not zero.
        if (want[i].components == 0) {
            EXPECT_EQ(dd::get_int(&c, 11), internal_to_cl1_type(want[i].type));
            EXPECT_EQ(dd::get_int(&c, 13), internal_type_cl1_size(want[i].type));
        } else {
            EXPECT_TRUE(dd::is_null(&c, 11));
        }
    }
    std::vector<Row> parts = rows_of_owner(kSysColumnComps, "View", id);
    ASSERT_EQ(parts.size(), 2u);
    for (size_t p = 0; p < parts.size(); ++p) {
        const dd::CatalogueRow c = bind(kSysColumnComps, parts[p]);
        EXPECT_EQ(dd::get_int(&c, 3), 256);
        EXPECT_EQ(dd::get_int(&c, 4), static_cast<int32_t>(p + 1));
        EXPECT_EQ(text_of(c, 5), "View");
        EXPECT_EQ(dd::get_int(&c, 6), id);
        EXPECT_EQ(dd::get_int(&c, 7), static_cast<int32_t>(p + 1)) << "the component's column number";
    }

    // The data server's dictionary holds the view with its columns and its query.
    const DicAddress held = find_obj_by_ID(dictionary(), dic::kKindView, static_cast<uint32_t>(id));
    // Stops the test when the view is not found, since address 0 means no object and the next line
    // would read a field through it.
    ASSERT_NE(held, 0u);
    EXPECT_NE(dic_field32(dictionary(), held, dic::kViewQuery), 0u);
    EXPECT_EQ(block(), fresh_load());
}

// Edge shapes of the column list: no composite, a composite with a single component, and no
// columns at all. In each the patch and a later load must come to the same dictionary.
TEST_F(ViewsRulesTest, a_view_without_composites_and_one_with_a_one_component_composite_load_as_patched) {
    ViewSpec plain = fours();
    plain.name = "plain";
    plain.columns.pop_back();
    ViewSpec single = fours();
    single.name = "single";
    single.columns = {{1, "only", dic::kSourceBuiltIn, kInt4, 1, {}}, {256, "one", dic::kSourceBuiltIn, 0, 0, {0}}};
    ViewSpec empty = fours();
    empty.name = "nocolumns";
    empty.columns.clear();
    for (const ViewSpec* v : {&plain, &single, &empty}) {
        SCOPED_TRACE(v->name);
        const int32_t id = create(view_statement(*v));
        EXPECT_EQ(block(), fresh_load());
        // Zero is expected for the one-component composite too: SysColumnComps rows are written
        // only for composites of more than one part, so the load has to come to the same column
        // without them.
        EXPECT_EQ(rows_of_owner(kSysColumnComps, "View", id).size(), 0u);
    }
}

TEST_F(ViewsRulesTest, drop_view_takes_its_rows_and_grants_and_leaves_a_table_of_the_same_id) {
    const int32_t id = create(view_statement(fours()));
    // A table's rows of the same id and a grant on the view.
    write([&] { return insert_int_column(kSalesDatabase, id, 1, "same"); });
    as(Who::System);
    ASSERT_EQ(run(grant_statement(kStmtGrant, {dd::kPrivSelect, word(dic::kKindView, static_cast<uint32_t>(id)), {}, {"bob"}})),
              0);
    // Makes sure that the grant is there beforehand, as otherwise finding none after the drop
    // would prove nothing.
    ASSERT_EQ(rows_naming(kSalesDatabase, kSysPrivileges, {2}, id), 1);

    as(Who::Ann);
    ASSERT_EQ(dispatch(drop_statement(kStmtDropView, kSalesDatabase, word(dic::kKindView, static_cast<uint32_t>(id)))), 0);
    EXPECT_EQ(answer_type(), sa::kResNoData);
    EXPECT_EQ(object_row("View", id).name, "");
    EXPECT_EQ(rows_of_owner(kSysViews, "View", id).size(), 0u);
    EXPECT_EQ(rows_of_owner(kSysColumns, "View", id).size(), 0u);
    EXPECT_EQ(rows_of_owner(kSysColumnComps, "View", id).size(), 0u);
    EXPECT_EQ(rows_of_owner(kSysColumns, "Tab", id).size(), 1u) << "the table's column stays";
    EXPECT_EQ(rows_naming(kSalesDatabase, kSysPrivileges, {2}, id), 0) << "the grant went with the view";
    EXPECT_EQ(find_obj_by_ID(dictionary(), dic::kKindView, static_cast<uint32_t>(id)), 0u);
}

TEST_F(ViewsRulesTest, create_rule_stores_owner_text_and_image_and_drop_rule_clears_the_link) {
    // Each pass drops its rule at the end, and both passes go through the same checks. Only the
    // owner's type text, its id and the link field differ between a table and a domain.
    for (bool on_table : {true, false}) {
        SCOPED_TRACE(on_table ? "on a table" : "on a domain");
        RuleSpec r = sevens(on_table);
        r.name = on_table ? "tablerule" : "domainrule";
        const std::vector<uint8_t> statement = rule_statement(r);
        const int32_t id = create(statement);
        EXPECT_EQ(answer_type(), sa::kResDd);
        EXPECT_EQ(object_row("Rule", id).name, r.name);

        std::vector<Row> found = rows_of_owner(kSysRules, "Rule", id);
        ASSERT_EQ(found.size(), 1u);
        const dd::CatalogueRow row = bind(kSysRules, found[0]);
        EXPECT_EQ(text_of(row, 3), on_table ? "Tab" : "Dom");
        EXPECT_EQ(dd::get_int(&row, 4), on_table ? kOrders : kMoney);
        EXPECT_EQ(text_of(row, 5), r.text);
        const Row image = bytes_of(row, 6);
        // In a rule statement the expression's length is at body + 80 and its address at body +
        // 84, four bytes further on than the tree's in a view statement.
        const uint32_t base = load_le32(&statement[statement_header::kBody + 84]);
        const uint32_t length = load_le32(&statement[statement_header::kBody + 80]);
        // The stored image is the expression with its four-byte address in front, so an expression
        // of 100 bytes gives an image of 104.
        ASSERT_EQ(image.size(), length + 4);
        // For an address of 0x00012340 the first stored word is 0x2340 and the second 0x0001.
        EXPECT_EQ(load_le16(&image[0]), base & 0xFFFF) << "the low half first, as the load reads it";
        EXPECT_EQ(load_le16(&image[2]), base >> 16);
        const size_t at = base - load_le32(&statement[statement_header::kRecordedAddress]);
        EXPECT_TRUE(std::equal(image.begin() + 4, image.end(), statement.begin() + static_cast<long>(at)));

        // The owner's address in the block is taken once and read again after the drop, so the
        // test relies on a successful drop leaving the owner where it is.
        const DicAddress owner = find_obj_by_ID(dictionary(), on_table ? dic::kKindTable : dic::kKindDomain,
                                                static_cast<uint32_t>(on_table ? kOrders : kMoney));
        const size_t link = on_table ? dic::kTabRule : dic::kDomRule;
        EXPECT_NE(dic_field32(dictionary(), owner, link), 0u) << "the owner links its rule";
        EXPECT_EQ(block(), fresh_load());

        as(Who::Ann);
        ASSERT_EQ(dispatch(drop_statement(kStmtDropRule, kSalesDatabase, word(dic::kKindRule, static_cast<uint32_t>(id)))),
                  0);
        EXPECT_EQ(object_row("Rule", id).name, "");
        EXPECT_EQ(rows_of_owner(kSysRules, "Rule", id).size(), 0u);
        EXPECT_EQ(dic_field32(dictionary(), owner, link), 0u) << "the owner's link cleared";
        EXPECT_EQ(block(), fresh_load());
    }
}

TEST_F(ViewsRulesTest, limits_answer_the_excess_and_the_largest_accepted_sizes_load) {
    // The tree's size does not depend on the address it is built for, so 0 serves here. The four
    // definition words, the u16 and the address make 22 bytes in front of the tree.
    const size_t tree = view_query(fours(), 0).size();
    const size_t lead = 6 + 4 * fours().columns.size();
    // The second part of an expected result is the number of bytes or characters over the limit:
    // 12300 - 12228 = 72 for the view text and 1030 - 1024 = 6 for the rule image. An image size
    // of 0 means that the image is left as it is, without padding.
    const struct {
        const char* name;
        bool view;
        size_t text;      // characters
        size_t image;     // view: tree + 6 + 4n; rule: expression + 4
        Result32 expected;
    } cases[] = {
        {"view text 12228", true, 12228, 0, 0},
        {"view text 12229", true, 12229, 0, make_result(kStatementTextTooLarge, 1)},
        {"view text 12300", true, 12300, 0, make_result(kStatementTextTooLarge, 72)},
        {"view image 32764", true, 10, 32764, 0},
        {"view image 32765", true, 10, 32765, make_result(kStatementImageTooLarge, 1)},
        {"rule text 1024", false, 1024, 0, 0},
        {"rule text 1025", false, 1025, 0, make_result(kStatementTextTooLarge, 1)},
        {"rule image 1024", false, 5, 1024, 0},
        {"rule image 1030", false, 5, 1030, make_result(kStatementImageTooLarge, 6)},
    };
    const size_t expression = rule_expression(7, 0).size();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> statement;
        if (c.view) {
            ViewSpec v = fours();
            v.name = "big";
            v.text = std::string(c.text, 'v');
            // Pads the tree until the whole image has the wanted size. For 32764 the padding is
            // 32764 - 22 - tree, so the three parts add up to 32764 exactly. The rule case below
            // does the same with its 4 leading bytes.
            if (c.image != 0) v.padding = c.image - lead - tree;
            statement = view_statement(v);
        } else {
            RuleSpec r = sevens();
            r.name = "big";
            r.text = std::string(c.text, 'r');
            if (c.image != 0) r.padding = c.image - 4 - expression;
            statement = rule_statement(r);
        }
        const std::string before = everything();
        as(Who::Ann);
        EXPECT_EQ(dispatch(statement), c.expected);
        if (c.expected != 0) {
            EXPECT_EQ(answer_error(), c.expected);
            // Compared inside EXPECT_TRUE, so that a mismatch reports just a false condition and
            // not many kilobytes of row bytes.
            EXPECT_TRUE(everything() == before);
            continue;
        }
        EXPECT_EQ(block(), fresh_load()) << "the largest view or rule loads";
        as(Who::Ann);
        // The drop frees the name "big" and the rule link of orders for the next case, which would
        // otherwise be refused because the object exists. created_id() is evaluated while the
        // argument is built, before dispatch drops the answer it reads.
        ASSERT_EQ(dispatch(drop_statement(c.view ? kStmtDropView : kStmtDropRule, kSalesDatabase,
                                          word(c.view ? dic::kKindView : dic::kKindRule,
                                               static_cast<uint32_t>(created_id())))),
                  0);
    }
}

// Damages of a stored tree the load's walker refuses, the statement image around it
// sound: a reference out of the stored bytes, an unknown kind, a length that leaves
// the tree's pieces out.
void reference_out(std::vector<uint8_t>& tree, uint32_t base, size_t field) {
    // Points the field 64 bytes past the end of the tree: with a base of 1000 and a tree of 200
    // bytes it becomes 1264, where the last valid byte is at 1199.
    store_le32(&tree[field], base + static_cast<uint32_t>(tree.size()) + 64);
}

TEST_F(ViewsRulesTest, refusals_leave_rows_counters_and_dictionary_as_they_were) {
    // This rule is made before the pictures are taken, so it belongs to the state that every
    // refusal must leave alone. It serves the case in which money already has a rule.
    RuleSpec money_rule = sevens(false);
    money_rule.name = "moneyrule";
    create(rule_statement(money_rule));  // money has a rule
    const uint32_t orders = word(dic::kKindTable, kOrders);
    // Starts from a sound view and lets the case change one thing, so that the refusal can be put
    // down to that change. rule_of does the same for rules.
    auto view = [&](const std::function<void(ViewSpec&)>& change) {
        ViewSpec v = fours();
        change(v);
        return view_statement(v);
    };
    auto rule_of = [&](const std::function<void(RuleSpec&)>& change) {
        RuleSpec r = sevens();
        change(r);
        return rule_statement(r);
    };
    std::vector<uint8_t> short_tree = view([](ViewSpec&) {});
    // Overwrites only the tree's length in the finished statement. The tree itself stays whole,
    // but just its first 16 bytes still count as stored, and its references lead beyond them.
    store_le32(&short_tree[statement_header::kBody + 76], 16);
    std::vector<uint8_t> no_text_zero = rule_of([](RuleSpec& r) { r.text = "x"; });
    no_text_zero.back() = 'x';  // the text is the last record: its zero gone
    std::vector<uint8_t> two_words = drop_statement(kStmtDropView, kSalesDatabase, word(dic::kKindView, 99));
    // The statement carries one object word, while the u16 at body + 4 now says two.
    store_le16(&two_words[statement_header::kBody + 4], 2);
    // Where a refusal concerns an object, the second part of the expected result is the id that
    // was looked for, such as 77 for the unknown table or 88 for the unknown domain. This holds
    // also when the word is of the wrong kind: a domain's word given as a table reports the
    // domain's id.
    const struct {
        const char* name;
        std::vector<uint8_t> statement;
        Result32 expected;
    } cases[] = {
        {"view in the Master", view([](ViewSpec& v) { v.database = kMasterDatabaseId; }), make_result(kOperationNotAllowed)},
        {"view: a query reference out of its bytes", view([](ViewSpec& v) {
             v.damage = [](std::vector<uint8_t>& t, uint32_t base) { reference_out(t, base, tw::kQueryRoot); };
         }),
         make_result(kQueryStructureBad)},
        {"view: an unknown relation kind", view([](ViewSpec& v) {
             v.damage = [](std::vector<uint8_t>& t, uint32_t) {
                 // The relation comes after the query header and one table entry, rounded up to a
                 // whole piece, so its place is computed from the same sizes that the tree is laid
                 // out with.
                 store_le32(&t[tw::round_piece(tw::kQueryHeaderSize + tw::kTableEntrySize) + tw::kRelKind], 99);
             };
         }),
         make_result(kQueryStructureUnknown)},
        {"view: a length that leaves the tree's pieces out", short_tree, make_result(kQueryStructureBad)},
        {"view over a table of another database", view([](ViewSpec& v) { v.query_database = kMasterDatabaseId; }),
         make_result(kUnknownDatabaseObject, kOrders)},
        {"view over an unknown table", view([](ViewSpec& v) { v.query_table = 77; }),
         make_result(kUnknownDatabaseObject, 77)},
        {"view column of an unknown domain", view([](ViewSpec& v) { v.columns[1].type = 88; }),
         make_result(kUnknownDatabaseObject, 88)},
        {"view column of an unknown type source", view([](ViewSpec& v) { v.columns[0].source = 3; }),
         make_result(kQueryStructureBad)},
        {"view composite naming a composite", view([](ViewSpec& v) { v.columns[3].components = {0, 3}; }),
         make_result(kQueryStructureBad)},
        {"view composite naming no definition", view([](ViewSpec& v) { v.columns[3].components = {0, 9}; }),
         make_result(kQueryStructureBad)},
        {"view of 256 plain columns", view([](ViewSpec& v) {
             v.columns.clear();
             // Numbers the plain columns 1 to 256. The last one is one too many, and its number is
             // the one the composite bears in fours().
             for (int16_t i = 1; i <= 256; ++i) v.columns.push_back({i, "c", dic::kSourceBuiltIn, kInt4, 1, {}});
         }),
         make_result(kTooManyColumns)},
        {"view name in use", view([](ViewSpec& v) { v.name = "orders"; }), make_result(kObjectExists)},
        {"rule: owner kind 2", rule_of([](RuleSpec& r) { r.owner_kind = 2; }), make_result(kQueryStructureBad)},
        {"rule: unknown table", rule_of([](RuleSpec& r) { r.owner = word(dic::kKindTable, 66); }),
         make_result(kUnknownDatabaseObject, 66)},
        {"rule: a domain's word as a table", rule_of([](RuleSpec& r) { r.owner = word(dic::kKindDomain, kMoney); }),
         make_result(kUnknownDatabaseObject, kMoney)},
        {"rule: a domain that has a rule", rule_of([](RuleSpec& r) {
             r.owner_kind = 0;
             r.owner = word(dic::kKindDomain, kMoney);
         }),
         make_result(kObjectExists)},
        {"rule: an operand reference out of its bytes", rule_of([](RuleSpec& r) {
             r.damage = [](std::vector<uint8_t>& t, uint32_t base) { reference_out(t, base, tw::kOperatorOperands); };
         }),
         make_result(kQueryStructureBad)},
        {"rule: an unknown expression kind", rule_of([](RuleSpec& r) {
             r.damage = [](std::vector<uint8_t>& t, uint32_t) { store_le16(&t[tw::kExprKind], 99); };
         }),
         make_result(kQueryStructureUnknown)},
        {"rule: a text without its zero", no_text_zero, make_result(kQueryStructureBad)},
        {"drop view: unknown", drop_statement(kStmtDropView, kSalesDatabase, word(dic::kKindView, 99)),
         make_result(kUnknownDatabaseObject, 99)},
        {"drop view: a table's word", drop_statement(kStmtDropView, kSalesDatabase, orders),
         make_result(kUnknownDatabaseObject, kOrders)},
        {"drop view: two words", two_words, make_result(kQueryStructureBad)},
        {"drop view in the Master", drop_statement(kStmtDropView, kMasterDatabaseId, word(dic::kKindView, 40)),
         make_result(kOperationNotAllowed)},
        {"drop rule: unknown", drop_statement(kStmtDropRule, kSalesDatabase, word(dic::kKindRule, 98)),
         make_result(kUnknownDatabaseObject, 98)},
    };
    // Taken once for all the cases. As each refusal has to restore this exact state, a case that
    // leaves something behind also fails the cases after it.
    const std::string rows_before = everything();
    const std::string block_before = block();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        as(Who::Ann);
        EXPECT_EQ(dispatch(c.statement), c.expected);
        EXPECT_EQ(answer_type(), sa::kResNoData);
        EXPECT_EQ(answer_error(), c.expected);
        // With the flag down, dispatch did not rebuild the block. The comparison below therefore
        // looks at the block that the statement itself saw, not at a repaired one.
        EXPECT_FALSE(request_.memory_patched);
        EXPECT_TRUE(everything() == rows_before);
        EXPECT_TRUE(block() == block_before);
    }
    // Without the walker no tree can be checked, nor loaded.
    uninstall_dictionary_conversions();
    as(Who::Ann);
    EXPECT_EQ(dispatch(view_statement(fours())), make_result(kServerNotImplemented));
    install_dictionary_conversions();
    EXPECT_TRUE(everything() == rows_before);
}

// Runs each statement as different users and, for bob, with different privilege lists. A refusal
// must leave the rows as they were, and an accepted statement must leave a block equal to a fresh
// load.
TEST_F(ViewsRulesTest, rights_of_every_statement) {
    const Result32 no_resource = make_result(kCommandPrivilegeViolation, kResourceRequired);
    const Result32 not_creator = make_result(kCommandPrivilegeViolation, kDbaOrCreatorRequired);
    const Result32 no_select = make_result(kObjectPrivilegeViolation, kSelectPrivilegeRequired);
    const int32_t view = create(view_statement(fours()));
    create(rule_statement(sevens()));
    const uint32_t orders = word(dic::kKindTable, kOrders);
    // The word of the rule orders has, or 0.
    auto orders_rule = [&]() -> uint32_t {
        MemoryDictionary* d = dictionary();
        // The table's link leads to the rule's kind part, not to the start of the object.
        // Subtracting kKindPart gives the object's own address, from which its word is made.
        const DicAddress linked = dic_field32(d, find_obj_by_ID(d, dic::kKindTable, kOrders), dic::kTabRule);
        return linked == 0 ? 0 : obj_word(d, linked - static_cast<uint32_t>(dic::kKindPart));
    };
    enum Statement { kView, kRule, kDropView, kDropRule };
    // The order of the cases matters. In each pair of drops bob is refused first, so the object is
    // still there for the DBA to drop, and the rule dropped at the end is the one created by the
    // DBA in the case "rule: a DBA".
    const struct {
        const char* name;
        Who who;
        Statement statement;
        std::vector<ListRecord> list;  // bob's entry's list
        Result32 expected;
    } cases[] = {
        {"view: without the resource byte", Who::NoRights, kView, {}, no_resource},
        {"view: bob without SELECT on orders", Who::Bob, kView, {}, no_select},
        {"view: bob with column SELECT only", Who::Bob, kView, {{orders, 0, {{1, dd::kPrivSelect}, {2, dd::kPrivSelect}}}},
         no_select},
        {"view: bob with INSERT only", Who::Bob, kView, {{orders, dd::kPrivInsert, {}}}, no_select},
        {"view: bob with SELECT on orders", Who::Bob, kView, {{orders, dd::kPrivSelect, {}}}, 0},
        {"view: a DBA", Who::Dba, kView, {}, 0},
        {"view: a level-1 session", Who::System, kView, {}, 0},
        {"view: ann, the table's creator", Who::Ann, kView, {}, 0},
        {"rule: without the resource byte", Who::NoRights, kRule, {}, no_resource},
        {"rule: bob on ann's table, even with SELECT", Who::Bob, kRule, {{orders, dd::kPrivSelect, {}}}, not_creator},
        {"rule: a DBA", Who::Dba, kRule, {}, 0},
        {"drop view: bob", Who::Bob, kDropView, {}, not_creator},
        {"drop view: a DBA", Who::Dba, kDropView, {}, 0},
        {"drop rule: bob", Who::Bob, kDropRule, {}, not_creator},
        {"drop rule: a DBA", Who::Dba, kDropRule, {}, 0},
    };
    int fresh = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Accepted views stay in the database for the rest of the test, so each case takes a name
        // of its own: fresh1, fresh2 and so on.
        const std::string name = "fresh" + std::to_string(++fresh);
        std::vector<uint8_t> statement;
        switch (c.statement) {
            case kView: {
                ViewSpec v = fours();
                v.name = name.c_str();
                statement = view_statement(v);
                break;
            }
            case kRule: {
                // The table's rule goes first (as the system), so that the owner is free.
                if (const uint32_t linked = orders_rule(); linked != 0) {
                    // With a rule still linked, a create could be refused because the object
                    // exists, and the case would no longer test the right.
                    as(Who::System);
                    ASSERT_EQ(dispatch(drop_statement(kStmtDropRule, kSalesDatabase, linked)), 0);
                }
                RuleSpec r = sevens();
                r.name = name.c_str();
                statement = rule_statement(r);
                break;
            }
            case kDropView: statement = drop_statement(kStmtDropView, kSalesDatabase, word(dic::kKindView, static_cast<uint32_t>(view))); break;
            case kDropRule: statement = drop_statement(kStmtDropRule, kSalesDatabase, orders_rule()); break;
        }
        // Comes after the statement is built, because building a rule case may have switched the
        // session to the system user.
        as(c.who);
        dd::OpenDatabaseEntry* e = entry();
        // The session's entry is made to point at a list local to this pass. The old pointer and
        // length are put back right after the dispatch, before any check can leave the pass, so
        // the entry never keeps a pointer to freed memory. A case without a list runs with the
        // entry's own.
        uint8_t* const kept_list = e->privilege_list;
        const uint32_t kept_length = e->privilege_length;
        std::vector<uint8_t> list = c.list.empty() ? std::vector<uint8_t>{} : privilege_list(c.list);
        if (!list.empty()) {
            e->privilege_list = list.data();
            e->privilege_length = static_cast<uint32_t>(list.size());
        }
        const std::string before = everything();
        const Result32 result = dispatch(statement);
        e->privilege_list = kept_list;
        e->privilege_length = kept_length;
        EXPECT_EQ(result, c.expected);
        if (c.expected != 0) {
            EXPECT_TRUE(everything() == before);
            continue;
        }
        EXPECT_EQ(block(), fresh_load());
        if (c.statement == kView) {
            // The creator is 1 for the system session and ann's id for ann. Both bob's session and
            // the DBA's are expected to give bob's id.
            EXPECT_EQ(object_row("View", created_id()).creator, c.who == Who::System ? 1 : c.who == Who::Ann ? ann_ : bob_);
        }
    }
}

// Each statement with a failure at each of its writes, in its memory patch and at
// its commit: rows, counters and the data server's block as before (rebuilt when it
// had been patched), equal to a fresh load.
TEST_F(ViewsRulesTest, a_failure_at_each_write_leaves_nothing) {
    // The injected error names SysViews whichever table is being written. For the rule statements
    // the expected second part is a different table's code, which shows that the statement puts in
    // the code of the table that failed and keeps only the primary part.
    const Result32 injected = make_result(kBadRecordHeader, kSysViewsError);
    const int32_t view = create(view_statement(fours()));
    const int32_t rule = create(rule_statement(sevens()));
    // The first view and the rule on orders are there for the drop statements to take. The creates
    // therefore need another name for the view and another owner, the domain money, for the rule.
    ViewSpec second = fours();
    second.name = "second";
    RuleSpec domain_rule = sevens(false);
    domain_rule.name = "domainrule";
    // The statements are built once and sent again after each failure, with the same names and
    // ids. That works only because each failure leaves the names free and the objects in place.
    const struct {
        const char* name;
        std::vector<uint8_t> statement;
        int writes;
        bool patch_allocates;  // a drop's patch takes nothing from the block
        ResultCode first_code;  // of the first write's table
        ResultCode table_code;  // of the later writes' tables
    } statements[] = {
        // The SysObjects row, 4 SysColumns rows, 2 SysColumnComps rows, SysViews.
        {"create view", view_statement(second), 8, true, kSysObjectsError, kSysViewsError},
        // SysObjects, SysViews, 4 SysColumns rows, 2 SysColumnComps rows.
        {"drop view", drop_statement(kStmtDropView, kSalesDatabase, word(dic::kKindView, static_cast<uint32_t>(view))), 8, false, kSysObjectsError, kSysViewsError},
        {"create rule", rule_statement(domain_rule), 2, true, kSysObjectsError, kSysRulesError},
        // SysRules, then SysObjects (the drop step a dropped table's or domain's rule takes).
        {"drop rule", drop_statement(kStmtDropRule, kSalesDatabase, word(dic::kKindRule, static_cast<uint32_t>(rule))), 2, false, kSysRulesError, kSysObjectsError},
    };
    for (const auto& s : statements) {
        SCOPED_TRACE(s.name);
        const std::string rows_before = everything();
        const std::string block_before = block();
        // Starts from a block known to equal its rows, so a difference found later comes from the
        // failures of this statement.
        ASSERT_EQ(block_before, fresh_load());
        // The steps from 1 to writes fail that write, the next one fails the patch and the last
        // one the commit. For the 8 writes of "create view", steps 1 to 8 fail a write, 9 the
        // patch and 10 the commit.
        for (int n = 1; n <= s.writes + 2; ++n) {
            SCOPED_TRACE(n);
            const bool patch = n == s.writes + 1;
            const bool commit = n == s.writes + 2;
            if (patch && !s.patch_allocates) continue;
            if (!patch && !commit) dd::fail_nth_write(n, injected);
            if (patch) {
                // The block's room taken, so that the patch must grow it, and cannot.
                MemoryDictionary* d = dictionary();
                const size_t room = dic_capacity(d) - dic_used(d);
                // Leaves 8 bytes free: with 100 bytes of room, 92 are taken. With 8 or fewer there
                // is nothing to take, as the block is already nearly full.
                if (room > 8) dic_alloc(d, room - 8);
                set_dictionary_allocation_failure(true);
            }
            as(Who::Ann);
            const Result32 result = dispatch(s.statement, commit);
            set_dictionary_allocation_failure(false);
            // Disarmed at once. If the statement had made fewer writes than n, the failure would
            // still be waiting and could strike a later statement.
            dd::fail_nth_write(0, 0);
            if (!patch && !commit) {
                EXPECT_EQ(result_primary(result), result_primary(injected));
                EXPECT_EQ(result_secondary(result), n == 1 ? s.first_code : s.table_code);
                // All the rows are written before the memory is touched, so a failed write needs
                // only the rollback and the block is never rebuilt.
                EXPECT_FALSE(request_.memory_patched);
            } else {
                EXPECT_EQ(result_primary(result), patch ? kDictionaryNoMemory : kTransactionAborted);
                // The flag is up even when the patch itself failed, since the block may have been
                // changed in part by then. It is this flag that makes dispatch rebuild the block,
                // and the comparison below then checks the rebuilt one.
                EXPECT_TRUE(request_.memory_patched);
            }
            EXPECT_TRUE(everything() == rows_before);
            EXPECT_TRUE(block() == block_before);
        }
        // Without a failure the statement goes through.
        as(Who::Ann);
        // Shows that the failures before it left nothing in the way, such as a name in use or a
        // missing object. The change stays, and the next statement takes its own pictures of the
        // new state.
        EXPECT_EQ(dispatch(s.statement), 0);
        EXPECT_EQ(block(), fresh_load());
    }
}

}  // namespace
}  // namespace qx::test
