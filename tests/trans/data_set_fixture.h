// The data sets and the page cache inside the whole transaction system (system_fixture.h):
// the manager started cold with log 1 active, database 7 ("dev1/sales") recovered, so
// its sets start logged; the clock stands still until the test moves it, and the
// simulating driver records what reaches the disk. Pages are written into the cache
// with the log slot and position a test names; the write-ahead gate then asks the
// real log.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/base/byte_order.h"
#include "common/log/error_registry.h"
#include "tests/trans/system_fixture.h"
#include "trans/cache/page_cache.h"
#include "trans/files/location_manager.h"
#include "trans/files/packed_descriptor.h"
#include "trans/files/system_files.h"
#include "trans/manager/transaction_manager.h"
#include "trans/recovery/recovery.h"
#include "trans/sets/data_set.h"
#include "trans/settings/trans_settings.h"

namespace qx::test {

class DataSetTest : public SystemTest {
  protected:
    void SetUp() override {
        data_folder_ = "dev1";
        SystemTest::SetUp();
        cold_start();
        CrashSim::set_policy(CrashMode::kDrop, 1);  // a crash point loses what is not synced
        tm_global_error = 0;
    }
    void TearDown() override {
        recovering_for_test(7, 0);
        SystemTest::TearDown();
    }

    // A set of the file, made and known (open count 1).
    DataSet* open_set(const std::string& name, int type = kFileData) {
        uint32_t id = 0;
        const FileDescriptorBlock fdb = descriptor(name, type);
        EXPECT_EQ(rm_open(&fdb, &id), 0) << name;
        return find_set_by_id(id);
    }
    // A set whose file is created on the device with the stamp.
    DataSet* created_set(const std::string& name, uint32_t stamp = 77, int type = kFileData) {
        DataSet* set = open_set(name, type);
        EXPECT_EQ(create_set_file(set, stamp), 1) << name << " " << tm_global_error;
        return set;
    }
    std::string file_bytes(const std::string& name) { return set_file(name); }
    // From here on writes_to sees the journal (the heads written at create are past).
    void mark_journal() { journal_mark_ = CrashSim::journal().size(); }
    // Writes of the simulating driver's journal since the mark to files whose path
    // holds the text.
    std::vector<std::string> writes_to(const std::string& part) { return writes_since(journal_mark_, part); }
    // The active log's name, and a record of a transaction of its own buffered there
    // (so that a flush of the slot writes to the file). The position up to which
    // log 1 is on disk.
    static std::string log_path_part() { return "logs/" + log_name_of(1, 1); }
    static void buffer_a_record() {
        const TransactionHandle h = begin();
        EXPECT_EQ(user(h, 4), 1);
        buffered_.push_back(h);
    }
    static uint32_t on_disk() { return log_disk_position(1); }

    size_t journal_mark_ = 0;
    static inline std::vector<TransactionHandle> buffered_;
    ManualClock clock_;
};

}  // namespace qx::test
