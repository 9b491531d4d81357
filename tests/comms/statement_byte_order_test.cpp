// Statements converted for a data server of the other byte order, against the test's
// own other-order writer and reader, and back.
#include <algorithm>

#include "comms/byteorder/byte_swap.h"
#include "comms/byteorder/tree_swap.h"
#include "comms/images/statement_unloader.h"
#include "tests/comms/image_fixture.h"
#include "tests/comms/other_order.h"
#include "values/token_stream.h"

namespace qx::test {
namespace {

using StatementByteOrderTest = ImageTest;

// A flat record of every body kind, its counts and kinds set to small valid values.
struct FlatCase {
    // Appears in the failure messages, so one failing record can be told from the others that run
    // through the same loop.
    std::string name;
    // Header and body in one block. Its size also becomes the length word, which flat_statements
    // fills in after all records are built.
    std::vector<uint8_t> record;
};

// Builds by hand the records that carry no separate tree pieces. A count has to match the room
// reserved for its entries: the domain gets a count of 3 and 24 bytes, 8 for each component, and a
// drop gets a count of 2 and 8 bytes.
std::vector<FlatCase> flat_statements() {
    std::vector<FlatCase> out;
    // Returns a reference into the last element of out. The next call may reallocate the vector
    // and leave that reference dangling, so each block finishes its own record before another add.
    auto add = [&](const std::string& name, uint8_t code, size_t size, uint8_t sub = 0) -> std::vector<uint8_t>& {
        out.push_back({name, statement_record(code, size, sub)});
        return out.back().record;
    };
    // These helpers store low byte first, which is the host order throughout these tests;
    // big-endian loads and stores stand for the other side.
    auto u16 = [](std::vector<uint8_t>& r, size_t at, uint16_t v) { store_le16(r.data() + at, v); };
    auto u32 = [](std::vector<uint8_t>& r, size_t at, uint32_t v) { store_le32(r.data() + at, v); };
    add("login", 0, sb::kLoginSize, 0);
    {
        // line 3, INTEGER 7, SMALLINT 2, a string, DATE, a name, UINT4, FLOAT, end.
        std::vector<uint8_t>& r = add("token_list", 0, 96, 1);
        const uint8_t list[] = {2, 3, 0, 13, 7, 0, 0, 0, 12, 2, 0, 22, 2, 0, 'h', 'i', 0,
                                16, 0xD2, 0x07, 1, 2, 3, 'a', 'b', 0, 32, 1, 2, 3, 4,
                                15, 1, 2, 3, 4, 5, 6, 7, 8, 20, 1, 0, 2, 0, 0x12, 1};
        // std::copy does not check the room. The 47 bytes of the list must fit between kTokenList
        // and the end of the 96-byte record, so a longer list needs a larger size in the add call
        // above.
        std::copy(std::begin(list), std::end(list), r.begin() + sb::kTokenList);
    }
    add("control_sub_code_2", 0, 64, 2);
    add("control_sub_code_3", 0, 64, 3);
    add("blob_part", 0, sb::kBlobPartSize, 4);
    add("open_database", sb::kOpenDatabase, sb::kOpenSize);
    add("resize_result", sb::kResizeResult, sb::kOpenSize);
    add("close_database", sb::kCloseDatabase, sb::kCloseSize);
    {
        std::vector<uint8_t>& r = add("restore_database", sb::kRestoreDatabase, 112);
        // The type word tells how the value behind it is laid out. A 4-byte integer gives the
        // conversion a value whose bytes really turn, which a character type would not.
        u32(r, sb::kRestoreType, make_type_word(kTypeInt, 0, 4));
    }
    add("describe_databases", sb::kDescribeDatabases, sb::kDescribeSize);
    add("comment", sb::kComment, sb::kCommentSize);
    {
        std::vector<uint8_t>& r = add("create_domain", sb::kCreateDomain, sb::kDomainComponents + 24);
        u16(r, sb::kDomainCount, 3);
        // Components lie 8 bytes apart, and each gets its own index as a small value: 0, 1 and 2.
        for (uint16_t i = 0; i < 3; ++i) u16(r, sb::kDomainComponents + 8 * i, i);
    }
    for (uint8_t code : {24, 26, 34, 36, 38, 40, 42, 45, 46}) {
        std::vector<uint8_t>& r = add("drop_" + std::to_string(code), code, sb::kDropObjects + 8);
        u16(r, sb::kDropCount, 2);
    }
    // The detail fields are set the same way for all three kinds, so the loop differs in the kind
    // word alone.
    for (uint16_t kind : {0, 1, 2}) {
        std::vector<uint8_t>& r = add("alter_table_" + std::to_string(kind), sb::kAlterTable, 112);
        u16(r, sb::kAlterKind, kind);
        u16(r, sb::kAlterDetail + sb::kColumnDefCount, 2);
        u16(r, sb::kAlterDetail + sb::kColumnDefComponent, 2);
    }
    add("reorg_table", sb::kReorgTable, 64);
    for (uint8_t code : {29, 30, 31, 32}) add("table_" + std::to_string(code), code, 56);
    for (uint16_t kind : {0, 2}) {
        std::vector<uint8_t>& r = add("create_key_" + std::to_string(kind), sb::kCreateKey, sb::kKeyObjects + 8);
        u16(r, sb::kKeyKind, kind);
        u16(r, sb::kKeyCount, 2);
    }
    // Two targets and two sources give four records. Both numbers go into the name, as in
    // create_default_1_4.
    for (uint16_t target : {0, 1}) {
        for (uint16_t source : {3, 4}) {
            std::vector<uint8_t>& r = add("create_default_" + std::to_string(target) + "_" + std::to_string(source),
                                          sb::kCreateDefault, 148);
            u32(r, sb::kDefaultType, make_type_word(kTypeInt, 0, 4));
            u16(r, sb::kDefaultTarget, target);
            u16(r, sb::kDefaultSource, source);
            // The text begins right behind the value, so the final 4 is the integer's width from
            // the type word. The variable below has an 8-byte real and adds 8 instead; type and
            // offset have to change together.
            u32(r, sb::kDefaultText, kImageBase + 8 + sb::kDefaultValue + 4);
        }
    }
    for (uint8_t by_columns : {0, 1}) {
        std::vector<uint8_t>& r = add("create_index_" + std::to_string(by_columns), sb::kCreateIndex, 140);
        r[sb::kIndexByColumns] = by_columns;
        // The count is 3 in both variants, whether or not the index is by columns, so that the
        // flag is the one difference between them.
        u16(r, sb::kIndexCount, 3);
    }
    {
        std::vector<uint8_t>& r = add("create_variable", sb::kCreateVariable, 140);
        u32(r, sb::kVariableType, make_type_word(kTypeReal, 0, 8));
        u32(r, sb::kVariableText, kImageBase + 8 + sb::kVariableValue + 8);
    }
    {
        std::vector<uint8_t>& r = add("set_variable", sb::kSetVariable, 64);
        u32(r, sb::kSetVariableType, make_type_word(kTypeInt, 0, 2));
    }
    add("rename_object", sb::kRenameObject, sb::kRenameSize);
    for (uint8_t code : {48, 49}) {
        // Two entries of 84 bytes follow the fixed part, matching the count stored next.
        std::vector<uint8_t>& r = add("user_" + std::to_string(code), code, sb::kUserEntries + 2 * 84);
        u16(r, sb::kUserCount, 2);
    }
    for (uint8_t code : {50, 53, 54}) add("user_group_" + std::to_string(code), code, sb::kUserHalf56Size);
    for (uint8_t code : {51, 52}) add("group_member_" + std::to_string(code), code, sb::kGroupMemberSize);
    for (uint8_t code : {55, 56}) {
        // Kind and count are both 0, so the record needs no room beyond its fixed size.
        std::vector<uint8_t>& r = add("grant_revoke_table_" + std::to_string(code), code, sb::kGrantFixedSize);
        u16(r, sb::kGrantKind, 0);
        u16(r, sb::kGrantCount, 0);
    }
    for (uint8_t code : {58, 60, 86, 87, 88, 90}) add("plain_" + std::to_string(code), code, 64);
    // The 16-bit field of privilege words and operator words travels as 0.
    for (FlatCase& c : out)
        if (c.record[sh::kStatementCode] == 55 || c.record[sh::kStatementCode] == 56)
            u32(c.record, sb::kGrantOptions, 0xA5500000);
    // Runs after every add, because the length word needs the final size of each record. It also
    // replaces whatever statement_record or the blocks above left in these two words.
    for (FlatCase& c : out) {
        u32(c.record, sh::kRecordedAddress, 0);
        u32(c.record, sh::kLength, static_cast<uint32_t>(c.record.size()));
    }
    // out.back() is plain_90 here, the last record added. A kind added after it would receive this
    // byte instead.
    out.back().record[sh::kCursorId] = 0x77;  // the cursor word at 28 stays
    return out;
}

// The image as a client sends it: its recorded address and lengths corrected.
std::vector<uint8_t> as_sent(std::vector<uint8_t> image) {
    // The image was taken by value, so the caller's bytes stay as they were. The function gets a
    // bare pointer and changes header words; the vector keeps its size.
    correct_reserve_for_sending(image.data());
    return image;
}

// Checks one image in both directions. The expected bytes come from write_other and a field list
// made by the test's own model, so an error in the converter cannot hide by being made twice. A
// failed ASSERT leaves this helper, not the caller's loop, so later cases still run.
void expect_converts_both_ways(const std::string& name, const std::vector<uint8_t>& host) {
    const std::vector<uint8_t> expected = write_other(host, statement_fields(host, false));
    std::vector<uint8_t> image = host;
    // The arguments 0, 0 turn a host image into the other order, in place; 1, 1 further down turn
    // it back.
    ASSERT_EQ(byte_swap_statement(image.data(), image.size(), 0, 0), 0) << name;
    // Comparing byte by byte makes the failure name the first wrong offset, which leads straight
    // to the field that was missed or turned twice.
    for (size_t i = 0; i < image.size(); ++i)
        ASSERT_EQ(image[i], expected[i]) << name << " byte " << i;
    // The reader model reads the converted image and finds the host's.
    EXPECT_EQ(read_other(image, statement_fields(image, true)), host) << name;
    ASSERT_EQ(byte_swap_statement(image.data(), image.size(), 1, 1), 0) << name;
    EXPECT_EQ(image, host) << name;
}

// The first loop covers records without trees, the second statements whose records refer to tree,
// text or array pieces. Both go through as_sent first, since conversion is meant for an image
// already prepared for sending.
TEST_F(StatementByteOrderTest, every_statement_kind_converts_as_the_other_order_writes_it_and_back) {
    for (const FlatCase& c : flat_statements()) expect_converts_both_ways(c.name, as_sent(c.record));
    for (BuiltStatement& s : flattened_statements()) expect_converts_both_ways(s.name, as_sent(flatten(s)));
}

// The value of CREATE DEFAULT and CREATE VARIABLE turns with the order; their source
// text, which the dictionary reads through the reference, stays as written, and the
// converted image passes the server's check.
TEST_F(StatementByteOrderTest, a_default_and_a_variable_keep_their_text_and_turn_their_value) {
    struct Case {
        uint8_t code;
        size_t type_at;
        size_t value_at;
        size_t text_field;
    };
    for (const Case& c : {Case{sb::kCreateDefault, sb::kDefaultType, sb::kDefaultValue, sb::kDefaultText},
                          Case{sb::kCreateVariable, sb::kVariableType, sb::kVariableValue, sb::kVariableText}}) {
        // The text spells the stored value in decimal: 0x01020304 is 16909060. The value must
        // change its byte order while these ten characters do not.
        const std::string text = "= 16909060";
        // Behind the value's offset come 4 bytes of integer, 10 of text and 1 for the NUL, 15 in
        // all.
        std::vector<uint8_t> host = statement_record(c.code, c.value_at + 4 + text.size() + 1);
        store_le32(&host[c.type_at], make_type_word(kTypeInt, 0, 4));
        if (c.code == sb::kCreateDefault) store_le16(&host[sb::kDefaultSource], 4);
        store_le32(&host[c.value_at], 0x01020304);
        // Copies the characters without a terminator; the record's last byte serves as the NUL and
        // so has to be 0 already.
        std::copy(text.begin(), text.end(), host.begin() + static_cast<long>(c.value_at + 4));
        store_le32(&host[sh::kRecordedAddress], kImageBase);
        // The reference is the recorded address plus the text's offset. Both are set before
        // as_sent, so that the header correction starts from an image whose address and reference
        // agree.
        store_le32(&host[c.text_field], kImageBase + static_cast<uint32_t>(c.value_at + 4));
        host = as_sent(host);
        std::vector<uint8_t> image = host;
        ASSERT_EQ(byte_swap_statement(image.data(), image.size(), 0, 0), 0) << int{c.code};
        // In the host image the value lies as 04 03 02 01, after conversion as 01 02 03 04, which
        // a big-endian load reads as the same number.
        EXPECT_EQ(load_be32(&image[c.value_at]), 0x01020304u) << int{c.code};
        EXPECT_TRUE(std::equal(text.begin(), text.end(), image.begin() + static_cast<long>(c.value_at + 4)))
            << int{c.code};
        ASSERT_EQ(byte_swap_statement(image.data(), image.size(), 1, 1), 0) << int{c.code};
        EXPECT_EQ(image, host) << int{c.code};
        EXPECT_EQ(unload_statement(image.data(), image.size()), 0) << int{c.code};
    }
}

TEST_F(StatementByteOrderTest, header_words_convert_but_the_cursor_word_stays) {
    std::vector<uint8_t> image = statement_record(86, 64);
    const std::vector<uint8_t> before = image;
    ASSERT_EQ(byte_swap_statement(image.data(), image.size(), 0, 0), 0);
    // Offset 28 is missing from the list on purpose: it is the cursor word, checked separately
    // below with the same little-endian load on both sides.
    for (size_t at : {12u, 16u, 20u, 24u, 32u, 36u, 40u})
        EXPECT_EQ(load_be32(&image[at]), load_le32(&before[at])) << at;
    EXPECT_EQ(load_le32(&image[28]), load_le32(&before[28]));
    // From byte 44 on nothing may move: neither the last bytes of the header nor the body of this
    // kind.
    EXPECT_TRUE(std::equal(image.begin() + 44, image.end(), before.begin() + 44));
}

// Here the image arrives in the other order and the call passes 0, 1 rather than the 1, 1 used to
// turn an image back. Three words are written big-endian and checked; other words of the record
// take no part in the expectations.
TEST_F(StatementByteOrderTest, a_login_of_the_other_order_reads_in_host_order_after_the_servers_call) {
    std::vector<uint8_t> login = statement_record(0, sb::kLoginSize, 0);
    login[sb::kLoginByteOrderMark] = 0;
    store_be32(&login[sb::kLoginClientVersion], 0x01020304);
    store_be16(&login[sb::kLoginWord58], 0x0506);
    store_be32(&login[sh::kLength], sb::kLoginSize);
    ASSERT_EQ(byte_swap_statement(login.data(), login.size(), 0, 1), 0);
    EXPECT_EQ(load_le32(&login[sb::kLoginClientVersion]), 0x01020304u);
    EXPECT_EQ(load_le16(&login[sb::kLoginWord58]), 0x0506);
    EXPECT_EQ(load_le32(&login[sh::kLength]), sb::kLoginSize);
}

TEST_F(StatementByteOrderTest, token_lists_convert_their_kinds_and_stop_at_the_end_token) {
    std::vector<uint8_t> image = statement_record(0, 80, 1);
    // Tokens 2 and 31 carry a 2-byte number and 13 a 4-byte one. Token 25 carries a 2-byte length
    // and that many raw bytes. The 12, 9, 8 behind the end token 1 look like another number but
    // must not be touched.
    const uint8_t list[] = {2, 0x10, 0x00, 13, 1, 2, 3, 4, 31, 5, 6, 25, 2, 0, 0xAA, 0xBB,
                            14, 1, 2, 3, 4, 1, 12, 9, 8};
    std::copy(std::begin(list), std::end(list), image.begin() + 48);
    ASSERT_EQ(byte_swap_statement(image.data(), image.size(), 0, 0), 0);
    // 10 00 becomes 00 10 and 1 2 3 4 behind token 13 becomes 4 3 2 1. The length 02 00 of token
    // 25 turns, while its bytes AA BB and the four bytes of token 14 stay.
    const uint8_t sent[] = {2, 0x00, 0x10, 13, 4, 3, 2, 1, 31, 6, 5, 25, 0, 2, 0xAA, 0xBB,
                            14, 1, 2, 3, 4, 1, 12, 9, 8};
    EXPECT_TRUE(std::equal(std::begin(sent), std::end(sent), image.begin() + 48));
    ASSERT_EQ(byte_swap_statement(image.data(), image.size(), 1, 1), 0);
    EXPECT_TRUE(std::equal(std::begin(list), std::end(list), image.begin() + 48));
    // A list whose last token runs past the image is refused in either direction, as it was.
    for (int direction : {0, 1}) {
        // Keeps 14 bytes of the list, ending right after the length of token 25. That length still
        // promises two bytes, which are now gone.
        std::vector<uint8_t> cut(image.begin(), image.begin() + 48 + 14);
        if (direction == 1) std::swap(cut[48 + 12], cut[48 + 13]);  // its length as received
        const std::vector<uint8_t> before = cut;
        EXPECT_EQ(byte_swap_statement(cut.data(), cut.size(), direction, direction), kQueryStructureBad);
        // The refusal must come before the first write: the tokens ahead of the cut one are valid
        // and would otherwise already be turned.
        EXPECT_EQ(cut, before);
    }
}

TEST_F(StatementByteOrderTest, a_chain_of_20000_conversions_converts_without_deep_recursion) {
    ExpressionNode* e = col(0, 1);
    // Each step wraps the previous expression, so the column ends up under 20000 conversions. Code
    // that recursed once per node would need that many stack frames.
    for (int i = 0; i < 20000; ++i) e = &new_convert_expr(kInt4Type, e)->header;
    BuiltStatement s;
    s.name = "deep_select";
    s.record = statement_record(sb::kSelect, sb::kSelectSize);
    s.query = query(restrict_(base(0), e));
    std::vector<uint8_t> image = as_sent(flatten(s));
    const std::vector<uint8_t> host = image;
    ASSERT_EQ(byte_swap_statement(image.data(), image.size(), 0, 0), 0);
    // Without this check a conversion that did nothing would pass the round trip below.
    EXPECT_NE(image, host);
    ASSERT_EQ(byte_swap_statement(image.data(), image.size(), 1, 1), 0);
    EXPECT_EQ(image, host);
}

TEST_F(StatementByteOrderTest, relocation_without_swapping_moves_references_and_nothing_else) {
    BuiltStatement s;
    s.record = statement_record(sb::kSelect, sb::kSelectSize);
    // Picks the tree by its position, so a case inserted earlier in tree_cases would silently
    // change what is tested here.
    s.query = tree_cases()[6].build();  // restrict_with_every_literal
    const std::vector<uint8_t> image = flatten(s);
    // The query's pieces as stored bytes: the header piece first, at the old address.
    const size_t at = load_le32(&image[sb::kSelectQuery]) - kImageBase;
    std::vector<uint8_t> stored(image.begin() + static_cast<ptrdiff_t>(at), image.end());
    const uint32_t old_address = kImageBase + static_cast<uint32_t>(at);
    const uint32_t adjustment = 0x00400000;
    std::vector<uint8_t> moved = stored;
    // The four zeros and the 0 before the adjustment ask for no swapping. The address passed is
    // already the new one, and the adjustment is what each reference gains.
    ASSERT_EQ(SWAP_QUERY_TYPE({0, 0, 0, 0}, moved.data(), moved.size(), old_address + adjustment, 0,
                              adjustment),
              0);
    // Exactly the reference fields changed, each by the adjustment.
    std::vector<uint8_t> lead(at, 0);
    lead.insert(lead.end(), stored.begin(), stored.end());
    store_le32(&lead[12], kImageBase + 8);
    lead[46] = sb::kSelect;
    store_le32(&lead[sb::kSelectQuery], old_address);
    std::vector<size_t> references;
    // A 32-bit field counts as a reference when its value falls inside the image's address range.
    // Literals in the chosen tree must therefore stay outside that range.
    for (const Field& f : statement_fields(lead, false))
        if (f.kind == Kind::kU32 && f.at >= at && load_le32(&lead[f.at]) >= kImageBase &&
            load_le32(&lead[f.at]) < kImageBase + lead.size())
            references.push_back(f.at - at);
    // Guards the loop below, which would prove little if the filter had found hardly any
    // references.
    EXPECT_GT(references.size(), 5u);
    for (size_t i = 0; i + 4 <= stored.size();) {
        // A reference is compared as a whole word and skipped in one step, because a carry can
        // change several of its bytes; other positions are compared singly.
        if (std::find(references.begin(), references.end(), i) != references.end()) {
            EXPECT_EQ(load_le32(&moved[i]), load_le32(&stored[i]) + adjustment) << i;
            i += 4;
        } else {
            EXPECT_EQ(moved[i], stored[i]) << i;
            ++i;
        }
    }
}

TEST_F(StatementByteOrderTest, a_select_sent_by_a_client_reads_back_as_its_tree_in_the_other_order) {
    for (const TreeCase& c : tree_cases()) {
        BuiltStatement s;
        s.name = c.name;
        s.record = statement_record(sb::kSelect, sb::kSelectSize);
        s.query = c.build();
        std::vector<uint8_t> image = as_sent(flatten(s));
        ASSERT_EQ(byte_swap_statement(image.data(), image.size(), 0, 0), 0) << c.name;
        // The other side: its reader turns the image into its order, corrects the
        // reserve and decodes the tree.
        std::vector<uint8_t> read = read_other(image, statement_fields(image, true));
        correct_reserve_after_receiving(read.data());
        ASSERT_EQ(unload_statement(read.data(), read.size()), 0) << c.name;
        QueryHeader* q = nullptr;
        // The pieces begin right behind the 64-byte SELECT record.
        size_t position = 64;
        ASSERT_EQ(decode_query_tree({read.data(), read.size(), load_le32(&read[12])},
                                    load_le32(&read[sb::kSelectQuery]), &position, &q),
                  0)
            << c.name;
        // Node addresses differ between the two trees, so they are compared in their flattened
        // form.
        EXPECT_EQ(tree_bytes(q), tree_bytes(s.query)) << c.name;
        release_query_tree(q);
    }
}

TEST_F(StatementByteOrderTest, hostile_images_are_refused_before_any_byte_changes) {
    std::vector<BuiltStatement> all = flattened_statements();
    for (BuiltStatement& s : all) {
        // Needs a query or a rule expression to cut into; other statements are passed over,
        // including an UPDATE that has assignment values but no query.
        if (s.query == nullptr && s.expression == nullptr) continue;
        std::vector<uint8_t> image = as_sent(flatten(s));
        // Cut the image inside its last tree record.
        FieldLister lister(image, false);
        lister.statement();
        ASSERT_FALSE(lister.nodes.empty()) << s.name;
        // Leaves the first 6 bytes of the last node. Every earlier node is complete, so a
        // converter that wrote while it walked would have changed bytes before meeting the cut.
        image.resize(lister.nodes.back().at + 6);
        for (int direction : {0, 1}) {
            std::vector<uint8_t> bytes = image;
            EXPECT_EQ(byte_swap_statement(bytes.data(), bytes.size(), direction, direction),
                      kQueryStructureBad)
                << s.name;
            EXPECT_EQ(bytes, image) << s.name;
        }
    }
}

}  // namespace
}  // namespace qx::test
