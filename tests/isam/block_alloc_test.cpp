// Allocation (first fit from the tree, fresh granules at the end, stale counts) and
// growth of block files (the step, short files, a failing device, 32-bit ends).
#include <gtest/gtest.h>

#include <cerrno>

#include "common/log/error_registry.h"
#include "tests/isam/block_checker.h"
#include "tests/isam/block_fixture.h"
#include "trans/cache/page_cache.h"

namespace qx::test {
namespace {

// Tests here work inside the transaction that fresh begins, and end it themselves with
// commit_current. The granule is 16 bytes times the unit, so unit 4 gives 64-byte granules and
// unit 1 gives 16.
class BlockAllocTest : public BlockFileTest {
  protected:
    BlockFile* fresh(const std::string& name, uint16_t unit, uint16_t initial = 0, uint16_t growth = 0) {
        create_file(name, unit, initial, growth);
        begin_current();
        return open_file(name);
    }
    void expect_sound(BlockFile* file) { EXPECT_EQ(check_block_file(file).faults, ""); }
    static uint32_t granules(uint32_t payload) { return (payload + 8) / 64 + 1; }
};

TEST_F(BlockAllocTest, allocation_is_first_fit_in_ascending_granule_order) {
    BlockFile* file = fresh("fit.dat", 4);
    const uint32_t a = new_item(file, payload(10, 1));
    // An item takes its payload plus 9 bytes, an 8-byte head and a trailer byte, rounded up to
    // granules: 109 bytes need two of 64.
    const uint32_t b = new_item(file, payload(100, 1));  // 2 granules
    new_item(file, payload(10, 1));
    const uint32_t d = new_item(file, payload(150, 1));  // 3 granules
    new_item(file, payload(10, 1));
    ASSERT_EQ(blkdelet(file, b), 0);
    ASSERT_EQ(blkdelet(file, d), 0);
    ASSERT_EQ(file->free, 5u);
    // Deleting hands granules to the tree and does not lower the count in use, so used + 1 is
    // where the next item goes when no extent fits.
    const uint32_t used = file->used;
    EXPECT_EQ(new_item(file, payload(150, 2)), d);       // b's 2 granules are too few
    EXPECT_EQ(new_item(file, payload(10, 2)), b);        // the lowest fitting extent
    EXPECT_EQ(new_item(file, payload(100, 2)), used + 1);  // 1 granule left at b + 1
    EXPECT_EQ(new_item(file, payload(10, 2)), b + 1);
    EXPECT_EQ(file->free, 0u);
    expect_sound(file);
    (void)a;
    commit_current();
}

TEST_F(BlockAllocTest, free_space_nodes_always_come_from_the_end) {
    BlockFile* file = fresh("nodes.dat", 4);
    const uint32_t big = new_item(file, payload(600, 1));  // 10 granules
    ASSERT_EQ(blkdelet(file, big), 0);
    const uint32_t used = file->used;
    // An empty tree node: entry count 0 and, at byte 4, a leftmost child of -1.
    std::vector<uint8_t> node(file->block1_payload, 0);
    store_le32(&node[4], 0xFFFFFFFF);
    uint32_t block = 0;
    ASSERT_EQ(BLK_new(file, &block, node.data(), file->block1_payload, 2), 0);
    // The node needs 512 bytes, 8 granules, and the 10 free ones would hold it. Type 2 still goes
    // to the end, and the free count stays at 10.
    EXPECT_EQ(block, used + 1);
    EXPECT_EQ(file->free, 10u);
    // The node hangs on no tree, so the checker would take its granules for a broken data item. It
    // must be deleted before the file is checked.
    ASSERT_EQ(blkdelet(file, block), 0);
    expect_sound(file);
    commit_current();
}

TEST_F(BlockAllocTest, a_stale_free_count_without_a_single_granule_becomes_zero) {
    BlockFile* file = fresh("stale.dat", 4);
    // A count the tree does not hold (as another handle's rollback can leave it).
    file->free = 5;
    const uint32_t used = file->used;
    // A failed search for two granules does not prove the tree empty, since single ones may
    // remain, so the count stays at 5.
    EXPECT_EQ(new_item(file, payload(100, 1)), used + 1);  // need 2: count kept
    EXPECT_EQ(file->free, 5u);
    // A failed search for one granule does prove it: the tree holds nothing, and the count becomes
    // 0 in the handle and in the header. The item lands at used + 3 because the one before took
    // two granules.
    EXPECT_EQ(new_item(file, payload(10, 1)), used + 3);   // need 1: nothing at all
    EXPECT_EQ(file->free, 0u);
    EXPECT_EQ(load_le32(&header_of(file)[68]), 0u);
    expect_sound(file);
    commit_current();
}

// The largest of three candidates is the step: growth units of 512 bytes, a tenth of the file up
// to 1 MiB, and the granule size times the cached pages. In the first case 7 * 512 = 3584 beats
// 512.
TEST_F(BlockAllocTest, growth_steps_by_units_tenths_or_cached_pages_and_rounds_the_file) {
    struct Case {
        const char* what;
        uint16_t unit;
        uint16_t initial;
        uint16_t growth;
        uint64_t step;  // 0: G times the pages cached
    };
    const Case cases[] = {
        {"growth units", 1, 0, 7, 3584},           // a tenth of 5120 is 512
        {"a tenth of the file", 1, 40000, 1, 1048576},  // 20 MB: capped at 1 MiB
        {"cached pages", 2048, 0, 1, 0},           // G 32768 and more, against 3328
    };
    for (const Case& c : cases) {
        const std::string name = std::string("grow") + std::to_string(c.unit) + "_" + std::to_string(c.initial) + ".dat";
        BlockFile* file = fresh(name, c.unit, c.initial, c.growth);
        read_item(file, 1, 2);  // block 1 cached
        uint32_t cached = 0;
        uint32_t dirty = 0;
        // The pages are counted before the growth, because the expected step depends on how many
        // were cached when BLKgrow ran.
        CountRecordsCached(find_set_by_id(file->set_id), &cached, &dirty);
        const uint64_t end = file->end;
        ASSERT_GE(cached, 1u) << c.what;
        const uint64_t step = c.step != 0 ? c.step : uint64_t{32768} * cached;
        ASSERT_EQ(BLKgrow(file), 0) << c.what;
        EXPECT_EQ(file->end, end + step) << c.what;
        commit_current();
        // The device file is rounded up to a multiple of 16384 while end is not: 5120 + 3584 =
        // 8704 bytes of end give a file of 16384.
        EXPECT_EQ(static_cast<uint64_t>(set_file(name).size()), (end + step + 16383) / 16384 * 16384) << c.what;
    }
}

TEST_F(BlockAllocTest, new_items_grow_the_file_and_the_header_keeps_every_counter) {
    BlockFile* file = fresh("fill.dat", 1);  // G 16, end 5120: 288 granules
    // 40 items of 14 granules need 560, more than the 288 at hand, so the loop must grow the file.
    for (int i = 0; i < 40; ++i) new_item(file, payload(200, static_cast<uint8_t>(i)));  // 14 granules each
    EXPECT_GT(file->end, 5120u);
    // Granule 1 starts behind the 512-byte header, so the granules in use plus those 512 bytes
    // must fit below end.
    EXPECT_GE(uint64_t{file->end}, uint64_t{file->used} * 16 + 512);
    expect_sound(file);
    commit_current();
}

TEST_F(BlockAllocTest, a_file_shorter_than_its_end_is_refused) {
    BlockFile* file = fresh("short.dat", 1);
    commit_current();
    // The flush comes before the truncation, so that no cached page is left to be written later
    // and lengthen the file again.
    ASSERT_EQ(rm_flush(file->set_id), 0);
    truncate_file("short.dat", 4096);
    begin_current();
    EXPECT_EQ(BLKgrow(file), kFileShorterThanEnd);
    EXPECT_EQ(file->end, 5120u);
    commit_current();
}

TEST_F(BlockAllocTest, a_full_device_fails_the_growth_and_takes_nothing) {
    BlockFile* file = fresh("full.dat", 1);  // 288 granules
    const uint32_t first = new_item(file, payload(4000, 1));  // 251 granules: used 283
    const std::vector<uint8_t> header = header_of(file);
    // 283 of 288 granules are in use and the next item needs 7, so BLK_new has to grow the file
    // and meets the injected error.
    CrashSim::inject(FaultOp::kGrow, "full.dat", 1, ENOSPC);
    uint32_t block = 0;
    const ResultCode code = BLK_new(file, &block, payload(100, 2).data(), 100, 10);  // 7 granules
    EXPECT_EQ(primary_error(code), kSystemIoError);
    EXPECT_EQ(secondary_error(code), ENOSPC);
    EXPECT_EQ(file->end, static_cast<uint32_t>(set_file("full.dat").size()));
    EXPECT_EQ(file->used, 283u);
    // The failed allocation must leave the header byte for byte as it was, or a later commit would
    // keep granules that no item owns.
    EXPECT_EQ(header_of(file), header);
    // 59 bytes take 4 granules, 284 to 287, which fit below the old end, so the file stays usable
    // after the failure.
    const uint32_t fits = new_item(file, payload(50, 3));  // 4 granules: no growth
    EXPECT_EQ(fits, 284u);
    EXPECT_EQ(read_item(file, first), payload(4000, 1));
    expect_sound(file);
    commit_current();
}

TEST_F(BlockAllocTest, growth_past_four_gigabytes_is_refused_and_end_stays) {
    create_file("huge.dat", 1);
    const uint32_t set = open_set("huge.dat");
    std::vector<uint8_t> header(512);
    ASSERT_EQ(rm_read(kNoTransaction, set, 0, header.data(), 512), 0);
    // Byte 56 of the header holds end. This value lies 4096 bytes below 2^32, so a growth step
    // larger than that cannot be stored in 32 bits.
    store_le32(&header[56], 0xFFFFF000u);
    begin_current();
    ASSERT_EQ(headwrit(set, header.data()), 0);
    commit_current();
    ASSERT_EQ(rm_flush(set), 0);
    rm_close(set);
    // The device file must be as long as the patched end, or the check for a short file would
    // refuse the growth first.
    truncate_file("huge.dat", 0xFFFFF000ll);  // sparse
    begin_current();
    BlockFile* file = open_file("huge.dat");
    ASSERT_NE(file, nullptr);
    const ResultCode code = BLKgrow(file);
    EXPECT_EQ(primary_error(code), kSystemIoError);
    EXPECT_EQ(secondary_error(code), EFBIG);
    EXPECT_EQ(file->end, 0xFFFFF000u);
    commit_current();
}

}  // namespace
}  // namespace qx::test
