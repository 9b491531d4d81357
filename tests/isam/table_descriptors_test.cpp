// The descriptor rules: codes, word bits, flags and kinds as IsCreat and IsCreatIndex
// store them, the refusals, and that every descriptor item written opens again.
#include <gtest/gtest.h>

#include "tests/isam/table_fixture.h"

namespace qx::test {
namespace {

// Checks how index descriptions become stored entries, which ones are refused, and what a failed
// IsCreat leaves behind. rule_cases pairs descriptions with the entries expected; the first test
// feeds each pair through both IsCreat and IsCreatIndex, then compares the item on file and the
// reopened table with it. The refusal and boundary tests stand on either side of several limits.
// The failure tests commit after a failed IsCreat, because a rollback could remove files that
// IsCreat itself had left.
constexpr TypeWord kWordBits = 0x60;
constexpr uint16_t kRecord = 1000;

// The code sits in the low 5 bits and the length starts at bit 12. The extra bits are OR-ed in
// between as a raw mask, so typed(7, 20, 0x20) sets bit 5 and leaves code and length alone.
TypeWord typed(uint32_t code, uint32_t length, TypeWord bits = 0) {
    return make_type_word(code, 0, length) | bits;
}
// A two-component key: a null mark at record 0 and the value at record 1, key length
// rounded up to 4 as the key layout does.
Descriptions nullable(TypeWord value, uint8_t kind = 6) {
    // Adding 3 and clearing the low two bits rounds up: a value of 10 gives 11 and becomes 12, 243
    // gives exactly 244, and 244 gives 245 and becomes 248.
    const uint32_t length = (1 + type_length(value) + 3) & ~3u;
    // No code is passed, so the description goes in with 21; the 22, 23, 24 or 26 expected in the
    // stored entry depends on the value's type.
    return composite(length, kind, {part_at(mark_type(), 0, 0), part_at(value, 1, 1)});
}

// The descriptions form one run: a composite's head is followed directly by its components. The
// stored entries are listed in that same order.
struct RuleCase {
    const char* name;
    Descriptions given;
    std::vector<StoredEntry> stored;  // the index entry and its components (collation -1)
};

// A simple index keeps its column length in the length field. The offset is 0 because the rule
// cases place their simple keys at the start of the record.
StoredEntry simple_entry(TypeWord type, uint16_t kind, uint16_t flags) {
    return {type, -1, 0, static_cast<uint16_t>(type_length(type)), kind, flags};
}
// For a composite the offset field carries the number of components and the length field is 0; the
// key length stands in the type word.
StoredEntry index_entry(TypeWord type, uint16_t count, uint16_t kind, uint16_t flags) {
    return {type, -1, count, 0, kind, flags};
}
// In a component the same two fields hold the record offset and the key offset. Kind 4 and flags 0
// are expected even when the index entry above it carries flags.
StoredEntry part_entry(TypeWord type, uint16_t record_offset, uint16_t key_offset) {
    return {type, -1, record_offset, key_offset, 4, 0};
}

// The expected flags add up from 1 for a key longer than 40 bytes that is held whole, 2 for word
// bit 5 and 4 for word bit 6. A char of 41 gives 1, while a char of 244 with both bits gives 6,
// not 7. Where bit 6 is set, kind 0 is stored as 2 and kind 6 as 7; bit 5 alone leaves kind 0 as
// it is.
std::vector<RuleCase> rule_cases() {
    const auto bits = [](uint32_t code, uint32_t length) { return typed(code, length, kWordBits); };
    // Rows that leave the kind out pass 0, and so also show whether it is kept or turned into 2.
    const auto simple = [](TypeWord type, uint8_t kind = 0) { return Descriptions{key_at(type, 0, kind)}; };
    // Limits come in neighbouring pairs: a char of 243 is held whole and 244 gets the word bits,
    // likewise 245 and 246 for code 7, and 486 and 488 for code 1. A char held whole changes from
    // code 6 to 25 as a simple key but keeps 6 as a component. With exactly a one-byte mark and a
    // value, the head's 21 becomes 23 for char, 22 for code 1, 24 for code 7 and 26 for code 20; a
    // two-byte mark or a third component leaves it at 21.
    return {
        {"char_243_is_short_text", simple(char_type(243)), {simple_entry(typed(25, 243), 0, 1)}},
        {"char_40_short_key", simple(char_type(40)), {simple_entry(typed(25, 40), 0, 0)}},
        {"char_41_long_key", simple(char_type(41)), {simple_entry(typed(25, 41), 0, 1)}},
        {"char_244_word_index_kind_0_to_2", simple(char_type(244)), {simple_entry(bits(6, 244), 2, 6)}},
        {"char_244_word_index_kind_6_to_7", simple(char_type(244), 6), {simple_entry(bits(6, 244), 7, 6)}},
        {"unicode_486_whole", simple(typed(1, 486)), {simple_entry(typed(1, 486), 0, 1)}},
        {"unicode_488_word", simple(typed(1, 488)), {simple_entry(bits(1, 488), 2, 6)}},
        {"varchar_245_whole", simple(typed(7, 245), 2), {simple_entry(typed(7, 245), 2, 1)}},
        {"varchar_246_word", simple(typed(7, 246), 2), {simple_entry(bits(7, 246), 2, 6)}},
        {"text_blob_always_word", simple(typed(20, 64)), {simple_entry(bits(20, 64), 2, 6)}},
        {"caller_bit_5_word_index", simple(typed(7, 20, 0x20)), {simple_entry(typed(7, 20, 0x20), 0, 2)}},
        {"caller_bit_6_forced", simple(typed(7, 20, 0x40)), {simple_entry(typed(7, 20, 0x40), 2, 4)}},
        {"caller_bit_7_no_word_but_long", simple(typed(7, 60, 0x80)), {simple_entry(typed(7, 60, 0x80), 0, 1)}},
        {"number_no_flags", simple(int4_type()), {simple_entry(int4_type(), 0, 0)}},
        {"compound_44_long", composite(44, 6, {part_at(mark_type(), 0, 0), part_at(typed(13, 4), 1, 4),
                                               part_at(mark_type(), 5, 1), part_at(char_type(36), 6, 8)}),
         {index_entry(typed(21, 44), 4, 6, 1), part_entry(mark_type(), 0, 0), part_entry(typed(13, 4), 1, 4),
          part_entry(mark_type(), 5, 1), part_entry(char_type(36), 6, 8)}},
        {"nullable_char", nullable(char_type(10)),
         {index_entry(typed(23, 12), 2, 6, 0), part_entry(mark_type(), 0, 0), part_entry(char_type(10), 1, 1)}},
        {"nullable_char_243_whole", nullable(char_type(243), 7),
         {index_entry(typed(23, 244), 2, 7, 1), part_entry(mark_type(), 0, 0), part_entry(char_type(243), 1, 1)}},
        {"nullable_char_244_word_in_both", nullable(char_type(244)),
         {index_entry(bits(23, 248), 2, 7, 6), part_entry(mark_type(), 0, 0), part_entry(bits(6, 244), 1, 1)}},
        {"nullable_unicode_486", nullable(typed(1, 486)),
         {index_entry(typed(22, 488), 2, 6, 1), part_entry(mark_type(), 0, 0), part_entry(typed(1, 486), 1, 1)}},
        {"nullable_unicode_488", nullable(typed(1, 488)),
         {index_entry(bits(22, 492), 2, 7, 6), part_entry(mark_type(), 0, 0), part_entry(bits(1, 488), 1, 1)}},
        {"nullable_varchar_245", nullable(typed(7, 245)),
         {index_entry(typed(24, 248), 2, 6, 1), part_entry(mark_type(), 0, 0), part_entry(typed(7, 245), 1, 1)}},
        {"nullable_varchar_246", nullable(typed(7, 246)),
         {index_entry(bits(24, 248), 2, 7, 6), part_entry(mark_type(), 0, 0), part_entry(bits(7, 246), 1, 1)}},
        {"nullable_text_blob", nullable(typed(20, 64)),
         {index_entry(bits(26, 68), 2, 7, 6), part_entry(mark_type(), 0, 0), part_entry(typed(20, 64), 1, 1)}},
        {"two_byte_mark_stays_compound",
         composite(12, 6, {part_at(typed(12, 2), 0, 0), part_at(char_type(10), 2, 2)}),
         {index_entry(typed(21, 12), 2, 6, 0), part_entry(typed(12, 2), 0, 0), part_entry(char_type(10), 2, 2)}},
        {"three_components_stay_compound",
         composite(12, 7, {part_at(mark_type(), 0, 0), part_at(char_type(4), 1, 1), part_at(char_type(4), 5, 5)}),
         {index_entry(typed(21, 12), 3, 7, 0), part_entry(mark_type(), 0, 0), part_entry(char_type(4), 1, 1),
          part_entry(char_type(4), 5, 5)}},
    };
}

void expect_entries(const std::vector<StoredEntry>& found, const std::vector<StoredEntry>& expected,
                    const std::string& what) {
    // A fatal assertion returns from this helper alone: the loop below cannot read past a shorter
    // vector, yet the calling test goes on with its next check.
    ASSERT_EQ(found.size(), expected.size()) << what;
    for (size_t i = 0; i < expected.size(); ++i) {
        const StoredEntry& f = found[i];
        const StoredEntry& e = expected[i];
        // The message splits the type word into code, middle bits and length, so kWordBits shows
        // up as bits 3.
        EXPECT_EQ(f.type, e.type) << what << " entry " << i << " code " << (f.type & 31) << " bits "
                                  << ((f.type >> 5) & 0x7F) << " length " << (f.type >> 12);
        EXPECT_EQ(f.collation, e.collation) << what << " entry " << i;
        EXPECT_EQ(f.offset, e.offset) << what << " entry " << i;
        EXPECT_EQ(f.length, e.length) << what << " entry " << i;
        EXPECT_EQ(f.kind, e.kind) << what << " entry " << i;
        EXPECT_EQ(f.flags, e.flags) << what << " entry " << i;
    }
}

// What the open table holds for index i, in the stored entries' form.
std::vector<StoredEntry> loaded_entries(const IsamTable* t, int i) {
    const IndexDescriptor& d = t->indexes[i];
    std::vector<StoredEntry> out{{d.type, d.collation_block, d.column_offset, d.column_length,
                                  static_cast<uint16_t>(d.kind), static_cast<uint16_t>(d.flags)}};
    // The column offset is a component count only for a struct type; for a simple index it is a
    // real offset and must not drive the loop.
    const int n = IsStructType(d.type) ? d.column_offset : 0;
    for (int j = 0; j < n; ++j) {
        const KeyComponent& c = d.components[j];
        // The constant 0 matches part_entry; component flags are compared on the stored entries
        // alone.
        out.push_back({c.type, c.collation_block, c.record_offset, c.key_offset, c.kind, 0});
    }
    return out;
}

class TableDescriptorTest : public TableTest {};

// Each case makes two tables: m0 gets its index at creation, a0 is created empty and gets it
// through IsCreatIndex. Both must end with the same entries, which holds the two paths to one set
// of rules.
TEST_F(TableDescriptorTest, create_and_add_index_store_the_rule_entries_and_reopen_them) {
    int n = 0;
    for (const RuleCase& c : rule_cases()) {
        const std::string made = "m" + std::to_string(n);
        const std::string added = "a" + std::to_string(n++);
        // The case is const, while create takes a mutable reference because IsCreat clears the
        // collation pointers; hence a copy for each call.
        Descriptions given = c.given;
        ASSERT_EQ(create(made, kRecord, given, 1), 1) << c.name << " error " << isam_error_state.iserr;
        ASSERT_EQ(create(added, kRecord, {}, 0), 1) << c.name;
        begin_current();
        IsamTable* t = open_table(added);
        ASSERT_NE(t, nullptr);
        Descriptions d = c.given;
        ASSERT_EQ(IsCreatIndex(t, 1, d.data()), 1) << c.name << " error " << isam_error_state.iserr;
        close_table(t);
        commit_current();
        // The handle is closed and its transaction committed before this one begins, so the tables
        // opened below have to build their descriptors from the stored item.
        begin_current();
        for (const std::string& base : {made, added}) {
            IsamTable* opened = open_table(base);
            ASSERT_NE(opened, nullptr) << c.name << " " << base;
            expect_entries(stored_entries(opened->index_file, static_cast<int>(c.stored.size())), c.stored,
                           std::string(c.name) + " stored by " + base);
            expect_entries(loaded_entries(opened, 0), c.stored, std::string(c.name) + " loaded from " + base);
            // Asking for 446 entries of 16 bytes reaches 7136 bytes into the item. At most 445
            // entries are accepted, so the last slot has to stay unused.
            EXPECT_EQ(stored_entries(opened->index_file, 446).back().type, 0u) << "the last entry stays zero";
            close_table(opened);
        }
        commit_current();
    }
}

// The index count is not the number of descriptions: a composite with two components is three
// descriptions but one index. The node size comes last with a default, so rows about other rules
// leave it out.
struct RefusalCase {
    const char* name;
    Descriptions given;
    int indexes;
    ResultCode error;
    uint16_t node_size = 1015;
};

// n simple int keys.
Descriptions int_keys(int n) {
    // Offsets step by 4, so 51 keys end at byte 204, well inside the 1000-byte record, and the
    // refusal is about their number.
    Descriptions d;
    for (int i = 0; i < n; ++i) d.push_back(key_at(int4_type(), static_cast<uint16_t>(4 * i)));
    return d;
}
// One compound key of n one-byte marks (1 + n entries).
Descriptions marks(int n) {
    // With the head, marks(444) gives 445 entries, which are accepted, and marks(445) gives 446,
    // which are not. One byte per mark keeps the key length below the record length.
    Descriptions parts;
    for (int i = 0; i < n; ++i) parts.push_back(part_at(mark_type(), static_cast<uint16_t>(i), static_cast<uint16_t>(i)));
    return composite(static_cast<uint32_t>(n), 6, parts);
}

TEST_F(TableDescriptorTest, refused_descriptions_leave_no_file_even_when_the_transaction_commits) {
    // Several rows miss by a small step: an int at 997 ends at 1001 in a record of 1000, and one
    // at key offset 5 ends at 9 in a key of 8. Code 23 with three components is refused, although
    // the rule cases accept three components under code 21.
    const RefusalCase cases[] = {
        {"kind_8", {key_at(int4_type(), 0, 8)}, 1, kBadIndexKind},
        {"compound_of_kind_2", composite(8, 2, {part_at(mark_type(), 0, 0), part_at(int4_type(), 1, 4)}), 1,
         kBadIndexKind},
        {"component_of_kind_0", composite(8, 6, {part_at(mark_type(), 0, 0), part_at(int4_type(), 1, 4, 0)}), 1,
         kBadIndexKind},
        {"composite_component",
         composite(8, 6, {part_at(mark_type(), 0, 0), part_at(typed(21, 4), 1, 4)}), 1, kBadIndexTypes},
        {"composite_without_components", composite(8, 6, {}), 1, kBadIndexTypes},
        {"nullable_code_of_three", composite(8, 6, {part_at(mark_type(), 0, 0), part_at(char_type(3), 1, 1),
                                                    part_at(char_type(3), 4, 4)}, 23),
         1, kBadIndexTypes},
        {"key_past_the_record", {key_at(int4_type(), kRecord - 3)}, 1, kIndexValueTooLarge},
        {"component_past_the_record", composite(8, 6, {part_at(mark_type(), 0, 0), part_at(int4_type(), kRecord - 2, 4)}),
         1, kIndexValueTooLarge},
        {"component_past_the_key", composite(8, 6, {part_at(mark_type(), 0, 0), part_at(int4_type(), 1, 5)}), 1,
         kIndexValueTooLarge},
        {"fixed_key_beyond_552", {key_at(typed(16, 553), 0)}, 1, kIndexValueTooLarge},
        {"fifty_one_indexes", int_keys(51), 51, kTooManyIndices},
        {"entry_446", marks(445), 1, kTooManyIndices},
        {"node_size_567", {}, 0, kBadRecordSize, 567},
        {"node_size_65527", {}, 0, kBadRecordSize, 65527},
    };
    for (const RefusalCase& c : cases) {
        begin_current();
        Descriptions given = c.given;
        // create_in is used because create rolls back after a failure, which could hide files left
        // behind.
        EXPECT_EQ(create_in("r", kRecord, given, c.indexes, false, c.node_size), 0) << c.name;
        uint16_t function = 0;
        ResultCode error = 0;
        // IsErrReq answers 0 while an error is held, so 0 is the wanted answer here.
        EXPECT_EQ(IsErrReq(&function, &error), 0) << c.name;
        EXPECT_EQ(function, kFnIsCreat) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
        commit_current();
        EXPECT_FALSE(files_exist("r")) << c.name;
    }
}

TEST_F(TableDescriptorTest, the_boundaries_themselves_are_accepted) {
    ASSERT_EQ(create("e445", kRecord, marks(444), 1), 1) << "445 entries, error " << isam_error_state.iserr;
    ASSERT_EQ(create("i50", kRecord, int_keys(50), 50), 1);
    ASSERT_EQ(create("n568", kRecord, {}, 0, false, 568), 1);
    ASSERT_EQ(create("n65526", kRecord, {}, 0, false, 65526), 1);
    ASSERT_EQ(create("k552", kRecord, {key_at(typed(16, 552), 0)}, 1), 1);
    begin_current();
    // Accepting a limit at creation is not enough, so each table is opened as well. TearDown
    // closes these handles and rolls back the transaction left open.
    for (const char* base : {"e445", "i50", "n568", "n65526", "k552"}) EXPECT_NE(open_table(base), nullptr) << base;
}

TEST_F(TableDescriptorTest, an_allocation_failing_anywhere_erases_what_was_made) {
    // Each run fails one more allocation along the way, until IsCreat runs through.
    for (unsigned n = 1;; ++n) {
        // The descriptions are rebuilt in each run since IsCreat takes over their collation
        // blocks. Position 0 is the simple key, 1 the composite's head, 2 and 3 its components, so
        // one block goes to a simple index and one to a component.
        Descriptions d = Descriptions{key_at(char_type(30), 0)} +
                         composite(8, 6, {part_at(mark_type(), 0, 0), part_at(int4_type(), 1, 4)});
        d[0].collation = collating_table(1);
        d[2].collation = collating_table(2);
        begin_current();
        // Armed after the collation blocks exist and disarmed straight after the call, so the
        // countdown covers IsCreat alone.
        fail_table_alloc_at(n);
        const int ok = create_in("f", kRecord, d, 2);
        fail_table_alloc_at(0);
        // Ownership passes with the call on success and on failure alike, so a caller must not
        // free the blocks when IsCreat returns 0.
        EXPECT_EQ(d[0].collation, nullptr) << "handed over whatever happened";
        EXPECT_EQ(d[2].collation, nullptr);
        commit_current();
        if (ok) {
            // Run n - 1 still failed at its own allocation, so success at 5 or later proves at
            // least four allocations.
            EXPECT_GT(n, 4u) << "the descriptors, their buffers and the item take several allocations";
            break;
        }
        EXPECT_EQ(isam_error_state.iserr, kIsamNoMemory) << "allocation " << n;
        EXPECT_FALSE(files_exist("f")) << "allocation " << n;
        // Ends the otherwise endless loop if IsCreat never gets through.
        ASSERT_LT(n, 50u);
    }
    begin_current();
    EXPECT_NE(open_table("f"), nullptr);
}

TEST_F(TableDescriptorTest, a_failure_after_the_data_file_exists_erases_it_commit_or_rollback) {
    // An index file of that name exists already: the index file cannot be made.
    ASSERT_EQ(create("x", kRecord, {}, 0), 1);
    // Flushed here and again before the last check, so both snapshots of x.idx are taken after
    // database 7 was flushed.
    ASSERT_EQ(rm_flush_db(7), 0);
    const std::string before = set_file("x.idx");
    // Both endings matter: under commit the erasing done by IsCreat has to take effect, and under
    // rollback the data file must not come back.
    for (bool commit : {true, false}) {
        const FileDescriptorBlock data = data_fdb("y");
        const FileDescriptorBlock index = index_fdb("x");
        begin_current();
        // The data file is new but the index descriptor names the existing x, so the call fails on
        // its second file. create_in derives both names from one base and cannot set this up.
        EXPECT_EQ(IsCreat(&data, &index, 0, 0, 100, 100, 0, nullptr, 0, 0, 1015), 0);
        EXPECT_NE(isam_error_state.iserr, 0);
        if (commit) {
            commit_current();
        } else {
            rollback_current();
        }
        EXPECT_FALSE(set_file_exists("y.dat")) << (commit ? "commit" : "rollback");
        EXPECT_TRUE(set_file_exists("x.idx")) << "the file that was there is left alone";
    }
    ASSERT_EQ(rm_flush_db(7), 0);
    // Existence alone would not reveal a rewritten file, so the bytes are compared; testing the
    // result of == keeps binary content out of the failure message.
    EXPECT_TRUE(set_file("x.idx") == before) << "the existing index file changed";
}

}  // namespace
}  // namespace qx::test
