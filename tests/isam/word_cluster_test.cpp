// Word clusters through the B-trees' insertion, deletion and stepping: one word item per
// word and cluster of 8096 records, its bitmap from the second record on, exact counts,
// the bitmap given up at one record, the ends of stepping, and damaged bitmaps.
#include "isam/blocks/block_format.h"
#include "isam/btree/node_format.h"
#include "isam/lists/duplicate_lists.h"
#include "isam/lists/list_format.h"
#include "tests/isam/btree_fixture.h"
#include "tests/isam/list_reader.h"

namespace qx::test {
namespace {

// Fixture with one forced word index, number 0, on a varchar column. Tests insert and erase word
// and record pairs through the B-tree, then look at the outcome from two sides: items_of shows the
// raw word items, and walk_records shows the records that stepping delivers.
class WordClusterTest : public BtreeTest {
  protected:
    void SetUp() override {
        BtreeTest::SetUp();
        IndexSpec spec = simple_index(make_type_word(kTypeVarchar, 3, 600), 2);
        spec.flags = kIndexWord | kIndexWordForced;
        make_table(1015, {spec});
    }
    // Keys must come out at the full 600 bytes, because items_of compares them as whole vectors
    // with a 600-byte buffer.
    static Bytes word(const std::string& text) { return varchar_key(text, 598); }
    // The word items of the word in tree order: {reference, cluster reference}.
    std::vector<std::pair<int32_t, int32_t>> items_of(const std::string& text) {
        std::vector<std::pair<int32_t, int32_t>> out;
        const Bytes key = word(text);
        int32_t r = 0;
        // Starts at the first key not below the word and stops at the first different key, so an
        // absent word gives an empty list.
        for (ResultCode code = BTKeyRead(table(), key.data(), 0, kReadNotBelow); code == 0;
             code = BTnext(table(), 0, &r, 0)) {
            Bytes here(600);
            if (BTgetkey(table(), 0, here.data()) != 0 || here != key) break;
            const uint8_t* item = BTgetTopItem(table());
            const std::pair<int32_t, int32_t> entry{static_cast<int32_t>(load_le32(item)),
                                                    static_cast<int32_t>(load_le32(item + btfmt::kWordCluster))};
            // BTnext moves by record, so an item with a bitmap is met once for each of its
            // records. Folding equal neighbours turns those visits into one entry.
            if (out.empty() || out.back() != entry) out.push_back(entry);
        }
        return out;
    }
    std::vector<uint8_t> payload_of(int32_t block) {
        std::string faults;
        return item_payload(index_, block, &faults);
    }
};

TEST_F(WordClusterTest, records_of_two_clusters_keep_two_items_without_bitmaps) {
    // Record 5 lies in the cluster from 0 to 8095 and 8100 in the one from 8096 on, so neither
    // item has a second record. The reference is then the record itself, and the cluster reference
    // is -1.
    ASSERT_EQ(insert(0, word("apple"), 5), 0);
    ASSERT_EQ(insert(0, word("apple"), 8100), 0);
    using Items = std::vector<std::pair<int32_t, int32_t>>;
    EXPECT_EQ(items_of("apple"), Items({{5, -1}, {8100, -1}}));
    EXPECT_EQ(walk_records(0), std::vector<int32_t>({5, 8100}));
    // Removal names its record: another record of the word's cluster removes nothing.
    ASSERT_EQ(erase(0, word("apple"), 9), 0);
    ASSERT_EQ(erase(0, word("apple"), 8101), 0);
    EXPECT_EQ(items_of("apple"), Items({{5, -1}, {8100, -1}}));
    ASSERT_EQ(erase(0, word("apple"), 8100), 0);
    EXPECT_EQ(items_of("apple"), Items({{5, -1}}));
}

TEST_F(WordClusterTest, a_second_record_makes_a_compressed_bitmap_and_counts_follow_the_bits) {
    ASSERT_EQ(insert(0, word("pear"), 8101), 0);
    ASSERT_EQ(insert(0, word("pear"), 8103), 0);
    auto items = items_of("pear");
    ASSERT_EQ(items.size(), 1u);
    // 8101 / 8096 = 1, so the base is 8096 and the reference is -8097. The added one keeps the
    // reference negative for the first cluster too, whose base is 0, and so distinct from a plain
    // record number.
    EXPECT_EQ(items[0].first, -(8096 + 1)) << "minus the cluster's base plus one";
    const int32_t bitmap = items[0].second;
    ClusterBits bits = read_cluster(index_, bitmap, 8096);
    ASSERT_EQ(bits.faults, "");
    EXPECT_EQ(bits.records, std::vector<int32_t>({8101, 8103}));
    EXPECT_EQ(bits.count, 2u);
    EXPECT_LT(bits.stored, listfmt::kBitmapSize) << "stored compressed";

    // Comparing the stored payload shows that neither the bits, the count nor their encoding
    // changed when there was nothing to do.
    const std::vector<uint8_t> before = payload_of(bitmap);
    ASSERT_EQ(insert(0, word("pear"), 8103), 0) << "present already";
    EXPECT_EQ(payload_of(bitmap), before);
    ASSERT_EQ(erase(0, word("pear"), 8102), 0) << "absent";
    EXPECT_EQ(payload_of(bitmap), before);

    // 16000 is still below 16192, where the next cluster begins, so it joins the same bitmap. The
    // item is looked up again after each change, so that the test does not rely on the bitmap
    // keeping its block reference.
    ASSERT_EQ(insert(0, word("pear"), 16000), 0);
    bits = read_cluster(index_, items_of("pear")[0].second, 8096);
    EXPECT_EQ(bits.records, std::vector<int32_t>({8101, 8103, 16000}));
    EXPECT_EQ(bits.count, 3u);
    EXPECT_EQ(walk_records(0), std::vector<int32_t>({8101, 8103, 16000}));
    EXPECT_EQ(walk_records(0, false), std::vector<int32_t>({16000, 8103, 8101}));

    ASSERT_EQ(erase(0, word("pear"), 8103), 0);
    bits = read_cluster(index_, items_of("pear")[0].second, 8096);
    EXPECT_EQ(bits.records, std::vector<int32_t>({8101, 16000}));
    EXPECT_EQ(bits.count, 2u);
    // Taken before the removal, because afterwards the word item holds -1 and no longer leads to
    // the bitmap.
    const int32_t last_bitmap = items_of("pear")[0].second;
    ASSERT_EQ(erase(0, word("pear"), 8101), 0);
    EXPECT_EQ(items_of("pear"), (std::vector<std::pair<int32_t, int32_t>>{{16000, -1}}));
    const CheckedFile file = check_block_file(index_);
    EXPECT_EQ(file.faults, "");
    EXPECT_EQ(file.data_items.count(static_cast<uint32_t>(last_bitmap)), 0u) << "the bitmap item is deleted";
}

TEST_F(WordClusterTest, stepping_ends_with_key_not_found_forwards_and_minus_one_backwards) {
    for (int32_t r : {40, 7, 300}) ASSERT_EQ(insert(0, word("plum"), r), 0);
    ASSERT_EQ(_BTread(table(), 0, word("plum").data()), 0);
    EXPECT_EQ(table()->position.record, 7) << "entered at the lowest record";
    // A copy of the word item, so that the stepping calls below work on the same 16 bytes whatever
    // happens to the page.
    const Bytes item(BTgetTopItem(table()), BTgetTopItem(table()) + 16);
    int32_t r = 0;
    int found = 0;
    ASSERT_EQ(ITClnext(table(), item.data(), &r, &found), 0);
    EXPECT_EQ(r, 40);
    ASSERT_EQ(ITClnext(table(), item.data(), &r, &found), 0);
    EXPECT_EQ(r, 300);
    // Running off the end is not an error: the call returns 0, found is 0 and the record tells the
    // direction. The slot goes back to -1, which makes the following ITClprev enter afresh at 300
    // instead of stepping back from the old place.
    ASSERT_EQ(ITClnext(table(), item.data(), &r, &found), 0);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(r, kKeyNotFound);
    EXPECT_EQ(table()->position.dup_slot, -1);
    ASSERT_EQ(ITClprev(table(), item.data(), &r, &found), 0);
    EXPECT_EQ(r, 300) << "entered backwards at the highest record";
    // Ordinals count from 1 in record order: 7, 40, 300.
    EXPECT_EQ(table()->position.dup_ordinal, 3);
    for (int32_t expected : {40, 7}) {
        ASSERT_EQ(ITClprev(table(), item.data(), &r, &found), 0);
        EXPECT_EQ(r, expected);
    }
    ASSERT_EQ(ITClprev(table(), item.data(), &r, &found), 0);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(r, -1);

    // Stepping needs the position's cluster buffer and reports a bad handle without it. The
    // pointer is put back afterwards so that the table keeps its buffer.
    uint8_t* buffer = table()->position.cluster_buffer;
    table()->position.cluster_buffer = nullptr;
    EXPECT_EQ(ITClnext(table(), item.data(), &r, &found), kBadIsamHandle);
    EXPECT_EQ(ITClprev(table(), item.data(), &r, &found), kBadIsamHandle);
    table()->position.cluster_buffer = buffer;
}

TEST_F(WordClusterTest, stepping_stops_at_the_last_set_bit_whatever_the_count_says) {
    for (int32_t r : {10, 11}) ASSERT_EQ(insert(0, word("fig"), r), 0);
    const int32_t block = items_of("fig")[0].second;
    uint8_t bitmap[listfmt::kBitmapSize];
    ASSERT_EQ(cluster_read(table(), block, bitmap), 0);
    // The count now claims 40 records while two bits are set; the walk must still end after 11.
    store_le32(bitmap + listfmt::kBitmapCount, 40);
    int32_t b = block;
    ASSERT_EQ(cluster_write(table(), &b, bitmap), 0);
    EXPECT_EQ(walk_records(0), std::vector<int32_t>({10, 11}));
}

struct BitmapDamage {
    const char* what;
    std::vector<uint8_t> stored;  // the bitmap item's new payload
};

TEST_F(WordClusterTest, a_bitmap_that_does_not_expand_to_1016_bytes_is_a_bad_record_header) {
    const BitmapDamage cases[] = {
        {"short", {255, 0, 255, 0}},
        {"long", {255, 0, 255, 0, 255, 0, 255, 0, 4, 0, 1, 0}},
        {"count above 8096", {255, 0, 255, 0, 255, 0, 247, 0, 0, 4, 0, 0x20, 0, 0}},
        {"cut literal", {255, 0, 255, 0, 255, 0, 250, 0, 0, 20, 1}},
    };
    for (int32_t r : {10, 11}) ASSERT_EQ(insert(0, word("kiwi"), r), 0);
    const int32_t block = items_of("kiwi")[0].second;
    for (const BitmapDamage& c : cases) {
        uint32_t b = static_cast<uint32_t>(block);
        ASSERT_EQ(BLK_write(index_, &b, c.stored.data(), static_cast<uint32_t>(c.stored.size()), blkfmt::kItemData), 0);
        // The damaged payload must stay under the same reference, otherwise the word item would
        // not lead the calls below to it.
        ASSERT_EQ(b, static_cast<uint32_t>(block));
        int32_t r = 0;
        // Reading, inserting and erasing all have to expand the bitmap first, so each one meets
        // the damage. Record 12 would be new to the cluster and 10 is one of its members.
        EXPECT_EQ(primary_error(BTfirst(table(), 0, &r)), kBadRecordHeader) << c.what;
        EXPECT_EQ(primary_error(insert(0, word("kiwi"), 12)), kBadRecordHeader) << c.what;
        EXPECT_EQ(primary_error(erase(0, word("kiwi"), 10)), kBadRecordHeader) << c.what;
    }
}

TEST(ClusterBits, finding_set_bits_in_both_directions) {
    uint8_t bitmap[listfmt::kBitmapSize] = {};
    EXPECT_EQ(find_first_bit(bitmap), -1);
    EXPECT_EQ(find_last_bit(bitmap), -1);
    // Bit b sits in byte b / 8 at position b % 8, lowest first: 4000 is bit 0 of byte 500, and
    // 8095 is bit 7 of byte 1011, the last one of a cluster. 31 and 32 lie on both sides of a
    // 32-bit boundary.
    for (int32_t b : {0, 31, 32, 4000, 8095}) bitmap[b / 8] |= static_cast<uint8_t>(1u << (b % 8));
    std::vector<int32_t> up, down;
    // Both searches exclude the bit they start from, which is what lets these loops advance; -1
    // ends them.
    for (int32_t b = find_first_bit(bitmap); b >= 0; b = find_next_bit(bitmap, b)) up.push_back(b);
    for (int32_t b = find_last_bit(bitmap); b >= 0; b = find_previous_bit(bitmap, b)) down.push_back(b);
    EXPECT_EQ(up, std::vector<int32_t>({0, 31, 32, 4000, 8095}));
    EXPECT_EQ(down, std::vector<int32_t>({8095, 4000, 32, 31, 0}));
    EXPECT_EQ(find_next_bit(bitmap, 8095), -1);
    EXPECT_EQ(find_previous_bit(bitmap, 0), -1);
}

}  // namespace
}  // namespace qx::test
