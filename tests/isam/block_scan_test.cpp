// The read-ahead scan: every live data item once and in file order, across buffer
// refills, past nodes, deleted items and damaged items, rewinding, the end of its
// transaction, and freed granules whose old payload looked like items.
#include <gtest/gtest.h>

#include <map>

#include "common/files/file_driver.h"
#include "common/files/host_driver.h"
#include "tests/isam/block_checker.h"
#include "tests/isam/block_fixture.h"

namespace qx::test {
namespace {

int scan_reads = 0;
int64_t counted_read(int32_t handle, void* buffer, int64_t maximum, int64_t minimum, int* code) {
    // Writes near the file's stamp read its 4 bytes back; only the scan's reads count.
    if (maximum > 4) ++scan_reads;
    return stdfs_read(handle, buffer, maximum, minimum, code);
}

class BlockScanTest : public BlockFileTest {
  protected:
    void TearDown() override {
        if (fake_process().transaction != kNoTransaction) commit_current();
        BlockFileTest::TearDown();
    }
    BlockFile* fresh(const std::string& name, uint16_t unit, uint16_t initial = 0) {
        create_file(name, unit, initial);
        begin_current();
        return open_file(name);
    }
    // Every item the scan returns, in order; *end the code that ended it.
    static std::vector<std::pair<uint32_t, std::vector<uint8_t>>> scan_all(BlockScan* scan, ResultCode* end) {
        std::vector<std::pair<uint32_t, std::vector<uint8_t>>> out;
        ResultCode code;
        while ((code = blkseqread(scan)) == 0) {
            out.push_back({scan->block, std::vector<uint8_t>(scan->payload, scan->payload + scan->payload_length)});
        }
        *end = code;
        return out;
    }
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> expected_items(BlockFile* file) {
        const CheckedFile checked = check_block_file(file);
        EXPECT_EQ(checked.faults, "");
        return {checked.data_items.begin(), checked.data_items.end()};
    }
};

TEST_F(BlockScanTest, the_capacity_is_the_file_up_to_128_kib_in_whole_granules) {
    struct Case {
        uint16_t unit;
        uint16_t initial;
        uint32_t capacity;
    };
    // end 5120; 1536 (G 1024) rounded up; 512000 and 153600 past the limit.
    const Case cases[] = {{1, 0, 5120}, {64, 3, 2048}, {4, 1000, 131072}, {64, 300, 131072}};
    for (const Case& c : cases) {
        BlockFile* file = fresh("cap" + std::to_string(c.unit) + "_" + std::to_string(c.initial) + ".dat", c.unit,
                                c.initial);
        BlockScan scan;
        blkseqread_init(&scan, file, 0, 0);
        EXPECT_EQ(scan.capacity, c.capacity) << "unit " << c.unit;
        EXPECT_EQ(scan.next_granule, 0u);
        EXPECT_EQ(scan.buffer, nullptr);
        // An empty file ends at once.
        EXPECT_EQ(blkseqread(&scan), kBlockScanEnd);
        blkseqread_end(&scan);
        commit_current();
    }
}

TEST_F(BlockScanTest, every_live_item_comes_once_in_file_order_across_refills) {
    for (uint16_t unit : {1, 4, 64}) {
        BlockFile* file = fresh("all" + std::to_string(unit) + ".dat", unit);
        std::vector<uint32_t> blocks;
        // Items of many sizes, some of 0 and 1 bytes, past 128 KiB; every third deleted
        // (granules to the tree, with nodes among the items once the root splits).
        for (int i = 0; i < 260; ++i) {
            const uint32_t length = static_cast<uint32_t>((i * 37) % 1500);
            blocks.push_back(new_item(file, payload(i % 7 == 0 ? i % 2 : length, static_cast<uint8_t>(i))));
        }
        for (size_t i = 0; i < blocks.size(); i += 3) ASSERT_EQ(blkdelet(file, blocks[i]), 0);
        const auto expected = expected_items(file);
        ASSERT_GT(uint64_t{file->used} * file->granule, 131072u);
        BlockScan scan;
        blkseqread_init(&scan, file, 0, 0);
        ResultCode end = 0;
        const auto got = scan_all(&scan, &end);
        EXPECT_EQ(end, kBlockScanEnd);
        EXPECT_EQ(got, expected) << "G " << file->granule;
        blkseqread_end(&scan);
        commit_current();
    }
}

// A damaged item (its trailer is not its type) is the registered -11005 with its place,
// never skipped in silence; the scan is past it and reads on to the end.
TEST_F(BlockScanTest, a_damaged_item_is_an_error_and_the_scan_reads_on_past_it) {
    BlockFile* file = fresh("damaged.dat", 4);
    std::vector<uint32_t> blocks;
    for (int i = 0; i < 5; ++i) blocks.push_back(new_item(file, payload(100, static_cast<uint8_t>(i))));
    const uint64_t offset = (uint64_t{blocks[2]} - 1) * 64 + 512;
    const uint8_t wrong = 0;
    ASSERT_EQ(rm_write(fake_process().transaction, file->set_id, static_cast<uint32_t>(offset + 127), &wrong, 1), 0);
    BlockScan scan;
    blkseqread_init(&scan, file, 0, 0);
    ResultCode end = 0;
    auto got = scan_all(&scan, &end);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(primary_error(end), kRecordInconsistent);
    ErrorDescription d;
    ASSERT_TRUE(get_error_description(end, &d));
    EXPECT_EQ(d.offset, static_cast<int32_t>(offset));
    EXPECT_EQ(d.bytes, 109);
    got = scan_all(&scan, &end);
    EXPECT_EQ(end, kBlockScanEnd);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].first, blocks[3]);
    blkseqread_end(&scan);
}

int device_reads = 0;
// Fails every read after a bound, so that a scan that would read for ever ends.
int64_t bounded_read(int32_t handle, void* buffer, int64_t maximum, int64_t minimum, int* code) {
    if (++device_reads > 5000) {
        *code = EIO;
        return 0;
    }
    return stdfs_read(handle, buffer, maximum, minimum, code);
}

// Damage done to the file on disk, as a copy of a stopped installation shows it: the
// scan ends with the registered error naming the place, never loops and never ends as
// if the file were whole. The file's end is not a whole granule, so a scan going past
// its last item meets the partial granule there.
TEST_F(BlockScanTest, a_damaged_file_ends_the_scan_with_an_error_never_a_loop_or_a_short_end) {
    enum Damage { kInverted, kCut, kCounted };
    struct Case {
        const char* what;
        Damage damage;
        ResultCode code;
    };
    const Case cases[] = {
        {"64 bytes inverted over an item's head", kInverted, kBadRecordHeader},
        {"the file cut to half", kCut, kBadFileHeader},
        {"the header counting an item more", kCounted, kBadFileHeader},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "damage" + std::to_string(static_cast<int>(c.damage)) + ".dat";
        BlockFile* file = fresh(name, 1);
        std::vector<uint32_t> blocks;
        for (int i = 0; i < 600; ++i) blocks.push_back(new_item(file, payload(100, static_cast<uint8_t>(i))));
        // The end 3 bytes past the granules in use, as a growth by a tenth leaves it.
        std::vector<uint8_t> header = header_of(file);
        const uint32_t file_end = (file->used << file->shift) + 512 + 3;
        ASSERT_LE(file_end, file->end);
        store_le32(header.data() + blkfmt::kEnd, file_end);
        if (c.damage == kCounted) store_le32(header.data() + blkfmt::kItems, file->items + 1);
        ASSERT_EQ(rm_write(fake_process().transaction, file->set_id, 0, header.data(), blkfmt::kHeaderSize), 0);
        commit_current();
        ASSERT_EQ(rm_flush(file->set_id), 0);
        const std::string path = install_.path(set_path(name));
        uint64_t expected_offset = 0;
        if (c.damage == kInverted) {
            // The head and half the payload of an item of seven granules.
            expected_offset = item_offset(file, blocks[300]);
            std::string bytes = install_.read_file(set_path(name));
            for (uint64_t i = expected_offset; i < expected_offset + 64; ++i) bytes[i] = static_cast<char>(~bytes[i]);
            install_.write_file(set_path(name), bytes);
        } else if (c.damage == kCut) {
            truncate_file(name, file_end / 2);
        }
        begin_current();
        ScopedFileDriver bounded({.read = bounded_read});
        device_reads = 0;
        BlockScan scan;
        blkseqread_init(&scan, file, 0, 0);
        ResultCode end = 0;
        const auto got = scan_all(&scan, &end);
        EXPECT_EQ(primary_error(end), c.code) << end << " after " << got.size() << " items";
        // Every whole item before the error; the cut file holds less than half of them.
        if (c.damage == kCut) EXPECT_LT(got.size(), blocks.size() / 2);
        else EXPECT_EQ(got.size(), c.damage == kInverted ? blocks.size() - 1 : blocks.size());
        if (c.damage == kInverted) {
            ErrorDescription d;
            ASSERT_TRUE(get_error_description(end, &d));
            EXPECT_EQ(d.offset, static_cast<int32_t>(expected_offset));
        }
        blkseqread_end(&scan);
        commit_current();
        close_file(file);
    }
}

TEST_F(BlockScanTest, a_file_that_fits_the_buffer_rewinds_without_reading_again) {
    BlockFile* file = fresh("rewind.dat", 1);
    for (int i = 0; i < 20; ++i) new_item(file, payload(30, static_cast<uint8_t>(i)));
    ScopedFileDriver scan_driver({.read = counted_read});
    BlockScan scan;
    blkseqread_init(&scan, file, 0, 0);
    scan_reads = 0;
    ResultCode end = 0;
    const auto first = scan_all(&scan, &end);
    EXPECT_EQ(first.size(), 20u);
    EXPECT_EQ(scan_reads, 1);
    ASSERT_EQ(blkseqrewind(&scan), 0);
    const auto second = scan_all(&scan, &end);
    EXPECT_EQ(second, first);
    EXPECT_EQ(scan_reads, 1);
    blkseqread_end(&scan);
}

TEST_F(BlockScanTest, items_of_a_transaction_without_a_slot_are_scanned_too) {
    BlockFile* file = fresh("noslot.dat", 1);
    for (int i = 0; i < 3; ++i) new_item(file, payload(30, static_cast<uint8_t>(i)));
    commit_current();
    BlockScan scan;
    blkseqread_init(&scan, file, 0, 0);
    ResultCode end = 0;
    EXPECT_EQ(scan_all(&scan, &end).size(), 3u);
    EXPECT_EQ(end, kBlockScanEnd);
    blkseqread_end(&scan);
}

TEST_F(BlockScanTest, a_rollback_ends_the_scan_at_its_next_refill) {
    BlockFile* file = fresh("rollback.dat", 1);
    for (int i = 0; i < 300; ++i) new_item(file, payload(1000, static_cast<uint8_t>(i)));  // 300 KB
    commit_current();
    begin_current();
    BlockScan scan;
    blkseqread_init(&scan, file, 0, 0);
    ASSERT_EQ(blkseqread(&scan), 0);
    tm_rollback(fake_process().transaction);
    ResultCode code = 0;
    int more = 0;
    while ((code = blkseqread(&scan)) == 0) ++more;
    EXPECT_EQ(code, kTransactionAborted);
    EXPECT_LT(more, 140);  // the first buffer's items only
    blkseqread_end(&scan);
    use(kNoTransaction);
}

// Payloads that hold, at their granule boundaries, heads naming those granules: once
// the items are freed, their granules are zeros and no phantom item appears (and none
// is counted, which would end the scan before a real one).
TEST_F(BlockScanTest, freed_granules_never_come_back_as_phantom_items) {
    BlockFile* file = fresh("phantom.dat", 1);
    const uint32_t granule = file->granule;
    std::vector<uint32_t> doomed;
    for (int i = 0; i < 6; ++i) {
        const uint32_t length = 8 * granule;
        uint32_t block = 0;
        std::vector<uint8_t> fake(length, 0);
        ASSERT_EQ(BLK_new(file, &block, fake.data(), length, 10), 0);
        // Each granule after the first starts with a one-granule item head of its own.
        for (uint32_t g = 1; g < 9; ++g) {
            const uint32_t at = g * granule - 8;  // payload offset of granule block + g
            if (at + granule > length) break;
            store_le32(&fake[at], static_cast<uint32_t>((uint64_t{block} + g - 1) * granule + 512));
            store_le16(&fake[at + 4], 12);
            fake[at + 6] = 10;
            fake[at + granule - 1] = 10;
        }
        uint32_t same = block;
        ASSERT_EQ(BLK_write(file, &same, fake.data(), length, 10), 0);
        ASSERT_EQ(same, block);
        doomed.push_back(block);
    }
    const uint32_t real = new_item(file, payload(20, 42));
    for (uint32_t block : doomed) ASSERT_EQ(blkdelet(file, block), 0);
    BlockScan scan;
    blkseqread_init(&scan, file, 0, 0);
    ResultCode end = 0;
    const auto got = scan_all(&scan, &end);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, real);
    EXPECT_EQ(got[0].second, payload(20, 42));
    EXPECT_EQ(check_block_file(file).faults, "");
    blkseqread_end(&scan);
}

}  // namespace
}  // namespace qx::test
