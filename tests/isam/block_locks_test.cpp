// Locks of block files: item and file locks through the lock manager with the current
// transaction and waiter, the header lock of an open, new items locked exclusively,
// and the read-only test of a file's device.
#include <gtest/gtest.h>

#include "tests/isam/block_fixture.h"
#include "trans/devices/device_descriptor.h"
#include "trans/locks/lock_manager.h"

namespace qx::test {
namespace {

class BlockLocksTest : public BlockFileTest {
  protected:
    void SetUp() override {
        BlockFileTest::SetUp();
        create_file("locks.dat", 4);  // G 64
    }
    void TearDown() override {
        // A deadlock victim waits for its rollback too.
        for (TransactionHandle t : live_) tm_rollback(t);
        use(kNoTransaction);
        BlockFileTest::TearDown();
    }
    TransactionHandle live() {
        live_.push_back(begin());
        return live_.back();
    }
    std::vector<TransactionHandle> live_;
};

TEST_F(BlockLocksTest, item_and_file_locks_name_the_item_offset_and_the_set) {
    const TransactionHandle t = use(live());
    BlockFile* file = open_file("locks.dat");
    ASSERT_EQ(blklock(file, 5, ObjectLockMode::SharedLock), 0);
    EXPECT_EQ(result_primary(obj_lock(t, file->set_id, 4 * 64 + 512)), kObjS);
    ASSERT_EQ(blklock(file, 0, ObjectLockMode::ExclusiveLock), 0);
    EXPECT_EQ(result_primary(obj_lock(t, file->set_id, 0)), kObjX);
    blkulk(file, 5);
    EXPECT_EQ(result_primary(obj_lock(t, file->set_id, 4 * 64 + 512)), 0);
    EXPECT_EQ(filelock(file, SetLockMode::ExclusiveLock), 0);
    EXPECT_EQ(filelock(file, SetLockMode::ExclusiveLock), 0);  // held already: 0, not 1
    EXPECT_EQ(result_primary(set_lock(t, file->set_id)), kSetX);
}

TEST_F(BlockLocksTest, refusals_waits_and_deadlocks_pass_through) {
    const TransactionHandle t1 = live();
    const TransactionHandle t2 = live();
    use(t1);
    BlockFile* file = open_file("locks.dat");
    ASSERT_EQ(blklock(file, 3, ObjectLockMode::ExclusiveLock), 0);
    use(t2);
    ASSERT_EQ(blklock(file, 4, ObjectLockMode::ExclusiveLock), 0);
    // Without a waiter a request that would wait is refused at once.
    unregister_lock_waiter();
    EXPECT_EQ(blklock(file, 3, ObjectLockMode::SharedLock), kObjectLocked);
    register_fake_process();
    // With the waiter the older one waits; the younger then closes the cycle and is the
    // victim.
    use(t1);
    EXPECT_EQ(blklock(file, 4, ObjectLockMode::SharedLock), kWaitAndRetry);
    use(t2);
    EXPECT_EQ(blklock(file, 3, ObjectLockMode::SharedLock), kDeadlock);
}

TEST_F(BlockLocksTest, a_new_item_is_locked_exclusively_while_its_transaction_lives) {
    const TransactionHandle t1 = live();
    const TransactionHandle t2 = live();
    use(t1);
    BlockFile* file = open_file("locks.dat");
    const uint32_t block = new_item(file, payload(10, 1));
    EXPECT_EQ(result_primary(obj_lock(t1, file->set_id, static_cast<uint32_t>(item_offset(file, block)))), kObjX);
    use(t2);
    unregister_lock_waiter();
    EXPECT_EQ(blklock(file, block, ObjectLockMode::SharedLock), kObjectLocked);
    use(t1);
    ASSERT_EQ(tm_commit(t1), 0);
    use(t2);
    EXPECT_EQ(blklock(file, block, ObjectLockMode::SharedLock), 0);
}

// Another writer holding the granules the allocation takes breaks the lock discipline;
// test builds stop there.
TEST_F(BlockLocksTest, a_new_item_lock_that_is_not_granted_at_once_stops_a_test_build) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const TransactionHandle t1 = live();
    const TransactionHandle t2 = live();
    use(t2);
    BlockFile* file = open_file("locks.dat");
    ASSERT_EQ(blklock(file, file->used + 1, ObjectLockMode::ExclusiveLock), 0);
    use(t1);
    EXPECT_DEATH(new_item(file, payload(10, 1)), "");
}

TEST_F(BlockLocksTest, the_open_takes_the_header_lock_only_for_the_read) {
    const FileDescriptorBlock fdb = descriptor("locks.dat");
    const TransactionHandle t1 = live();
    const TransactionHandle t2 = live();
    // Shared for the read, released after it.
    use(t1);
    BlockFile* file = open_file("locks.dat");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(result_primary(obj_lock(t1, file->set_id, 0)), 0);
    // A lock held before stays (an open neither takes nor releases one).
    ASSERT_EQ(blklock(file, 0, ObjectLockMode::ExclusiveLock), 0);
    BlockFile* again = open_file("locks.dat");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(result_primary(obj_lock(t1, file->set_id, 0)), kObjX);
    // Held in X by another: the open fails with the lock's result and leaves nothing.
    use(t2);
    for (bool waiter : {false, true}) {
        if (!waiter) unregister_lock_waiter();
        if (waiter) register_fake_process();
        use(t2);
        BlockFile* refused = nullptr;
        uint8_t header[512];
        EXPECT_EQ(blkopen(&refused, header, &fdb, 0), waiter ? kWaitAndRetry : kObjectLocked);
        EXPECT_EQ(refused, nullptr);
        EXPECT_EQ(find_set_by_id(file->set_id)->open_count, 2);
    }
}

TEST_F(BlockLocksTest, a_device_flagged_read_only_makes_its_files_read_only) {
    use(live());
    BlockFile* file = open_file("locks.dat");
    EXPECT_EQ(isblkro(file), 0);
    ASSERT_EQ(rm_flush(file->set_id), 0);
    // The same bytes as a file of database 8 on a device flagged read-only.
    ::mkdir(install_.path("rodev").c_str(), 0700);
    install_.write_file("rodev/arch/ro.dat", set_file("locks.dat"));
    ASSERT_EQ(mount_device(4, device("rodev", kDeviceReadOnly)), 0);
    ASSERT_EQ(add_location(8, 0, kCurrentStorage, kFileData, 4, 0, kAllocAutomatic), 0);
    registry_.set(kNameDatabaseFolder, 8, 0, "arch");
    recover(8);
    FileDescriptorBlock fdb{};
    set_fdb(&fdb, "ro.dat", 8, 0, kCurrentStorage, kFileData);
    BlockFile* read_only = nullptr;
    uint8_t header[512];
    ASSERT_EQ(blkopen(&read_only, header, &fdb, 0), 0);
    open_.push_back(read_only);
    EXPECT_EQ(isblkro(read_only), 1);
}

}  // namespace
}  // namespace qx::test
