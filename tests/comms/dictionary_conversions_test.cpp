// The dictionary's conversions as comms installs them: the patches of CREATE RULE
// and CREATE VIEW on the data server keep the stored tree moved into the
// dictionary's block, and it reads back as it was flattened.
#include <gtest/gtest.h>

#include <cstring>

#include "comms/byteorder/dictionary_conversions.h"
#include "datadic/memory/open_dictionaries.h"
#include "datadic/memory/patch/dictionary_patch.h"
#include "query/tree/tree_decoder.h"
#include "query/tree/tree_release.h"
#include "tests/comms/image_fixture.h"
#include "tests/datadic/memory/dictionary_builder.h"

namespace qx::test {
namespace {

// A small dictionary of database 7 open on the data server, comms' conversions
// installed.
class DictionaryConversionsTest : public ImageTest {
  protected:
    void SetUp() override {
        ImageTest::SetUp();
        install_dictionary_conversions();
        ASSERT_EQ(dd::enter_open_dictionary(7, d_.get()), 0);
    }
    void TearDown() override {
        dd::leave_open_dictionary(7);
        activ_dic = nullptr;
        uninstall_dictionary_conversions();
        ImageTest::TearDown();
    }
    // The CREATE head (database 7, the name, owner "ann") of a flattened statement,
    // patched on the data server with the new id.
    Result32 patch(std::vector<uint8_t>& image, const char* name, uint32_t id) {
        store_le32(&image[sh::kBody], 7);
        std::memset(&image[sh::kBody + 4], 0, 68);
        std::strcpy(reinterpret_cast<char*>(&image[sh::kBody + 4]), name);
        std::strcpy(reinterpret_cast<char*>(&image[sh::kBody + 36]), "ann");
        std::vector<uint8_t> answer(32, 0);
        store_le32(&answer[24], id);
        int32_t work = 0;
        return dd::dd_update_memory(&work, nullptr, image.data(), image.size(), answer.data(), answer.size());
    }
    // The block as a tree image.
    TreeImage block() { return {d_->block, dic_length(d_.get()), kDictionaryBase}; }

    OwnedDictionary d_{7};
};

BuiltStatement& named(std::vector<BuiltStatement>& all, const std::string& name) {
    for (BuiltStatement& s : all) {
        if (s.name == name) return s;
    }
    ADD_FAILURE() << name;
    return all.front();
}

TEST_F(DictionaryConversionsTest, ARulePatchedOnTheDataServerKeepsItsMovedExpression) {
    MemoryDictionary* d = d_.get();
    const DicAddress table = add_table(d, 2, "ann", "t", {"c1", "c2"});
    std::vector<BuiltStatement> all = flattened_statements();
    BuiltStatement& rule = named(all, "create_rule_with_text");
    std::vector<uint8_t> image = flatten(rule);
    // On table 2.
    store_le16(&image[sb::kRuleHalf120], 1);
    store_le32(&image[sb::kRuleObjectWord], dic::object_word(dic::kKindTable, 2));
    EXPECT_EQ(patch(image, "r", 9), 0);
    const DicAddress r = find_obj_by_ID(d, dic::kKindRule, 9);
    ASSERT_NE(r, 0u);
    EXPECT_EQ(dic_field32(d, table, dic::kTabRule), r + dic::kKindPart);
    // The stored tree names block addresses: decoded over the block, it is the tree
    // that was flattened.
    const DicAddress root = dic_field32(d, r, dic::kRuleTree);
    ASSERT_NE(root, 0u);
    EXPECT_EQ(root % 8, 0u);
    size_t position = dic_offset(root);
    ExpressionNode* e = nullptr;
    ASSERT_EQ(decode_expression_tree(block(), root, &position, &e), 0);
    EXPECT_EQ(tree_bytes(e), tree_bytes(rule.expression));
    release_expression_tree(e);
}

TEST_F(DictionaryConversionsTest, AViewPatchedOnTheDataServerKeepsItsMovedQuery) {
    MemoryDictionary* d = d_.get();
    std::vector<BuiltStatement> all = flattened_statements();
    BuiltStatement& view = named(all, "create_view_with_text");
    std::vector<uint8_t> image = flatten(view);
    // Two columns: a simple one, and a compound one of it twice.
    for (size_t i = 0; i < 2; ++i) {
        const size_t at = load_le32(&image[sb::kViewColumns + 4 * i]) - kImageBase;
        std::memset(&image[at + 4], 0, 32);
        image[at + 4] = static_cast<uint8_t>('x' + i);
        for (size_t n = 0; n < load_le16(&image[at + sb::kColumnDefCount]); ++n) {
            store_le16(&image[at + sb::kColumnDefNumbers + 2 * n], 0);
        }
    }
    EXPECT_EQ(patch(image, "v", 11), 0);
    const DicAddress v = find_obj_by_ID(d, dic::kKindView, 11);
    ASSERT_NE(v, 0u);
    EXPECT_EQ(dic_field16(d, v, dic::kViewSimpleCount), 1);
    EXPECT_EQ(dic_field16(d, v, dic::kViewCompoundCount), 1);
    const DicAddress root = dic_field32(d, v, dic::kViewQuery);
    ASSERT_NE(root, 0u);
    EXPECT_EQ(root % 8, 0u);
    size_t position = dic_offset(root);
    QueryHeader* q = nullptr;
    ASSERT_EQ(decode_query_tree(block(), root, &position, &q), 0);
    EXPECT_EQ(tree_bytes(q), tree_bytes(view.query));
    release_query_tree(q);
}

}  // namespace
}  // namespace qx::test
