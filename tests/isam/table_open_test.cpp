// Opening checks: names in the headers, damaged headers and descriptor items (each
// refused with its code, everything freed), old format versions, collations loaded
// and closed.
#include <gtest/gtest.h>

#include <functional>

#include "common/log/error_registry.h"
#include "isam/btree/node_items.h"
#include "tests/isam/table_fixture.h"
#include "values/unicode/collation.h"

namespace qx::test {
namespace {

// Tests make a valid table, damage it with patch and open it again. The damage is written through
// a handle opened while the files were still sound and is committed, so the next open is the first
// to read it. An ASSERT that fails inside a helper leaves that helper, not the test that called
// it.
class TableOpenTest : public TableTest {
  protected:
    // The table "t": an int key, a compound of a mark and an int, a char key with a
    // collating table; entries 0, 1 (with 2 and 3), 4.
    void make_t() {
        Descriptions d = Descriptions{key_at(int4_type(), 0)} +
                         composite(8, 6, {part_at(mark_type(), 0, 0), part_at(int4_type(), 1, 4)}) +
                         Descriptions{key_at(char_type(20), 10)};
        d[3].collation = collating_table(9);
        ASSERT_EQ(create("t", 100, d, 3), 1);
    }
    // Changes the open table's files in a committed transaction.
    void patch(const std::string& base, const std::function<void(IsamTable*)>& edit) {
        begin_current();
        IsamTable* t = open_table(base);
        ASSERT_NE(t, nullptr);
        edit(t);
        close_table(t);
        commit_current();
    }
    // Reads the 512-byte header, lets the caller change it and writes it back whole, so bytes the
    // edit does not touch keep their values.
    void patch_header(BlockFile* file, const std::function<void(uint8_t*)>& edit) {
        uint8_t h[512];
        ASSERT_EQ(BLKhdrd(file, h), 0);
        edit(h);
        ASSERT_EQ(BLKhdwr(file, h), 0);
    }
    // Entries are 16 bytes apart in the descriptor item, whose block is at 360 in the index
    // header. Entry 3 with offset 10, for example, changes byte 16 * 3 + 10 = 58. The width must
    // be 2 or 4; with another width the item is written back unchanged.
    void patch_entry(IsamTable* t, int entry, int offset, uint32_t value, int width) {
        const std::vector<uint8_t> h = header_of(t->index_file);
        uint32_t block = load_le32(&h[360]);
        std::vector<uint8_t> item = read_item(t->index_file, block);
        if (width == 2) store_le16(&item[16 * entry + offset], static_cast<uint16_t>(value));
        if (width == 4) store_le32(&item[16 * entry + offset], value);
        ASSERT_EQ(BLK_write(t->index_file, &block, item.data(), static_cast<uint32_t>(item.size()), 10), 0);
    }
};

// Clears the 45 bytes of the name field first, so a shorter name leaves no tail of the old one.
// The name must be shorter than 45 characters to stay in the field with a zero after it.
void put_name(uint8_t* header, const char* name) {
    std::memset(header + 2, 0, 45);
    std::memcpy(header + 2, name, std::strlen(name));
}

TEST_F(TableOpenTest, a_header_name_differing_in_case_or_extension_opens_silently) {
    make_t();
    patch("t", [&](IsamTable* t) {
        // Against t.dat this name differs in case and extension, but its base is the same letter,
        // and so is that of t.IND below; neither is worth a warning.
        patch_header(t->data_file, [](uint8_t* h) { put_name(h, "T.DAT2"); });
        patch_header(t->index_file, [](uint8_t* h) { put_name(h, "t.IND"); });
    });
    begin_current();
    EXPECT_NE(open_table("t"), nullptr);
    EXPECT_EQ(log().find("WARNING"), std::string::npos) << log();
}

TEST_F(TableOpenTest, another_header_name_is_logged_and_the_table_opens) {
    make_t();
    patch("t", [&](IsamTable* t) {
        // Here the part before the extension differs, which is what brings the warning; x.idx
        // below even keeps the right extension.
        patch_header(t->data_file, [](uint8_t* h) { put_name(h, "other.dat"); });
        patch_header(t->index_file, [](uint8_t* h) { put_name(h, "x.idx"); });
    });
    begin_current();
    EXPECT_NE(open_table("t"), nullptr);
    EXPECT_NE(log().find(" WARNING: Data file 't.dat' header indicated as 'other.dat'\n"), std::string::npos) << log();
    EXPECT_NE(log().find(" WARNING: Index file 't.idx' header indicated as 'x.idx'\n"), std::string::npos) << log();
}

TEST_F(TableOpenTest, damaged_headers_are_refused_with_the_registered_header_error) {
    const struct {
        const char* name;
        bool data;
        std::function<void(uint8_t*)> edit;
    } cases[] = {
        {"data kind 1", true, [](uint8_t* h) { store_le16(h + 54, 1); }},
        {"index flags bit 0 clear", false, [](uint8_t* h) { store_le16(h, 0); }},
        {"51 indexes", false, [](uint8_t* h) { store_le16(h + 154, 51); }},
        {"node size 567", false, [](uint8_t* h) { store_le16(h + 150, 567); }},
        {"node size 65527", false, [](uint8_t* h) { store_le16(h + 150, 65527); }},
    };
    for (const auto& c : cases) {
        // The first letter of the case name picks the table: "data kind 1" uses d, while the
        // others, "51 indexes" and the node sizes included, use i.
        ASSERT_EQ(create(c.name[0] == 'd' ? "d" : "i", 100, {}, 0), 1);
        const std::string base = c.name[0] == 'd' ? "d" : "i";
        patch(base, [&](IsamTable* t) { patch_header(c.data ? t->data_file : t->index_file, c.edit); });
        begin_current();
        const ResultCode error = open_error(base);
        // Compares the primary code alone, cut to 16 signed bits, so a secondary code in the
        // result does not matter.
        EXPECT_EQ(static_cast<int16_t>(primary_error(error)), kBadFileHeader) << c.name;
        commit_current();
        begin_current();
        // The next case creates a table of the same name, so the damaged one has to go first.
        ASSERT_EQ(erase_in(base), 1);
        commit_current();
    }
}

TEST_F(TableOpenTest, an_unreadable_descriptor_item_is_logged_and_refused) {
    make_t();
    // Points the header at a block that does not hold the descriptor item, while the header's
    // other fields stay valid.
    patch("t", [&](IsamTable* t) { patch_header(t->index_file, [](uint8_t* h) { store_le32(h + 360, 1); }); });
    begin_current();
    const ResultCode error = open_error("t");
    EXPECT_NE(error, 0);
    char line[128];
    // The expected line is built from the code the open returned, so the test fixes the wording
    // and the agreement of log and result, not one particular error.
    std::snprintf(line, sizeof line, " Failed to load index data in 't.idx', error = %d (%d)\n",
                  static_cast<int16_t>(primary_error(error)), static_cast<int16_t>(secondary_error(error)));
    EXPECT_NE(log().find(line), std::string::npos) << log();
}

TEST_F(TableOpenTest, damaged_descriptor_entries_are_refused_not_clamped) {
    // Offset 8 is a key's place in the record and 10 a component's place in the key. With records
    // of 100 bytes an int4 at 97 would end at 101; in the 8-byte compound key an int4 at 5 would
    // end at 9. In a compound head offset 8 counts the components, and 445 of them from entry 2 on
    // would reach entry 446. Offset 12 holds the kind and offset 0 the type word.
    const struct {
        const char* name;
        int entry, offset;
        uint32_t value;
        int width;
    } cases[] = {
        {"key past the record", 0, 8, 97, 2},
        {"component past the record", 3, 8, 97, 2},
        {"component past the key", 3, 10, 5, 2},
        {"components running past 445", 1, 8, 445, 2},
        {"kind 9", 0, 12, 9, 2},
        {"composite component", 2, 0, make_type_word(21, 0, 1), 4},
        {"collation block not a collation item", 4, 4, 0, 4},  // set to the descriptor item below
    };
    for (const auto& c : cases) {
        make_t();
        patch("t", [&](IsamTable* t) {
            // Zero stands for the block of the descriptor item itself, known once the table
            // exists: an item that can be read but is not a collation. A case that really needs
            // the value 0 cannot be written in this table.
            const uint32_t value = c.value == 0 ? load_le32(&header_of(t->index_file)[360]) : c.value;
            patch_entry(t, c.entry, c.offset, value, c.width);
        });
        begin_current();
        // Whichever check finds the damage, the caller gets this one code, logged as -11003 with a
        // secondary code of 0.
        EXPECT_EQ(open_error("t"), kIndexValueTooLarge) << c.name;
        EXPECT_NE(log().find(" Failed to load index data in 't.idx', error = -11003 (0)\n"), std::string::npos) << c.name;
        ASSERT_EQ(erase_in("t"), 1);
        commit_current();
    }
}

TEST_F(TableOpenTest, a_version_35_file_reads_char_keys_as_short_text_without_words_or_tie_break) {
    ASSERT_EQ(create("t", 400, {key_at(char_type(244), 0), key_at(make_type_word(kTypeVarchar, 0, 22), 300, 2)}, 2), 1);
    // Changes the version at 368 and leaves the descriptor entries as created, so the types seen
    // below result from how the open reads an older file.
    patch("t", [&](IsamTable* t) { patch_header(t->index_file, [](uint8_t* h) { store_le32(h + 368, 35); }); });
    begin_current();
    IsamTable* t = open_table("t");
    ASSERT_NE(t, nullptr);
    // The char key and the varchar key both end up with type code 25 in the handle.
    EXPECT_EQ(type_code(t->indexes[0].type), 25u);
    EXPECT_EQ(type_code(t->indexes[1].type), 25u);
    EXPECT_FALSE(is_word_index(t, 0));
    EXPECT_FALSE(record_tiebreak(t, 1, 5));
    EXPECT_EQ(t->position.cluster_buffer, nullptr);
}

TEST_F(TableOpenTest, collations_are_stored_as_items_and_loaded_with_their_ends_fixed) {
    void* given = collating_table(5);
    // Copied before the creation, which takes over the table it is given; the image of the Unicode
    // sequence is taken beforehand for the same reason.
    const std::vector<uint8_t> bytes(static_cast<uint8_t*>(given), static_cast<uint8_t*>(given) + 256);
    CollationSequence* sequence = unicode_sequence("IGNORE=CASE");
    uint8_t image[256];
    collation_sequence_to_image(sequence, image);
    Descriptions d{key_at(char_type(16), 0), key_at(make_type_word(kTypeUnicode, 0, 32), 16)};
    d[0].collation = given;
    d[1].collation = sequence;
    ASSERT_EQ(create("t", 100, d, 2), 1);
    begin_current();
    IsamTable* t = open_table("t");
    ASSERT_NE(t, nullptr);
    const std::vector<StoredEntry> e = stored_entries(t->index_file, 2);
    // An entry without a collation has -1 here; otherwise this is the block of the item holding
    // its 256 bytes.
    ASSERT_NE(e[0].collation, -1);
    ASSERT_NE(e[1].collation, -1);
    EXPECT_EQ(read_item(t->index_file, static_cast<uint32_t>(e[0].collation)), bytes);
    EXPECT_EQ(read_item(t->index_file, static_cast<uint32_t>(e[1].collation)), std::vector<uint8_t>(image, image + 256));
    const auto* loaded = static_cast<const uint8_t*>(t->indexes[0].collation);
    for (int i = 0; i < 256; ++i) {
        // The loaded table has entry 1 forced to 1 and entry 255 to 255, and the other 254 match
        // the given bytes. The stored item was compared above with the bytes unchanged, so the
        // fixing takes place in memory.
        const uint8_t expected = i == 1 ? 1 : i == 255 ? 255 : bytes[static_cast<size_t>(i)];
        EXPECT_EQ(loaded[i], expected) << "entry " << i;
    }
    EXPECT_NE(Uni_SetSequence(const_cast<CollationSequence*>(static_cast<const CollationSequence*>(t->indexes[1].collation))),
              nullptr)
        << "the Unicode sequence is open";
}

TEST_F(TableOpenTest, a_thousand_opens_of_collated_indexes_leave_no_collation_reference) {
    Descriptions d = Descriptions{key_at(char_type(16), 0), key_at(make_type_word(kTypeUnicode, 0, 32), 16)} +
                     composite(68, 6, {part_at(mark_type(), 48, 0), part_at(make_type_word(kTypeUnicode, 0, 64), 49, 2)});
    // Entry 2 is the compound head and 3 its mark, so d[4] is the Unicode component inside the
    // compound key.
    d[0].collation = collating_table(1);
    d[1].collation = unicode_sequence("");
    d[4].collation = unicode_sequence("IGNORE=CASE");
    ASSERT_EQ(create("t", 200, d, 3), 1);
    EXPECT_EQ(uni_collation_root, nullptr) << "the given sequences were closed";
    // One sequence held open keeps the loaded collation, so that each open only attaches.
    CollationSequence* held = unicode_sequence("");
    ASSERT_NE(uni_collation_root, nullptr);
    begin_current();
    for (int i = 0; i < 1000; ++i) {
        IsamTable* t = open_table("t");
        ASSERT_NE(t, nullptr);
        // The plain Unicode key and the Unicode component each add one reference to the held one,
        // 1 + 2 = 3; closing the table must take both off again.
        ASSERT_EQ(uni_collation_root->references, 3) << "held, and the two Unicode keys";
        ASSERT_EQ(close_table(t), 1);
        ASSERT_EQ(uni_collation_root->references, 1) << "open " << i;
    }
    Uni_CloseSequence(held);
    // Closing gives up the reference to the collation; the memory of the sequence itself is freed
    // separately.
    sql_free(held);
    EXPECT_EQ(uni_collation_root, nullptr);
}

TEST_F(TableOpenTest, an_allocation_failing_anywhere_in_open_frees_everything_made) {
    Descriptions d = Descriptions{key_at(char_type(16), 0), key_at(make_type_word(kTypeUnicode, 0, 32), 16)} +
                     composite(68, 6, {part_at(mark_type(), 48, 0), part_at(make_type_word(kTypeUnicode, 0, 64), 49, 2)});
    d[0].collation = collating_table(1);
    d[1].collation = unicode_sequence("");
    d[4].collation = unicode_sequence("IGNORE=CASE");
    ASSERT_EQ(create("t", 200, d, 3), 1);
    begin_current();
    // The n-th allocation fails in round n until the open needs fewer than n and succeeds. Nothing
    // is changed in the files, so one transaction serves all rounds.
    for (unsigned n = 1;; ++n) {
        fail_table_alloc_at(n);
        // Starts each round as null, so a handle left behind by a failed open would show below.
        IsamTable* t = nullptr;
        const FileDescriptorBlock data = data_fdb("t");
        const FileDescriptorBlock index = index_fdb("t");
        const int ok = IsOpen(&t, &data, &index, 2, 7);
        fail_table_alloc_at(0);
        if (ok) {
            EXPECT_GT(n, 8u) << "the table, its item, key buffers, components and collations";
            EXPECT_EQ(close_table(t), 1);
            break;
        }
        EXPECT_EQ(t, nullptr);
        EXPECT_EQ(isam_error_state.iserr, kIsamNoMemory) << "allocation " << n;
        // Shows that Unicode sequences opened before the failing allocation were closed again.
        EXPECT_EQ(uni_collation_root, nullptr) << "allocation " << n;
        ASSERT_LT(n, 50u);
    }
}

TEST_F(TableOpenTest, a_unicode_collation_that_does_not_open_is_refused_at_creation) {
    // Zeroed memory with just the data file name filled in, naming a file that is not there, so
    // the sequence cannot be opened.
    auto* broken = static_cast<CollationSequence*>(sql_calloc(1, sizeof(CollationSequence)));
    std::strcpy(broken->unicode_data, "missing.txt");
    Descriptions d{key_at(make_type_word(kTypeUnicode, 0, 32), 0)};
    d[0].collation = broken;
    begin_current();
    EXPECT_EQ(create_in("t", 100, d, 1), 0);
    EXPECT_NE(isam_error_state.iserr, 0);
    // The creation takes over the sequence even when it fails, so the test must not free it.
    EXPECT_EQ(d[0].collation, nullptr);
    // Committed, not rolled back, so the absence of the files below is not the work of a rollback.
    commit_current();
    EXPECT_FALSE(files_exist("t"));
}

}  // namespace
}  // namespace qx::test
