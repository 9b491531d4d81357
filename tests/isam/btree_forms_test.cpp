// Item forms, key comparison and the search within one node: sizes of every form,
// stored lengths recovered, key buffers rebuilt, refusals of items too large for their
// form, comparisons under each key type, and binary and linear search agreeing.
#include <cstdint>
#include <cstring>
#include <string>

#include "isam/btree/key_compare.h"
#include "isam/btree/node_items.h"
#include "tests/isam/btree_fixture.h"

namespace qx::test {
namespace {

// Runs the item and comparison functions on a single-index table, mostly one built in memory
// without files. memory_table fills an IsamTable from an IndexSpec and owns it through memory_, so
// a second call destroys the table of the first. Most tests build an item with build_item, place
// it with ITnew where a node is needed, and ask key_compare, item_compare or binsrch for its
// order. Expected results come from hand-written rows or from a plain walk over sorted items. Only
// the test of half a node uses make_table and a real index file.
class BtreeFormsTest : public BtreeTest {
  protected:
    // A table in memory only (no files) with the one index.
    IsamTable* memory_table(const IndexSpec& spec, uint32_t version = 36) {
        // Frees the table of the previous call, so a test that needs two tables at once must first
        // move memory_ elsewhere. The pointer returned lives only as long as its owner.
        memory_ = std::make_unique<IsamTable>();
        std::memset(memory_.get(), 0, sizeof(IsamTable));
        IsamTable& t = *memory_;
        t.check = t.check_end = kTableCheckWord;
        t.node_size = 1015;
        t.index_count = 1;
        t.version = version;
        t.record_length = 20;
        IndexDescriptor& d = t.indexes[0];
        d.type = spec.type;
        d.kind = spec.kind;
        d.flags = spec.flags;
        d.collation = spec.collation;
        // A root of -1 marks an index without nodes. Tests on this table pass their own node
        // buffers, so no root is looked up.
        d.root = -1;
        d.column_offset = spec.column_offset;
        d.column_length = spec.column_length;
        // The descriptor keeps a bare pointer to the components, and callers often pass a
        // temporary spec. The copy in the fixture keeps them alive for as long as the table is in
        // use.
        spec_components_ = spec.components;
        if (!spec_components_.empty()) {
            d.components = spec_components_.data();
            // For a compound index this field holds the number of components instead of an offset,
            // so it must be set after the plain assignment above, which it overrides.
            d.column_offset = static_cast<uint16_t>(spec_components_.size());
        }
        return &t;
    }
    std::unique_ptr<IsamTable> memory_;
    std::vector<KeyComponent> spec_components_;
};

// Key type and flags must both say word index: the 3 sets both form bits in the type word, and the
// two flags mark the index itself. Kind 2 makes it non-unique.
IndexSpec word_index(uint32_t code, uint32_t length) {
    IndexSpec s = simple_index(make_type_word(code, 3, length), 2);  // bits 5 and 6: the word form
    s.flags = kIndexWord | kIndexWordForced;
    return s;
}

TEST_F(BtreeFormsTest, every_form_sizes_its_items_and_gives_its_key_back) {
    struct Case {
        const char* what;
        IndexSpec spec;
        Bytes key;
        // Two 4-byte words, record and child block, come before the key. An int4 key therefore
        // gives 4 + 4 + 4 = 12.
        uint32_t size;        // ITlen of the stored key
        uint32_t stored;      // the stored length the form's reader recovers (0: none)
        // Depends on the index alone, not on the key at hand: the char(24) row stores "abcd" in 16
        // bytes, but an item of that index may take 36.
        uint32_t largest;     // newITsize
    };
    const Case cases[] = {
        {"int4", simple_index(int4_type()), int4_key(-9), 12, 0, 12},
        {"compound", compound_index(), compound_key(0, 4, 1, "ab"), 24, 0, 24},
        {"short char, blanks dropped", simple_index(make_type_word(25, 0, 24)), char_key("abcd  ", 24), 16, 4, 36},
        {"long char", simple_index(make_type_word(kTypeChar, 0, 250)), char_key("ab", 250), 12, 2, 260},
        {"varchar", simple_index(make_type_word(kTypeVarchar, 0, 245)), varchar_key("hello", 243), 20, 0, 256},
        {"unicode", simple_index(make_type_word(kTypeUnicode, 0, 24)), unicode_key("ab", 12), 16, 0, 36},
        {"nullable unicode", nullable_index(22, make_type_word(kTypeUnicode, 0, 24)), nullable_key(0, unicode_key("ab", 12)), 20, 0, 40},
        {"nullable char", nullable_index(23, make_type_word(kTypeChar, 0, 8)), nullable_key(1, char_key("ab", 8)), 16, 2, 20},
        {"nullable varchar", nullable_index(24, make_type_word(kTypeVarchar, 0, 42)), nullable_key(0, varchar_key("ab", 40)), 16, 0, 56},
        {"word of varchar", word_index(kTypeVarchar, 600), varchar_key("hello", 598), 20, 5, 260},
        {"word of unicode", word_index(kTypeUnicode, 1200), unicode_key("ab", 600), 20, 0, 504},
        {"word of char", word_index(kTypeChar, 1000), char_key("xyz", 1000), 20, 3, 260},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IsamTable* t = memory_table(c.spec);
        // Must hold the largest item of the table above, the 504 bytes of the Unicode word form.
        uint8_t item[600];
        uint32_t size = 0;
        ASSERT_EQ(build_item(t, 0, c.key.data(), 77, item, &size), 0);
        EXPECT_EQ(size, c.size);
        // The size handed back while building must equal the one ITsize works out again from the
        // stored bytes, since code that walks a node has only those bytes.
        EXPECT_EQ(size, ITsize(t, 0, item));
        EXPECT_EQ(newITsize(t, 0), c.largest);
        EXPECT_EQ(load_le32(item), 77u);
        // The second word is where a separator carries its child block. A freshly built item has
        // no child yet, hence -1.
        EXPECT_EQ(static_cast<int32_t>(load_le32(item + 4)), -1);
        // Each form with a stored length has its own reader, and calling the wrong one would take
        // other bytes for the length. Forms that reach the default have no length checked here;
        // their rows hold 0.
        switch (item_form(t, 0)) {
            case ItemForm::kChar: EXPECT_EQ(char_item_len(item), c.stored); break;
            case ItemForm::kNullChar: EXPECT_EQ(char_mark_item_len(item), c.stored); break;
            case ItemForm::kShort: EXPECT_EQ(alpha_item_len(item), c.stored); break;
            case ItemForm::kWordText: EXPECT_EQ(char_cluster_len(item), c.stored); break;
            default: break;
        }
        // The 0xEE fill keeps bytes that item_to_key leaves alone from passing for key bytes.
        // Equality is then asked of key_compare and not of the raw bytes, because a form that
        // drops trailing blanks need not give back the same padding.
        Bytes back(c.key.size(), 0xEE);
        item_to_key(t, 0, item, back.data());
        EXPECT_EQ(key_compare(t, 0, search_keydata(t, 0, c.key.data()), search_keydata(t, 0, back.data())), 0);
        // Compares against the data inside the item, without rebuilding a key. A search takes this
        // route, so both routes have to agree.
        EXPECT_EQ(key_compare(t, 0, search_keydata(t, 0, c.key.data()), keydata(t, 0, item)), 0);
        // In the nullable rows, types 22 to 24, the mark is the first byte of the key. Where the
        // mark is 0, the 0xEE fill would show that it was not written back. Struct types of code
        // 21 are left out.
        if (IsStructType(c.spec.type) != 0 && type_code(c.spec.type) != 21) {
            EXPECT_EQ(back[0], c.key[0]) << "the null mark at the first component's offset";
        }
    }
}

TEST_F(BtreeFormsTest, data_sizes_of_word_items_follow_the_key_type) {
    // The declared length of 2000 is far above the cap, so the cap shows: 243 characters. That is
    // 243 bytes for char, 2 * 243 = 486 for two-byte Unicode units, and 243 + 2 = 245 for varchar
    // with its count. The nullable codes 22 and 24 give the same as their plain types.
    EXPECT_EQ(ITdatasize(make_type_word(kTypeUnicode, 0, 2000)), 486u);
    EXPECT_EQ(ITdatasize(make_type_word(22, 0, 2000)), 486u);
    EXPECT_EQ(ITdatasize(make_type_word(kTypeVarchar, 0, 2000)), 245u);
    EXPECT_EQ(ITdatasize(make_type_word(24, 0, 2000)), 245u);
    EXPECT_EQ(ITdatasize(make_type_word(kTypeChar, 0, 2000)), 243u);
    EXPECT_EQ(ITdatasize(make_type_word(kTypeLongchar, 0, 2000)), 243u);
}

TEST_F(BtreeFormsTest, keys_larger_than_their_form_holds_are_refused) {
    uint8_t item[600];
    uint32_t size = 0;
    // A char key read as form 25 in an old file: above 255 bytes its u8 size cannot hold it.
    IsamTable* t = memory_table(simple_index(make_type_word(25, 0, 250)), 35);
    // The two leading words and the text alone make 8 + 250 = 258 bytes, above 255. The next call
    // uses the same column with 200 characters and passes, so the length of the value decides, not
    // the declared length.
    EXPECT_EQ(build_item(t, 0, char_key(std::string(250, 'q'), 250).data(), 5, item, &size), kIndexValueTooLarge);
    EXPECT_EQ(build_item(t, 0, char_key(std::string(200, 'q'), 250).data(), 5, item, &size), 0);
    // The column admits 600 bytes of text, so a 560-byte value is valid for the column and still
    // too large for an item.
    t = memory_table(simple_index(make_type_word(kTypeVarchar, 0, 602)));
    EXPECT_EQ(build_item(t, 0, varchar_key(std::string(560, 'v'), 600).data(), 5, item, &size), kIndexValueTooLarge);
}

TEST_F(BtreeFormsTest, an_item_above_half_a_node_is_refused_before_any_change) {
    // Half of 1015 is 507. A text of 520 bytes is above that by itself; 480 bytes with the two
    // words and the count make about 490 and go in.
    make_table(1015, {simple_index(make_type_word(kTypeVarchar, 0, 552))});
    const uint32_t items_before = index_->items;
    EXPECT_EQ(insert(0, varchar_key(std::string(520, 'v'), 550), 9), kIndexValueTooLarge);
    // The index was empty, so an insertion that made its root leaf before checking the size would
    // leave a root here, in the header, or in the item count.
    EXPECT_EQ(table()->indexes[0].root, -1);
    EXPECT_EQ(header_root(0), -1);
    EXPECT_EQ(index_->items, items_before);
    EXPECT_EQ(insert(0, varchar_key(std::string(480, 'v'), 550), 9), 0);
}

TEST_F(BtreeFormsTest, comparisons_follow_the_key_type) {
    CollationSequence* no_case = sequence("IGNORE=CASE");
    // A weight table that is the identity except that 'a' and 'c' trade places, so "a" sorts after
    // "c" under it and before it without it. The spec holds only the address, so the array must
    // outlive the comparisons.
    uint8_t reversed[256];
    for (int i = 0; i < 256; ++i) reversed[i] = static_cast<uint8_t>(i);
    reversed['a'] = 'c';
    reversed['c'] = 'a';
    IndexSpec collated = simple_index(make_type_word(25, 0, 8));
    collated.collation = reversed;
    IndexSpec unicode = simple_index(make_type_word(kTypeUnicode, 0, 16));
    // The same field takes a CollationSequence for Unicode keys and a 256-byte table for char
    // keys; the key type tells which one is meant.
    unicode.collation = no_case;
    struct Case {
        const char* what;
        IndexSpec spec;
        Bytes a, b;
        int expected;  // sign
    };
    // Char and varchar differ on blanks: "ab  " equals "ab" as char, but "ab " is longer than "ab"
    // as varchar. Bytes count as unsigned, so 0xE9 (233) sorts after 'z' (122). NULL sorts after
    // every value, and two NULLs are equal whatever follows their marks. In a compound key the
    // first column that differs decides: 5 against 7 settles it before "z" against "a".
    const Case cases[] = {
        {"int4 signed", simple_index(int4_type()), int4_key(-5), int4_key(3), -1},
        {"char trailing blanks", simple_index(make_type_word(25, 0, 8)), char_key("ab  ", 8), char_key("ab", 8), 0},
        {"char prefix first", simple_index(make_type_word(25, 0, 8)), char_key("ab", 8), char_key("abc", 8), -1},
        {"char unsigned bytes", simple_index(make_type_word(25, 0, 8)), char_key("\xE9", 8), char_key("z", 8), 1},
        {"collated table", collated, char_key("a", 8), char_key("c", 8), 1},
        {"varchar counted bytes", simple_index(make_type_word(kTypeVarchar, 0, 12)), varchar_key("ab", 10),
         varchar_key("ab ", 10), -1},
        {"unicode without case", unicode, unicode_key("ab", 8), unicode_key("AB", 8), 0},
        {"unicode order", unicode, unicode_key("b", 8), unicode_key("A", 8), 1},
        {"null mark first", nullable_index(24, make_type_word(kTypeVarchar, 0, 12)),
         nullable_key(1, varchar_key("a", 10)), nullable_key(0, varchar_key("z", 10)), 1},
        {"two nulls equal", nullable_index(24, make_type_word(kTypeVarchar, 0, 12)),
         nullable_key(1, varchar_key("a", 10)), nullable_key(1, varchar_key("z", 10)), 0},
        {"compound first column", compound_index(), compound_key(0, 5, 0, "z"), compound_key(0, 7, 0, "a"), -1},
        {"compound null column after values", compound_index(), compound_key(1, 0, 0, "a"), compound_key(0, 9, 0, "a"), 1},
        {"compound second column", compound_index(), compound_key(0, 7, 0, "ab "), compound_key(0, 7, 0, "ab"), 0},
    };
    for (const Case& c : cases) {
        IsamTable* t = memory_table(c.spec);
        const int32_t r = key_compare(t, 0, search_keydata(t, 0, c.a.data()), search_keydata(t, 0, c.b.data()));
        // Only the sign of the result is compared, so key_compare may return a difference of any
        // size.
        EXPECT_EQ(r < 0 ? -1 : (r > 0 ? 1 : 0), c.expected) << c.what;
    }
}

// Keys as int4 in fixed items and as equal-width digit strings in variable items.
TEST_F(BtreeFormsTest, binary_and_linear_search_find_the_same_positions) {
    // Must stay ascending: the items are placed one after another in this order, without sorting.
    const int32_t values[] = {3, 8, 15, 16, 42, 77, 90};
    auto digits = [](int32_t v) {
        char text[8];
        // Four digits with leading zeros make text order equal numeric order. Without them "8"
        // would sort after "15" and the two nodes would disagree.
        std::snprintf(text, sizeof text, "%04d", v);
        return char_key(text, 8);
    };
    std::vector<uint8_t> fixed_node(1015), text_node(1015);
    IsamTable* fixed = memory_table(simple_index(int4_type()));
    BTnode(fixed_node.data(), 1015);
    // The next memory_table call would destroy the int4 table. Moving its owner keeps the object
    // at the same address, so the pointer in fixed stays good.
    std::unique_ptr<IsamTable> keep_fixed = std::move(memory_);
    IsamTable* text = memory_table(simple_index(make_type_word(25, 0, 8)));
    BTnode(text_node.data(), 1015);
    NodeSearch a{}, b{};
    // The key buffer is a temporary that lives to the end of this statement, which covers the
    // whole search. Record -1 asks for no tie-break.
    binsrch(fixed, 0, fixed_node.data(), search_keydata(fixed, 0, int4_key(5).data()), -1, &a);
    binsrch(text, 0, text_node.data(), search_keydata(text, 0, digits(5).data()), -1, &b);
    EXPECT_FALSE(a.found);
    EXPECT_EQ(a.before, -1) << "empty node";
    EXPECT_EQ(b.before, -1) << "empty node";
    for (size_t i = 0; i < std::size(values); ++i) {
        uint8_t item[64];
        uint32_t size = 0;
        ASSERT_EQ(build_item(fixed, 0, int4_key(values[i]).data(), 100 + static_cast<int32_t>(i), item, &size), 0);
        // The position names the item to insert after, so i - 1 appends and -1 puts the first item
        // at the front.
        ASSERT_EQ(ITnew(fixed, 0, fixed_node.data(), 1015, static_cast<int>(i) - 1, item, size), 0);
        ASSERT_EQ(build_item(text, 0, digits(values[i]).data(), 100 + static_cast<int32_t>(i), item, &size), 0);
        ASSERT_EQ(ITnew(text, 0, text_node.data(), 1015, static_cast<int>(i) - 1, item, size), 0);
    }
    // Covers both ends, hits, gaps and the neighbours 15 and 16. For 41 the first item not below
    // it is 42, at position 4; for 91 and 1000 no such item exists.
    for (int32_t probe : {0, 3, 4, 15, 16, 41, 42, 90, 91, 1000}) {
        binsrch(fixed, 0, fixed_node.data(), search_keydata(fixed, 0, int4_key(probe).data()), -1, &a);
        binsrch(text, 0, text_node.data(), search_keydata(text, 0, digits(probe).data()), -1, &b);
        EXPECT_EQ(a.found, b.found) << probe;
        EXPECT_EQ(a.ge, b.ge) << probe;
        EXPECT_EQ(a.before, b.before) << probe;
        const bool present = std::find(std::begin(values), std::end(values), probe) != std::end(values);
        EXPECT_EQ(a.found, present) << probe;
        if (a.found) {
            // Both nodes got record 100 + i at position i, so equal records mean that both
            // searches stopped at the same item, for example 103 for the probe 16.
            EXPECT_EQ(item_record(a.item), item_record(b.item)) << probe;
        }
    }
}

// A nullable int4 column (null mark, value): the search of fixed items finds the
// positions a walk with item_compare finds, for values of either sign, the extremes,
// NULLs (whatever bytes follow their mark) and equal keys ordered by record.
TEST_F(BtreeFormsTest, nullable_int4_keys_are_searched_as_item_compare_orders_them) {
    // Kind 2 makes the index non-unique, which brings in the tie-break by record that the rows
    // with equal keys rely on.
    IsamTable* t = memory_table(nullable_index(21, int4_type(), 2));
    std::vector<uint8_t> node(1015);
    BTnode(node.data(), 1015);
    struct Stored {
        uint8_t null_mark;
        int32_t value;
        int32_t record;
    };
    // In key order: values signed, then NULLs (mark 1) with any value bytes.
    const Stored stored[] = {{0, INT32_MIN, 1}, {0, -70000, 2}, {0, -1, 3},  {0, 0, 4},  {0, 0, 9},
                             {0, 1, 5},         {0, 256, 6},    {0, 65536, 7}, {0, INT32_MAX, 8},
                             {1, -1, 10},       {1, 5, 11}};
    // ITnew places each item after the one before it, so the node is in key order only because the
    // array is.
    for (size_t i = 0; i < std::size(stored); ++i) {
        uint8_t item[32];
        uint32_t size = 0;
        const Bytes key = nullable_key(stored[i].null_mark, int4_key(stored[i].value));
        ASSERT_EQ(build_item(t, 0, key.data(), stored[i].record, item, &size), 0) << i;
        ASSERT_EQ(ITnew(t, 0, node.data(), 1015, static_cast<int>(i) - 1, item, size), 0) << i;
    }
    const int count = bt_count(node.data());
    ASSERT_EQ(count, static_cast<int>(std::size(stored)));
    // Record -1 stops at the first equal key: value 0 gives position 3. Record 5 falls between the
    // stored records 4 and 9 and gives position 4, not found. NULL with record 11 is found at
    // position 10, although its value bytes differ, and NULL with record 12 runs past the end to
    // 11.
    const Stored probes[] = {{0, INT32_MIN, -1}, {0, INT32_MIN + 1, -1}, {0, -70001, -1}, {0, -1, -1},
                             {0, 0, -1},         {0, 0, 4},              {0, 0, 5},       {0, 0, 9},
                             {0, 0, 10},         {0, 2, -1},             {0, 255, -1},    {0, 65536, -1},
                             {0, INT32_MAX, -1}, {1, 0, -1},             {1, 77, 11},     {1, 77, 12}};
    for (const Stored& p : probes) {
        const Bytes probe = nullable_key(p.null_mark, int4_key(p.value));
        const KeyRef key = search_keydata(t, 0, probe.data());
        // The reference result: step over each item that sorts below the key. It relies on nothing
        // but item_compare and the order of the node.
        int ge = 0;
        while (ge < count && item_compare(t, 0, key, p.record, GetNodeItem(t, 0, node.data(), ge)) > 0) ++ge;
        NodeSearch s{};
        binsrch(t, 0, node.data(), key, p.record, &s);
        const std::string what = std::to_string(p.null_mark) + "/" + std::to_string(p.value) + "/" +
                                 std::to_string(p.record);
        EXPECT_EQ(s.ge, ge) << what;
        // The test against count comes first because past the last item there is no item to
        // compare with.
        EXPECT_EQ(s.found, ge < count && item_compare(t, 0, key, p.record, s.item) == 0) << what;
    }
}

TEST_F(BtreeFormsTest, the_record_tie_break_orders_equal_keys_only_where_it_applies) {
    struct Case {
        const char* what;
        int16_t kind;
        int16_t flags;
        uint32_t version;
        bool applies;
    };
    const Case cases[] = {{"non-unique, version 36", 2, 0, 36, true},
                          {"compound kind 7", 7, 0, 36, true},
                          {"unique", 0, 0, 36, false},
                          {"long key", 2, kIndexLongKey, 36, false},
                          {"version 35", 2, 0, 35, false}};
    for (const Case& c : cases) {
        IndexSpec spec = simple_index(int4_type(), c.kind);
        spec.flags = c.flags;
        IsamTable* t = memory_table(spec, c.version);
        uint8_t item[16];
        uint32_t size = 0;
        ASSERT_EQ(build_item(t, 0, int4_key(4).data(), 50, item, &size), 0);
        // The buffer gets a name because the key is used in more than one statement; a temporary
        // would be gone after the first.
        const Bytes four = int4_key(4);
        const KeyRef key = search_keydata(t, 0, four.data());
        // Keys are equal and the record is 10 against 50, so the result is negative just where the
        // tie-break applies and 0 elsewhere.
        EXPECT_EQ(item_compare(t, 0, key, 10, item) < 0, c.applies) << c.what;
        EXPECT_EQ(item_compare(t, 0, key, -1, item), 0) << c.what << ": no record, no tie-break";
    }
    // Word indexes compare clusters (record / 8096): records 5 and 8100 differ.
    IsamTable* t = memory_table(word_index(kTypeVarchar, 600));
    uint8_t item[64];
    uint32_t size = 0;
    const Bytes word = varchar_key("fox", 598);
    ASSERT_EQ(build_item(t, 0, word.data(), 5, item, &size), 0);
    const KeyRef key = search_keydata(t, 0, word.data());
    // Records 5 and 100 both divide to cluster 0 and compare equal, while 8100 / 8096 is 1 and
    // sorts after it.
    EXPECT_EQ(item_compare(t, 0, key, 100, item), 0);
    EXPECT_GT(item_compare(t, 0, key, 8100, item), 0);
}

TEST_F(BtreeFormsTest, keyext_copies_components_only_within_the_record_and_the_key) {
    IndexSpec spec = compound_index();
    // The component needs bytes 16 to 23 and the record ends at 19. It must be left out whole, not
    // cut to the four bytes that exist.
    spec.components[3].record_offset = 16;  // char(8) from 16: beyond the 20-byte record
    IsamTable* t = memory_table(spec);
    Bytes record(20);
    // Byte i holds i + 1, so each key byte tells which record byte it came from, and no copied
    // byte can be mistaken for the zeros the key starts with.
    for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<uint8_t>(i + 1);
    Bytes key(14, 0);
    keyext(t, 0, record.data(), key.data());
    EXPECT_EQ(key[0], 1);
    EXPECT_EQ(Bytes(key.begin() + 1, key.begin() + 5), Bytes({2, 3, 4, 5}));
    EXPECT_EQ(key[5], 6);
    EXPECT_EQ(Bytes(key.begin() + 6, key.end()), Bytes(8, 0)) << "the component past the record is not copied";
    // A simple index takes its column from offset 4, so the key receives the bytes 5 to 8.
    t = memory_table(simple_index(int4_type(), 0, 4));
    Bytes simple(4, 0);
    keyext(t, 0, record.data(), simple.data());
    EXPECT_EQ(simple, Bytes({5, 6, 7, 8}));
}

}  // namespace
}  // namespace qx::test
