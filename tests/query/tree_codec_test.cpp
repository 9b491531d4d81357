// The tree encoder and decoder: the layout of the pieces, round trips of every kind,
// short buffers, hostile images and deep trees.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/base/byte_order.h"
#include "query/tree/tree_decoder.h"
#include "query/tree/tree_encoder.h"
#include "query/tree/tree_release.h"
#include "tests/query/query_fixture.h"
#include "tests/query/tree_builder.h"
#include "values/unicode/conversion_table.h"

namespace qx {
namespace {

using namespace test;

// Checks the byte form of query trees in both directions. A hand-written image fixes the layout,
// and the trees from `tree_cases` are encoded, decoded and encoded again, which must give the same
// bytes. References inside an image are this base plus an offset, and 0 stands for null. The other
// tests change valid images, shorten buffers, let allocations fail, or build very deep trees. In a
// call to the checker or decoder, `position` goes in as the earliest offset allowed and comes out
// as the end of what was read.
constexpr uint32_t kBase = 0x00010000;
constexpr size_t kPrefix = 64;  // where a statement's first piece would end

class TreeCodec : public QueryTreeTest {};

// SELECT * FROM t WHERE c2 = 5: a header of one table, a restriction over a scan.
QueryHeader* restrict_equal_five() {
    return query(restrict_(base(0), eq(col(0, 2), lit(5))));
}

// Its image written field by field with the offsets of the format: pieces in
// pre-order from 64, each rounded up to 8.
std::vector<uint8_t> restrict_equal_five_by_hand() {
    // The sizes add up to 184: the header takes 12 + 8 = 20 bytes, rounded to 24, restriction and
    // scan 16 each, operator and column 24 each, and the literal 12 + 4 = 16.
    std::vector<uint8_t> b(184, 0);
    auto u16 = [&](size_t at, uint16_t v) { store_le16(&b[at], v); };
    auto u32 = [&](size_t at, uint32_t v) { store_le32(&b[at], v); };
    // The root is the piece right behind the header: 64 + 24 = 88.
    u32(64 + 0, kBase + 88);  // header: root
    u16(64 + 8, 1);           // one table
    u32(64 + 12, 3);          // {database 3, table ObjectWord}
    u32(64 + 16, 1u << 12 | 1);
    u32(88 + 4, 3);           // restrict
    u32(88 + 8, kBase + 104);
    u32(88 + 12, kBase + 120);
    // The vector already holds 0 here; the line records where the field lies.
    u32(104 + 4, 0);          // base table 0, scan
    u16(120 + 0, 5);          // operator =
    u32(120 + 4, 0x100B);
    // The word of kEqual, with its operand count 2 in bits 16 to 19.
    u32(120 + 8, 0x18120000);
    u32(120 + 16, kBase + 144);
    u32(120 + 20, kBase + 168);
    u16(144 + 0, 0);          // column {0, 2}
    // The bits from 12 upwards hold the length, here 4 bytes.
    u32(144 + 4, 0x400D);
    u16(144 + 10, 2);
    u16(168 + 0, 2);          // literal 5
    u32(168 + 4, 0x400D);
    u32(168 + 12, 5);
    return b;
}

TEST_F(TreeCodec, pieces_follow_the_format_in_pre_order) {
    QueryHeader* q = restrict_equal_five();
    uint32_t reference = 0;
    const std::vector<uint8_t> image = encode_image(q, kBase, kPrefix, &reference);
    // The query header is written first, so the reference points directly behind the prefix.
    EXPECT_EQ(reference, kBase + 64);
    EXPECT_EQ(image, restrict_equal_five_by_hand());
    release_query_tree(q);

    // And the hand-written image reads back as that tree.
    const std::vector<uint8_t> bytes = restrict_equal_five_by_hand();
    QueryHeader* read = nullptr;
    // Starts at the prefix and must end at 184, behind the literal.
    size_t position = kPrefix;
    ASSERT_EQ(decode_query_tree({bytes.data(), bytes.size(), kBase}, kBase + 64, &position, &read),
              0);
    EXPECT_EQ(position, 184u);
    ASSERT_EQ(read->table_count, 1);
    EXPECT_EQ(read->tables[0].object_word, 0x1001u);
    ASSERT_EQ(read->root->kind, kRelRestrict);
    const auto* r = as<RestrictNode>(read->root);
    ASSERT_EQ(r->child->kind, kRelBase);
    ASSERT_EQ(r->condition->kind, kExprOperator);
    const auto* op = as<OperatorNode>(r->condition);
    EXPECT_EQ(op->word, kEqual);
    // `result` has to point into the decoded node itself; a pointer of the source tree would mean
    // nothing here.
    EXPECT_EQ(op->result, op->inline_result);
    EXPECT_EQ(as<ColumnNode>(op->operands[0])->column, (ColumnReference{0, 2}));
    EXPECT_EQ(load_value<int32_t>(as<LiteralNode>(op->operands[1])->value), 5);
    release_query_tree(read);
}

TEST_F(TreeCodec, every_kind_survives_encode_decode_encode_byte_for_byte) {
    for (const TreeCase& c : tree_cases()) {
        // With base 0 a reference equals its offset. The prefix keeps the first piece at 64, so no
        // real reference can be mistaken for null. The loop variable hides the builder function of
        // the same name.
        for (uint32_t base : {kBase, 0x0804A000u, 0u}) {
            SCOPED_TRACE(c.name + " base " + std::to_string(base));
            QueryHeader* source = c.build();
            uint32_t reference = 0;
            const std::vector<uint8_t> first = encode_image(source, base, kPrefix, &reference);
            release_query_tree(source);
            EXPECT_EQ(first.size() % 8, 0u);

            const TreeImage image{first.data(), first.size(), base};
            // Checker and decoder each get their own position, so that their ends can be compared.
            size_t checked = kPrefix;
            ASSERT_EQ(check_query_tree(image, reference, &checked), 0);
            QueryHeader* read = nullptr;
            size_t position = kPrefix;
            ASSERT_EQ(decode_query_tree(image, reference, &position, &read), 0);
            EXPECT_EQ(position, checked);
            // The end read may lie before the rounded end of the image, but by less than 8 bytes.
            EXPECT_GT(position, first.size() - 8);

            uint32_t again = 0;
            // Encoding at the same base again makes the two images comparable byte for byte,
            // references included.
            const std::vector<uint8_t> second = encode_image(read, base, kPrefix, &again);
            EXPECT_EQ(again, reference);
            EXPECT_EQ(second, first);
            release_query_tree(read);
        }
    }
}

TEST_F(TreeCodec, a_short_buffer_counts_the_size_needed_and_a_second_pass_fills_it) {
    QueryHeader* q = tree_cases().back().build();
    uint32_t reference = 0;
    const std::vector<uint8_t> whole = encode_image(q, kBase, kPrefix, &reference);

    // The filler 0xEE marks bytes that were not written. Half the size guarantees that some pieces
    // do not fit.
    std::vector<uint8_t> short_buffer(whole.size() / 2, 0xEE);
    TreeImageWriter writer{short_buffer.data(), short_buffer.size(), kPrefix, kBase, nullptr};
    // Running out of room is not an error: the call returns 0, and the caller has to compare
    // `length` with the size of its buffer.
    ASSERT_EQ(encode_query_tree(&writer, q, &reference), 0);
    EXPECT_EQ(writer.length, whole.size());
    // The pieces that fit were written as in the whole image, nothing after the first
    // that did not, nothing before the position given.
    EXPECT_EQ(short_buffer[kPrefix - 1], 0xEE);
    // Looks for the first byte still holding the filler. This relies on no byte encoded in this
    // half being 0xEE itself.
    size_t written = kPrefix;
    while (written < short_buffer.size() && short_buffer[written] != 0xEE) ++written;
    // More than 64 bytes past the prefix, so several pieces were written and not just the header.
    EXPECT_GT(written, kPrefix + 64);
    for (size_t i = kPrefix; i < written; ++i) ASSERT_EQ(short_buffer[i], whole[i]) << i;
    for (size_t i = written; i < short_buffer.size(); ++i) ASSERT_EQ(short_buffer[i], 0xEE) << i;

    // The length reported by the short pass is enough for a complete second one.
    std::vector<uint8_t> exact(whole.size(), 0);
    TreeImageWriter second{exact.data(), exact.size(), kPrefix, kBase, nullptr};
    ASSERT_EQ(encode_query_tree(&second, q, &reference), 0);
    EXPECT_EQ(exact, whole);
    release_query_tree(q);
}

TEST_F(TreeCodec, node_left_out_by_the_encoder_makes_the_image_refused) {
    // A database variable (kind 7) is built nowhere and cannot travel.
    auto* variable = static_cast<VariableNode*>(new_node(sizeof(VariableNode)));
    // The node is valid in memory, but its kind is one that the encoder skips.
    variable->header.kind = kExprVariable;
    variable->object_word = 0x1234;
    QueryHeader* q = query(restrict_(base(0), &variable->header));
    uint32_t reference = 0;
    const std::vector<uint8_t> image = encode_image(q, kBase, kPrefix, &reference);
    // Encoding still reports success; the restriction is left without a usable condition, and it
    // is the checker that refuses the image.
    EXPECT_EQ(image.size(), kPrefix + 24 + 16 + 16);  // header, restrict, base: no variable
    size_t position = kPrefix;
    EXPECT_EQ(check_query_tree({image.data(), image.size(), kBase}, reference, &position),
              kQueryStructureBad);

    // A relation of an unknown kind likewise.
    RelationNode* scan = as<RestrictNode>(q->root)->child;
    RelationNode* stray = base(1);
    // The known relation kinds end at 13.
    stray->kind = 14;
    as<RestrictNode>(q->root)->child = stray;
    const std::vector<uint8_t> second = encode_image(q, kBase, kPrefix, &reference);
    // The scan is gone as well now, which leaves 24 + 16 bytes behind the prefix.
    EXPECT_EQ(second.size(), kPrefix + 24 + 16);
    // Set again for the new image, as a check may move it.
    position = kPrefix;
    EXPECT_EQ(check_query_tree({second.data(), second.size(), kBase}, reference, &position),
              kQueryStructureBad);
    // The stray node is freed alone and the original scan put back, so that the final release
    // finds a proper tree.
    free_node(stray);
    as<RestrictNode>(q->root)->child = scan;
    free_node(variable);
    // Cleared because the variable was freed by hand; otherwise the release would walk into freed
    // memory.
    as<RestrictNode>(q->root)->condition = nullptr;
    release_query_tree(q);
}

// One way to damage the valid image, with the code expected from both the checker and the decoder.
struct Hostile {
    const char* name;
    ResultCode code;
    // Changes the valid image (offsets of restrict_equal_five_by_hand); may change the
    // root reference, the length received and the earliest position.
    void (*patch)(std::vector<uint8_t>& b, uint32_t& root, size_t& length, size_t& position);
};

TEST_F(TreeCodec, hostile_images_are_refused_without_reading_outside_them) {
    // Damaged references, sizes and links count as a bad structure, while a kind that the format
    // does not accept has a code of its own.
    const Hostile cases[] = {
        {"root on the first byte", kQueryStructureBad,
         [](auto&, uint32_t& root, size_t&, size_t&) { root = kBase; }},
        {"root one past the end", kQueryStructureBad,
         [](auto&, uint32_t& root, size_t&, size_t&) { root = kBase + 184; }},
        {"root below the recorded address", kQueryStructureBad,
         [](auto&, uint32_t& root, size_t&, size_t&) { root = 0x100; }},
        {"root at 2 mod 4", kQueryStructureBad,
         [](auto&, uint32_t& root, size_t&, size_t&) { root = kBase + 66; }},
        {"child at 2 mod 4", kQueryStructureBad,
         [](auto& b, uint32_t&, size_t&, size_t&) { store_le32(&b[88 + 8], kBase + 106); }},
        {"tree before the earliest position", kQueryStructureBad,
         [](auto&, uint32_t&, size_t&, size_t& position) { position = 72; }},
        {"last record running past the bytes received", kQueryStructureBad,
         [](auto&, uint32_t&, size_t& length, size_t&) { length = 180; }},
        {"literal of 0xFFFFF bytes", kQueryStructureBad,
         [](auto& b, uint32_t&, size_t&, size_t&) { store_le32(&b[168 + 4], 0xFFFFF00Du); }},
        {"table entries running past the bytes", kQueryStructureBad,
         [](auto& b, uint32_t&, size_t&, size_t&) { store_le16(&b[64 + 8], 3000); }},
        {"operand count running past the bytes", kQueryStructureBad,
         [](auto& b, uint32_t&, size_t& length, size_t&) {
             // That record would end at 164, past the 150 bytes received; with its real 2 operands
             // it ends at 144 and would fit.
             store_le32(&b[120 + 8], 0x18170000);  // 7 operands: 44 bytes from 120
             length = 150;
         }},
        {"child naming its own node", kQueryStructureBad,
         [](auto& b, uint32_t&, size_t&, size_t&) { store_le32(&b[88 + 8], kBase + 88); }},
        {"operand naming an ancestor", kQueryStructureBad,
         [](auto& b, uint32_t&, size_t&, size_t&) { store_le32(&b[120 + 16], kBase + 88); }},
        {"two operands on one record", kQueryStructureBad,
         [](auto& b, uint32_t&, size_t&, size_t&) { store_le32(&b[120 + 20], kBase + 144); }},
        {"null condition", kQueryStructureBad,
         [](auto& b, uint32_t&, size_t&, size_t&) { store_le32(&b[88 + 12], 0); }},
        {"relation kind 14", kQueryStructureUnknown,
         [](auto& b, uint32_t&, size_t&, size_t&) { store_le32(&b[104 + 4], 14); }},
        {"expression kind 7", kQueryStructureUnknown,
         [](auto& b, uint32_t&, size_t&, size_t&) { store_le16(&b[144], 7); }},
        {"expression kind 9", kQueryStructureUnknown,
         [](auto& b, uint32_t&, size_t&, size_t&) { store_le16(&b[168], 9); }},
    };
    for (const Hostile& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh valid image, so a patch changes one thing and cannot
        // affect the next case.
        std::vector<uint8_t> bytes = restrict_equal_five_by_hand();
        uint32_t root = kBase + 64;
        size_t length = bytes.size();
        size_t start = kPrefix;
        // Runs after the defaults are set, because a patch may overwrite any of the four values.
        c.patch(bytes, root, length, start);
        // Exactly the bytes received, so that a read past them is caught.
        const std::vector<uint8_t> received(bytes.begin(), bytes.begin() + length);
        const TreeImage image{received.data(), received.size(), kBase};
        size_t position = start;
        EXPECT_EQ(check_query_tree(image, root, &position), c.code);
        // A refused image must leave the position as it was.
        EXPECT_EQ(position, start);
        // A pointer that is not null but never followed. It makes the later comparison with null
        // prove that the decoder cleared it.
        QueryHeader* read = reinterpret_cast<QueryHeader*>(&position);
        position = start;
        EXPECT_EQ(decode_query_tree(image, root, &position, &read), c.code);
        EXPECT_EQ(read, nullptr);
    }
}

TEST_F(TreeCodec, value_list_whose_size_wraps_32_bits_is_refused) {
    // x IN (3, 1, 2): the list is the last piece, at 168.
    QueryHeader* q = query(restrict_(base(0), op2(kInAny, col(0, 1), int_list({3, 1, 2}))));
    uint32_t reference = 0;
    std::vector<uint8_t> image = encode_image(q, kBase, kPrefix, &reference);
    release_query_tree(q);
    // Confirms that the list really starts at 168, so the two changes below hit its type and its
    // count.
    ASSERT_EQ(load_le16(&image[168]), kExprValueList);
    store_le32(&image[168 + 4], 0x1000000Du);  // 65536-byte values
    // Kept in 32 bits, the product would wrap to 0 and the list would seem to need no bytes at
    // all.
    store_le32(&image[168 + 12], 0x10000);      // 65536 of them: 2^32 bytes
    size_t position = kPrefix;
    QueryHeader* read = nullptr;
    EXPECT_EQ(decode_query_tree({image.data(), image.size(), kBase}, reference, &position, &read),
              kQueryStructureBad);
}

TEST_F(TreeCodec, a_chain_of_20000_nodes_is_walked_without_recursion) {
    ExpressionNode* chain = lit(1);
    // Each pass wraps the chain in one more conversion, so the literal ends up at the bottom,
    // 20000 levels down.
    for (int i = 0; i < 20000; ++i) chain = &new_convert_expr(kInt4Type, chain)->header;
    QueryHeader* q = query(project(base(0), {{{-1, 1}, chain}}));
    uint32_t reference = 0;
    const std::vector<uint8_t> first = encode_image(q, kBase, kPrefix, &reference);
    // The release has to get down the same chain, as encoding and decoding do.
    release_query_tree(q);
    QueryHeader* read = nullptr;
    size_t position = kPrefix;
    ASSERT_EQ(decode_query_tree({first.data(), first.size(), kBase}, reference, &position, &read),
              0);
    const std::vector<uint8_t> second = encode_image(read, kBase, kPrefix, &reference);
    EXPECT_EQ(second, first);
    release_query_tree(read);
}

// A left-deep AND of 100 comparisons: going down its left side leaves 100 right
// operands waiting, more than the walks keep inline.
TEST_F(TreeCodec, a_tree_with_more_waiting_branches_than_the_inline_stack_round_trips) {
    ExpressionNode* condition = eq(col(0, 1), lit(0));
    // This makes 99 ANDs. On the way down, their 99 right-hand comparisons wait, and then the
    // right operand of the innermost comparison, which gives 100.
    for (int16_t i = 1; i < 100; ++i) condition = and_(condition, eq(col(0, i), lit(i)));
    QueryHeader* q = query(restrict_(base(0), condition));
    uint32_t reference = 0;
    const std::vector<uint8_t> first = encode_image(q, kBase, kPrefix, &reference);
    release_query_tree(q);
    size_t checked = kPrefix;
    ASSERT_EQ(check_query_tree({first.data(), first.size(), kBase}, reference, &checked), 0);
    // No gap at the end this time: the last piece is a literal of 12 + 4 = 16 bytes, already a
    // multiple of 8.
    EXPECT_EQ(checked, first.size());
    QueryHeader* read = nullptr;
    size_t position = kPrefix;
    ASSERT_EQ(decode_query_tree({first.data(), first.size(), kBase}, reference, &position, &read),
              0);
    EXPECT_EQ(position, checked);
    const std::vector<uint8_t> second = encode_image(read, kBase, kPrefix, &reference);
    EXPECT_EQ(second, first);
    release_query_tree(read);
}

TEST_F(TreeCodec, failed_allocation_while_decoding_gives_back_what_was_built) {
    QueryHeader* q = tree_cases().back().build();
    uint32_t reference = 0;
    const std::vector<uint8_t> image = encode_image(q, kBase, kPrefix, &reference);
    // The source tree must be gone before the loop, or its nodes would still count as live below.
    release_query_tree(q);
    // Each round lets a different allocation fail, from the start of the decode to well inside the
    // tree, so trees of different partial shapes have to be cleaned up.
    for (int64_t fail = 0; fail < 12; ++fail) {
        // Counting starts again for each decode, since `fail_at` is measured against it.
        CountedNodes::calls = 0;
        CountedNodes::fail_at = fail;
        QueryHeader* read = nullptr;
        size_t position = kPrefix;
        EXPECT_EQ(decode_query_tree({image.data(), image.size(), kBase}, reference, &position,
                                    &read),
                  kServerNoMemory);
        EXPECT_EQ(read, nullptr);
        EXPECT_EQ(CountedNodes::live, 0) << fail;
    }
    // Switches the failures off again; the setting is static and would otherwise reach later
    // tests.
    CountedNodes::fail_at = -1;
}

TEST_F(TreeCodec, text_literals_are_converted_in_the_copy_only) {
    ConversionTable table{};
    // Maps small letters to capitals, 'a' = 97 to 65, and leaves the other bytes alone, so a
    // converted byte is easy to tell.
    for (int i = 0; i < 256; ++i)
        table.maps.backward[i] = static_cast<uint8_t>(i >= 'a' && i <= 'z' ? i - 32 : i);
    ExpressionNode* chars = text("abc", char_type(4));
    ExpressionNode* varchar = text("ab", varchar_type(6));
    as<LiteralNode>(varchar)->value[2 + 3] = 'q';  // past the text: stays as it is
    ExpressionNode* null_chars = null_lit(char_type(2));
    // A letter the table would change, placed under a NULL: the literal must travel unconverted.
    as<LiteralNode>(null_chars)->value[0] = 'n';
    // Each byte of this number is the code of 'a'. If integers were converted like text, it would
    // come back as 0x41414141.
    ExpressionNode* number = lit(0x61616161);
    QueryHeader* q = query(project(
        base(0), {{{-1, 1}, chars}, {{-1, 2}, varchar}, {{-1, 3}, null_chars}, {{-1, 4}, number}}));

    uint32_t reference = 0;
    // The sizing pass gets the same table. The mapping is byte for byte, so lengths stay equal.
    TreeImageWriter sizing{nullptr, 0, kPrefix, kBase, &table};
    ASSERT_EQ(encode_query_tree(&sizing, q, &reference), 0);
    std::vector<uint8_t> image(sizing.length, 0);
    TreeImageWriter writer{image.data(), image.size(), kPrefix, kBase, &table};
    ASSERT_EQ(encode_query_tree(&writer, q, &reference), 0);

    QueryHeader* read = nullptr;
    size_t position = kPrefix;
    ASSERT_EQ(decode_query_tree({image.data(), image.size(), kBase}, reference, &position, &read),
              0);
    const auto* p = as<ProjectNode>(read->root);
    EXPECT_EQ(std::memcmp(as<LiteralNode>(p->specs[0].value)->value, "ABC", 3), 0);
    const uint8_t* v = as<LiteralNode>(p->specs[1].value)->value;
    // The length in front of the text is not text and must come through as 2.
    EXPECT_EQ(load_le16(v), 2);
    EXPECT_EQ(std::memcmp(v + 2, "AB", 2), 0);
    EXPECT_EQ(v[5], 'q');
    EXPECT_EQ(as<LiteralNode>(p->specs[2].value)->value[0], 'n');
    EXPECT_EQ(load_value<int32_t>(as<LiteralNode>(p->specs[3].value)->value), 0x61616161);
    // The source tree is unchanged.
    EXPECT_EQ(std::memcmp(as<LiteralNode>(chars)->value, "abc", 3), 0);
    release_query_tree(read);
    release_query_tree(q);
}

}  // namespace
}  // namespace qx
