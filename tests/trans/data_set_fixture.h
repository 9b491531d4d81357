// A running transaction manager with its data sets and page cache on a temporary
// installation: device 3 on "dev1" holds the files of database 7 ("sales"), the
// simulating driver records what reaches the disk, the clock stands still until the
// test moves it, and a fake log and fake recovery answer through the bridges.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/base/byte_order.h"
#include "common/log/error_registry.h"
#include "tests/trans/crash_sim.h"
#include "tests/trans/device_fixture.h"
#include "tests/trans/manual_clock.h"
#include "tests/trans/name_registry_fake.h"
#include "tests/trans/settings_fake.h"
#include "trans/cache/page_cache.h"
#include "trans/files/location_manager.h"
#include "trans/files/packed_descriptor.h"
#include "trans/files/system_files.h"
#include "trans/manager/bridges.h"
#include "trans/manager/transaction_manager.h"
#include "trans/sets/data_set.h"
#include "trans/settings/trans_settings.h"

namespace qx::test {

// What the fake log and the fake recovery know and saw.
struct FakeWorld {
    uint32_t disk_position[2] = {kNoPosition, kNoPosition};
    uint32_t restart_id = 1;
    int recovered = 1;
    int starting = 0;
    int check_restart_answer = 0;
    std::vector<int32_t> check_restart_calls;
    // Each flush of a log slot with the journal length of the simulating driver then.
    std::vector<std::pair<int, size_t>> flushes;
    // Log records by (slot, position) for rnd_read_log.
    std::vector<std::pair<std::pair<int, uint32_t>, std::vector<uint8_t>>> records;
};

inline FakeWorld& world() {
    static FakeWorld value;
    return value;
}

class DataSetTest : public DeviceTest {
  protected:
    void SetUp() override {
        DeviceTest::SetUp();
        world() = FakeWorld{};
        CrashSim::install();
        ASSERT_EQ(loc_init(), 0);
        ASSERT_EQ(err_init(), 0);
        registry_.set(kNameDatabaseFolder, 7, 0, "sales");
        for (int type : {kFileData, kFileIndex, kFileBlob}) {
            ASSERT_EQ(add_location(7, 0, kCurrentStorage, type, 3, 0, kAllocAutomatic), 0);
        }
        unregister_trans_bridges();
        install_data_sets();
        install_page_cache();
        install_fakes();
        ASSERT_EQ(tm_init(nullptr), 0);
        set_rm_state_for_test(1);
        tm_global_error = 0;
    }
    void TearDown() override {
        set_rm_state_for_test(1);
        tm_exit();
        uninstall_page_cache();
        uninstall_data_sets();
        unregister_trans_bridges();
        set_rm_state_for_test(0);
        tm_global_error = 0;
        tm_crash_error = 0;
        loc_exit();
        err_exit();
        trans_settings = TransSettings{};
        CrashSim::uninstall();
        DeviceTest::TearDown();
    }

    static void install_fakes() {
        register_recovery({
            [](int32_t) { return world().recovered; },
            [](int32_t) { return world().starting; },
            [](int32_t database) {
                world().check_restart_calls.push_back(database);
                return world().check_restart_answer;
            },
        });
        register_log_access({
            [] { return world().restart_id; },
            [](uint8_t slot) { return world().disk_position[slot]; },
            [](uint8_t slot) {
                world().flushes.push_back({slot, CrashSim::journal().size()});
                world().disk_position[slot] = kNoPosition;
                return 1;
            },
            [](uint8_t slot, uint32_t position, void* buffer, int32_t size) -> ResultCode {
                for (auto& [key, bytes] : world().records) {
                    if (key.first == slot && key.second == position) {
                        if (static_cast<int32_t>(bytes.size()) > size) return kLogFileCorrupted;
                        std::memcpy(buffer, bytes.data(), bytes.size());
                        return 0;
                    }
                }
                return kLogFileCorrupted;
            },
        });
    }

    // A set record (type 0x0600) of the log's layout: head, stamp, packed descriptor.
    static std::vector<uint8_t> set_record(const FileDescriptorBlock& fdb, uint32_t stamp) {
        uint8_t packed[4 + kPackedFdbMax];
        const int32_t size = sizeof_log_fdb(&fdb, packed);
        const uint32_t length = static_cast<uint32_t>(size + 21) & ~3u;
        std::vector<uint8_t> record(length, 0);
        store_le16(record.data(), 0xA1A1);
        store_le16(record.data() + 2, kSetRecordType);
        store_le32(record.data() + 4, length);
        store_le32(record.data() + 8, 0xFFFFFFFF);
        store_le32(record.data() + 12, stamp);
        to_log_fdb(record.data() + 16, packed);
        store_le16(record.data() + length - 2, 0xA2A2);
        return record;
    }

    static FileDescriptorBlock descriptor(const std::string& name, int type = kFileData) {
        FileDescriptorBlock fdb{};
        set_fdb(&fdb, name.c_str(), 7, 0, kCurrentStorage, type);
        return fdb;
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
    std::string file_bytes(const std::string& name) { return file("sales/" + name); }
    // From here on writes_to sees the journal (the heads written at create are past).
    void mark_journal() { journal_mark_ = CrashSim::journal().size(); }
    // Writes of the simulating driver's journal since the mark to files whose path
    // holds the text.
    std::vector<std::string> writes_to(const std::string& part) {
        std::vector<std::string> out;
        const std::vector<std::string>& journal = CrashSim::journal();
        for (size_t i = journal_mark_; i < journal.size(); ++i) {
            const std::string& line = journal[i];
            if (line.rfind("write ", 0) == 0 && line.find(part) != std::string::npos) out.push_back(line);
        }
        return out;
    }

    size_t journal_mark_ = 0;
    SettingsFileFake settings_;
    ManualClock clock_;
    FakeNameRegistry registry_;
};

}  // namespace qx::test
