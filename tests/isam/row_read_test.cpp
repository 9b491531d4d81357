// Reading records: index order both ways on every kind of index of the people table,
// keyed reads and steps, the key read modes, stored lengths, and DSread's answers for
// buffers that are too small and compressed items of every length.
#include "isam/compression/record_compression.h"
#include "tests/isam/row_fixture.h"

namespace qx::test {
namespace {

// Reads a five-row people table through four indexes and compares the ids, keys, lengths and error
// codes that come back. SetUp stores the rows and keeps each row's block, so a test can check
// which record became current as well as what was copied out. Keyed and first reads choose an
// index and a position, and the step calls then move from there, so the order of calls matters
// within a test. A second fixture writes ready-made compressed items straight into the data file
// and reads them by block number.
class RowReadTest : public RowTest {
  protected:
    void SetUp() override {
        RowTest::SetUp();
        t_ = people();
        ASSERT_NE(t_, nullptr);
        // Repeated values give the indexes duplicates to order: "bob" and "x" occur three times,
        // and rows 10 and 50 share (1, "p"). Ids rise by ten in insertion order, which lets a test
        // turn an id into a place in blocks_.
        for (const Person& p : std::vector<Person>{{10, "ann", "x", 1, "p"},
                                                   {20, "bob", "y", 2, "q"},
                                                   {30, "bob", "x", 1, "q"},
                                                   {40, "cy", "x", 3, "p"},
                                                   {50, "bob", "z", 1, "p"}}) {
            blocks_.push_back(add(t_, p));
        }
    }
    // The integer fills bytes 1 to 4 and the text field bytes 6 to 13; bytes 0 and 5 stay zero.
    static Bytes pair_key(int32_t a, const std::string& b) {
        Bytes k(14, 0);
        store_value<int32_t>(&k[1], a);
        put_text(k, 6, b, 8);
        return k;
    }
    int32_t id_of(const Bytes& record) { return load_value<int32_t>(record.data()); }

    IsamTable* t_ = nullptr;
    std::vector<int32_t> blocks_;
};

TEST_F(RowReadTest, every_index_is_walked_in_its_order_both_ways) {
    // In the last index, rows 10 and 50 tie on (1, "p") and precede row 30 with (1, "q"); 20 and
    // 40 follow with a = 2 and a = 3.
    const std::vector<std::pair<int, std::vector<int32_t>>> orders = {
        {0, {10, 20, 30, 40, 50}},  // unique int4
        {1, {10, 20, 30, 50, 40}},  // equal names by record number
        {2, {10, 30, 40, 20, 50}},  // equal notes in insertion order (a list)
        {3, {10, 50, 30, 20, 40}},  // (a, b) then record number
    };
    for (const auto& [index, ids] : orders) {
        EXPECT_EQ(ids_in_order(t_, index), ids) << "index " << index;
        // Backwards is the exact reverse, ties included: the name index gives 40, 50, 30, 20, 10.
        EXPECT_EQ(ids_in_order(t_, index, false), std::vector<int32_t>(ids.rbegin(), ids.rend())) << "index " << index;
    }
}

// An error of 0 marks a case that must succeed, and only then does id count.
struct KeyedCase {
    bool not_below;  // IsRdGe, else IsRead
    int index;
    Bytes key;
    int32_t id;        // the record found
    ResultCode error;  // or the failure
};

TEST_F(RowReadTest, keyed_reads_find_the_first_record_of_a_key_or_fail) {
    // A missing key separates the two calls: for 35 IsRead fails while IsRdGe moves up to 40.
    // Above the largest key, 55, IsRdGe reports the end of the index instead of a missing key. The
    // pair (1, "r") lies behind every entry with a = 1, so the next record is 20 with (2, "q").
    const KeyedCase cases[] = {
        {false, 0, id_key(30), 30, 0},          {false, 0, id_key(35), 0, kKeyNotFound},
        {true, 0, id_key(35), 40, 0},           {true, 0, id_key(55), 0, kEndOfIndex},
        {false, 1, name_key("bob"), 20, 0},     {true, 1, name_key("bz"), 40, 0},
        {false, 2, note_key("x"), 10, 0},       {false, 2, note_key("w"), 0, kKeyNotFound},
        {false, 3, pair_key(1, "q"), 30, 0},    {true, 3, pair_key(1, "r"), 20, 0},
    };
    for (const KeyedCase& c : cases) {
        // The filler keeps an untouched buffer from passing for a record that was read.
        Bytes r(kPersonLength, 0xEE);
        const int ok = c.not_below ? IsRdGe(t_, c.key.data(), c.index, r.data()) : IsRead(t_, c.key.data(), c.index, r.data());
        SCOPED_TRACE("index " + std::to_string(c.index) + (c.not_below ? " IsRdGe" : " IsRead"));
        if (c.error == 0) {
            ASSERT_EQ(ok, 1) << isam_error_state.iserr;
            EXPECT_EQ(id_of(r), c.id);
            // Id 30 gives 30 / 10 - 1 = 2, the third block stored.
            EXPECT_EQ(t_->position.record, blocks_[static_cast<size_t>(c.id / 10 - 1)]) << "the record found is current";
        } else {
            EXPECT_EQ(ok, 0);
            EXPECT_EQ(isam_error_state.iserr, c.error);
        }
    }
    // From the first record of a list on through the list and beyond.
    Bytes r(kPersonLength);
    // IsNext takes no index, so it follows the one this read chose. The read itself returns row
    // 10, which is why the collected ids begin with 30; they run past the "x" rows into "y" and
    // "z".
    ASSERT_EQ(IsRead(t_, note_key("x").data(), 2, r.data()), 1);
    std::vector<int32_t> ids;
    while (IsNext(t_, r.data())) ids.push_back(id_of(r));
    EXPECT_EQ(ids, std::vector<int32_t>({30, 40, 20, 50}));
}

TEST_F(RowReadTest, steps_go_n_records_either_way_and_zero_rereads_the_current) {
    Bytes r(kPersonLength);
    ASSERT_EQ(IsFirst(t_, 1, r.data()), 1);
    // The name order is 10, 20, 30, 50, 40: three forward from 10 is 50, and two back from there
    // is 20.
    ASSERT_EQ(IsStep(t_, 3, r.data()), 1);
    EXPECT_EQ(id_of(r), 50);
    ASSERT_EQ(IsStep(t_, -2, r.data()), 1);
    EXPECT_EQ(id_of(r), 20);
    // Cleared so that the id can only reappear if the zero step really copies the record again.
    std::fill(r.begin(), r.end(), 0);
    ASSERT_EQ(IsStep(t_, 0, r.data()), 1);
    EXPECT_EQ(id_of(r), 20);
    uint32_t length = 0;
    ASSERT_EQ(IsnStep(t_, 1, r.data(), kPersonLength, &length), 1);
    EXPECT_EQ(id_of(r), 30);
    EXPECT_EQ(length, kPersonLength);
    // Only 50 and 40 are left after 30, so ten steps run off the end.
    EXPECT_EQ(IsStep(t_, 10, r.data()), 0);
    EXPECT_EQ(isam_error_state.iserr, kEndOfIndex);
}

TEST_F(RowReadTest, a_step_without_a_current_index_is_refused) {
    // Reopening gives a handle on which no read has chosen an index yet.
    close_table(t_);
    t_ = open_table("people");
    Bytes r(kPersonLength);
    EXPECT_EQ(IsNext(t_, r.data()), 0);
    EXPECT_EQ(isam_error_state.iserr, kNoCurrentIndex);
    EXPECT_EQ(IsStep(t_, -1, r.data()), 0);
    EXPECT_EQ(isam_error_state.iserr, kNoCurrentIndex);
}

// A char key as an item gives it back: its blanks were not stored.
Bytes stored(const std::string& name) {
    // The name may have at most 8 characters, since the copy does not check the size of k.
    Bytes k(8, 0);
    std::copy(name.begin(), name.end(), k.begin());
    return k;
}

// The size of expected also sets the size of the output buffer.
struct KeyModeCase {
    int index;
    int mode;
    Bytes key;
    Bytes expected;  // the key of the new position
};

TEST_F(RowReadTest, a_key_read_gives_the_key_of_the_new_position_in_every_mode) {
    // Key 35 is absent, so the not-below and not-above modes land on its neighbours 40 and 30.
    // Above and below exclude the key itself: from "bob" they must pass all three equal entries to
    // reach "cy" or "ann".
    const KeyModeCase cases[] = {
        {0, kReadFirst, id_key(0), id_key(10)},         {0, kReadLast, id_key(0), id_key(50)},
        {0, kReadEqual, id_key(30), id_key(30)},        {0, kReadNotBelow, id_key(35), id_key(40)},
        {0, kReadAbove, id_key(30), id_key(40)},        {0, kReadBelow, id_key(30), id_key(20)},
        {0, kReadNotAbove, id_key(35), id_key(30)},     {0, kReadEqualOrNext, id_key(30), id_key(30)},
        {1, kReadEqual, name_key("bob"), stored("bob")}, {1, kReadAbove, name_key("bob"), stored("cy")},
        {1, kReadBelow, name_key("bob"), stored("ann")}, {1, kReadEqualOrNext, name_key("bo"), stored("bob")},
    };
    for (const KeyModeCase& c : cases) {
        // IsKeyRead is given no buffer length, so the buffer must hold the whole key: 4 bytes for
        // an id, 8 for a name.
        Bytes out(c.expected.size(), 0xEE);
        ASSERT_EQ(IsKeyRead(t_, c.key.data(), c.index, c.mode, out.data()), 1)
            << "mode " << c.mode << ": " << isam_error_state.iserr;
        EXPECT_EQ(out, c.expected) << "index " << c.index << " mode " << c.mode;
    }
    // The stepping modes move from the position (mode 16: n in place of the index).
    Bytes out(4);
    ASSERT_EQ(IsKeyRead(t_, nullptr, 0, kReadFirst, out.data()), 1);
    ASSERT_EQ(IsKeyRead(t_, nullptr, 0, kReadNext, out.data()), 1);
    EXPECT_EQ(out, id_key(20));
    // The 2 is a step count here, so the position goes from 20 to 40, still in the id index.
    ASSERT_EQ(IsKeyRead(t_, nullptr, 2, kReadStep, out.data()), 1);
    EXPECT_EQ(out, id_key(40));
    ASSERT_EQ(IsKeyRead(t_, nullptr, 0, kReadPrevious, out.data()), 1);
    EXPECT_EQ(out, id_key(30));
}

TEST_F(RowReadTest, a_short_record_reads_back_with_its_stored_length) {
    uint32_t block = static_cast<uint32_t>(blocks_[4]);
    const Bytes whole = person({50, "bob", "z", 1, "p"});
    const Bytes short_record(whole.begin(), whole.begin() + 40);
    // Overwrites the data item beneath the row layer. The first 40 bytes are unchanged, id
    // included, so the id index still leads to this row as its last entry.
    ASSERT_EQ(BLK_write(t_->data_file, &block, short_record.data(), 40, blkfmt::kItemData), 0);
    Bytes r(kPersonLength, 0xEE);
    uint32_t length = 0;
    ASSERT_EQ(IsnLast(t_, 0, r.data(), kPersonLength, &length), 1);
    EXPECT_EQ(length, 40u);
    EXPECT_EQ(Bytes(r.begin(), r.begin() + 40), short_record);
    EXPECT_EQ(r[40], 0xEE) << "nothing written behind the record";
    // Reaches the short row a second way, by stepping onto it from its neighbour.
    ASSERT_EQ(IsRead(t_, id_key(40).data(), 0, r.data()), 1);
    ASSERT_EQ(IsnNext(t_, r.data(), kPersonLength, &length), 1);
    EXPECT_EQ(length, 40u);
}

TEST_F(RowReadTest, a_record_longer_than_the_buffer_gives_its_length_and_nothing_past_the_buffer) {
    std::vector<uint8_t> small(40);
    uint32_t length = 0;
    // The length reported is that of the stored record, not of the part that would fit.
    EXPECT_EQ(DSread(t_, blocks_[0], small.data(), 40, &length), kDecompressedRowTooLarge);
    EXPECT_EQ(length, kPersonLength);
}

class CompressedReadTest : public RowTest {
  protected:
    void SetUp() override {
        RowTest::SetUp();
        t_ = people(true);
        ASSERT_NE(t_, nullptr);
    }
    // A stored item of the given compressed bytes; its block.
    int32_t stored(const Bytes& bytes) {
        uint32_t block = 0;
        // EXPECT is used because ASSERT cannot return from a function that has a result. Items
        // added this way get no index entries, so only their block number leads to them.
        EXPECT_EQ(BLK_new(t_->data_file, &block, bytes.data(), static_cast<uint32_t>(bytes.size()), 10), 0);
        return static_cast<int32_t>(block);
    }
    IsamTable* t_ = nullptr;
};

TEST_F(CompressedReadTest, items_of_any_stored_length_expand_into_the_buffer) {
    // 80 bytes in one-byte literal blocks: 240 stored bytes, more than 80 + 80 / 16 + 40.
    const Bytes record = person({7, "eve", "note", 5, "b"});
    Bytes literal;
    // Each record byte becomes three, 0, 1 and the byte, so the item is far longer than what it
    // expands to; the bound above comes to 80 + 5 + 40 = 125.
    for (uint8_t b : record) literal.insert(literal.end(), {0, 1, b});
    const int32_t block = stored(literal);
    Bytes r(kPersonLength);
    uint32_t length = 0;
    ASSERT_EQ(DSread(t_, block, r.data(), kPersonLength, &length), 0);
    EXPECT_EQ(length, kPersonLength);
    EXPECT_EQ(r, record);
}

TEST_F(CompressedReadTest, an_expansion_longer_than_the_buffer_gives_its_length_and_is_lock_reads_it_whole) {
    Bytes longer = person({8, "max", "n", 1, "b"});
    // The first 80 bytes remain a valid person, so the keys can still be taken from the longer
    // record.
    longer.resize(100, 'L');
    Bytes packed(DSmaxlen(100));
    uint16_t size = static_cast<uint16_t>(packed.size());
    // On entry size holds the room in packed, on return the bytes used; the resize then keeps
    // unused space out of the stored item.
    ASSERT_EQ(DScomp(longer.data(), 100, packed.data(), &size), 0);
    packed.resize(size);
    const int32_t block = stored(packed);
    Bytes r(kPersonLength, 0xEE);
    uint32_t length = 0;
    EXPECT_EQ(DSread(t_, block, r.data(), kPersonLength, &length), kDecompressedRowTooLarge);
    EXPECT_EQ(length, 100u);
    EXPECT_EQ(r, Bytes(kPersonLength, 0xEE)) << "nothing expanded";
    // The position is set by hand because no index leads to this item; IsLkCurr works from it.
    t_->position.record = block;
    ASSERT_EQ(IsLkCurr(t_), 1) << isam_error_state.iserr;
    EXPECT_EQ(t_->locked_record, block);
    EXPECT_EQ(t_->locked_length, 100u);
    EXPECT_EQ(Bytes(t_->indexes[0].key_buffer, t_->indexes[0].key_buffer + 4), id_key(8)) << "its keys are kept";
}

}  // namespace
}  // namespace qx::test
