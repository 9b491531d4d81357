// The restart file: its records on disk, both copies, reading them back, and the
// repairs a crash between or inside the copies' appends needs.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "common/log/protocol_log.h"
#include "tests/trans/restart_fixture.h"
#include "trans/files/packed_descriptor.h"

namespace qx::test {
namespace {

using namespace restartfmt;

TEST_F(RestartTest, new_restart_file_has_header_and_crash_record_in_both_copies) {
    int cold = 0;
    ASSERT_EQ(open(1, &cold), 0);
    EXPECT_EQ(cold, 1);
    const std::string f = copy(0);
    ASSERT_EQ(f.size(), 198u);
    EXPECT_EQ(f, copy(1));
    EXPECT_EQ(u16(f, 0), kStartMark);
    EXPECT_EQ(u16(f, 2), 1);
    EXPECT_EQ(u32(f, 8), 172u);
    EXPECT_EQ(u16(f, 24), 0x1001);
    EXPECT_EQ(u16(f, 26), 144);
    EXPECT_EQ(std::string(f.data() + 52), "quarry");
    EXPECT_EQ(u32(f, 104), kMagic);
    EXPECT_EQ(u16(f, 172 + 2), 2);
    EXPECT_EQ(u32(f, 172 + 4), 172u);
    EXPECT_EQ(u32(f, 172 + 8), 24u);
    EXPECT_EQ(u16(f, 196), kEndMark);
    struct stat st{};
    ASSERT_EQ(::stat(install_.path("r1/RESTART.SQL").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(settings_.text(kItemRestartFolder1.id), install_.path("r0"));
    EXPECT_EQ(settings_.text(kItemRestartFolder2.id), install_.path("r1"));
    // The second start is warm and appends one crash record to each copy.
    ASSERT_EQ(reopen(), 0);
    EXPECT_EQ(count_records(copy(0)), 3);
    EXPECT_EQ(copy(0), copy(1));
}

TEST_F(RestartTest, warm_start_without_restart_file_fails_and_creates_nothing) {
    EXPECT_EQ(open(0), kRestartFileIoError);
    EXPECT_FALSE(install_.exists("r0/RESTART.SQL"));
    EXPECT_FALSE(install_.exists("r1/RESTART.SQL"));
}

TEST_F(RestartTest, record_layout_edge_cases) {
    ASSERT_EQ(open(), 0);
    size_t size = copy(0).size();
    // A checkpoint record is 44 bytes: head, log item, offset item.
    ASSERT_EQ(res_db_checkpoint(1, 2, 5000), 0);
    std::string f = copy(0);
    EXPECT_EQ(f.size(), size + 44);
    EXPECT_EQ(u16(f, size - 2 + 2), kCheckpointRecord);
    EXPECT_EQ(u32(f, size - 2 + 8), 44u);
    // An empty database list writes no record.
    DbList* empty = nullptr;
    ASSERT_EQ(set_db_list(&empty, 5, 1), 1);
    del_db_list(empty, 5);
    size = copy(0).size();
    EXPECT_EQ(res_db_recovered(empty), 0);
    EXPECT_EQ(res_db_recovered(nullptr), 0);
    free_db_list(empty);
    EXPECT_EQ(copy(0).size(), size);
    // Item data of a length that is no multiple of 4 is padded with zeros, and the
    // length field says the padded length.
    FileDescriptorBlock fdb{};
    uint8_t packed[4 + kPackedFdbMax];
    std::string name = "a.x";
    for (;; name.insert(0, "b")) {
        set_fdb(&fdb, name.c_str(), 0, 0, kCurrentStorage, kFileData);
        if (sizeof_log_fdb(&fdb, packed) % 4 == 2) break;
    }
    const int32_t n = sizeof_log_fdb(&fdb, packed);
    ASSERT_TRUE(begin_record(kLogDeleted) && store_fdb(&fdb) && commit_record(nullptr));
    f = copy(0);
    EXPECT_EQ(u16(f, size - 2 + 24 + 2), n + 2);
    EXPECT_EQ(f.substr(size - 2 + 28, static_cast<size_t>(n)),
              std::string(reinterpret_cast<char*>(packed + 4), static_cast<size_t>(n)));
    EXPECT_EQ(f.substr(size - 2 + 28 + static_cast<size_t>(n), 2), std::string(2, '\0'));
    // A second open touches no file.
    const size_t journal = CrashSim::journal().size();
    EXPECT_EQ(open(), 0);
    EXPECT_EQ(CrashSim::journal().size(), journal);
}

TEST_F(RestartTest, each_record_is_synced_to_copy_0_before_copy_1_is_written) {
    ASSERT_EQ(open(), 0);
    const size_t journal = CrashSim::journal().size();
    ASSERT_EQ(res_db_checkpoint(1, 1, 132), 0);
    std::vector<std::string> ops;
    for (size_t i = journal; i < CrashSim::journal().size(); ++i) ops.push_back(CrashSim::journal()[i]);
    ASSERT_EQ(ops.size(), 4u);
    EXPECT_EQ(ops[0].rfind("write " + install_.path("r0/RESTART.SQL"), 0), 0u) << ops[0];
    EXPECT_EQ(ops[1], "fsync " + install_.path("r0/RESTART.SQL"));
    EXPECT_EQ(ops[2].rfind("write " + install_.path("r1/RESTART.SQL"), 0), 0u) << ops[2];
    EXPECT_EQ(ops[3], "fsync " + install_.path("r1/RESTART.SQL"));
}

TEST_F(RestartTest, missing_copy_is_rebuilt_byte_identical_through_a_temporary_file) {
    ASSERT_EQ(open(), 0);
    ASSERT_EQ(activate(1, 1), 0);
    ASSERT_EQ(res_db_checkpoint(1, 1, 132), 0);
    res_db_close();
    const std::string whole = copy(1);
    ASSERT_EQ(::unlink(install_.path("r0/RESTART.SQL").c_str()), 0);
    install_.write_file("r0/RESTART.TMP", "left over");
    const size_t journal = CrashSim::journal().size();
    int cold = 1;
    ASSERT_EQ(open(0, &cold), 0);
    EXPECT_EQ(cold, 0);
    EXPECT_FALSE(install_.exists("r0/RESTART.TMP"));
    EXPECT_EQ(copy(0), copy(1));
    EXPECT_EQ(copy(0).substr(0, whole.size() - 2), whole.substr(0, whole.size() - 2));
    // Made whole under the temporary name, synced, renamed, the folder synced.
    const std::string tmp = install_.path("r0/RESTART.TMP");
    std::vector<std::string> kinds;
    for (size_t i = journal; i < CrashSim::journal().size(); ++i) {
        const std::string& line = CrashSim::journal()[i];
        if (line.find("r0/") != std::string::npos || line == "syncdir " + install_.path("r0")) {
            kinds.push_back(line.substr(0, line.find(' ')));
        }
    }
    // In this order (other entries between them).
    size_t next = 0;
    for (const char* step : {"create", "write", "fsync", "rename", "syncdir", "open"}) {
        const auto it = std::find(kinds.begin() + static_cast<long>(next), kinds.end(), step);
        ASSERT_NE(it, kinds.end()) << step;
        next = static_cast<size_t>(it - kinds.begin()) + 1;
    }
}

// A crash between the two appends leaves copy 1 a record behind; a power loss in an
// append leaves a torn record: cut short, or its sectors past the first still zeros in
// a file that grew. Either copy is completed from the other.
TEST_F(RestartTest, copy_behind_or_torn_is_repaired_from_the_other) {
    constexpr int kToSector = -2;
    struct Case {
        const char* name;
        int damaged;
        int keep;    // bytes of the last record left in the damaged copy (-1: none, end mark
                     // kept; kToSector: up to the 512-byte sector boundary it crosses)
        bool zeros;  // the damaged file as long as the other, zeros behind (a torn append's sectors)
    };
    const Case cases[] = {
        {"copy 1 one record behind", 1, -1, false},
        {"copy 0 one record behind", 0, -1, false},
        {"copy 1 torn in the head", 1, 10, false},
        {"copy 0 torn in the items", 0, 30, false},
        {"copy 1 record whole, end mark missing", 1, 44, false},
        {"copy 1 one record behind, zeros where the record was", 1, -1, true},
        {"copy 0 torn at the sector boundary inside the record, zeros behind", 0, kToSector, true},
        {"copy 1 torn at the sector boundary inside the record, zeros behind", 1, kToSector, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(install_.path("r0/RESTART.SQL").c_str());
        ::unlink(install_.path("r1/RESTART.SQL").c_str());
        ASSERT_EQ(open(), 0);
        // A torn append crosses a sector boundary: records first until the next does.
        while (c.keep == kToSector && (copy(0).size() - 2) % 512 + 44 <= 512) {
            ASSERT_EQ(res_db_checkpoint(1, 1, 800), 0);
        }
        const size_t before = copy(0).size() - 2;
        ASSERT_EQ(res_db_checkpoint(1, 1, 900), 0);
        res_db_close();
        const std::string whole = copy(c.damaged ^ 1);
        const int keep = c.keep == kToSector ? static_cast<int>(512 - before % 512) : c.keep;
        std::string damaged = whole.substr(0, before);
        if (keep < 0) {
            damaged += std::string("\xA3\xA3", 2);
        } else {
            damaged += whole.substr(before, static_cast<size_t>(keep));
        }
        if (c.zeros) damaged.resize(whole.size(), '\0');
        put_copy(c.damaged, damaged);
        ASSERT_EQ(open(0), 0);
        EXPECT_EQ(copy(0), copy(1));
        EXPECT_EQ(copy(c.damaged).substr(0, whole.size() - 2), whole.substr(0, whole.size() - 2));
        res_db_close();
    }
}

TEST_F(RestartTest, single_copy_torn_record_is_cut) {
    set_folders("r0", "");
    ASSERT_EQ(open(), 0);
    const size_t before = copy(0).size() - 2;
    ASSERT_EQ(res_db_checkpoint(1, 1, 900), 0);
    res_db_close();
    put_copy(0, copy(0).substr(0, before + 20));
    ASSERT_EQ(open(0), 0);
    const std::string f = copy(0);
    // Cut at the torn record, then the new crash record appended there.
    EXPECT_EQ(u16(f, before + 2), kCrashRecord);
    EXPECT_EQ(count_records(f), 3);
}

TEST_F(RestartTest, copies_whose_whole_records_differ_fail_to_open) {
    ASSERT_EQ(open(), 0);
    ASSERT_EQ(res_db_checkpoint(1, 1, 900), 0);
    res_db_close();
    std::string f = copy(1);
    f[f.size() - 2 - 44 + 40] ^= 0x01;  // the checkpoint's offset
    put_copy(1, f);
    EXPECT_EQ(open(0), kRestartFilesDiffer);
    EXPECT_FALSE(res_db_is_open());
}

TEST_F(RestartTest, malformed_records_and_wrong_magic_are_refused) {
    ASSERT_EQ(open(), 0);
    ASSERT_EQ(res_db_checkpoint(1, 1, 900), 0);
    res_db_close();
    const std::string good = copy(0);
    const size_t checkpoint = good.size() - 2 - 44;
    struct Case {
        const char* name;
        size_t at;
        uint8_t value;
        ResultCode expected;
    };
    const Case cases[] = {
        {"magic", 104, 0x00, kRestartFileInvalid},
        {"header item tag", 24, 0x02, kRestartFileCorrupted},
        {"record kind", checkpoint + 2, 0x0C, kRestartFileCorrupted},
        {"previous length", checkpoint + 4, 0x10, kRestartFileCorrupted},
        {"item length", checkpoint + 24 + 2, 0x0C, kRestartFileCorrupted},
        {"record length inside the file", checkpoint + 8, 0x28, kRestartFileCorrupted},
        {"start mark", 172, 0x00, kRestartFileCorrupted},
    };
    set_folders("r0", "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string f = good;
        f[c.at] = static_cast<char>(c.value);
        put_copy(0, f);
        EXPECT_EQ(open(0), c.expected);
        EXPECT_FALSE(res_db_is_open());
    }
    put_copy(0, "");
    EXPECT_EQ(open(0), kRestartFileCorrupted);
}

// Damaged copies give documented errors or open; no read ever leaves a buffer (the
// sanitizers watch).
TEST_F(RestartTest, fuzzed_copies_fail_cleanly) {
    ASSERT_EQ(open(), 0);
    ASSERT_EQ(activate(1, 1), 0);
    ASSERT_EQ(res_db_checkpoint(1, 1, 900), 0);
    ASSERT_EQ(recovered({1, 7}), 0);
    ASSERT_EQ(res_db_dropped(7), 0);
    res_db_close();
    const std::string good = copy(0);
    set_folders("r0", "");
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        std::string f = good;
        const int changes = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < changes; ++i) f[random() % f.size()] = static_cast<char>(random());
        if (round % 5 == 0) f.resize(random() % f.size());
        put_copy(0, f);
        const ResultCode code = open(0);
        EXPECT_TRUE(code == 0 || code == kRestartFileCorrupted || code == kRestartFileInvalid ||
                    code == kTransNoMemory)
            << "round " << round << " code " << code;
        res_db_close();
    }
}

TEST_F(RestartTest, item_readers_give_back_what_the_writers_stored) {
    ASSERT_EQ(open(), 0);
    ASSERT_EQ(activate(3, 4), 0);
    uint8_t description[kBackupDescriptionSize];
    for (int i = 0; i < kBackupDescriptionSize; ++i) description[i] = static_cast<uint8_t>(i);
    ASSERT_EQ(res_db_backup(9, 2, description), 0);
    const uint8_t* r = first_record(0);
    ASSERT_NE(r, nullptr);
    int kinds = 0;
    for (; r != nullptr; r = next_record(kCopyBeingRead)) {
        ++kinds;
        const uint16_t kind = load_le16(r + kKind);
        int32_t rid = 0;
        int32_t log = 0;
        if (kind == kLogActivated) {
            FileDescriptorBlock fdb{};
            char device[kRestartNameSize];
            char location[kRestartNameSize];
            ASSERT_TRUE(load_log(&rid, &log));
            EXPECT_EQ(rid, 3);
            EXPECT_EQ(log, 4);
            ASSERT_TRUE(load_fdb(&fdb, device, location));
            EXPECT_STREQ(fdb.name, log_fdb(3, 4).name);
            ASSERT_TRUE(load_devices(&fdb, device, location));
            EXPECT_EQ(fdb.device, 1);
        } else if (kind == kBackupRecord) {
            int32_t db = 0;
            int32_t number = 0;
            uint8_t back[kBackupDescriptionSize] = {};
            ASSERT_TRUE(load_log(&rid, &log));
            EXPECT_EQ(rid, 3);
            ASSERT_TRUE(load_backup(&db, &number, back));
            EXPECT_EQ(db, 9);
            EXPECT_EQ(number, 2);
            EXPECT_EQ(std::memcmp(back, description, sizeof(back)), 0);
            // Reading an item out of order is a malformed record.
            uint32_t offset = 0;
            EXPECT_FALSE(load_offset(&offset));
            EXPECT_EQ(last_error, kRestartFileCorrupted);
        }
    }
    EXPECT_EQ(last_error, 0);
    EXPECT_EQ(kinds, 4);
}

// The copies move from the restart file's own devices (10 to 13) to host-folder
// devices of the data server; a copy that shares the other's device takes its id.
TEST_F(RestartTest, copies_move_to_permanent_devices) {
    ServerAdminServices admin{};
    admin.create_host_fs_device = [](int32_t* device, const char*, const char* path, int* created,
                                      int) -> ResultCode {
        static int32_t next = 20;
        ResultCode code = 0;
        DeviceDescriptor* d = alloc_dev_desc_blk("", kDeviceFileSystem, 4, 0, 0, 0, "", path, &code);
        if (d == nullptr) return code;
        *device = next++;
        *created = 1;
        return mount_device(*device, d);
    };
    register_server_admin(admin);
    ASSERT_EQ(open(), 0);
    int32_t d0 = 0;
    int32_t d1 = 0;
    ASSERT_EQ(res_db_devices(&d0, &d1), 0);
    EXPECT_EQ(d0, 20);
    EXPECT_EQ(d1, 21);
    EXPECT_EQ(describe_device(10), nullptr);
    EXPECT_EQ(describe_device(11), nullptr);
    ASSERT_EQ(res_db_checkpoint(1, 1, 500), 0);
    EXPECT_EQ(copy(0), copy(1));
    res_db_close();
    // One folder for both items: one copy, whose device both outputs name.
    set_folders("r0", "r0");
    ASSERT_EQ(open(0), 0);
    ASSERT_EQ(res_db_devices(&d0, &d1), 0);
    EXPECT_EQ(d0, d1);
    unregister_server_admin();
}

TEST_F(RestartTest, delete_on_close_removes_both_copies) {
    ASSERT_EQ(open(), 0);
    res_db_delete();
    res_db_close();
    EXPECT_FALSE(install_.exists("r0/RESTART.SQL"));
    EXPECT_FALSE(install_.exists("r1/RESTART.SQL"));
}

}  // namespace
}  // namespace qx::test
