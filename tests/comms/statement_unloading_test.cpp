// Taking received images into use: the round trip through both reserve corrections,
// hostile images refused before anything is read, and stored trees moved between bases.
#include <algorithm>
#include <functional>

#include "comms/images/image_checks.h"
#include "comms/images/statement_pieces.h"
#include "comms/images/statement_unloader.h"
#include "tests/comms/image_fixture.h"
#include "tests/comms/other_order.h"

namespace qx::test {
namespace {

using UnloadingTest = ImageTest;

// The image as the data server has it: sent and received through the reserve.
void travel(std::vector<uint8_t>& image) {
    // The correction raises the recorded address by 8 and lowers the length by 8, so an image of
    // 136 bytes is sent with 128 in its length word. The vector itself keeps all its bytes.
    correct_reserve_for_sending(image.data());
    EXPECT_EQ(load_le32(image.data() + sh::kRecordedAddress), kImageBase + 8);
    EXPECT_EQ(load_le32(image.data() + sh::kLength), image.size() - 8);
    // Undoes the first correction; the round trip below relies on this when it compares the whole
    // image with the one flattened.
    correct_reserve_after_receiving(image.data());
}

// A statement tree read back from an unloaded image through the accessors and the
// decoder; it owns what it decoded.
struct ReadBack {
    // Filled in the same shape as the statement that was flattened, so it can be compared field by
    // field and flattened again.
    BuiltStatement s;

    // The source supplies the name and the failure messages; everything else is read from the
    // bytes. The checks are EXPECTs because the fatal ASSERT macros cannot be used in a
    // constructor.
    ReadBack(const std::vector<uint8_t>& bytes, const BuiltStatement& source) {
        StatementImage image{};
        EXPECT_EQ(open_statement_image(bytes.data(), bytes.size(), &image), 0);
        const size_t first = first_piece_size(bytes.data(), bytes.size());
        s.name = source.name;
        // The copied record still holds the image's references and tree count. That does no harm,
        // since flattening writes those fields anew.
        s.record.assign(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(first));
        const uint8_t code = image_statement_code(image);
        // The position starts right behind the record even for a view, whose column definitions
        // lie before its query. It is a lower bound for the root, not its exact place.
        auto query_at = [&](size_t field) {
            size_t position = first;
            EXPECT_EQ(decode_query_tree(tree_image(image), image_u32(image, field), &position, &s.query), 0)
                << source.name;
        };
        // Returns the tree instead of storing it, because a rule has one expression while an
        // UPDATE has one for each assignment.
        auto expression_at = [&](size_t field) {
            ExpressionNode* e = nullptr;
            size_t position = first;
            EXPECT_EQ(decode_expression_tree(tree_image(image), image_u32(image, field), &position, &e), 0)
                << source.name;
            return e;
        };
        // A definition's size depends on a count inside it, so it is fetched twice: first the
        // fixed part to read the count, then the whole. A count of 2 adds 4 bytes to the fixed
        // size.
        auto definitions = [&](size_t first_field, size_t n) {
            for (size_t i = 0; i < n; ++i) {
                const uint8_t* d = image_piece(image, first_field + 4 * i, sb::kColumnDefFixedSize);
                EXPECT_NE(d, nullptr);
                const size_t size = sb::kColumnDefFixedSize + 2 * size_t{load_le16(d + sb::kColumnDefCount)};
                d = image_piece(image, first_field + 4 * i, size);
                // Copies the bytes, so the result does not depend on the image staying alive.
                s.definitions.emplace_back(d, d + size);
            }
        };
        // With no piece to read the array stays empty, which equals the empty array of a source
        // that had none.
        auto array = [&](size_t field, size_t size) {
            if (const uint8_t* a = image_piece(image, field, size)) s.array.assign(a, a + size);
        };
        // A statement flattened without text still carries an empty string, so a text must be
        // found in either case. An empty one is taken as no text, which flattens to the same image
        // again.
        auto text = [&](size_t field) {
            const char* t = image_text(image, field);
            EXPECT_NE(t, nullptr);
            s.text = t != nullptr ? t : "";
            s.has_text = !s.text.empty();
        };
        // Reads the pieces that belong to each kind; the conditions must mirror those used when
        // flattening, or a piece would be missed or a zero reference followed.
        switch (code) {
            case sb::kCreateTable: definitions(sb::kTableColumns, image_u16(image, sb::kTableCount)); break;
            case sb::kCreateRule: s.expression = expression_at(sb::kRuleExpression); text(sb::kRuleText); break;
            case sb::kCreateView: {
                const uint16_t n = image_u16(image, sb::kViewCount);
                definitions(sb::kViewColumns, n);
                query_at(sb::kViewQuery);
                // The view's reference array has 4 bytes for each column, unlike the 2-byte
                // entries of the GRANT and INSERT arrays.
                array(sb::kViewReferences, 4 * size_t{n});
                text(sb::kViewText);
                break;
            }
            case sb::kGrant:
            case sb::kRevoke: array(sb::kGrantColumns, 2 * size_t{image_u16(image, sb::kGrantColumnCount)}); break;
            case sb::kSelect: query_at(sb::kSelectQuery); break;
            case sb::kUpdate:
                // A zero in this word means that there is a WHERE and so a query to read. The
                // assignment values follow in either case, one reference in every 8-byte entry.
                if (image_u16(image, sb::kUpdateNoWhere) == 0) query_at(sb::kUpdateQuery);
                for (size_t i = 0; i < image_u16(image, sb::kUpdateCount); ++i)
                    s.assignments.push_back(expression_at(sb::kUpdateEntries + 8 * i + sb::kAssignmentValue));
                break;
            case sb::kDelete:
                if (image_u16(image, sb::kDeleteNoWhere) == 0) query_at(sb::kDeleteQuery);
                break;
            case sb::kInsert:
                // Kind 1 takes its rows from a query; the other branch carries a list with 2 bytes
                // for each value.
                if (image_u16(image, sb::kInsertKind) == 1) query_at(sb::kInsertQuery);
                else array(sb::kInsertColumns, 2 * size_t{image_u16(image, sb::kInsertValueCount)});
                break;
        }
    }
};

// Follows each statement through flattening, sending, receiving and unloading, then reads it back
// and flattens the result. Both images must match byte for byte, which covers references and
// padding that the field comparisons do not see.
TEST_F(UnloadingTest, every_kind_travels_and_reads_back_as_it_was_flattened) {
    for (BuiltStatement& source : flattened_statements()) {
        std::vector<uint8_t> image = flatten(source);
        const std::vector<uint8_t> flattened = image;
        // The evaluation words of operator and conversion nodes hold server state.
        std::vector<size_t> evaluation;
        statement_fields(image, false, &evaluation, false);
        // A pattern that is clearly not zero makes the clearing visible; if the words were left at
        // 0, a loader that ignored them would pass too.
        for (size_t at : evaluation) store_le32(image.data() + at, 0xDEADBEEF);
        travel(image);
        ASSERT_EQ(unload_statement(image.data(), image.size()), 0) << source.name;
        for (size_t at : evaluation) EXPECT_EQ(load_le32(image.data() + at), 0u) << source.name;
        // The words are 0 in a freshly flattened image, so after clearing, the whole image must
        // equal it again.
        EXPECT_EQ(image, flattened) << source.name;

        ReadBack read(image, source);
        EXPECT_EQ(read.s.definitions, source.definitions) << source.name;
        EXPECT_EQ(read.s.array, source.array) << source.name;
        // A source without text is not compared here; the second flattening below covers it.
        if (source.has_text) {
            EXPECT_EQ(read.s.text, source.text) << source.name;
        }
        if (source.query != nullptr) {
            // Stops before tree_bytes would be handed a null tree.
            ASSERT_NE(read.s.query, nullptr) << source.name;
            EXPECT_EQ(tree_bytes(read.s.query), tree_bytes(source.query)) << source.name;
        } else {
            EXPECT_EQ(read.s.query, nullptr) << source.name;
        }
        if (source.expression != nullptr) {
            EXPECT_EQ(tree_bytes(read.s.expression), tree_bytes(source.expression)) << source.name;
        }
        // An ASSERT, because the loop below indexes both vectors by the source's count.
        ASSERT_EQ(read.s.assignments.size(), source.assignments.size()) << source.name;
        for (size_t i = 0; i < source.assignments.size(); ++i)
            EXPECT_EQ(tree_bytes(read.s.assignments[i]), tree_bytes(source.assignments[i])) << source.name;
        // Flattening what was read gives the same image.
        const std::vector<uint8_t> again = flatten(read.s);
        EXPECT_EQ(again, flattened) << source.name;
    }
}

TEST_F(UnloadingTest, statements_without_pieces_pass_and_codes_above_90_are_unknown) {
    // Leaves out the kinds that need pieces and the two with a source text reference, which a bare
    // 64-byte record could not satisfy; these have tests of their own.
    for (int code = 0; code <= 90; ++code) {
        if (is_flattened_statement(static_cast<uint8_t>(code)) || code == sb::kCreateDefault ||
            code == sb::kCreateVariable)
            continue;
        std::vector<uint8_t> image = statement_record(static_cast<uint8_t>(code), 64);
        EXPECT_EQ(unload_statement(image.data(), image.size()), 0) << code;
    }
    for (int code : {91, 120, 255}) {
        std::vector<uint8_t> image = statement_record(static_cast<uint8_t>(code), 64);
        EXPECT_EQ(unload_statement(image.data(), image.size()), kQueryStructureUnknown) << code;
    }
}

// CREATE_DEFAULT and CREATE_VARIABLE point at their source text inside the record: at
// any offset, NUL-terminated before the image ends, whatever the value's type.
TEST_F(UnloadingTest, source_text_references_are_checked_for_their_end) {
    struct Case {
        const char* name;
        uint8_t code;
        size_t ref_at;
        int64_t text_at;  // offset named, -1: none (0)
        size_t nul_at;    // 0: no NUL from text_at on
        ResultCode expected;
    };
    // The record is 158 bytes long, so 157 is its last byte: a NUL there makes an empty text that
    // is still accepted. Offset 160 lies outside, and offset 0 is refused although a NUL follows
    // at 150.
    const Case cases[] = {
        {"default_odd_offset", sb::kCreateDefault, sb::kDefaultText, 141, 143, 0},
        {"default_shorter_than_its_type", sb::kCreateDefault, sb::kDefaultText, 157, 157, 0},
        {"default_none", sb::kCreateDefault, sb::kDefaultText, -1, 0, 0},
        {"default_without_its_nul", sb::kCreateDefault, sb::kDefaultText, 141, 0, kQueryStructureBad},
        {"variable_text", sb::kCreateVariable, sb::kVariableText, 136, 150, 0},
        {"variable_on_offset_0", sb::kCreateVariable, sb::kVariableText, 0, 150, kQueryStructureBad},
        {"variable_past_the_end", sb::kCreateVariable, sb::kVariableText, 160, 0, kQueryStructureBad},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> image = statement_record(c.code, 158);
        // Removes every zero byte from offset 120 on, so a text ends just where nul_at puts a NUL.
        // The fill has to come before the type word, the NUL and the reference, which are written
        // over it.
        std::fill(image.begin() + 120, image.end(), 'x');
        store_le32(image.data() + sh::kRecordedAddress, kImageBase);
        // The type claims 30 characters, more than the 17 bytes left from offset 141. The accepted
        // cases show that the text is checked by its NUL and not by this length.
        store_le32(image.data() + 120, make_type_word(kTypeChar, 0, 30));
        if (c.nul_at != 0) image[c.nul_at] = 0;
        // A reference of 0 means no text, so -1 must not be added to the base.
        store_le32(image.data() + c.ref_at, c.text_at < 0 ? 0 : kImageBase + static_cast<uint32_t>(c.text_at));
        EXPECT_EQ(unload_statement(image.data(), image.size()), c.expected) << c.name;
    }
}

// A WHERE of 60 comparisons joined by AND: 119 operators, more evaluation words than
// the check keeps for clearing.
TEST_F(UnloadingTest, every_evaluation_word_of_a_large_condition_is_cleared_and_none_of_a_refused_image) {
    BuiltStatement s;
    s.name = "select_of_119_operators";
    s.record = statement_record(sb::kSelect, sb::kSelectSize);
    ExpressionNode* condition = eq(col(0, 1), lit(0));
    // Sixty comparisons and the 59 ANDs that join them make 119 operators. The tree grows to the
    // left, so each new AND becomes the root.
    for (int16_t i = 1; i < 60; ++i) condition = and_(condition, eq(col(0, i), lit(i)));
    s.query = query(restrict_(base(0), condition));
    const std::vector<uint8_t> flattened = flatten(s);
    std::vector<size_t> evaluation;
    statement_fields(flattened, false, &evaluation, false);
    // Exact, so that a change in how the tree is built cannot quietly bring the count down to
    // where the case no longer matters.
    ASSERT_EQ(evaluation.size(), 119u);
    std::vector<uint8_t> image = flattened;
    for (size_t at : evaluation) store_le32(image.data() + at, 0xDEADBEEF);

    // A literal of an unknown kind, met after most operators: refused, and the words
    // stay as they came.
    std::vector<uint8_t> refused = image;
    // The offset is looked up in the untouched image and holds for the copy, whose layout is the
    // same.
    store_le16(&refused[first_expression(flattened, kExprLiteral)], 9);
    const std::vector<uint8_t> before = refused;
    EXPECT_EQ(unload_statement(refused.data(), refused.size()), kQueryStructureUnknown);
    // Clearing must wait until the whole tree has been accepted; a word zeroed on the way would
    // show up here.
    EXPECT_EQ(refused, before);

    ASSERT_EQ(unload_statement(image.data(), image.size()), 0);
    EXPECT_EQ(image, flattened);
}

// The reference points into the caller's vector and lasts as long as its elements stay in place.
// An unknown name fails the test but still returns the first statement, so the vector must not be
// empty.
BuiltStatement& find(std::vector<BuiltStatement>& all, const std::string& name) {
    for (BuiltStatement& s : all)
        if (s.name == name) return s;
    ADD_FAILURE() << name;
    return all.front();
}

// One damaged image: a well-formed statement to start from, the change made to it and the result
// expected.
struct Hostile {
    const char* name;
    // Looked up by find, so it has to match the name of a flattened statement or of the extra
    // SELECT added in the loop.
    const char* statement;
    // Tells damage from novelty: kQueryStructureBad for broken references, sizes and counts,
    // kQueryStructureUnknown for node kinds that are not known.
    ResultCode code;
    // Changes the image; may shorten the bytes received.
    std::function<void(std::vector<uint8_t>&, size_t& received)> patch;
};

// Turns an offset into the form a stored reference has, so a case can aim at any byte of the
// image.
uint32_t ref_of(size_t offset) {
    return kImageBase + static_cast<uint32_t>(offset);
}

TEST_F(UnloadingTest, hostile_images_are_refused_without_reading_past_the_bytes) {
    // In select_restrict_with_every_literal: record 64, query header at 64, restrict at
    // 88, its child at 104, its condition (an AND operator) at 120.
    const std::vector<Hostile> cases = {
        {"reference_on_offset_0", "select_base_scan", kQueryStructureBad,
         [](auto& b, size_t&) { store_le32(&b[sb::kSelectQuery], ref_of(0)); }},
        {"reference_on_the_length", "select_base_scan", kQueryStructureBad,
         [](auto& b, size_t&) { store_le32(&b[sb::kSelectQuery], ref_of(b.size())); }},
        {"node_at_2_mod_4", "select_base_scan", kQueryStructureBad,
         [](auto& b, size_t&) { store_le32(&b[64], ref_of(90)); }},
        {"node_ending_past_the_image", "select_base_scan", kQueryStructureBad,
         [](auto& b, size_t& received) {
             received = b.size() - 8;  // the base scan (16 bytes) begins 16 before the end
             // The length word is lowered as well. Otherwise the image would be refused for a
             // header that claims more than was received, and the node's end would never be
             // tested.
             store_le32(&b[sh::kLength], static_cast<uint32_t>(received));
         }},
        {"child_naming_its_own_node", "select_restrict_with_every_literal", kQueryStructureBad,
         [](auto& b, size_t&) { store_le32(&b[88 + 8], ref_of(88)); }},
        {"child_naming_an_ancestor", "select_restrict_with_every_literal", kQueryStructureBad,
         [](auto& b, size_t&) { store_le32(&b[120 + 16], ref_of(88)); }},
        {"two_operands_on_one_literal", "select_equal_literal", kQueryStructureBad,
         [](auto& b, size_t&) {
             const size_t equal = first_expression(b, kExprOperator);
             // Offsets 16 and 20 of the operator hold its two operand references. Both now name
             // the literal, and the column is no longer reached; a piece may be used once only.
             store_le32(&b[equal + 16], load_le32(&b[equal + 20]));
         }},
        {"count_puts_the_first_piece_past_the_image", "create_table", kQueryStructureBad,
         [](auto& b, size_t& received) {
             // The count decides how long the record is, and with it where the first piece may
             // begin. Three references push that point beyond the 130 bytes that remain.
             store_le16(&b[sb::kTableCount], 3);
             received = 130;
             store_le32(&b[sh::kLength], 130);
         }},
        {"literal_of_length_0xfffff_in_200_bytes", "select_equal_literal", kQueryStructureBad,
         [](auto& b, size_t& received) {
             const size_t literal = first_expression(b, kExprLiteral);
             // The literal claims 1048575 bytes of value. The image is set to 200 bytes and the
             // header agrees, so the refusal has to come from the literal's own size.
             store_le32(&b[literal + 4], make_type_word(kTypeChar, 0, 0xFFFFF));
             b.resize(200, 0);
             received = 200;
             store_le32(&b[sh::kLength], 200);
         }},
        {"value_list_count_times_length_wraps_32_bits", "select_subquery_composite_list_and_outer_column",
         kQueryStructureBad,
         [](auto& b, size_t&) {
             const size_t list = first_expression(b, kExprValueList);
             // Each value is 65536 bytes long and the count is 65537, so the size must be computed
             // in more than 32 bits to be seen as too large.
             store_le32(&b[list + 4], make_type_word(kTypeChar, 0, 0x10000));
             store_le32(&b[list + 12], 0x10001);  // 0x10001 * 0x10000 is 0x10000 in 32 bits
         }},
        {"rule_count_disagrees", "create_rule_with_text", kQueryStructureBad,
         [](auto& b, size_t&) { store_le32(&b[sb::kRuleTreeBytes], load_le32(&b[sb::kRuleTreeBytes]) + 8); }},
        {"view_count_disagrees", "create_view_with_text", kQueryStructureBad,
         [](auto& b, size_t&) { store_le32(&b[sb::kViewTreeBytes], 8); }},
        {"text_without_nul", "create_rule_with_text", kQueryStructureBad,
         [](auto& b, size_t&) {
             const size_t at = load_le32(&b[sb::kRuleText]) - kImageBase;
             // The text is the last piece, so overwriting to the end leaves the expression before
             // it intact and removes any NUL the search could still find.
             for (size_t i = at; i < b.size(); ++i) b[i] = 'x';
         }},
        {"header_length_above_the_bytes", "select_base_scan", kQueryStructureBad,
         [](auto& b, size_t&) { store_le32(&b[sh::kLength], static_cast<uint32_t>(b.size() + 8)); }},
        {"header_length_below_48", "select_base_scan", kQueryStructureBad,
         [](auto& b, size_t&) { store_le32(&b[sh::kLength], 40); }},
        {"relation_kind_14", "select_base_scan", kQueryStructureUnknown,
         [](auto& b, size_t&) { store_le32(&b[88 + 4], 14); }},
        {"expression_kind_7", "select_restrict_with_every_literal", kQueryStructureUnknown,
         [](auto& b, size_t&) { store_le16(&b[120], 7); }},
        {"expression_kind_9", "select_restrict_with_every_literal", kQueryStructureUnknown,
         [](auto& b, size_t&) { store_le16(&b[120], 9); }},
        {"column_definition_past_the_image", "create_table", kQueryStructureBad,
         [](auto& b, size_t&) {
             // Takes the second column's reference, 4 bytes after the first. Its count of 0x7FFF
             // asks for 65534 bytes beyond the fixed part.
             const size_t at = load_le32(&b[sb::kTableColumns + 4]) - kImageBase;
             store_le16(&b[at + sb::kColumnDefCount], 0x7FFF);
         }},
        {"column_definitions_out_of_order", "create_table", kQueryStructureBad,
         [](auto& b, size_t&) {
             // Exchanges the first two references. Each still names a complete definition, so it
             // is their order alone that is wrong: pieces have to follow one another upwards.
             const uint32_t first = load_le32(&b[sb::kTableColumns]);
             store_le32(&b[sb::kTableColumns], load_le32(&b[sb::kTableColumns + 4]));
             store_le32(&b[sb::kTableColumns + 4], first);
         }},
        {"array_at_an_odd_offset", "insert_values", kQueryStructureBad,
         [](auto& b, size_t&) { store_le32(&b[sb::kInsertColumns], load_le32(&b[sb::kInsertColumns]) + 1); }},
        {"missing_update_query", "update_with_where", kQueryStructureBad,
         [](auto& b, size_t&) { store_le32(&b[sb::kUpdateQuery], 0); }},
    };
    for (const Hostile& c : cases) {
        // Built anew for each case, together with a small SELECT comparing a column with 4, whose
        // first operator and first literal are easy to find.
        std::vector<BuiltStatement> all = flattened_statements();
        all.emplace_back();
        all.back().name = "select_equal_literal";
        all.back().record = statement_record(sb::kSelect, sb::kSelectSize);
        all.back().query = query(restrict_(base(0), eq(col(0, 1), lit(4))));
        std::vector<uint8_t> image = flatten(find(all, c.statement));
        // Starts as the full size; a patch that shortens the image sets it, and it may not exceed
        // the size the patch leaves.
        size_t received = image.size();
        c.patch(image, received);
        // Exactly the bytes received, so that ASan sees any read past them.
        std::vector<uint8_t> bytes(image.begin(), image.begin() + static_cast<ptrdiff_t>(received));
        const std::vector<uint8_t> before = bytes;
        EXPECT_EQ(unload_statement(bytes.data(), bytes.size()), c.code) << c.name;
        // Holds for every refusal, so a caller never sees a half-changed image.
        EXPECT_EQ(bytes, before) << c.name << ": a refused image is left as it came";
    }
}

// Takes the tree of a view and of a rule out of its image, moves it to another address and decodes
// it there. The tree count gives the number of bytes to copy, so this also depends on the count
// being right.
TEST_F(UnloadingTest, stored_trees_move_to_a_new_base_and_read_back_equal) {
    std::vector<BuiltStatement> all = flattened_statements();
    for (const char* name : {"create_view_with_text", "create_rule_with_text"}) {
        BuiltStatement& s = find(all, name);
        std::vector<uint8_t> image = flatten(s);
        const bool view = s.record[sh::kStatementCode] == sb::kCreateView;
        const size_t tree_at = load_le32(&image[view ? sb::kViewQuery : sb::kRuleExpression]) - kImageBase;
        const size_t bytes = load_le32(&image[view ? sb::kViewTreeBytes : sb::kRuleTreeBytes]);
        // Copied out: the references name the old address of the root plus their offset.
        std::vector<uint8_t> stored(image.begin() + static_cast<ptrdiff_t>(tree_at),
                                    image.begin() + static_cast<ptrdiff_t>(tree_at + bytes));
        // The references were made for the image, so the old address is that of the root inside
        // it, not the start of the image.
        const uint32_t old_address = kImageBase + static_cast<uint32_t>(tree_at);
        const uint32_t new_address = 0x00700008;
        ASSERT_EQ(view ? adjust_query(stored.data(), stored.size(), old_address, new_address)
                       : adjust_expr(stored.data(), stored.size(), old_address, new_address),
                  0)
            << name;
        // Read back through the decoder: the stored bytes after an 8-byte lead.
        std::vector<uint8_t> lead(8, 0);
        // The lead puts the root at offset 8, because a reference to offset 0 is refused. The base
        // is lowered by the same 8, so new_address still names the root.
        lead.insert(lead.end(), stored.begin(), stored.end());
        const TreeImage t{lead.data(), lead.size(), new_address - 8};
        size_t position = 8;
        if (view) {
            QueryHeader* q = nullptr;
            ASSERT_EQ(decode_query_tree(t, new_address, &position, &q), 0) << name;
            EXPECT_EQ(tree_bytes(q), tree_bytes(s.query)) << name;
            release_query_tree(q);
        } else {
            ExpressionNode* e = nullptr;
            ASSERT_EQ(decode_expression_tree(t, new_address, &position, &e), 0) << name;
            EXPECT_EQ(tree_bytes(e), tree_bytes(s.expression)) << name;
            release_expression_tree(e);
        }
        // A reference outside the stored bytes, or back to the root, is refused and
        // nothing moves.
        const size_t field = view ? tree_wire::kQueryRoot : tree_wire::kOperatorOperands;
        // Three targets: 16 bytes past the end, the root itself, which would make a cycle, and 8
        // bytes before the start.
        for (uint32_t target : {old_address + static_cast<uint32_t>(stored.size()) + 16, old_address,
                                old_address - 8}) {
            std::vector<uint8_t> hostile = stored;
            store_le32(&hostile[field], target);
            const std::vector<uint8_t> before = hostile;
            EXPECT_EQ(view ? adjust_query(hostile.data(), hostile.size(), old_address, new_address)
                           : adjust_expr(hostile.data(), hostile.size(), old_address, new_address),
                      kQueryStructureBad)
                << name << " " << target;
            EXPECT_EQ(hostile, before) << name;
        }
    }
}

}  // namespace
}  // namespace qx::test
