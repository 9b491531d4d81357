// The whole transaction system as the data server runs it, on a temporary
// installation: the real log, restart file ("r0", "r1"), checkpoints, recovery, data
// sets, page cache and set operations; logs on device 1 ("logs"), the files of
// databases 1 ("data/master") and 7 ("data/sales") on device 3, the crash-simulating
// driver, settings in a map, names, background processes and idle functions of the
// tests. A crash is a forked child killed by SIGKILL (at a crash point, or by the
// parent); the next start is the data server's warm start: start-up, recover 1,
// continue the active log, recover 7.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/base/byte_order.h"
#include "common/base/crash_point.h"
#include "common/base/result_code.h"
#include "common/log/error_registry.h"
#include "tests/support/temp_install.h"
#include "tests/trans/crash_sim.h"
#include "tests/trans/dump_run.h"
#include "tests/trans/name_registry_fake.h"
#include "tests/trans/process_fake.h"
#include "tests/trans/settings_fake.h"
#include "trans/cache/page_cache.h"
#include "trans/devices/device_manager.h"
#include "trans/files/file_names.h"
#include "trans/files/location_manager.h"
#include "trans/hooks/server_services.h"
#include "trans/log/log_bridges.h"
#include "trans/log/log_manager.h"
#include "trans/log/log_slots.h"
#include "trans/log/log_writer.h"
#include "trans/manager/transaction_manager.h"
#include "trans/ops/recoverable_sets.h"
#include "trans/recovery/checkpoints.h"
#include "trans/recovery/recovery.h"
#include "trans/restart/restart_cache.h"
#include "trans/restart/restart_file.h"
#include "trans/sets/data_set.h"
#include "trans/settings/trans_settings.h"
#include "trans/undo/sub_transactions.h"

namespace qx::test {

// Idle functions of the main loop, kept in a list the tests run.
inline std::vector<IdleFunction>& idle_functions() {
    static std::vector<IdleFunction> list;
    return list;
}

class SystemTest : public TempInstallTest {
  protected:
    void SetUp() override {
        idle_functions().clear();
        settings_.set(kItemLogBufferSize.id, 0x9000);
        settings_.set_text(kItemRestartFolder1.id, install_.path("r0"));
        settings_.set_text(kItemRestartFolder2.id, install_.path("r1"));
        CrashSim::install(CrashMode::kKeep, 1);
        ASSERT_EQ(dev_init(), 0);
        ASSERT_EQ(err_init(), 0);
        mount("logs", 1);
        mount("data", 3);
        ASSERT_EQ(loc_init(), 0);
        ASSERT_EQ(add_location(0, 0, kFutureStorage, kFileLog, 1, 0, kAllocAutomatic), 0);
        registry_.set(kNameDatabaseFolder, 1, 0, "master");
        registry_.set(kNameDatabaseFolder, 7, 0, "sales");
        for (int32_t db : {1, 7}) {
            for (int type : {kFileData, kFileIndex, kFileBlob}) {
                ASSERT_EQ(add_location(db, 0, kCurrentStorage, type, 3, 0, kAllocAutomatic), 0);
            }
        }
        install_log_manager();
        install_data_sets();
        install_page_cache();
        install_recoverable_sets();
        install_recovery();
        ServerAdminServices admin{};
        admin.locate_online_log = &locate;
        register_server_admin(admin);
        register_idle_functions({&add_idle, &remove_idle});
    }
    void TearDown() override {
        tm_exit();
        unregister_idle_functions();
        uninstall_recovery();
        uninstall_recoverable_sets();
        uninstall_page_cache();
        uninstall_data_sets();
        uninstall_log_manager();
        unregister_trans_bridges();
        reset_log_bridges();
        unregister_server_admin();
        loc_exit();
        err_exit();
        dev_exit();
        CrashSim::uninstall();
        trans_settings = TransSettings{};
        tm_global_error = 0;
        tm_crash_error = 0;
        set_trn_nr_for_test(1);
    }

    void mount(const char* folder, int32_t id) {
        ::mkdir(install_.path(folder).c_str(), 0700);
        ResultCode code = 0;
        DeviceDescriptor* d = alloc_dev_desc_blk(folder, kDeviceFileSystem, 4, 0, 0, 0, "",
                                                 install_.path(folder).c_str(), &code);
        ASSERT_EQ(code, 0);
        ASSERT_EQ(mount_device(id, d), 0);
    }

  public:
    // A first start: cold, log 1 of restart id 1, the databases recovered as new.
    static void cold_start() {
        ASSERT_EQ(tm_init(nullptr), 0);
        int created = -1;
        ASSERT_EQ(rm_startup(1, &created, nullptr), 0);
        ASSERT_EQ(created, 1);
        ASSERT_EQ(rm_activate(1, 1), 0);
        ASSERT_EQ(rm_recover(1, 0), 0);
        ASSERT_EQ(rm_recover(7, 0), 0);
    }
    // The data server's warm start; 0 or the first failure.
    static ResultCode warm_start() {
        ResultCode code = tm_init(nullptr);
        int created = -1;
        if (code == 0) code = rm_startup(0, &created, nullptr);
        if (code == 0) code = rm_recover(1, 0);
        int32_t rid = 0;
        int32_t log = 0;
        get_active_log(&rid, &log);
        if (code == 0) code = rm_activate(rid, log);
        if (code == 0) code = rm_recover(7, 0);
        return code;
    }

    // Runs the work in a forked child that is then killed (its buffers lost).
    static bool crashed_run(const std::function<void()>& work) {
        const pid_t child = ::fork();
        if (child == 0) {
            work();
            std::fflush(stdout);  // what the child's checks said
            ::kill(::getpid(), SIGKILL);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }
    // The same, armed at the hit of a crash point in the mode; true when it died there.
    static bool crashed_at(const char* point, uint32_t hit, CrashMode mode, uint32_t seed,
                           const std::function<void()>& setup, const std::function<void()>& work) {
        const pid_t child = ::fork();
        if (child == 0) {
            setup();
            CrashSim::set_policy(mode, seed);
            arm_crash_point(point, hit);
            work();
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

    static TransactionHandle begin() {
        TransactionHandle h = kNoTransaction;
        EXPECT_EQ(tm_begin(&h, nullptr, -1, -1), 0);
        return h;
    }
    // The set of the file of database 7 (known, not necessarily existing).
    static uint32_t set_of(const char* name, int32_t database = 7) {
        FileDescriptorBlock fdb{};
        set_fdb(&fdb, name, database, 0, kCurrentStorage, kFileData);
        uint32_t id = 0;
        EXPECT_EQ(rm_open(&fdb, &id), 0);
        return id;
    }
    // Creates the set's file of the size in its own committed transaction.
    static uint32_t new_set(const char* name, uint32_t size, int32_t database = 7) {
        const uint32_t id = set_of(name, database);
        const TransactionHandle t = begin();
        EXPECT_EQ(rm_create(t, id), 0);
        EXPECT_EQ(rm_grow(t, id, size, 1), 0);
        EXPECT_EQ(tm_commit(t), 0);
        return id;
    }
    static void write_text(TransactionHandle t, uint32_t set, uint32_t address, const char* text) {
        uint8_t block[64] = {};
        std::snprintf(reinterpret_cast<char*>(block), sizeof(block), "%s", text);
        ASSERT_EQ(rm_write(t, set, address, block, sizeof(block)), 0);
    }
    static std::string read_text(uint32_t set, uint32_t address) {
        uint8_t block[64] = {};
        const TransactionHandle t = begin();
        EXPECT_EQ(rm_read(t, set, address, block, sizeof(block)), 0);
        EXPECT_EQ(tm_commit(t), 0);
        return std::string(reinterpret_cast<char*>(block), strnlen(reinterpret_cast<char*>(block), sizeof(block)));
    }
    // Flushes every log buffer and answers the commits (the group flush).
    static void group_flush() { flush_log_buffers(); }

  protected:
    // Every file of the data folders with its bytes.
    std::vector<std::pair<std::string, std::string>> data_files() {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(install_.path("data"))) {
            if (!entry.is_regular_file()) continue;
            const std::string relative = entry.path().string().substr(install_.root().size() + 1);
            out.push_back({relative, install_.read_file(relative)});
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    // Copies the installation's files aside (or back), for runs from the same state.
    void save_state(const std::string& to) {
        std::filesystem::create_directories(install_.path(to));
        for (const char* folder : {"logs", "data", "r0", "r1"}) {
            std::filesystem::remove_all(install_.path(to + "/" + folder));
            std::filesystem::copy(install_.path(folder), install_.path(to + "/" + folder),
                                  std::filesystem::copy_options::recursive);
        }
    }
    void load_state(const std::string& from) {
        for (const char* folder : {"logs", "data", "r0", "r1"}) {
            std::filesystem::remove_all(install_.path(folder));
            std::filesystem::copy(install_.path(from + "/" + folder), install_.path(folder),
                                  std::filesystem::copy_options::recursive);
        }
        CrashSim::install(CrashMode::kKeep, 1);  // it knew the files that were replaced
    }

  public:
    static int add_idle(IdleFunction f) {
        idle_functions().push_back(f);
        return 0;
    }
    static void remove_idle(IdleFunction f) {
        auto& list = idle_functions();
        list.erase(std::remove(list.begin(), list.end(), f), list.end());
    }
    // Runs the idle functions once each; the work they did.
    static int run_idle() {
        int done = 0;
        const std::vector<IdleFunction> list = idle_functions();
        for (IdleFunction f : list) done += f();
        return done;
    }
    // The plain locate_online_log: the online name, its location and the place and
    // last checkpoint the restart file knows.
    static ResultCode locate(int32_t rid, int32_t log, FileDescriptorBlock* fdb, int32_t* position) {
        log_file_name(1, rid, log, fdb);
        if (!(rid == 1 && log == 0)) use_future_locations(rid, log, kCurrentStorage, kFileLog);
        uint32_t checkpoint = kNoCheckpoint;
        const ResultCode code = online_log_location(rid, log, fdb, nullptr, &checkpoint);
        if (position != nullptr) *position = checkpoint == kNoCheckpoint ? -1 : static_cast<int32_t>(checkpoint);
        return code;
    }

  protected:
    SettingsFileFake settings_;
    FakeNameRegistry registry_;
    FakeProcesses processes_;
};

}  // namespace qx::test
