// Creating and opening block files: the refused arguments, the exact bytes of a fresh
// file, what an open hands over, and the headers an open refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "common/log/error_registry.h"
#include "common/time/clock.h"
#include "isam/freespace/node_format.h"
#include "tests/isam/block_fixture.h"
#include "trans/cache/page_cache.h"

namespace qx::test {
namespace {

// Tests block file creation and opening by calling blkcreat and blkopen, then comparing the
// resulting bytes, handle fields and error codes with values worked out by hand. The fixture pins
// the clock before a test body runs, so the creation time in a header is a known constant. Tests
// work inside a current transaction, and several commit and begin anew between creating a file and
// opening it. The header tests share one byte layout: counters and sizes are read and patched at
// fixed offsets in the first 512 bytes.
class BlockFileCreateTest : public BlockFileTest {
  protected:
    void SetUp() override {
        BlockFileTest::SetUp();
        // 2026-03-04 05:06:07.89 local time.
        register_clock_source({.now = [](int64_t* seconds, int32_t* micros) {
            // Only whole seconds come from this conversion; the fraction is handed over separately
            // as 890000 microseconds, which the header shows as 89 hundredths.
            DateTime when{{2026, 3, 4}, {5, 6, 7, 0}};
            *seconds = get_datetime_in_seconds(&when);
            *micros = 890000;
        }});
    }
    void TearDown() override {
        // The fixed clock is taken out before the base fixture shuts down, the reverse of the
        // order in SetUp.
        unregister_clock_source();
        BlockFileTest::TearDown();
    }
    // The set of the file, open while the test looks at it.
    DataSet* known_set(const std::string& name) {
        const FileDescriptorBlock fdb = descriptor(name);
        // A lookup by name may find nothing, so a caller has to allow for null before it reads
        // open_count.
        return find_set_by_name(&fdb);
    }
};

TEST_F(BlockFileCreateTest, creation_refuses_a_bad_kind_or_granule_unit_and_makes_no_file) {
    struct Case {
        int16_t kind;
        uint16_t unit;
        ResultCode expected;
    };
    const Case cases[] = {
        {2, 1, kBadRecordMode},  {-1, 1, kBadRecordMode}, {0, 0, kBadRecordSize},
        {0, 3, kBadRecordSize},  // G = 48: the scan's shifts need a power of two
        {0, 4096, kBadRecordSize},  // G = 65536 does not fit its 16 bits
    };
    // The five refusals share one transaction, so each also shows that the refusal before it left
    // the transaction usable.
    begin_current();
    for (const Case& c : cases) {
        const FileDescriptorBlock fdb = descriptor("bad.dat");
        EXPECT_EQ(blkcreat(&fdb, c.unit, c.kind, 0, 0), c.expected) << "kind " << c.kind << " unit " << c.unit;
        // Checked before the commit, so a file made and only later removed would be noticed.
        EXPECT_FALSE(set_file_exists("bad.dat"));
    }
    commit_current();
}

TEST_F(BlockFileCreateTest, a_fresh_file_holds_exactly_its_header_and_an_empty_root) {
    struct Case {
        uint16_t unit;
        uint16_t initial;
        uint32_t block1;
        uint32_t used;
        uint32_t end;
    };
    // Block 1 takes the larger of 512 bytes and one granule, and used is that size in granules:
    // 512 / 16 = 32, 512 / 64 = 8. The end is the larger of the initial size in 512-byte units and
    // block1 + 512: 20 units give 10240, while one unit at G 1024 gives only 512 and so yields to
    // 1536.
    const Case cases[] = {
        {1, 0, 512, 32, 5120},      // G 16: initial units 0 read as 5120 bytes
        {4, 20, 512, 8, 10240},     // G 64
        {32, 0, 512, 1, 5120},      // G 512
        {64, 1, 1024, 1, 1536},     // G 1024: block1 + 512 beats a small initial size
        {2048, 0, 32768, 1, 33280}, // G 32768, the largest
    };
    for (const Case& c : cases) {
        const std::string name = "fresh" + std::to_string(c.unit) + ".dat";
        create_file(name, c.unit, c.initial, 7);
        BlockFile* file = open_file(name);
        ASSERT_NE(file, nullptr);
        const std::vector<uint8_t> h = header_of(file);
        const uint32_t granule = c.unit * 16u;
        // Starting from zeros makes the comparison strict: a byte not set below must be zero in
        // the file too.
        std::vector<uint8_t> expected(512, 0);
        store_le16(&expected[0], 1);
        std::memcpy(&expected[2], name.c_str(), name.size());
        uint32_t stamp = 0;
        // The stamp can't be predicted, so it is read from the set; the check for nonzero keeps an
        // unset stamp from matching the zero background.
        ASSERT_EQ(rm_set_stamp(file->set_id, &stamp), 0);
        EXPECT_NE(stamp, 0u);
        store_le32(&expected[48], stamp);
        store_le16(&expected[52], static_cast<uint16_t>(granule));
        store_le32(&expected[56], c.end);
        store_le32(&expected[60], c.used);
        // The pinned time, field by field: a two-byte year, then one byte each for month, day,
        // hour, minute, second and hundredths.
        store_le16(&expected[72], 2026);
        expected[74] = 3;
        expected[75] = 4;
        expected[76] = 5;
        expected[77] = 6;
        expected[78] = 7;
        expected[79] = 89;
        store_le16(&expected[80], c.initial);
        store_le16(&expected[82], 7);
        // Nine bytes of block 1 are not payload: eight in front and one at its end, so a 512-byte
        // block holds 503.
        store_le16(&expected[86], static_cast<uint16_t>(c.block1 - 9));
        EXPECT_EQ(h, expected) << "G " << granule;
        std::vector<uint8_t> root(c.block1, 0);
        // The block starts with its own file position, 512, which stays the same however large the
        // granule makes the block.
        store_le32(&root[0], 512);
        store_le16(&root[4], static_cast<uint16_t>(c.block1));
        root[6] = 2;
        store_le32(&root[8 + 4], 0xFFFFFFFF);
        // The closing byte repeats the value at offset 6, and it lies at the block's end, so its
        // place moves with block1.
        root[c.block1 - 1] = 2;
        EXPECT_EQ(bytes_at(file, 512, c.block1), root) << "G " << granule;
        EXPECT_EQ(file->granule, granule);
        EXPECT_EQ(file->used, c.used);
        EXPECT_EQ(file->end, c.end);
        EXPECT_EQ(file->items, 0u);
        EXPECT_EQ(file->free, 0u);
        EXPECT_EQ(file->block1_payload, c.block1 - 9);
        // The file may be longer than the end its header records, but not shorter.
        EXPECT_GE(static_cast<uint32_t>(set_file(name).size()), c.end);
    }
}

TEST_F(BlockFileCreateTest, the_created_file_is_closed_and_kind_one_is_refused_at_open) {
    begin_current();
    const FileDescriptorBlock fdb = descriptor("kind1.dat");
    // Creation accepts kind 1; it is the open below that refuses it.
    ASSERT_EQ(blkcreat(&fdb, 1, 1, 0, 0), 0);
    const DataSet* set = known_set("kind1.dat");
    // A set no longer known and a known set with no opens both count as closed.
    EXPECT_TRUE(set == nullptr || set->open_count == 0);
    commit_current();
    begin_current();
    BlockFile* file = nullptr;
    uint8_t header[512];
    const ResultCode code = blkopen(&file, header, &fdb, 0);
    // The returned code is reduced to its primary part before the comparison, because a refused
    // open returns more than the bare error number.
    EXPECT_EQ(primary_error(code), kBadFileHeader);
    EXPECT_EQ(file, nullptr);
    commit_current();
}

// Creation holds the set in X for its transaction; an X held before counts as granted,
// and a lock of another transaction refuses the creation with nothing made.
TEST_F(BlockFileCreateTest, creation_locks_the_set_exclusively_and_a_held_lock_counts) {
    const FileDescriptorBlock made = descriptor("made.dat");
    const TransactionHandle t1 = begin_current();
    ASSERT_EQ(blkcreat(&made, 1, 0, 0, 0), 0);
    // The set is opened here to get an id for the lock query, which must come before the commit
    // ends the transaction that holds the lock.
    uint32_t set = open_set("made.dat");
    EXPECT_EQ(result_primary(set_lock(t1, set)), kSetX);
    rm_close(set);
    commit_current();

    const FileDescriptorBlock held = descriptor("held.dat");
    // The id is needed to take the lock before the file exists; opening the set makes no file by
    // itself, as the check on taken.dat below shows.
    set = open_set("held.dat");
    const TransactionHandle t2 = begin_current();
    ASSERT_EQ(result_primary(sql_lock_set(t2, set, SetLockMode::ExclusiveLock, nullptr, nullptr)), 0);
    EXPECT_EQ(blkcreat(&held, 1, 0, 0, 0), 0);
    EXPECT_EQ(result_primary(set_lock(t2, set)), kSetX);
    rm_close(set);
    commit_current();

    const FileDescriptorBlock taken = descriptor("taken.dat");
    set = open_set("taken.dat");
    const TransactionHandle other = begin();
    // A shared lock is enough to stand in the way, since creation wants the set in X.
    ASSERT_EQ(result_primary(sql_lock_set(other, set, SetLockMode::SharedLock, nullptr, nullptr)), 0);
    // The holder commits further down in this same thread, so waiting for its lock could not end;
    // the waiter is removed before the conflicting request.
    unregister_lock_waiter();
    begin_current();
    EXPECT_EQ(blkcreat(&taken, 1, 0, 0, 0), kObjectLocked);
    EXPECT_FALSE(set_file_exists("taken.dat"));
    commit_current();
    ASSERT_EQ(tm_commit(other), 0);
    rm_close(set);
}

TEST_F(BlockFileCreateTest, an_open_hands_over_header_counters_and_granularity) {
    create_file("open.dat", 4, 0, 0);
    begin_current();
    const FileDescriptorBlock fdb = descriptor("open.dat");
    BlockFile* file = nullptr;
    uint8_t header[512];
    // The mode has all 16 bits set so that the check below shows which ones the open clears.
    ASSERT_EQ(blkopen(&file, header, &fdb, 0xFFFF), 0);
    open_.push_back(file);
    EXPECT_EQ(std::vector<uint8_t>(header, header + 512), header_of(file));
    // 0xFFFF less 0xFF8C is 0x73: the open drops those bits and keeps the others.
    EXPECT_EQ(file->mode, 0xFF8C);
    EXPECT_EQ(file->granule, 64);
    EXPECT_EQ(file->kind, 0);
    // A growth of 0 is replaced by 10 in the handle, while an initial size of 0 is handed over
    // unchanged.
    EXPECT_EQ(file->growth_units, 10);  // 0 in the header
    EXPECT_EQ(file->initial_units, 0);
    EXPECT_EQ(file->scan_position, 0u);
    // Granularity is the granule size as a shift: 1 << 6 is 64.
    EXPECT_EQ(find_set_by_id(file->set_id)->granularity, 6);
    commit_current();
}

// A handle keeps its mapping of the header between reads, read again without a cache
// request, and every read still shows the header as the cache holds it: after another
// handle's change, a rollback, a commit and the set's pages dropped (under ASan a
// mapping kept past the drop is caught).
TEST_F(BlockFileCreateTest, a_kept_header_mapping_shows_every_change_of_the_header) {
    create_file("mapped.dat", 4, 0, 0);
    begin_current();
    BlockFile* reader = open_file("mapped.dat");
    BlockFile* writer = open_file("mapped.dat");
    ASSERT_NE(reader, nullptr);
    ASSERT_NE(writer, nullptr);
    // Copies the 512 bytes out at once, so no pointer into the mapping outlives a step; a failed
    // fetch gives an empty vector.
    const auto mapped = [&] {
        uint8_t* header = nullptr;
        EXPECT_EQ(blk_head_fetch(reader, &header), 0);
        return header == nullptr ? std::vector<uint8_t>{} : std::vector<uint8_t>(header, header + 512);
    };
    const auto items_of = [](const std::vector<uint8_t>& header) { return load_le32(&header[64]); };
    ASSERT_EQ(items_of(mapped()), 0u);
    struct Step {
        const char* what;
        std::function<void()> run;
        uint32_t items;  // the header's data items afterwards
    };
    // The steps run in order and build on each other, so the expected count follows 1, 0, 2, 2, 7;
    // moving a step changes the counts after it.
    const Step steps[] = {
        {"another handle's new item", [&] { new_item(writer, payload(100, 1)); }, 1},
        {"the rollback", [&] {
             rollback_current();
             begin_current();
             ASSERT_EQ(DTroot(writer), 0);  // the writer's counters as the header has them again
         }, 0},
        {"two new items committed", [&] {
             new_item(writer, payload(100, 2));
             new_item(writer, payload(30, 3));
             commit_current();
             begin_current();
         }, 2},
        {"the set's pages dropped", [&] {
             // Commit and flush come first so that the two items are in the file before the pages
             // go; the count of 2 must then come from a fresh read.
             commit_current();
             ASSERT_EQ(rm_flush(reader->set_id), 0);
             ASSERT_TRUE(free_set_cache(find_set_by_id(reader->set_id)));
             begin_current();
         }, 2},
        {"the header rewritten whole", [&] {
             std::vector<uint8_t> header = header_of(writer);
             // Seven matches no real number of items, so seeing it proves that the rewritten
             // header was read and not an older copy.
             store_le32(&header[64], 7);
             ASSERT_EQ(BLKhdwr(writer, header.data()), 0);
         }, 7},
    };
    for (const Step& step : steps) {
        step.run();
        const std::vector<uint8_t> seen = mapped();
        EXPECT_EQ(seen, header_of(reader)) << step.what;
        // Guards the next line, which would read past the end of an empty vector.
        ASSERT_EQ(seen.size(), 512u) << step.what;
        EXPECT_EQ(items_of(seen), step.items) << step.what;
        // The first read after a step may need the cache; the second must return the same bytes
        // with the hit counter unmoved.
        const uint32_t hits = cache_hit;
        EXPECT_EQ(mapped(), seen) << step.what;
        EXPECT_EQ(cache_hit, hits) << step.what << ": read again without a cache request";
    }
    // Rolls back the false count of 7 along with the open transaction.
    rollback_current();
}

// A header damaged one way: the open fails with the registered -11703 that names the
// file, position 0 and 512 bytes, and leaves nothing open.
class DamagedHeaderTest : public BlockFileCreateTest {};

TEST_F(DamagedHeaderTest, an_open_refuses_every_damaged_header_and_leaves_nothing_open) {
    struct Case {
        const char* what;
        int offset;
        int width;
        uint32_t value;
    };
    // The sound header has G 64, block 1 of 512 bytes with payload 503, 8 granules in use and end
    // 5120. Each case breaks one field: 1000 is below 512 + 512, 300 granules are 19200 bytes and
    // so past the end, and 7 is one less than block 1 takes alone.
    const Case cases[] = {
        {"flags bit 0 clear", 0, 2, 2},
        {"kind 1", 54, 2, 1},
        {"G not a power of two", 52, 2, 48},
        {"G zero", 52, 2, 0},
        {"block-1 payload", 86, 2, 500},
        {"end below block1 + 512", 56, 4, 1000},
        {"granules in use past end", 60, 4, 300},
        {"granules in use below block 1", 60, 4, 7},
    };
    create_file("damaged.dat", 4, 0, 0);
    BlockFile* file = open_file("damaged.dat");
    const std::vector<uint8_t> good = header_of(file);
    // Closed before the loop, so an open count found later can only come from a refused open.
    close_file(file);
    const FileDescriptorBlock fdb = descriptor("damaged.dat");
    for (const Case& c : cases) {
        // Each case starts from the sound bytes, so damages do not add up and a refusal belongs to
        // the one field changed.
        std::vector<uint8_t> bad = good;
        if (c.width == 2) store_le16(&bad[c.offset], static_cast<uint16_t>(c.value));
        if (c.width == 4) store_le32(&bad[c.offset], c.value);
        uint32_t set = open_set("damaged.dat");
        TransactionHandle t = begin_current();
        // The header is written through the set, not a block file handle, and committed before the
        // open that must refuse it.
        ASSERT_EQ(headwrit(set, bad.data()), 0);
        commit_current();
        rm_close(set);
        begin_current();
        BlockFile* opened = nullptr;
        uint8_t header[512];
        const ResultCode code = blkopen(&opened, header, &fdb, 0);
        EXPECT_EQ(primary_error(code), kBadFileHeader) << c.what;
        EXPECT_EQ(opened, nullptr) << c.what;
        // The full code, not its primary part, is what leads to the registered description.
        ErrorDescription description;
        ASSERT_TRUE(get_error_description(code, &description)) << c.what;
        EXPECT_EQ(description.offset, 0) << c.what;
        EXPECT_EQ(description.bytes, 512) << c.what;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(description.descriptor)), "damaged.dat");
        const DataSet* known = find_set_by_name(&fdb);
        // A refused open must give back the set it opened on the way, not just leave the handle
        // null.
        EXPECT_TRUE(known == nullptr || known->open_count == 0) << c.what;
        commit_current();
        set = open_set("damaged.dat");
        t = begin_current();
        // Puts the sound header back, so the file does not stay damaged after the last case.
        ASSERT_EQ(headwrit(set, good.data()), 0);
        commit_current();
        rm_close(set);
        (void)t;
    }
}

}  // namespace
}  // namespace qx::test
