// Views and rules loaded with comms' walker registered: their stored trees copied into
// the block and moved to their new address, a view's tables named in its database, the
// owners linked; without the walker, or with a damaged image, the load fails with the
// table's code high and leaves nothing.
#include <gtest/gtest.h>

#include <vector>

#include "comms/byteorder/dictionary_conversions.h"
#include "comms/images/statement_unloader.h"
#include "datadic/memory/dictionary_answer.h"
#include "datadic/memory/dictionary_checks.h"
#include "datadic/memory/dictionary_orders.h"
#include "datadic/memory/load/dictionary_load.h"
#include "datadic/memory/tree_layout.h"
#include "tests/datadic/memory/dictionary_printer.h"
#include "tests/datadic/stored_tree_images.h"
#include "tests/datadic/system_row_writer.h"

namespace qx::test {
namespace {

// Trees hold absolute references, so a tree placed at a new address must have each reference
// shifted, and these tests check that byte for byte. Catalogue rows carrying stored images are
// added to the model database, build() loads them into d_, and the tree found in the block is
// compared with the same tree encoded afresh for the address it landed on. A second path sends the
// loaded dictionary as an answer, shifts it to another base and installs it. The failure table
// damages one thing at a time and expects a result code and an empty d_.
constexpr int32_t kDb = kModelDatabaseId;
constexpr uint32_t kStoredBase = 0x00500000;  // the address the trees were stored with
constexpr int32_t kView = 700;

// The helpers are public because the damage functions of the failure table call them through a
// pointer from outside the class. Rows have to be added before build(), which reads what is
// committed by then.
class StoredTreesLoadTest : public SystemRowWriterTest {
  public:
    void SetUp() override {
        SystemRowWriterTest::SetUp();
        install_dictionary_conversions();
        // The query names table 100 under database 3. The stored image keeps that number, and the
        // load is expected to put the view's own database in its place.
        query_ = restricted_query(3, 100);
        rule_ = column_equals(7);
    }
    void TearDown() override {
        release_query_tree(query_);
        release_expression_tree(rule_);
        // This also runs after a test that has already uninstalled the conversions, and on a d_
        // that a failed build left without a block. What d_ holds open is released before its
        // block is freed, and the base fixture is torn down last.
        uninstall_dictionary_conversions();
        dd_release_system_tables(&d_);
        dd_free_cseq(&d_);
        dic_free(&d_);
        SystemRowWriterTest::TearDown();
    }
    // Table 100 with one column, domain 300, view 700 of two columns over the query.
    void add_owners() {
        // Ids 100 and 300 matter to the callers: the query reads table 100, rule 900 belongs to
        // it, and rule 901 belongs to domain 300.
        add_row(kDb, kSysTables, [](dd::CatalogueRow* r) {
            dd::put_text(r, 1, "Tab");
            dd::put_int(r, 2, 100);
            dd::put_int(r, 3, 1);
            dd::put_int(r, 4, 0);
            dd::put_text(r, 5, "ORDERS");
        });
        add_object("Tab", 100, "Orders");
        add_column(100, 1, "id", kInt4Type);
        add_row(kDb, kSysDomains, [](dd::CatalogueRow* r) {
            dd::put_text(r, 1, "Dom");
            dd::put_int(r, 2, 300);
            dd::put_int(r, 5, 0);
            dd::put_int(r, 6, internal_to_cl1_type(kInt4Type));
            dd::put_int(r, 7, 0);
            dd::put_int(r, 8, internal_type_cl1_size(kInt4Type));
        });
        add_object("Dom", 300, "Positive");
    }
    std::vector<uint8_t> view_image() {
        // Little-endian layout: bytes 0 to 7 are the pairs (1, 0x11) and (2, 0x22), bytes 8 and 9
        // the value 7, bytes 10 to 13 the base, and the tree starts at 14. The tree's references
        // count from its own first byte, not from the start of the image.
        std::vector<uint8_t> image = {1, 0, 0x11, 0, 2, 0, 0x22, 0, 7, 0};  // 2 column words, the u16
        image.resize(image.size() + 4);
        store_le32(&image[10], kStoredBase);
        const std::vector<uint8_t> tree = query_image(query_, kStoredBase);
        image.insert(image.end(), tree.begin(), tree.end());
        return image;
    }
    void add_view(const std::vector<uint8_t>& image) {
        add_row(kDb, kSysViews, [&](dd::CatalogueRow* r) {
            dd::put_text(r, 1, "Vie");
            dd::put_int(r, 2, kView);
            dd::put_int(r, 3, 2);
            dd::put_int(r, 4, 0);
            dd::put_int(r, 6, 1);
            dd::put_bytes(r, 8, image.data(), image.size());
            // Columns 10 to 13 get 1000, 1100, 1200 and 1300, distinct values, so that a swapped
            // or skipped one shows in the loaded statistics entry.
            for (int s = 10; s <= 13; ++s) dd::put_int(r, s, s * 100);
        });
        add_object("Vie", kView, "Big");
        for (int32_t number : {1, 2}) {
            add_row(kDb, kSysColumns, [&](dd::CatalogueRow* r) {
                dd::put_text(r, 1, "Vie");
                dd::put_int(r, 2, kView);
                dd::put_int(r, 3, number);
                dd::put_text(r, 4, number == 1 ? "v1" : "v2");
                dd::put_int(r, 6, 0);
                dd::put_int(r, 10, 1);
                dd::put_int(r, 11, internal_to_cl1_type(kInt4Type));
                dd::put_int(r, 12, 0);
                dd::put_int(r, 13, internal_type_cl1_size(kInt4Type));
            });
        }
    }
    std::vector<uint8_t> rule_image() {
        // A rule's image has no column words: four bytes of base, then the expression from offset
        // 4.
        std::vector<uint8_t> image(4);
        store_le32(image.data(), kStoredBase);
        const std::vector<uint8_t> tree = expression_image(rule_, kStoredBase);
        image.insert(image.end(), tree.begin(), tree.end());
        return image;
    }
    void add_rule(int32_t id, const char* owner_type, int32_t owner, const std::vector<uint8_t>& image) {
        add_row(kDb, kSysRules, [&](dd::CatalogueRow* r) {
            dd::put_text(r, 1, "Rul");
            dd::put_int(r, 2, id);
            dd::put_text(r, 3, owner_type);
            dd::put_int(r, 4, owner);
            dd::put_bytes(r, 6, image.data(), image.size());
        });
        // Any id other than 900 gets the same object name, so a test adding a third rule needs a
        // name of its own here.
        add_object("Rul", id, id == 900 ? "OrdersRule" : "PositiveRule");
    }
    Result32 build() {
        // The load reads the catalogue inside a transaction of the current process. It is
        // committed whatever the result, so a failing load leaves no transaction open for the next
        // step.
        begin_current();
        const Result32 result = dd_build_memory_dictionary(&d_, kDb);
        commit_current();
        return result;
    }
    // The stored bytes at `address` of the block equal `expected`.
    void expect_tree(DicAddress address, const std::vector<uint8_t>& expected) {
        // A failed ASSERT leaves this helper only, and the calling test goes on. The length is
        // checked against the block before the bytes are copied, so a wrong address near the end
        // is reported instead of read past.
        ASSERT_NE(address, 0u);
        EXPECT_EQ(address % 8, 0u);
        ASSERT_LE(dic_offset(address) + expected.size(), dic_length(&d_));
        const uint8_t* at = dic_ptr(&d_, address);
        EXPECT_EQ(std::vector<uint8_t>(at, at + expected.size()), expected);
    }

    QueryHeader* query_ = nullptr;
    ExpressionNode* rule_ = nullptr;
    MemoryDictionary d_{};
};

TEST_F(StoredTreesLoadTest, ViewsAndRulesLoadWithTheirTreesMoved) {
    add_owners();
    add_view(view_image());
    add_rule(900, "Tab", 100, rule_image());
    add_rule(901, "Dom", 300, rule_image());
    ASSERT_EQ(build(), 0);

    const DicAddress view = find_obj_by_name(&d_, "Ann", "Big");
    ASSERT_NE(view, 0u);
    // The search by name, under the owner add_object gives by default, and the search by id must
    // reach the same object.
    EXPECT_EQ(view, find_obj_by_ID(&d_, dic::kKindView, kView));
    EXPECT_EQ(dic_u16(&d_, dic::kViewCount), 1);
    EXPECT_EQ(static_cast<int16_t>(dic_field16(&d_, view, dic::kViewFlag)), 1);
    EXPECT_EQ(dic_field16(&d_, view, dic::kViewValue), 7);
    EXPECT_EQ(dic_field16(&d_, view, dic::kViewSimpleCount), 2);
    const uint8_t* pairs = dic_ptr(&d_, dic_field32(&d_, view, dic::kViewPairs));
    const std::vector<uint8_t> image = view_image();
    EXPECT_EQ(std::vector<uint8_t>(pairs, pairs + 8), std::vector<uint8_t>(image.begin(), image.begin() + 8));
    const uint8_t* stats = stat_entry(&d_, dic_field32(&d_, view, dic::kViewStatEntry));
    ASSERT_NE(stats, nullptr);
    // Offset 12 is the fourth 32-bit word of the entry, which is the 1300 written to column 13.
    EXPECT_EQ(load_le32(stats + 12), 1300u);
    // The view's columns are an array of 32-bit addresses, so offset 4 is the second one, v2.
    const DicAddress second = dic_field32(&d_, dic_field32(&d_, view, dic::kViewColumns), 4);
    EXPECT_STREQ(dic_text(&d_, dic_field32(&d_, second, dic::kColName)), "v2");
    // The query at its new address, naming its table in this database.
    const DicAddress query = dic_field32(&d_, view, dic::kViewQuery);
    // The expected tree is the original with its database replaced, encoded for the address where
    // the load put it. Leaving 3 here would compare against the stored form, not the loaded one.
    query_->tables[0].database = static_cast<uint32_t>(kDb);
    expect_tree(query, query_image(query_, query));

    const DicAddress table = find_obj_by_ID(&d_, dic::kKindTable, 100);
    const DicAddress domain = find_obj_by_ID(&d_, dic::kKindDomain, 300);
    // Both rules are stored from the same image but land at different addresses, so each is
    // compared with an encoding made for its own address.
    const struct {
        int32_t id;
        DicAddress owner;
        size_t owner_field;
        int16_t owner_kind;
    } rules[] = {{900, table, dic::kTabRule, 1}, {901, domain, dic::kDomRule, 0}};
    for (const auto& c : rules) {
        SCOPED_TRACE(c.id);
        const DicAddress rule = find_obj_by_ID(&d_, dic::kKindRule, static_cast<uint32_t>(c.id));
        ASSERT_NE(rule, 0u);
        // Owner and rule point at each other, and both references lead to the other object's
        // kKindPart offset, not to its start.
        EXPECT_EQ(dic_field32(&d_, rule, dic::kRuleOwner), c.owner + dic::kKindPart);
        EXPECT_EQ(dic_field32(&d_, c.owner, c.owner_field), rule + dic::kKindPart);
        EXPECT_EQ(static_cast<int16_t>(dic_field16(&d_, rule, dic::kRuleOwnerKind)), c.owner_kind);
        const DicAddress tree = dic_field32(&d_, rule, dic::kRuleTree);
        expect_tree(tree, expression_image(rule_, tree));
    }
}

// A copy sent from another base: comms' walker moves the view's query with every
// other reference, to the loaded dictionary's form and bytes.
TEST_F(StoredTreesLoadTest, AViewsQueryInACopyFromAnotherBaseIsMovedByComms) {
    add_owners();
    add_view(view_image());
    ASSERT_EQ(build(), 0);
    std::vector<uint8_t> answer(get_memory_dictionary_size(&d_, 0));
    ASSERT_EQ(get_memory_dictionary(&d_, nullptr, 0, answer.data(), answer.size()), kOk);
    // Rebased as a sender at another base would have written it: every reference the
    // checks know, both orders, and the query's own references.
    CheckedAnswer checked;
    ASSERT_EQ(check_dictionary_answer(answer.data(), answer.size(), false, &checked), kOk);
    ASSERT_EQ(checked.queries.size(), 1u);
    constexpr uint32_t kSenderBase = 0x00400000;
    const size_t block = dic::kRecord + checked.used;
    const size_t tree_length = query_image(query_, 0).size();
    const size_t tree_at = checked.queries[0];
    // The query's inner references are moved by adjust_query, given the address its first byte has
    // now and the one it would have at the sender. Its length does not depend on the base, so
    // encoding at 0 is enough to measure it.
    ASSERT_EQ(adjust_query(&answer[tree_at], tree_length, kDictionaryBase + static_cast<uint32_t>(tree_at),
                           kSenderBase + static_cast<uint32_t>(tree_at)),
              0);
    auto rebase = [&](size_t at) {
        const uint32_t value = load_le32(&answer[at]);
        // Zero means no reference and must stay zero. Otherwise the offset is kept:
        // kDictionaryBase + 0x100 becomes 0x00400100.
        if (value != 0) store_le32(&answer[at], value - kDictionaryBase + kSenderBase);
    };
    for (size_t unit = 0; unit < checked.fields.size(); ++unit) {
        // The field map has one entry for each two bytes, so unit 6 describes the bytes from
        // offset 12.
        if (checked.fields[unit] == FieldKind::Address) rebase(2 * unit);
    }
    // The name and id orders follow the block back to back, count addresses each: with 3 objects,
    // six words or 24 bytes.
    for (size_t i = 0; i < 2 * size_t{checked.count}; ++i) rebase(block + 4 * i);
    rebase(dic::kNameOrder);
    rebase(dic::kIdOrder);
    // The install call takes no base argument, so the answer itself has to tell where it was
    // written.
    store_le32(&answer[dic::kHeaderBase], kSenderBase + 24);
    MemoryDictionary copy{};
    std::vector<uint8_t> privileges;
    ASSERT_EQ(install_memory_dictionary(answer.data(), answer.size(), 1, InstallKind::DataServer, &copy, &privileges),
              kOk);
    EXPECT_EQ(canonical(&copy), canonical(&d_));
    const DicAddress query = dic_field32(&d_, find_obj_by_ID(&d_, dic::kKindView, kView), dic::kViewQuery);
    const uint8_t* moved = dic_ptr(&copy, dic_field32(&copy, find_obj_by_ID(&copy, dic::kKindView, kView), dic::kViewQuery));
    // Raw bytes include the references, so they agree only if the query was brought back to the
    // same address as in d_.
    EXPECT_EQ(std::vector<uint8_t>(moved, moved + tree_length),
              std::vector<uint8_t>(dic_ptr(&d_, query), dic_ptr(&d_, query) + tree_length));
    dic_free(&copy);
}

// The name becomes the test's suffix, so it has to be unique and made of letters and digits. The
// damage function also adds the rows the case needs.
struct TreeLoadFailure {
    const char* name;
    void (*damage)(StoredTreesLoadTest* test);
    Result32 expected;
};

class StoredTreesLoadFailureTest : public StoredTreesLoadTest,
                                   public ::testing::WithParamInterface<TreeLoadFailure> {};

const TreeLoadFailure kTreeLoadFailures[] = {
    {"RuleWithoutTheWalker",
     [](StoredTreesLoadTest* f) {
         uninstall_dictionary_conversions();
         f->add_owners();
         f->add_rule(900, "Tab", 100, f->rule_image());
     },
     make_result(kServerNotImplemented, kSysRulesError)},
    {"ViewTreeReachingPastItsBytes",
     [](StoredTreesLoadTest* f) {
         std::vector<uint8_t> image = f->view_image();
         // References count from the tree's start, while image.size() includes the 14 bytes before
         // it, so the root points 78 bytes past the tree's end.
         store_le32(&image[14 + tree_wire::kQueryRoot], kStoredBase + static_cast<uint32_t>(image.size()) + 64);
         f->add_view(image);
     },
     make_result(kQueryStructureBad, kSysViewsError)},
    {"ViewImageShorterThanItsColumns",
     [](StoredTreesLoadTest* f) {
         std::vector<uint8_t> image = f->view_image();
         // Fourteen bytes still hold both pairs, the value and the base, but no byte of the query.
         image.resize(14);
         f->add_view(image);
     },
     make_result(kQueryStructureBad, kSysViewsError)},
    {"RuleWithoutATree",
     [](StoredTreesLoadTest* f) {
         f->add_owners();
         // Four zero bytes are a base of zero with no expression after it.
         f->add_rule(900, "Tab", 100, std::vector<uint8_t>(4, 0));
     },
     make_result(kQueryStructureBad, kSysRulesError)},
    {"RuleOfAnUnknownDomain",
     [](StoredTreesLoadTest* f) {
         f->add_owners();
         // The image is sound and only domain 300 exists, so the failure comes from looking up the
         // owner.
         f->add_rule(901, "Dom", 301, f->rule_image());
     },
     make_result(kUnknownDatabaseObject, kSysRulesError)},
};

// Each failure carries its table's code high and leaves no block behind (the cache's
// uses and the memory are checked by the fixture and ASan).
TEST_P(StoredTreesLoadFailureTest, CarriesItsTableAndLeavesNothing) {
    const TreeLoadFailure& c = GetParam();
    c.damage(this);
    EXPECT_EQ(build(), c.expected);
    EXPECT_EQ(d_.block, nullptr);
    EXPECT_EQ(d_.stats, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Trees, StoredTreesLoadFailureTest, ::testing::ValuesIn(kTreeLoadFailures),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qx::test
