// Items: their granules and stored bytes for every granule size, reading with short
// buffers, the exact-read mapping, and every way an item read is refused.
#include <gtest/gtest.h>

#include "common/files/file_driver.h"
#include "common/files/host_driver.h"
#include "common/log/error_registry.h"
#include "tests/isam/block_fixture.h"
#include "trans/cache/page_cache.h"

namespace qx::test {
namespace {

// Checks how items are laid out in granules, how they are read back and when an item operation is
// refused. Each test creates and commits a file, begins a transaction and then opens the file,
// because the block operations work in the transaction of the fake process. Items go in through
// new_item and come back through read_item, BLK_read or blkpeek, while stored bytes and header are
// compared through rm_read. The exact-read and cached-item tests flush the set and free its cache
// before they count, so that the item starts cold.
class BlockItemsTest : public BlockFileTest {
  protected:
    // A committed file of the granule unit, open, with a transaction current.
    BlockFile* fresh(uint16_t unit, uint16_t mode = 0) {
        const std::string name = "items" + std::to_string(unit) + ".dat";
        create_file(name, unit);
        // Must follow create_file, which commits a transaction of its own and then puts back the
        // handle that was current before.
        begin_current();
        return open_file(name, mode);
    }
};

TEST_F(BlockItemsTest, payloads_take_granules_and_are_stored_as_the_format_says) {
    for (uint16_t unit : {1, 4, 32, 64}) {
        BlockFile* file = fresh(unit);
        ASSERT_NE(file, nullptr);
        const uint32_t g = file->granule;
        struct Case {
            uint32_t length;
            uint32_t granules;
        };
        // An item costs 9 bytes beyond its payload: 8 of head and 1 of trailer. With G 64,
        // payloads of 0 and 55 fit one granule (55 + 9 = 64), 56 needs a second, 119 just fills
        // two, and 192 makes 201 bytes and so four granules. The lengths therefore sit on both
        // sides of a granule boundary.
        const Case cases[] = {{0, 1}, {g - 9, 1}, {g - 8, 2}, {2 * g - 9, 2}, {3 * g, 4}};
        for (const Case& c : cases) {
            const uint32_t used = file->used;
            const std::vector<uint8_t> data = payload(c.length, static_cast<uint8_t>(c.length));
            const uint32_t block = new_item(file, data);
            // Blocks count from 1 and the file only appends here, so a new item starts right
            // behind the granules in use.
            EXPECT_EQ(block, used + 1) << "G " << g << " payload " << c.length;
            EXPECT_EQ(file->used, used + c.granules) << "G " << g << " payload " << c.length;
            // The 512-byte header comes before block 1. With G 64, block 3 lies at 2 * 64 + 512 =
            // 640.
            const uint64_t offset = (uint64_t{block} - 1) * g + 512;
            // The stored item is its own file offset (4 bytes), the length with the 9 extra bytes
            // (2 bytes), the type 10, a zero byte and the payload from byte 8. The type is
            // repeated in the last byte of the last granule, not right behind the payload, and the
            // gap between them is zero.
            std::vector<uint8_t> expected(c.granules * g, 0);
            store_le32(&expected[0], static_cast<uint32_t>(offset));
            store_le16(&expected[4], static_cast<uint16_t>(c.length + 9));
            expected[6] = 10;
            std::copy(data.begin(), data.end(), expected.begin() + 8);
            expected.back() = 10;
            EXPECT_EQ(bytes_at(file, offset, c.granules * g), expected) << "G " << g << " payload " << c.length;
            EXPECT_EQ(read_item(file, block), data);
        }
        EXPECT_EQ(file->items, 5u);
        const std::vector<uint8_t> h = header_of(file);
        // The header holds the granules in use at byte 60 and the item count at byte 64, and it
        // already shows them before the commit.
        EXPECT_EQ(load_le32(&h[60]), file->used);
        EXPECT_EQ(load_le32(&h[64]), 5u);
        commit_current();
    }
}

TEST_F(BlockItemsTest, a_short_buffer_gives_the_length_and_the_retry_reads) {
    BlockFile* file = fresh(4);
    const std::vector<uint8_t> data = payload(300, 3);
    const uint32_t block = new_item(file, data);
    std::vector<uint8_t> small(100);
    uint32_t length = 0;
    EXPECT_EQ(BLK_read(file, block, 100, small.data(), &length, 10), kBadRecordSize);
    // The refused read still reports the full payload length, so the caller can size its buffer
    // for the second try.
    EXPECT_EQ(length, 300u);
    std::vector<uint8_t> big(length);
    EXPECT_EQ(BLK_read(file, block, length, big.data(), &length, 10), 0);
    EXPECT_EQ(big, data);
    const uint8_t* address = nullptr;
    EXPECT_EQ(blkpeek(file, block, 100, &address, &length), kBadRecordSize);
    EXPECT_EQ(length, 300u);
    // blkpeek gives an address instead of filling a buffer. The test reads through it only after
    // seeing that cache_version did not move during the call.
    const uint32_t version = cache_version;
    ASSERT_EQ(blkpeek(file, block, 300, &address, &length), 0);
    ASSERT_EQ(cache_version, version);
    EXPECT_EQ(std::vector<uint8_t>(address, address + length), data);
    commit_current();
}

// Reads of the device file, counted over the simulating driver.
int device_reads = 0;
int64_t counting_read(int32_t handle, void* buffer, int64_t maximum, int64_t minimum, int* code) {
    ++device_reads;
    return stdfs_read(handle, buffer, maximum, minimum, code);
}

// Reads of a cold item: one granule first and the rest later, or with the exact-read
// bit the whole item at once.
TEST_F(BlockItemsTest, the_exact_read_bit_maps_the_whole_item_at_once) {
    // Stays in force for both modes, so the files are created, opened and read through the
    // counting driver.
    ScopedFileDriver counting_driver({.read = counting_read});
    for (uint16_t mode : {0, 0x0200}) {
        create_file("exact" + std::to_string(mode) + ".dat", 4);
        begin_current();
        BlockFile* file = open_file("exact" + std::to_string(mode) + ".dat", mode);
        const std::vector<uint8_t> data = payload(200, 9);  // 4 granules of 64
        const uint32_t block = new_item(file, data);
        commit_current();
        // Flush first, then drop the cached pages: the committed item must be on the device before
        // its cached copy goes, and the read below then has to fetch it from there.
        ASSERT_EQ(rm_flush(file->set_id), 0);
        ASSERT_TRUE(free_set_cache(find_set_by_id(file->set_id)));
        begin_current();
        // Reset only now, so that reads made by the open, the new item and the flush do not count.
        device_reads = 0;
        std::vector<uint8_t> out(200);
        uint32_t length = 0;
        ASSERT_EQ(BLK_read(file, block, 200, out.data(), &length, 10), 0);
        EXPECT_EQ(out, data);
        // The item takes 200 + 9 = 209 bytes, so 256 on the device. Without the bit the first
        // granule is read for the length and the other three in a second read; with it one read
        // brings everything.
        EXPECT_EQ(device_reads, mode != 0 ? 1 : 2) << "mode " << mode;
        commit_current();
    }
}

// A cached item longer than one granule is found with one cache request, however its
// first mapping was asked; a cold one still comes whole and right.
TEST_F(BlockItemsTest, a_cached_item_is_read_with_one_cache_request) {
    for (uint16_t mode : {0, 0x0200}) {
        create_file("warm" + std::to_string(mode) + ".dat", 4);
        begin_current();
        BlockFile* file = open_file("warm" + std::to_string(mode) + ".dat", mode);
        const std::vector<uint8_t> data = payload(200, 5);  // 4 granules of 64
        const uint32_t block = new_item(file, data);
        const std::vector<uint8_t> second = payload(70, 6);  // the next item, 2 granules
        const uint32_t next = new_item(file, second);
        commit_current();
        ASSERT_EQ(rm_flush(file->set_id), 0);
        ASSERT_TRUE(free_set_cache(find_set_by_id(file->set_id)));
        begin_current();
        // Pass 0 reads both items cold, pass 1 finds them in the cache.
        for (int pass = 0; pass < 2; ++pass) {
            const uint32_t hits = cache_hit;
            std::vector<uint8_t> out(200);
            uint32_t length = 0;
            ASSERT_EQ(BLK_read(file, block, 200, out.data(), &length, 10), 0);
            EXPECT_EQ(out, data) << "mode " << mode << " pass " << pass;
            if (pass == 1) {
                // Counted before the second item is read, so the single hit belongs to the
                // four-granule item alone.
                EXPECT_EQ(cache_hit - hits, 1u) << "mode " << mode;
            }
            // Shrinks the buffer to 70 bytes too, as the comparison below covers the whole vector.
            // The neighbour must come back right although the item before it was mapped first.
            out.assign(70, 0);
            ASSERT_EQ(BLK_read(file, next, 70, out.data(), &length, 10), 0);
            EXPECT_EQ(out, second) << "mode " << mode << " pass " << pass;
        }
        commit_current();
    }
}

TEST_F(BlockItemsTest, refused_reads_are_registered_with_their_place) {
    BlockFile* file = fresh(4);
    const uint32_t block = new_item(file, payload(100, 1));  // 2 granules, length field 109
    const uint64_t offset = (uint64_t{block} - 1) * 64 + 512;
    std::vector<uint8_t> out(200);
    uint32_t length = 0;
    ErrorDescription d;

    // Wrong type: the head, 8 bytes.
    ResultCode code = BLK_read(file, block, 200, out.data(), &length, 2);
    EXPECT_EQ(primary_error(code), kBadRecordHeader);
    ASSERT_TRUE(get_error_description(code, &d));
    EXPECT_EQ(d.offset, static_cast<int32_t>(offset));
    EXPECT_EQ(d.bytes, 8);

    // A block inside another item is no item.
    code = BLK_read(file, block + 1, 200, out.data(), &length, 10);
    EXPECT_EQ(primary_error(code), kBadRecordHeader);

    // Trailer differing: the item with its length field.
    const uint8_t wrong = 2;
    // The trailer is the last byte of the two granules, 2 * 64 - 1 = 127, and not byte 108 where
    // the length field of 109 ends.
    ASSERT_EQ(rm_write(fake_process().transaction, file->set_id, static_cast<uint32_t>(offset + 127), &wrong, 1), 0);
    code = BLK_read(file, block, 200, out.data(), &length, 10);
    EXPECT_EQ(primary_error(code), kRecordInconsistent);
    ASSERT_TRUE(get_error_description(code, &d));
    EXPECT_EQ(d.offset, static_cast<int32_t>(offset));
    EXPECT_EQ(d.bytes, 109);

    // Blocks outside the file: nothing is mapped.
    // Blocks outside the file: nothing is mapped but the header, read again in case
    // another handle grew the file.
    for (uint32_t outside : {0u, (file->end - 512) / 64 + 1, 0xFFFFFFFFu}) {
        const uint32_t requests = cache_hit + cache_miss;
        code = BLK_read(file, outside, 200, out.data(), &length, 10);
        EXPECT_EQ(primary_error(code), kRecordIdPastEnd) << outside;
        EXPECT_EQ(cache_hit + cache_miss - requests, outside == 0 ? 0u : 1u) << outside;
    }
    commit_current();
}

TEST_F(BlockItemsTest, a_payload_past_the_length_field_changes_nothing) {
    BlockFile* file = fresh(1);
    const std::vector<uint8_t> before = header_of(file);
    // The length field has 16 bits and includes the 9 extra bytes: 65527 + 9 = 65536 no longer
    // fits, while 65526 + 9 = 65535 does.
    const std::vector<uint8_t> huge(65527, 1);
    uint32_t block = 0;
    EXPECT_EQ(BLK_new(file, &block, huge.data(), 65527, 10), kBadRecordSize);
    EXPECT_EQ(header_of(file), before);
    const uint32_t at = new_item(file, payload(10, 0));
    EXPECT_EQ(BLK_write(file, &block, huge.data(), 65527, 10), kBadRecordSize);
    EXPECT_EQ(read_item(file, at), payload(10, 0));
    // The largest payload fits.
    const uint32_t largest = new_item(file, std::vector<uint8_t>(65526, 5));
    EXPECT_EQ(read_item(file, largest), std::vector<uint8_t>(65526, 5));
    commit_current();
}

TEST_F(BlockItemsTest, item_operations_need_kind_zero) {
    BlockFile* file = fresh(1);
    const uint32_t block = new_item(file, payload(10, 0));
    // Changes only the open handle, not the header in the file.
    file->kind = 1;
    uint32_t out = 0;
    EXPECT_EQ(BLK_new(file, &out, "x", 1, 10), kBadFileKind);
    out = block;
    EXPECT_EQ(BLK_write(file, &out, "x", 1, 10), kBadFileKind);
    EXPECT_EQ(blkdelet(file, block), kBadFileKind);
    // Put back so that the commit here and the close in TearDown meet the handle as it was opened.
    file->kind = 0;
    commit_current();
}

}  // namespace
}  // namespace qx::test
