// Creating and opening tables: the header fields of both files, granules and sizes,
// what opening gives back, the status values, and that opening writes nothing.
#include <gtest/gtest.h>

#include "tests/isam/table_fixture.h"
#include "values/conversion_control.h"
#include "values/unicode/charset_map.h"

namespace qx::test {
namespace {

// Checks creation by reading the result back twice: as raw header bytes at fixed offsets, and as
// the fields of the handle that opening returns. A test creates a table, begins a transaction,
// opens the table and compares the two views with the values it asked for. Further tests cover the
// character set name, the choice of granule and the size defaults, the descriptors and status
// values, and the rule that opening, asking for status and closing change no byte of either file.
class TableCreateTest : public TableTest {};

TEST_F(TableCreateTest, create_writes_the_header_fields_of_both_files) {
    Descriptions d = Descriptions{key_at(int4_type(), 0, 0), key_at(char_type(20), 4, 2)};
    ASSERT_EQ(create("t", 600, d, 2, true, 2000), 1);
    begin_current();
    IsamTable* t = open_table("t");
    ASSERT_NE(t, nullptr);
    const std::vector<uint8_t> dh = header_of(t->data_file);
    const std::vector<uint8_t> ih = header_of(t->index_file);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&dh[100])), "t.idx");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&ih[100])), "t.dat");
    EXPECT_EQ(load_le16(&dh[150]), 600);
    EXPECT_EQ(load_le16(&dh[152]), 0x100);
    EXPECT_TRUE(std::all_of(dh.begin() + 154, dh.begin() + 404, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(load_le16(&ih[150]), 2000);
    EXPECT_EQ(load_le16(&ih[152]), 503);
    EXPECT_EQ(load_le16(&ih[154]), 2);
    EXPECT_EQ(load_le16(&ih[156]), 0x100);
    // The fifty root slots fill bytes 160 to 359, the last one starting at 356. All hold -1, even
    // those of the two indexes, because a tree without entries has no root.
    for (int i = 0; i < 50; ++i) EXPECT_EQ(load_le32(&ih[160 + 4 * i]), 0xFFFFFFFFu) << "root " << i;
    EXPECT_EQ(load_le32(&ih[364]), 0xFFFFFFFFu);
    EXPECT_EQ(load_le32(&ih[368]), 36u);
    EXPECT_TRUE(std::all_of(ih.begin() + 372, ih.begin() + 404, [](uint8_t b) { return b == 0; }));
    // 7136 bytes are 446 entries of 16 bytes: 445 usable ones and a last one that stays zero.
    EXPECT_EQ(read_item(t->index_file, load_le32(&ih[360])).size(), 7136u);
    EXPECT_EQ(t->check, kTableCheckWord);
    EXPECT_EQ(t->check_end, kTableCheckWord);
    EXPECT_EQ(t->record_length, 600);
    EXPECT_EQ(t->node_size, 2000);
    EXPECT_EQ(t->compressed, 1);
    EXPECT_EQ(t->index_count, 2);
    EXPECT_EQ(t->locked_record, -1);
    EXPECT_EQ(t->database, 7);
    EXPECT_EQ(t->open_mode, 2);
    // With no records the key functions are not called; the checker confirms that both trees are
    // empty and that the descriptor is the index file's only item.
    const CheckedTable checked = check_whole_table(
        t->data_file, t->index_file,
        {{ItemReader{4, 0}, compare_int4, false, [](const Bytes& r) { return slice(r, 0, 4); }},
         {ItemReader{20, 25}, compare_memory, true, [](const Bytes& r) { return slice(r, 4, 20); }}});
    EXPECT_EQ(checked.faults, "");
}

TEST_F(TableCreateTest, the_index_header_names_the_character_set_of_the_server) {
    unicode_folder();
    CharsetMap* map = nullptr;
    ASSERT_EQ(Uni_Open_Charset("8859-1.TXT", &map), 0);
    cc.charset = map;
    const int ok = create("t", 100, {}, 0);
    // The global is reset and the map closed before the result is asserted, because a failing
    // ASSERT leaves the test at once and would leave cc.charset set for later tests.
    cc.charset = nullptr;
    Uni_Close_Charset(map);
    ASSERT_EQ(ok, 1);
    begin_current();
    IsamTable* t = open_table("t");
    ASSERT_NE(t, nullptr);
    // The name starts at byte 372, in the area that stays zero when no character set is in force.
    EXPECT_STREQ(reinterpret_cast<const char*>(&header_of(t->index_file)[372]), "8859-1.TXT");
    EXPECT_STREQ(t->charset, "8859-1.TXT");
}

TEST_F(TableCreateTest, the_data_granule_follows_the_record_length_and_sizes_have_floors) {
    // The lengths sit at the edges of the granule steps: 63 gives 16 but 64 gives 32, and 512
    // still gives 32 where 513 gives 128. For the sizes, an initial value of 0 becomes 10 and 1 is
    // raised to 2, while a growth of 0 becomes 10 and other values are kept.
    const struct {
        uint16_t record_length;
        uint16_t granule;
        uint16_t initial, growth;            // given to both files
        uint16_t stored_initial, stored_growth;
    } cases[] = {
        {63, 16, 0, 0, 10, 10},    {64, 32, 1, 0, 2, 10},       {512, 32, 2, 7, 2, 7},
        {513, 128, 12, 3, 12, 3},  {4097, 512, 0, 1, 10, 1},    {32769, 1024, 40, 0, 40, 10},
    };
    for (const auto& c : cases) {
        const std::string base = "g" + std::to_string(c.record_length);
        const FileDescriptorBlock data = data_fdb(base);
        const FileDescriptorBlock index = index_fdb(base);
        begin_current();
        // Two lengths are passed: 40000 is stored in the header, and the case's own length only
        // selects the data granule. The same initial and growth values go to both files.
        ASSERT_EQ(IsCreat(&data, &index, c.initial, c.growth, 40000, c.record_length, 0, nullptr, c.initial, c.growth,
                          1015),
                  1)
            << base;
        commit_current();
        begin_current();
        IsamTable* t = open_table(base);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->data_file->granule, c.granule) << base;
        // The index file's granule stays 64 whatever the record length.
        EXPECT_EQ(t->index_file->granule, 64) << base;
        EXPECT_EQ(t->record_length, 40000) << "the stored record length, not the one for the granule";
        for (BlockFile* f : {t->data_file, t->index_file}) {
            const std::vector<uint8_t> h = header_of(f);
            EXPECT_EQ(load_le16(&h[80]), c.stored_initial) << base;
            EXPECT_EQ(load_le16(&h[82]), c.stored_growth) << base;
        }
        close_table(t);
        commit_current();
    }
}

TEST_F(TableCreateTest, open_gives_back_every_descriptor_and_status_the_sixteen_values) {
    // The composite's parts stand in a different order in the key than in the record: the mark at
    // record offset 0 goes to key offset 4, and the int4 at record offset 1 goes to key offset 0.
    Descriptions d = Descriptions{key_at(int4_type(), 8, 0)} +
                           composite(12, 6, {part_at(mark_type(), 0, 4), part_at(int4_type(), 1, 0),
                                             part_at(mark_type(), 5, 5), part_at(char_type(3), 6, 6)}) +
                           Descriptions{key_at(char_type(300), 20, 0)};
    ASSERT_EQ(create("t", 400, d, 3, false, 4087), 1);
    begin_current();
    IsamTable* t = open_table("t");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->index_count, 3);
    EXPECT_EQ(t->indexes[0].type, int4_type());
    EXPECT_EQ(t->indexes[0].column_offset, 8);
    EXPECT_EQ(t->indexes[0].kind, 0);
    EXPECT_EQ(t->indexes[1].type, make_type_word(21, 0, 12));
    // A composite index keeps its number of components here, so this must hold before
    // components[3] is read.
    ASSERT_EQ(t->indexes[1].column_offset, 4);
    ASSERT_NE(t->indexes[1].components, nullptr);
    EXPECT_EQ(t->indexes[1].components[3].type, char_type(3));
    EXPECT_EQ(t->indexes[1].components[3].record_offset, 6);
    EXPECT_EQ(t->indexes[1].components[3].key_offset, 6);
    EXPECT_EQ(t->indexes[1].components[0].key_offset, 4);
    // The last index was asked for with 0 as its final argument yet opens with kind 2 and flags 6,
    // so creation settles these values itself.
    EXPECT_EQ(t->indexes[2].flags, 6);
    EXPECT_EQ(t->indexes[2].kind, 2);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(t->indexes[i].root, -1);
        EXPECT_NE(t->indexes[i].key_buffer, nullptr);
    }
    EXPECT_NE(t->position.cluster_buffer, nullptr) << "a word index needs the cluster buffer";
    IsamStatus s{};
    ASSERT_EQ(IsStatus(t, &s), 1);
    EXPECT_STREQ(s.data_name, "t.dat");
    EXPECT_STREQ(s.index_name, "t.idx");
    EXPECT_EQ(s.data_growth, 10);
    EXPECT_EQ(s.index_growth, 10);
    EXPECT_EQ(s.record_length, 400);
    EXPECT_EQ(s.node_size, 4087);
    // The status gives file ends in units of 512 bytes, while the handle keeps them in bytes.
    EXPECT_EQ(s.data_end, t->data_file->end / 512);
    EXPECT_EQ(s.index_end, t->index_file->end / 512);
    EXPECT_EQ(s.data_items, 0u);
    EXPECT_EQ(s.index_items, 1u) << "the descriptor item";
    EXPECT_EQ(s.data_free, t->data_file->free);
    EXPECT_EQ(s.index_free, t->index_file->free);
    EXPECT_EQ(s.index_count, 3);
    // The status points into the open table instead of holding a copy, so descriptors must not be
    // used after the close below.
    EXPECT_EQ(s.descriptors, &t->indexes[0]);
    const std::vector<uint8_t> dh = header_of(t->data_file);
    EXPECT_EQ(s.created_date.year, load_le16(&dh[72]));
    EXPECT_EQ(s.created_date.day, dh[75]);
    EXPECT_EQ(s.created_time.minute, dh[77]);
    close_table(t);
    ASSERT_EQ(create("c", 100, {}, 0, true), 1);
    t = open_table("c");
    ASSERT_EQ(IsStatus(t, &s), 1);
    // This table has no indexes, so 0 plus 0x100 is left; a caller has to take the flag off before
    // using the value as a count.
    EXPECT_EQ(s.index_count, 0x100) << "a compressed table adds 0x100 to the count";
}

TEST_F(TableCreateTest, open_close_and_reopen_leave_both_files_byte_identical) {
    void* collation = collating_table(3);
    Descriptions d = Descriptions{key_at(char_type(30), 0, 0)};
    d[0].collation = collation;
    ASSERT_EQ(create("t", 100, d, 1), 1);
    // Ownership of the collation has passed on and the caller's pointer is cleared, so the test
    // must not free it.
    EXPECT_EQ(d[0].collation, nullptr) << "the collation was handed over";
    ASSERT_EQ(rm_flush_db(7), 0);
    const std::string data = set_file("t.dat");
    const std::string index = set_file("t.idx");
    // Each round commits and flushes before comparing, so a header field touched by opening,
    // status or closing would reach the file and show up. Repeating it also catches a change that
    // only a later opening makes.
    for (int round = 0; round < 3; ++round) {
        begin_current();
        IsamTable* t = open_table("t");
        ASSERT_NE(t, nullptr);
        IsamStatus s{};
        EXPECT_EQ(IsStatus(t, &s), 1);
        EXPECT_EQ(close_table(t), 1);
        commit_current();
        ASSERT_EQ(rm_flush_db(7), 0);
        EXPECT_TRUE(set_file("t.dat") == data) << "round " << round;
        EXPECT_TRUE(set_file("t.idx") == index) << "round " << round;
    }
}

}  // namespace
}  // namespace qx::test
