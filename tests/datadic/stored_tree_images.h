// Stored query and expression trees for dictionary tests: the bytes a tree is stored
// as from a given address, and a tree in a dictionary's block by what it holds (decoded
// and stored again from one fixed address), so that trees at different places compare.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datadic/memory/dictionary_block.h"
#include "query/tree/node_constructors.h"
#include "query/tree/tree_checker.h"
#include "query/tree/tree_decoder.h"
#include "query/tree/tree_encoder.h"
#include "query/tree/tree_release.h"

namespace qx::test {

// column 1 of relation 0 = value
inline ExpressionNode* column_equals(int32_t value) {
    return &new_binary_bool_expr(make_operator(kClassCompare, 3, 2), &new_column_var(kInt4Type, 0, 1)->header,
                                 &new_literal_expr(kInt4Type, value)->header)
                ->header;
}

// The rows of `table` of `database` where column 1 is `value`.
inline QueryHeader* restricted_query(uint32_t database, uint32_t table, int32_t value = 4) {
    RestrictNode* restrict = new_restrict_rel(&new_base_rel(0, 0, 0)->header);
    restrict->condition = column_equals(value);
    QueryHeader* q = new_query(&restrict->header, 1);
    q->tables[0] = {database, dic::object_word(dic::kKindTable, table)};
    return q;
}

// The stored bytes of a tree in an image recorded at `base` whose first `prefix` bytes
// are left zero: sized, then written.
template <typename Tree>
std::vector<uint8_t> tree_image(const Tree* tree, uint32_t base,
                                ResultCode (*encode)(TreeImageWriter*, const Tree*, uint32_t*), size_t prefix = 0) {
    TreeImageWriter sizing{nullptr, 0, prefix, base, nullptr};
    uint32_t reference = 0;
    EXPECT_EQ(encode(&sizing, tree, &reference), 0);
    std::vector<uint8_t> image(sizing.length, 0);
    TreeImageWriter writer{image.data(), image.size(), prefix, base, nullptr};
    EXPECT_EQ(encode(&writer, tree, &reference), 0);
    return image;
}

inline std::vector<uint8_t> query_image(const QueryHeader* q, uint32_t base) {
    return tree_image(q, base, encode_query_tree);
}

inline std::vector<uint8_t> expression_image(const ExpressionNode* e, uint32_t base) {
    return tree_image(e, base, encode_expression_tree);
}

// The tree at `root` of the block as stored from one fixed address; "-" for none,
// "bad" for one that does not decode.
template <typename Tree>
std::string block_tree_text(const MemoryDictionary* d, DicAddress root,
                            ResultCode (*decode)(const TreeImage&, uint32_t, size_t*, Tree**),
                            ResultCode (*encode)(TreeImageWriter*, const Tree*, uint32_t*),
                            void (*release)(Tree*)) {
    if (root == 0) return "-";
    constexpr uint32_t kFixedBase = 0x00500000;
    size_t position = dic_offset(root);
    Tree* tree = nullptr;
    if (decode({d->block, dic_length(d), kDictionaryBase}, root, &position, &tree) != 0) return "bad";
    const std::vector<uint8_t> image = tree_image(static_cast<const Tree*>(tree), kFixedBase, encode);
    release(tree);
    return std::string(image.begin(), image.end());
}

inline std::string block_query_text(const MemoryDictionary* d, DicAddress root) {
    return block_tree_text(d, root, decode_query_tree, encode_query_tree, release_query_tree);
}

inline std::string block_expression_text(const MemoryDictionary* d, DicAddress root) {
    return block_tree_text(d, root, decode_expression_tree, encode_expression_tree, release_expression_tree);
}

}  // namespace qx::test
