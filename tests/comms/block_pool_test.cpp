// The shared block pool: layout, allocation, freeing, holders and reclaiming.
#include "comms/pool/block_pool.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "common/base/byte_order.h"
#include "comms/pool/block_pool_layout.h"
#include "comms/space/resource_lock.h"
#include "comms/space/resource_space.h"
#include "comms/space/space_layout.h"
#include "tests/comms/shm_peers.h"

namespace qx {
namespace {

using test::monotonic_ms;
using test::Peer;
using test::ShmTest;

// Each test attaches to the pool itself and may end with references left. TearDown detaches until
// block 0 has no address any more, and only then lets the base class clean up.
class BlockPoolTest : public ShmTest {
  protected:
    uint8_t* pool() const { return base() + space::kBlockPool; }
    void TearDown() override {
        while (block2pointer(0) != nullptr) detach_shmemman();
        ShmTest::TearDown();
    }
};

TEST_F(BlockPoolTest, the_first_attach_lays_the_pool_out_once_and_every_attach_counts) {
    // Taken as a base line, because the shared space may already have references before the pool
    // is attached.
    int32_t references = shared_resource_references();
    ASSERT_EQ(load_le32(pool()), 0u);
    uint32_t identity_pid = load_le32(base() + space::kIdentityTable);
    ASSERT_EQ(attach_shmemman(), 0);
    EXPECT_EQ(load_le32(pool() + pool::kLaidOut), 1u);
    EXPECT_EQ(load_le32(pool() + pool::kBlockSizeField), 2048u);
    // Blocks are numbered 0 to 254, which leaves 255 free to mean "no block" in the results.
    EXPECT_EQ(free_blocks(), 255);
    EXPECT_EQ(load_le32(base() + space::kIdentityTable), identity_pid) << "identity table kept";
    EXPECT_EQ(shared_resource_references(), references + 1);

    // Holding a block shows whether the second attach lays the pool out again: that would clear
    // the holder.
    int32_t block = shm_malloc(100);
    ASSERT_NE(block, 255);
    ASSERT_EQ(attach_shmemman(), 0);
    EXPECT_EQ(holder_of(block), ::getpid()) << "a second attach does not lay it out again";
    detach_shmemman();
    EXPECT_NE(block2pointer(0), nullptr) << "one reference left";
    detach_shmemman();
    EXPECT_EQ(block2pointer(0), nullptr);
    EXPECT_EQ(shared_resource_references(), references);
}

TEST_F(BlockPoolTest, runs_are_taken_next_fit_then_first_fit_and_sizes_must_be_positive) {
    ASSERT_EQ(attach_shmemman(), 0);
    EXPECT_EQ(shm_malloc(0), 255);
    EXPECT_EQ(shm_malloc(-5), 255);
    // Starts at 1, so that the 0 checked afterwards must have been written by the failing call.
    int32_t got = 1;
    EXPECT_EQ(shm_malloc(0, &got), 255);
    EXPECT_EQ(got, 0);

    int32_t first = shm_malloc(5000);
    ASSERT_NE(first, 255);
    for (int b = first; b < first + 3; ++b) EXPECT_EQ(holder_of(b), ::getpid()) << b;
    EXPECT_EQ(holder_of(first + 3), -1) << "5000 bytes are 3 blocks";
    // The search position is kept in the shared pool and points just behind the run taken last,
    // not at the lowest free block.
    EXPECT_EQ(load_le32(pool() + pool::kNextFit), static_cast<uint32_t>(first + 3));

    int32_t second = shm_malloc(2048);
    EXPECT_GT(second, first + 2) << "next-fit goes on after the last run";
    // Next-fit finds no room for 200 blocks behind the second run: first-fit from 0.
    shm_free(static_cast<int16_t>(first), 5000);
    // This many blocks lie behind the second run. With first at 0 and second at 3 that is 251,
    // blocks 4 to 254, so the next request fills the pool exactly to its end.
    int32_t tail = 254 - second;
    int32_t wide = shm_malloc(tail * 2048);
    ASSERT_EQ(wide, second + 1);
    // Nothing is free behind the search position now, so the run freed at the front is found by
    // starting over from block 0.
    int32_t front = shm_malloc(2 * 2048);
    EXPECT_EQ(front, 0) << "first-fit after next-fit found nothing";
}

TEST_F(BlockPoolTest, with_an_out_parameter_the_longest_free_run_is_taken_when_the_whole_is_not) {
    ASSERT_EQ(attach_shmemman(), 0);
    // Marks blocks 0 to 249 as held without allocating them, which leaves the five blocks 250 to
    // 254 as the longest free run.
    set_holder(0, 250 * 2048, ::getpid());
    ASSERT_EQ(free_blocks(), 5);
    EXPECT_EQ(shm_malloc(10 * 2048), 255) << "all or nothing without the out parameter";
    EXPECT_EQ(free_blocks(), 5);
    int32_t got = 0;
    EXPECT_EQ(shm_malloc(10 * 2048, &got), 250);
    // Ten blocks were asked for and five given, so the caller learns the size it really has: 5
    // times 2048 bytes.
    EXPECT_EQ(got, 10240);
    EXPECT_EQ(free_blocks(), 0);

    shm_free(250, 5 * 2048);
    EXPECT_EQ(shm_malloc(3000, &got), 250);
    // 3000 bytes occupy two blocks, 4096 bytes, but the caller is told 3000.
    EXPECT_EQ(got, 3000) << "a whole run reports the bytes asked";
}

TEST_F(BlockPoolTest, shm_free_and_set_holder_ignore_runs_outside_the_pool) {
    ASSERT_EQ(attach_shmemman(), 0);
    set_holder(0, 255 * 2048, 7);
    EXPECT_EQ(free_blocks(), 255) << "a run of 255 blocks is not written";
    // Blocks 250 to 255 would be needed and 254 is the last. The run is refused as a whole and not
    // cut to the part that fits.
    set_holder(250, 6 * 2048, 7);
    EXPECT_EQ(free_blocks(), 255) << "a run past block 254";
    set_holder(250, 5 * 2048, 7);
    EXPECT_EQ(free_blocks(), 250);

    struct Case {
        int16_t first;
        int32_t bytes;
        bool frees;
    } cases[] = {
        {-1, 2048, false},     {INT16_MIN, 2048, false},   {250, 6 * 2048, false},
        {250, -1, false},      {0, 255 * 2048 + 1, false}, {255, 0, false},
        {252, 3 * 2048, true},
    };
    for (const Case& c : cases) {
        // Held again before each case, so that a case does not depend on what the one before it
        // freed.
        set_holder(250, 5 * 2048, 7);
        shm_free(c.first, c.bytes);
        EXPECT_EQ(holder_of(254) == -1, c.frees) << c.first << " " << c.bytes;
        // Block 251 must stay held in every case, even in the one that frees, whose run begins
        // right behind it.
        EXPECT_EQ(holder_of(251), 7) << c.first << " " << c.bytes;
    }
}

TEST_F(BlockPoolTest, addresses_map_to_blocks_only_at_the_start_of_one_of_the_255) {
    EXPECT_EQ(block2pointer(0), nullptr) << "no pool attached";
    ASSERT_EQ(attach_shmemman(), 0);
    uint8_t* first = pool() + pool::kBlocks;
    EXPECT_EQ(block2pointer(0), first);
    EXPECT_EQ(block2pointer(254), first + 254 * 2048);
    EXPECT_EQ(block2pointer(-1), nullptr);
    EXPECT_EQ(block2pointer(255), nullptr);
    EXPECT_EQ(pointer2block(first), 0);
    EXPECT_EQ(pointer2block(first + 7 * 2048), 7);
    // An address inside a block is not rounded down to its start; it gives 255 like one outside
    // the pool.
    EXPECT_EQ(pointer2block(first + 7 * 2048 + 1), 255);
    EXPECT_EQ(pointer2block(first - 2048), 255);
    EXPECT_EQ(pointer2block(first + 255 * 2048), 255) << "the identity table is no block";
    EXPECT_EQ(pointer2block(nullptr), 255);
}

TEST_F(BlockPoolTest, blocks_of_a_killed_holder_are_reclaimed_when_an_allocation_fails) {
    ASSERT_EQ(attach_shmemman(), 0);
    Peer& child = start_peer([](const Peer& self) {
        self.peer_tell(shm_malloc(200 * 2048));
        // Keeps the child alive and holding its blocks until it is killed, so it has no chance to
        // free them itself.
        self.peer_hear();
        return 0;
    });
    int32_t block = child.hear();
    ASSERT_NE(block, 255);
    EXPECT_EQ(holder_of(block), child.pid);
    kill_peer(child);
    EXPECT_EQ(free_blocks(), 55);
    // 100 blocks do not fit in the 55 that are free, so the first search must fail. Reclaiming
    // brings the pool back to 255, and taking 100 leaves 155.
    int32_t mine = shm_malloc(100 * 2048);
    ASSERT_NE(mine, 255) << "the dead child's blocks were reclaimed and the search retried";
    EXPECT_EQ(free_blocks(), 155);
    EXPECT_EQ(clean_mem(), 0) << "nothing left to reclaim";
}

TEST_F(BlockPoolTest, clean_mem_reports_what_it_freed) {
    ASSERT_EQ(attach_shmemman(), 0);
    Peer& child = start_peer([](const Peer& self) {
        self.peer_tell(shm_malloc(3 * 2048));
        self.peer_hear();
        return 0;
    });
    int32_t block = child.hear();
    ASSERT_NE(block, 255);
    EXPECT_EQ(clean_mem(), 0) << "a live holder keeps its blocks";
    kill_peer(child);
    // The result says that something was freed and not how much: three blocks give 1.
    EXPECT_EQ(clean_mem(), 1);
    EXPECT_EQ(holder_of(block), -1);
}

TEST_F(BlockPoolTest, holder_writes_wait_for_semaphore_1) {
    ASSERT_EQ(attach_shmemman(), 0);
    int32_t block = shm_malloc(2048);
    ASSERT_NE(block, 255);
    Peer& locker = start_peer([](const Peer& self) {
        if (lock_resource(kPoolSemaphore) != 0) return 1;
        // Told only once the lock is held, so the parent cannot start its clock and free the block
        // before the pool is taken.
        self.peer_tell(1);
        ::usleep(300000);
        unlock_resource(kPoolSemaphore);
        return 0;
    });
    ASSERT_EQ(locker.hear(), 1);
    int64_t start = monotonic_ms();
    shm_free(static_cast<int16_t>(block), 2048);
    // The lock is held for 300 ms. The limit of 200 leaves room for the time between the child's
    // message and the start of the clock.
    EXPECT_GE(monotonic_ms() - start, 200) << "shm_free wrote while another held the pool";
    EXPECT_EQ(holder_of(block), -1);
    EXPECT_EQ(result_of(locker), 0);
}

TEST(DumpMemory, pairs_run_from_bit_31_down_to_bit_0_with_used_for_clear_bits) {
    OldAllocationRecord record{};
    // Bits 0 and 31 are set, so these two records are free and the other 30 are used. Entry i of
    // the report belongs to bit 31 - i: entry 30 shows bit 1, with value 101 and used 1.
    record.free_mask = 0x80000001u;
    for (uint32_t i = 0; i < 32; ++i) record.values[i] = 100 + i;
    MemoryReportEntry report[32];
    dump_memory(record, report);
    EXPECT_EQ(report[31].value, 100u);
    EXPECT_EQ(report[31].used, 0);
    EXPECT_EQ(report[0].value, 131u);
    EXPECT_EQ(report[0].used, 0);
    EXPECT_EQ(report[30].value, 101u);
    EXPECT_EQ(report[30].used, 1);
}

}  // namespace
}  // namespace qx
