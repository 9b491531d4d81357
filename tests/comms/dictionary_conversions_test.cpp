// The dictionary's conversions as comms installs them: the patch of a CREATE RULE on
// the data server keeps the expression tree moved into the dictionary's block, and
// the tree reads back as it was flattened.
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

using DictionaryConversionsTest = ImageTest;

BuiltStatement& named(std::vector<BuiltStatement>& all, const std::string& name) {
    for (BuiltStatement& s : all) {
        if (s.name == name) return s;
    }
    ADD_FAILURE() << name;
    return all.front();
}

TEST_F(DictionaryConversionsTest, ARulePatchedOnTheDataServerKeepsItsMovedExpression) {
    install_dictionary_conversions();
    OwnedDictionary d(7);
    const DicAddress table = add_table(d.get(), 2, "ann", "t", {"c1", "c2"});
    ASSERT_EQ(dd::enter_open_dictionary(7, d.get()), 0);
    std::vector<BuiltStatement> all = flattened_statements();
    BuiltStatement& rule = named(all, "create_rule_with_text");
    std::vector<uint8_t> image = flatten(rule);
    // The CREATE head: database 7, name, owner, creator; the rule is on table 2.
    store_le32(&image[sh::kBody], 7);
    std::memset(&image[sh::kBody + 4], 0, 68);
    std::strcpy(reinterpret_cast<char*>(&image[sh::kBody + 4]), "r");
    std::strcpy(reinterpret_cast<char*>(&image[sh::kBody + 36]), "ann");
    store_le16(&image[sb::kRuleHalf120], 1);
    store_le32(&image[sb::kRuleObjectWord], dic::object_word(dic::kKindTable, 2));
    std::vector<uint8_t> answer(32, 0);
    store_le32(&answer[24], 9);
    int32_t work = 0;
    EXPECT_EQ(dd::dd_update_memory(&work, nullptr, image.data(), image.size(), answer.data(), answer.size()), 0);
    const DicAddress r = find_obj_by_ID(d.get(), dic::kKindRule, 9);
    ASSERT_NE(r, 0u);
    EXPECT_EQ(dic_field32(d.get(), table, dic::kTabRule), r + dic::kKindPart);
    // The stored tree names block addresses: decoded over the block, it is the tree
    // that was flattened.
    const DicAddress root = dic_field32(d.get(), r, dic::kRuleTree);
    ASSERT_NE(root, 0u);
    EXPECT_EQ(root % 8, 0u);
    const TreeImage block{d->block, dic_length(d.get()), kDictionaryBase};
    size_t position = dic_offset(root);
    ExpressionNode* e = nullptr;
    ASSERT_EQ(decode_expression_tree(block, root, &position, &e), 0);
    EXPECT_EQ(tree_bytes(e), tree_bytes(rule.expression));
    release_expression_tree(e);
    dd::leave_open_dictionary(7);
    activ_dic = nullptr;
    uninstall_dictionary_conversions();
}

}  // namespace
}  // namespace qx::test
