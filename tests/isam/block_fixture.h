// Block files on the running transaction system of the set-operation tests (a real,
// active log, data sets, page cache, set operations; files of database 7 in
// "dev1/sales"), with a fake current ServerProcess whose transaction the block
// operations use and a waiter that records the lock results it is called with.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/base/byte_order.h"
#include "isam/blocks/block_file.h"
#include "isam/blocks/block_format.h"
#include "isam/hooks/block_context.h"
#include "tests/trans/system_fixture.h"
#include "trans/hooks/server_services.h"
#include "trans/locks/lock_manager.h"

namespace qx::test {

// The fake current process: its transaction, and the lock results its waiter got.
struct FakeProcess {
    TransactionHandle transaction = kNoTransaction;
    bool present = true;
    std::vector<ResultCode> signals;
};
inline FakeProcess& fake_process() {
    static FakeProcess process;
    return process;
}
// The fake process's waiter, registered from register_fake_process until
// unregister_fake_process, which puts back what was there.
inline std::optional<ScopedLockWaiter>& fake_waiter() {
    static std::optional<ScopedLockWaiter> waiter;
    return waiter;
}

inline void register_fake_process(bool with_waiter = true) {
    fake_process() = FakeProcess{};
    ServerGlobalServices global;
    global.current_process = []() -> ServerProcess* {
        return fake_process().present ? reinterpret_cast<ServerProcess*>(&fake_process()) : nullptr;
    };
    register_server_global(global);
    ServerProcessServices processes;
    processes.get_field = [](const ServerProcess*, ServerProcessField field) -> int64_t {
        return field == kSpTransaction ? int64_t{fake_process().transaction} : 0;
    };
    register_server_processes(processes);
    fake_waiter().reset();
    if (with_waiter) {
        fake_waiter().emplace(LockWaiterServices{[](void** data, TransactionSignalFn* fn) {
            *data = &fake_process();
            *fn = [](void* process, ResultCode code) { static_cast<FakeProcess*>(process)->signals.push_back(code); };
        }});
    }
}

inline void unregister_fake_process() {
    fake_waiter().reset();
    unregister_server_processes();
    unregister_server_global();
    fake_process() = FakeProcess{};
}

class BlockFileTest : public RecoverableTest {
  protected:
    // The default log buffer: a record of the largest item (64 KiB) must fit it.
    BlockFileTest() { log_buffer_size_ = 0x40000; }
    void SetUp() override {
        RecoverableTest::SetUp();
        ASSERT_EQ(rm_activate(2, 1), 0);  // an active log: sets are logged, rollbacks undo
        register_fake_process();
    }
    void TearDown() override {
        for (BlockFile* file : open_) blkclose(file);
        open_.clear();
        unregister_fake_process();
        RecoverableTest::TearDown();
    }

    // Makes the transaction the current process's; returns it.
    static TransactionHandle use(TransactionHandle handle) {
        fake_process().transaction = handle;
        return handle;
    }
    TransactionHandle begin_current() { return use(begin()); }
    // Commits the current transaction; the process has none afterwards.
    void commit_current() {
        ASSERT_EQ(tm_commit(fake_process().transaction), 0);
        use(kNoTransaction);
    }
    void rollback_current() {
        tm_rollback(fake_process().transaction);
        use(kNoTransaction);
    }

    // Creates the file in its own committed transaction.
    void create_file(const std::string& name, uint16_t unit, uint16_t initial = 0, uint16_t growth = 0) {
        const TransactionHandle before = fake_process().transaction;
        begin_current();
        const FileDescriptorBlock fdb = descriptor(name);
        ASSERT_EQ(blkcreat(&fdb, unit, 0, initial, growth), 0) << name;
        commit_current();
        use(before);
    }
    // Opens the file (closed at the end of the test).
    BlockFile* open_file(const std::string& name, uint16_t mode = 0) {
        const FileDescriptorBlock fdb = descriptor(name);
        BlockFile* file = nullptr;
        uint8_t header[blkfmt::kHeaderSize];
        EXPECT_EQ(blkopen(&file, header, &fdb, mode), 0) << name;
        if (file != nullptr) open_.push_back(file);
        return file;
    }
    void close_file(BlockFile* file) {
        for (auto it = open_.begin(); it != open_.end(); ++it) {
            if (*it == file) {
                open_.erase(it);
                break;
            }
        }
        blkclose(file);
    }

    // The header as the cache shows it.
    std::vector<uint8_t> header_of(BlockFile* file) {
        std::vector<uint8_t> header(blkfmt::kHeaderSize);
        EXPECT_EQ(rm_read(kNoTransaction, file->set_id, 0, header.data(), blkfmt::kHeaderSize), 0);
        return header;
    }
    // The bytes at the file offset as the cache shows them.
    std::vector<uint8_t> bytes_at(BlockFile* file, uint64_t offset, uint32_t length) {
        std::vector<uint8_t> bytes(length);
        EXPECT_EQ(rm_read(kNoTransaction, file->set_id, static_cast<uint32_t>(offset), bytes.data(), length), 0);
        return bytes;
    }

    static std::vector<uint8_t> payload(uint32_t length, uint8_t seed) {
        std::vector<uint8_t> bytes(length);
        for (uint32_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
        return bytes;
    }
    // A new data item with the payload; its block.
    uint32_t new_item(BlockFile* file, const std::vector<uint8_t>& bytes, uint8_t type = blkfmt::kItemData) {
        uint32_t block = 0;
        EXPECT_EQ(BLK_new(file, &block, bytes.data(), static_cast<uint32_t>(bytes.size()), type), 0);
        return block;
    }
    // The payload of the item (empty on failure, the failure reported).
    std::vector<uint8_t> read_item(BlockFile* file, uint32_t block, uint8_t type = blkfmt::kItemData) {
        std::vector<uint8_t> bytes(blkfmt::kMaxPayload);
        uint32_t length = 0;
        EXPECT_EQ(BLK_read(file, block, static_cast<uint32_t>(bytes.size()), bytes.data(), &length, type), 0)
            << "block " << block;
        bytes.resize(length);
        return bytes;
    }

    std::vector<BlockFile*> open_;
};

}  // namespace qx::test
