// Inserting, updating and deleting rows: what is stored and entered, the order of equal
// keys, null marks, refusals that leave no trace, clean-up after a failure, untouched
// indexes, moving records, and what deleting leaves.
#include <algorithm>
#include <string>

#include "isam/btree/tree_internal.h"
#include "isam/compression/record_compression.h"
#include "trans/locks/lock_manager.h"
#include "tests/isam/row_fixture.h"

namespace qx::test {
namespace {

// Every node and list item of the index file, by block (the file's data items).
std::map<uint32_t, std::vector<uint8_t>> index_items(IsamTable* t) { return check_block_file(t->index_file).data_items; }

// The shared base for the tests of row changes. The tests build a table, change rows through one
// or more handles, and compare index walks, raw data items or checker results with what was there
// before. The change calls return 1 for success and 0 for refusal, with the reason left in
// isam_error_state.
class RowChangeTest : public RowTest {
  protected:
    // Adds five rows in ascending id order. Three of them share the name "bob" (ids 20, 30 and
    // 50), so a walk by name meets equal keys, while the ids stay distinct as index 0 requires.
    void five(IsamTable* t) {
        for (const Person& p : std::vector<Person>{{10, "ann", "x", 1, "p"},
                                                   {20, "bob", "y", 2, "q"},
                                                   {30, "bob", "x", 1, "q"},
                                                   {40, "cy", "x", 3, "p"},
                                                   {50, "bob", "z", 1, "p"}}) {
            blocks_.push_back(add(t, p));
        }
    }
    // Finds the row by id through index 0 and locks it, which leaves its record number in
    // t->locked_record, where IsUpd, IsDel and delete_index look for their target. The record read
    // into r is dropped. Callers wrap the call in ASSERT_TRUE, because a change made without the
    // lock would only fail with kRecordNotLocked.
    bool lock(IsamTable* t, int32_t id) {
        Bytes r(kPersonLength);
        const int ok = IsRecLk(t, id_key(id).data(), 0, r.data());
        EXPECT_EQ(ok, 1) << "IsRecLk " << id << ": " << isam_error_state.iserr;
        return ok == 1;
    }
    // Record numbers in the order five() added the rows: blocks_[0] belongs to id 10, blocks_[1]
    // to id 20, and so on. Rows that a test adds by itself are not entered here.
    std::vector<int32_t> blocks_;
};

// The parameter chooses the stored form: false keeps the record's bytes as they are, true
// compresses them.
class RowNewTest : public RowChangeTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RowNewTest, a_new_row_is_stored_entered_in_every_index_and_locked) {
    IsamTable* t = people(GetParam());
    const Bytes record = person({10, "ann", "note", 4, "b"});
    ASSERT_EQ(IsNew(t, record.data()), 1);
    const int32_t block = t->locked_record;
    ASSERT_GT(block, 0);
    // A plain table must hold the record byte for byte. For a compressed one the expected bytes
    // come from running DScomp here on the same record: size goes in as the room available,
    // DSmaxlen bytes, and comes back as the length used, to which the buffer is then cut.
    Bytes stored = record;
    if (GetParam()) {
        stored.assign(DSmaxlen(kPersonLength), 0);
        uint16_t size = static_cast<uint16_t>(stored.size());
        ASSERT_EQ(DScomp(record.data(), kPersonLength, stored.data(), &size), 0);
        stored.resize(size);
    }
    EXPECT_EQ(data_items(t).data_items.at(static_cast<uint32_t>(block)), stored);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(records_in_order(t, i), std::vector<int32_t>({block})) << "index " << i;
    EXPECT_EQ(t->null_marks[3], 3) << "a compound key's mark";
    // The lock manager knows the row by the file's set id and the item's offset, not by its record
    // number, so the block is converted first. The same transaction asks again, and the mode in
    // the answer shows the exclusive lock that IsNew took.
    EXPECT_EQ(result_primary(obj_lock(fake_process().transaction, t->data_file->set_id,
                                      static_cast<uint32_t>(item_offset(t->data_file, static_cast<uint32_t>(block))))),
              kObjX);
    EXPECT_EQ(table_faults(t), "");
}

INSTANTIATE_TEST_SUITE_P(Forms, RowNewTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "compressed" : "plain"; });

TEST_F(RowChangeTest, equal_short_keys_follow_record_numbers_and_long_keys_the_order_of_insertion) {
    IsamTable* t = people();
    // All four rows have the same name and the same note, so in indexes 1 and 2 only the rule for
    // equal keys decides the order.
    for (int32_t id : {1, 2, 3, 4}) add(t, {id, "same", "same"});
    ASSERT_TRUE(lock(t, 1));
    ASSERT_EQ(IsDel(t), 1);
    const int32_t fifth = add(t, {5, "same", "same"});
    // The rest of the test depends on this. Row 5 must get a lower record number than row 2, now
    // the first by id, or both ordering rules would give 2, 3, 4, 5. With the lower number, index
    // 1 puts row 5 first and index 2, which follows insertion, puts it last.
    ASSERT_LT(fifth, records_in_order(t, 0)[0]) << "the fifth row takes the first row's granules";
    EXPECT_EQ(ids_in_order(t, 1), std::vector<int32_t>({5, 2, 3, 4}));
    EXPECT_EQ(ids_in_order(t, 2), std::vector<int32_t>({2, 3, 4, 5}));
    EXPECT_EQ(table_faults(t), "");
}

// A row's key goes into the leaf its uniqueness check came to: the upper levels of the
// tree are not read a second time (their path buffer keeps what it held), unless the
// leaf is full and splits, which takes the whole descent. The tree is the same.
TEST_F(RowChangeTest, a_unique_int_key_enters_the_leaf_its_uniqueness_check_found) {
    IsamTable* t = make_table("ids", kPersonLength, Descriptions{key_at(make_type_word(kTypeInt, 0, 4), kIdAt, 0)}, 1);
    std::vector<int32_t> all;
    // 37 and 300 have no common factor, so the product runs through each value from 0 to 299 once,
    // in scattered order. Doubled, this gives the even ids 0 to 598: i = 1 gives 74 and i = 9
    // gives 66. The odd ids stay free for the measured insertions.
    for (int32_t i = 0; i < 300; ++i) all.push_back((i * 37) % 300 * 2);
    for (int32_t id : all) ASSERT_GT(add(t, {id, "n"}), 0);
    const uint8_t* root = nullptr;
    ASSERT_EQ(map_node(t, 0, t->indexes[0].root, &root), 0);
    // A leftmost child other than -1 means that the root is not a leaf. With a single level there
    // would be no upper node whose reading could be saved, and the counts below would prove
    // nothing.
    ASSERT_NE(bt_leftmost(root), -1) << "two levels at least";
    int root_kept = 0;
    int root_read = 0;
    for (int32_t i = 0; i < 300; ++i) {
        // The same scheme with 53 gives each odd id from 1 to 599 once, so every key falls between
        // or beside even ones already present: i = 1 gives 107 and i = 6 gives 37.
        const int32_t id = (i * 53) % 300 * 2 + 1;
        uint8_t* buffer = t->position.path[0].node;
        // path[0] is the buffer for the root's level. It is filled with a marker before each
        // insertion, and a descent that reads the root into it wipes the marker out. If all
        // node_size bytes are still 0xA5 afterwards, the root was not read into this buffer.
        std::memset(buffer, 0xA5, t->node_size);
        ASSERT_GT(add(t, {id, "n"}), 0) << id;
        all.push_back(id);
        const bool kept = std::all_of(buffer, buffer + t->node_size, [](uint8_t b) { return b == 0xA5; });
        ++(kept ? root_kept : root_read);
    }
    EXPECT_GT(root_kept, 250);
    EXPECT_GT(root_read, 0) << "leaves split";
    std::sort(all.begin(), all.end());
    EXPECT_EQ(ids_in_order(t, 0), all);
    // 301 is 150 * 2 + 1, so the loop above has already inserted it. The short way into the leaf
    // must still find duplicates, and the refusal must leave the number of entries as it was.
    const Bytes again = person({301, "twice"});
    EXPECT_EQ(IsNew(t, again.data()), 0);
    EXPECT_EQ(isam_error_state.iserr, kDuplicateKey);
    EXPECT_EQ(ids_in_order(t, 0).size(), all.size());
}

// A row change reads the roots once; the next change must see the roots another
// handle's changes moved (splits of every index, node size 1015), and a change
// that fails must leave the handle reading them again.
TEST_F(RowChangeTest, two_handles_changing_rows_in_turn_follow_each_others_root_splits) {
    IsamTable* a = people();
    IsamTable* b = open_table("people");
    ASSERT_NE(b, nullptr);
    std::vector<int32_t> ids;
    for (int32_t n = 0; n < 300; ++n) {
        // Each id from 0 to 299 comes once, in scattered order, and the two handles take turns.
        // The note is 1 to 40 characters long and the name has seven values, so the other indexes
        // grow with keys of mixed length and many equal ones.
        const int32_t id = (n * 37) % 300;
        IsamTable* t = n % 2 == 0 ? a : b;
        add(t, {id, "n" + std::to_string(id % 7), std::string(1 + id % 40, 'a' + id % 26), id % 5, "b"});
        ids.push_back(id);
        // Multiples of 50 are even, so the refused insertion always goes through handle a. Handle
        // b then inserts a row before a is used again, so a must pick up any root that b has moved
        // after its own failure.
        if (n % 50 == 0) {
            const Bytes again = person({id});
            EXPECT_EQ(IsNew(t, again.data()), 0) << "the id is taken";
        }
    }
    ASSERT_TRUE(lock(b, 111));
    ASSERT_EQ(IsDel(b), 1);
    ids.erase(std::find(ids.begin(), ids.end(), 111));
    add(a, {1000, "late"});
    ids.push_back(1000);
    std::sort(ids.begin(), ids.end());
    // Both handles must see the same table. Index 0 is compared id by id. The other indexes are
    // compared by the number of entries only, and the table checker at the end looks at the rest.
    for (IsamTable* t : {a, b}) {
        EXPECT_EQ(ids_in_order(t, 0), ids);
        for (int i = 1; i < 4; ++i) EXPECT_EQ(records_in_order(t, i).size(), ids.size()) << "index " << i;
    }
    EXPECT_EQ(table_faults(a), "");
}

TEST_F(RowChangeTest, a_version_35_file_keeps_equal_short_keys_in_lists_in_insertion_order) {
    IsamTable* t = people();
    uint8_t header[512];
    ASSERT_EQ(BLKhdrd(t->index_file, header), 0);
    // Puts 35 into the header field at offset 368, which the test treats as the file's version.
    // The table is then committed, closed and opened again, so that the rows are added through a
    // handle opened on the changed header.
    store_le32(header + 368, 35);
    ASSERT_EQ(BLKhdwr(t->index_file, header), 0);
    commit_current();
    close_table(t);
    begin_current();
    t = open_table("people");
    for (int32_t id : {1, 2, 3}) add(t, {id, "same"});
    ASSERT_TRUE(lock(t, 1));
    ASSERT_EQ(IsDel(t), 1);
    add(t, {4, "same"});
    // Row 4 comes last even if it takes the space freed by row 1. Ordering by record number, as in
    // the test of equal short keys above, would then have put it first.
    EXPECT_EQ(ids_in_order(t, 1), std::vector<int32_t>({2, 3, 4}));
    // Looks up "same" in index 1 and reads the four bytes of the entry it stops at. A row's record
    // number is positive, so a negative value shows that the entry refers to a list and not to one
    // row.
    const int32_t reference = [&] {
        EXPECT_EQ(_BTread(t, 1, name_key("same").data()), 0);
        return static_cast<int32_t>(load_le32(BTgetTopItem(t)));
    }();
    EXPECT_LT(reference, 0) << "a list";
}

TEST_F(RowChangeTest, a_nullable_key_takes_its_mark_from_the_record_and_two_nulls_collide_in_a_unique_index) {
    // [mark][char(5)][2 bytes]: a unique nullable char key (code 23).
    IsamTable* t = make_table("nulls", 8, composite(8, 6, {part_at(mark_type(), 0, 0), part_at(char_type(5), 1, 1)}), 1);
    // Builds the eight-byte record: the null mark at 0, the text at 1 to 5, and the last two bytes
    // left zero. The text is stored whatever the mark says, so a row can carry a value behind a
    // set mark.
    const auto row = [](uint8_t mark, const std::string& text) {
        Bytes r(8, 0);
        r[0] = mark;
        put_text(r, 1, text, 5);
        return r;
    };
    ASSERT_EQ(IsNew(t, row(0, "abc").data()), 1);
    ASSERT_EQ(IsNew(t, row(1, "zzz").data()), 1);
    EXPECT_EQ(t->null_marks[0], 1);
    // Filled with 0xEE so that any byte IsKeyRead fails to write shows up in the comparison. The
    // last key is the one with the set mark, and "zzz" is absent from it. That is why "yyy" with a
    // set mark makes the same key and is refused.
    Bytes key(8, 0xEE);
    ASSERT_EQ(IsKeyRead(t, nullptr, 0, kReadLast, key.data()), 1);
    EXPECT_EQ(key, Bytes({1, 0, 0, 0, 0, 0, 0, 0})) << "a set mark gives an empty value";
    EXPECT_EQ(IsNew(t, row(1, "yyy").data()), 0);
    EXPECT_EQ(isam_error_state.iserr, kDuplicateKey);
    ASSERT_EQ(IsNew(t, row(0, "abd").data()), 1);
}

TEST_F(RowChangeTest, a_refused_duplicate_leaves_no_item_no_entry_and_the_counters_as_they_were) {
    IsamTable* t = people();
    five(t);
    const int32_t locked = t->locked_record;
    // The raw headers are kept as well as the items, since a row that was added and then taken
    // back could leave the items equal but the counters changed.
    const std::vector<uint8_t> data_header = header_of(t->data_file);
    const std::vector<uint8_t> index_header = header_of(t->index_file);
    const auto data_before = data_items(t).data_items;
    const auto index_before = index_items(t);
    // Only the id 30 is taken. Name and note are new, so the refusal must come from index 0.
    const Bytes twin = person({30, "dan", "w", 9, "r"});
    EXPECT_EQ(IsNew(t, twin.data()), 0);
    EXPECT_EQ(isam_error_state.isfunc, kFnIsNew);
    EXPECT_EQ(isam_error_state.iserr, kDuplicateKey);
    EXPECT_EQ(header_of(t->data_file), data_header);
    EXPECT_EQ(header_of(t->index_file), index_header);
    EXPECT_EQ(data_items(t).data_items, data_before);
    EXPECT_EQ(index_items(t), index_before);
    EXPECT_EQ(t->locked_record, locked);
}

// [int4 id][char(5) code][char(3)]: two unique indexes, a non-unique one between them.
TEST_F(RowChangeTest, a_refusal_names_the_unique_index_holding_the_key_and_other_outcomes_name_none) {
    IsamTable* t = make_table("codes", 12,
                              {key_at(make_type_word(kTypeInt, 0, 4), 0, 0), key_at(char_type(3), 9, 2),
                               key_at(char_type(5), 4, 0)},
                              3);
    // The layout matches the three keys: id at 0, code at 4, tag at 9. Both starting rows have the
    // tag "x", which index 1 accepts because it allows duplicates.
    const auto row = [](int32_t id, const std::string& code, const std::string& tag) {
        Bytes r(12, 0);
        store_le32(&r[0], static_cast<uint32_t>(id));
        put_text(r, 4, code, 5);
        put_text(r, 9, tag, 3);
        return r;
    };
    ASSERT_EQ(IsNew(t, row(1, "ab", "x").data()), 1);
    ASSERT_EQ(IsNew(t, row(2, "cd", "x").data()), 1);
    EXPECT_EQ(isam_error_state.refusing_index, -1) << "a success";
    struct Case {
        const char* what;
        bool update;  // IsUpd of row 2, else IsNew
        Bytes record;
        int16_t index;
    };
    // Each record collides in exactly one unique index. For example, row 3 with code "ab" has a
    // free id, so index 0 has nothing against it and index 2 refuses; the tag index between them
    // must not be counted out of the number.
    const Case cases[] = {
        {"the id", false, row(1, "zz", "y"), 0},
        {"the code", false, row(3, "ab", "y"), 2},
        {"the code by update", true, row(2, "ab", "y"), 2},
        {"the id by update", true, row(1, "cd", "y"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.update) {
            ASSERT_TRUE(lock(t, 2));
        }
        EXPECT_EQ(c.update ? IsUpd(t, c.record.data()) : IsNew(t, c.record.data()), 0);
        EXPECT_EQ(isam_error_state.iserr, kDuplicateKey);
        EXPECT_EQ(isam_error_state.refusing_index, c.index);
        if (c.update) {
            // A refused update keeps the lock, so it is given up here. This also leaves no record
            // locked after the last case, which the kRecordNotLocked check after the loop needs.
            ASSERT_EQ(IsRecUlk(t), 1);
        }
    }
    // Another failure after a refusal names no index.
    EXPECT_EQ(IsUpd(t, row(5, "ef", "z").data()), 0);
    EXPECT_EQ(isam_error_state.iserr, kRecordNotLocked);
    EXPECT_EQ(isam_error_state.refusing_index, -1);
    EXPECT_EQ(ids_in_order(t, 0), std::vector<int32_t>({1, 2}));
}

TEST_F(RowChangeTest, a_failure_in_the_third_index_takes_back_the_entries_and_the_record) {
    IsamTable* t = people();
    five(t);
    // Index 2 is left out because it is the one to be damaged. Indexes 0 and 1 come before it and
    // would hold the new row's entries when the insertion fails; index 3 comes after it.
    const std::vector<std::vector<int32_t>> walks = {records_in_order(t, 0), records_in_order(t, 1),
                                                     records_in_order(t, 3)};
    const CheckedFile before = data_items(t);
    // The third index's root made unreadable for the insertion.
    const uint32_t root = static_cast<uint32_t>(t->indexes[2].root);
    // The sound bytes are kept so that the root can be put back before the checks. Only its first
    // two bytes are overwritten, and the item keeps its length, so both writes go to the same
    // block.
    const std::vector<uint8_t> sound = read_item(t->index_file, root);
    std::vector<uint8_t> damaged = sound;
    store_le16(&damaged[0], 0xFFFF);
    uint32_t b = root;
    ASSERT_EQ(BLK_write(t->index_file, &b, damaged.data(), static_cast<uint32_t>(damaged.size()), 10), 0);
    const Bytes row = person({60, "dan", "w", 9, "r"});
    EXPECT_EQ(IsNew(t, row.data()), 0);
    EXPECT_EQ(primary_error(isam_error_state.iserr), kRecordInconsistent);
    ASSERT_EQ(BLK_write(t->index_file, &b, sound.data(), static_cast<uint32_t>(sound.size()), 10), 0);
    EXPECT_EQ((std::vector<std::vector<int32_t>>{records_in_order(t, 0), records_in_order(t, 1), records_in_order(t, 3)}),
              walks);
    const CheckedFile after = data_items(t);
    EXPECT_EQ(after.data_items, before.data_items);
    EXPECT_EQ(after.items, before.items);
    // The difference is compared, not the two counters, because a file that grew for the failed
    // insertion may keep the added space as free: both counters then rise by the same amount.
    EXPECT_EQ(after.used - after.free, before.used - before.free) << "the record's granules went back";
    EXPECT_EQ(table_faults(t), "");
}

TEST_F(RowChangeTest, an_update_needs_a_locked_record) {
    IsamTable* t = people();
    five(t);
    const Bytes row = person({20, "bea"});
    // Clears the lock that the last insertion left in the handle. The second half of the test
    // reaches the same state by the regular way, IsRecLk and then IsRecUlk.
    t->locked_record = -1;
    EXPECT_EQ(IsUpd(t, row.data()), 0);
    EXPECT_EQ(isam_error_state.iserr, kRecordNotLocked);
    ASSERT_TRUE(lock(t, 20));
    ASSERT_EQ(IsRecUlk(t), 1);
    EXPECT_EQ(IsUpd(t, row.data()), 0);
    EXPECT_EQ(isam_error_state.iserr, kRecordNotLocked);
    EXPECT_EQ(IsRecUlk(t), 0);
    EXPECT_EQ(isam_error_state.iserr, kRecordNotLocked);
}

TEST_F(RowChangeTest, an_update_touches_only_the_indexes_whose_key_changed) {
    IsamTable* t = people();
    five(t);
    const CheckedTable tables = check_whole_table(t->data_file, t->index_file, people_checked());
    ASSERT_EQ(tables.faults, "");
    const auto before = index_items(t);
    // Picks one index's nodes out of the file by the block numbers found before the update, so
    // both snapshots are compared at the same places. A node that has gone makes at() throw, which
    // fails the test.
    const auto nodes_of = [&](const std::map<uint32_t, std::vector<uint8_t>>& items, int index) {
        std::map<uint32_t, std::vector<uint8_t>> out;
        for (uint32_t n : tables.trees[static_cast<size_t>(index)].nodes) out[n] = items.at(n);
        return out;
    };
    ASSERT_TRUE(lock(t, 30));
    // Only the name differs from the stored row, "abe" for "bob", so index 1 alone may change. Row
    // 30 moves from among the three "bob" rows to the front, before "ann".
    ASSERT_EQ(IsUpd(t, person({30, "abe", "x", 1, "q"}).data()), 1);
    EXPECT_EQ(t->locked_record, -1);
    const auto after = index_items(t);
    for (int i : {0, 2, 3}) EXPECT_EQ(nodes_of(after, i), nodes_of(before, i)) << "index " << i;
    EXPECT_EQ(ids_in_order(t, 1), std::vector<int32_t>({30, 10, 20, 50, 40}));

    // Blanks or NULs behind a char key, an equal key: nothing in the index file changes.
    ASSERT_TRUE(lock(t, 40));
    Bytes same = person({40, "cy", "x", 3, "p"});
    // "cy" fills two bytes of the eight-byte name and "x" one byte of the 48-byte note; the rest
    // of both fields becomes NUL. The record's bytes may differ from the stored ones, but its keys
    // compare equal.
    std::fill(same.begin() + kNameAt + 2, same.begin() + kNameAt + 8, 0);
    std::fill(same.begin() + kNoteAt + 1, same.begin() + kNoteAt + 48, 0);
    ASSERT_EQ(IsUpd(t, same.data()), 1);
    EXPECT_EQ(index_items(t), after);
    EXPECT_EQ(table_faults(t), "");
}

TEST_F(RowChangeTest, a_compressed_row_that_outgrows_its_granules_moves_with_every_entry) {
    IsamTable* t = people(true, 16);
    five(t);
    ASSERT_TRUE(lock(t, 30));
    const int32_t old_block = t->locked_record;
    ASSERT_EQ(t->position.record, old_block);
    // Nothing to compress: the stored form grows past its granules.
    Person noisy{30, "bob", "x", 1, "q"};
    // Adds the 47 different characters from '!' to 'O' to the one already there, which fills the
    // 48 bytes of the note and leaves no runs to shorten.
    for (int i = 0; i < 47; ++i) noisy.note += static_cast<char>('!' + i);
    noisy.note[0] = 'x';
    noisy.pad = "!#%&(*";
    ASSERT_EQ(IsUpd(t, person(noisy).data()), 1);
    const int32_t new_block = t->position.record;
    EXPECT_NE(new_block, old_block) << "the current record follows the move";
    EXPECT_EQ(t->locked_record, -1);
    // The id and the name are unchanged, yet their entries must be rewritten too, because an entry
    // holds the record number and the row has moved. Each index must name the new block once and
    // the old one not at all.
    for (int i = 0; i < 4; ++i) {
        const std::vector<int32_t> records = records_in_order(t, i);
        EXPECT_EQ(std::count(records.begin(), records.end(), new_block), 1) << "index " << i;
        EXPECT_EQ(std::count(records.begin(), records.end(), old_block), 0) << "index " << i;
    }
    Bytes r(kPersonLength);
    ASSERT_EQ(IsRead(t, id_key(30).data(), 0, r.data()), 1);
    EXPECT_EQ(r, person(noisy));
    EXPECT_EQ(table_faults(t), "");
}

TEST_F(RowChangeTest, an_update_into_another_rows_unique_key_changes_nothing) {
    IsamTable* t = people();
    five(t);
    ASSERT_TRUE(lock(t, 20));
    const int32_t locked = t->locked_record;
    const auto data_before = data_items(t).data_items;
    const auto index_before = index_items(t);
    // Row 20 asks for the id of row 30. The name stays "bob" but the note changes, so a change to
    // another index or to the record made before the refusal would show in the snapshots.
    EXPECT_EQ(IsUpd(t, person({30, "bob", "q", 2, "q"}).data()), 0);
    EXPECT_EQ(isam_error_state.iserr, kDuplicateKey);
    EXPECT_EQ(data_items(t).data_items, data_before);
    EXPECT_EQ(index_items(t), index_before);
    EXPECT_EQ(t->locked_record, locked) << "still locked: the caller may try again";
}

TEST_F(RowChangeTest, a_delete_removes_every_entry_and_the_item_and_a_second_one_is_refused) {
    IsamTable* t = people();
    five(t);
    ASSERT_TRUE(lock(t, 30));
    const int32_t block = t->locked_record;
    const CheckedFile before = data_items(t);
    ASSERT_EQ(IsDel(t), 1);
    const CheckedFile after = data_items(t);
    EXPECT_EQ(after.items, before.items - 1);
    // The space given back is that of the whole item, counted here as nine bytes more than the
    // record and rounded to granules.
    EXPECT_EQ(after.free - before.free, granules_of_length(t->data_file, kPersonLength + 9));
    EXPECT_EQ(after.data_items.count(static_cast<uint32_t>(block)), 0u);
    for (int i = 0; i < 4; ++i) {
        const std::vector<int32_t> records = records_in_order(t, i);
        EXPECT_EQ(std::count(records.begin(), records.end(), block), 0) << "index " << i;
    }
    EXPECT_EQ(table_faults(t), "");
    // A new row may take the granules now; a second delete must not reach it.
    add(t, {60, "new"});
    // The insertion left row 60 locked, and IsDel works on the locked record. Without this release
    // the next call would delete the new row instead of being refused.
    ASSERT_EQ(IsRecUlk(t), 1);
    const auto index_before = index_items(t);
    EXPECT_EQ(IsDel(t), 0);
    EXPECT_EQ(isam_error_state.iserr, kRecordNotLocked);
    EXPECT_EQ(index_items(t), index_before);
}

TEST_F(RowChangeTest, delete_index_removes_the_entries_and_keeps_the_item_and_the_lock) {
    IsamTable* t = people();
    five(t);
    ASSERT_TRUE(lock(t, 40));
    const int32_t block = t->locked_record;
    // Returns 0 for success and the error code itself on failure, unlike IsDel with its 1 and 0.
    // Afterwards the item is in the data file but in no index, so the table as a whole no longer
    // agrees with itself and is not run through the checker.
    ASSERT_EQ(delete_index(t), 0);
    EXPECT_EQ(t->locked_record, block);
    EXPECT_EQ(data_items(t).data_items.count(static_cast<uint32_t>(block)), 1u);
    for (int i = 0; i < 4; ++i) {
        const std::vector<int32_t> records = records_in_order(t, i);
        EXPECT_EQ(std::count(records.begin(), records.end(), block), 0) << "index " << i;
    }
    t->locked_record = -1;
    EXPECT_EQ(delete_index(t), kRecordNotLocked);
}

TEST_F(RowChangeTest, locking_the_current_record_needs_one_that_still_exists) {
    IsamTable* t = people();
    five(t);
    EXPECT_EQ(IsLkCurr(t), 0) << "a fresh position has no current record";
    EXPECT_EQ(isam_error_state.iserr, kNoRecordRead);
    Bytes r(kPersonLength);
    ASSERT_EQ(IsRead(t, id_key(20).data(), 0, r.data()), 1);
    // IsLkCurr takes no key: it locks the record that the last read left in the position, here row
    // 20.
    ASSERT_EQ(IsLkCurr(t), 1);
    EXPECT_EQ(t->locked_record, blocks_[1]);
    ASSERT_EQ(IsDel(t), 1);
    EXPECT_EQ(t->position.record, blocks_[1]) << "still current";
    EXPECT_EQ(IsLkCurr(t), 0);
    EXPECT_EQ(isam_error_state.isfunc, kFnIsLkCurr);
    // The position still holds the number of the deleted row, so there is a current record to try,
    // unlike at the start. The failure comes from finding no item there, and the code is therefore
    // kBadRecordHeader and not kNoRecordRead.
    EXPECT_EQ(primary_error(isam_error_state.iserr), kBadRecordHeader);
}

}  // namespace
}  // namespace qx::test
