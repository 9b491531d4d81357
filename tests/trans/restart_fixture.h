// A restart file for one test: a temporary installation with the folders "r0" and
// "r1" as items 506 and 507, the crash-simulating driver (journal, crashes), devices,
// locations, settings in a map and a server name; device 1 on "logs" for log files.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "tests/support/temp_install.h"
#include "tests/trans/crash_sim.h"
#include "tests/trans/settings_fake.h"
#include "trans/devices/device_manager.h"
#include "trans/files/file_names.h"
#include "trans/files/location_manager.h"
#include "trans/hooks/server_services.h"
#include "trans/restart/restart_cache.h"
#include "trans/restart/restart_file.h"
#include "trans/restart/restart_format.h"
#include "trans/settings/trans_settings.h"
#include "trans/support/support_lists.h"

namespace qx::test {

class RestartTest : public TempInstallTest {
  protected:
    void SetUp() override {
        CrashSim::install(CrashMode::kKeep, 1);
        ASSERT_EQ(dev_init(), 0);
        ::mkdir(install_.path("logs").c_str(), 0700);
        ResultCode code = 0;
        DeviceDescriptor* d = alloc_dev_desc_blk("logs", kDeviceFileSystem, 4, 0, 0, 0, "",
                                                 install_.path("logs").c_str(), &code);
        ASSERT_EQ(code, 0);
        ASSERT_EQ(mount_device(1, d), 0);
        ASSERT_EQ(loc_init(), 0);
        ASSERT_EQ(add_location(0, 0, kFutureStorage, kFileLog, 1, 0, kAllocAutomatic), 0);
        set_folders("r0", "r1");
        ASSERT_EQ(db_res_init(), 0);
    }
    void TearDown() override {
        db_res_exit();
        loc_exit();
        dev_exit();
        CrashSim::uninstall();
        trans_settings = TransSettings{};
        last_error = 0;
    }

    ScopedServerGlobal global_{{.server_name = [] { return "quarry"; }}};

    // Items 506 and 507 name these folders of the installation ("" for none).
    void set_folders(const std::string& first, const std::string& second) {
        trans_settings.restart_folder[0][0] = trans_settings.restart_folder[1][0] = '\0';
        if (!first.empty()) std::snprintf(trans_settings.restart_folder[0], kRestartFolderSize, "%s", install_.path(first).c_str());
        if (!second.empty()) std::snprintf(trans_settings.restart_folder[1], kRestartFolderSize, "%s", install_.path(second).c_str());
    }

    // Opens with cold start allowed (or not): the code; *cold what happened.
    ResultCode open(int allow_cold = 1, int* cold = nullptr) {
        int flag = allow_cold;
        const ResultCode code = res_db_open(&flag, nullptr);
        if (cold != nullptr) *cold = flag;
        return code;
    }
    // Closes and opens again warm, as the next start does.
    ResultCode reopen() {
        res_db_close();
        return open(0);
    }

    std::string copy(int n) { return install_.read_file(n == 0 ? "r0/RESTART.SQL" : "r1/RESTART.SQL"); }
    void put_copy(int n, const std::string& bytes) {
        install_.write_file(n == 0 ? "r0/RESTART.SQL" : "r1/RESTART.SQL", bytes);
    }
    static uint16_t u16(const std::string& f, size_t at) { return load_le16(f.data() + at); }
    static uint32_t u32(const std::string& f, size_t at) { return load_le32(f.data() + at); }
    static int count_records(const std::string& f) {
        int n = 0;
        for (size_t at = 0; at + 24 <= f.size() && u16(f, at) == restartfmt::kStartMark; at += u32(f, at + 8)) ++n;
        return n;
    }

    // A log descriptor of device 1, as the log hands it to the restart file.
    static FileDescriptorBlock log_fdb(int32_t rid, int32_t log) {
        FileDescriptorBlock fdb{};
        log_file_name(1, rid, log, &fdb);
        fdb.device = 1;
        return fdb;
    }
    static ResultCode activate(int32_t rid, int32_t log) {
        FileDescriptorBlock fdb = log_fdb(rid, log);
        use_future_locations(rid, log, kCurrentStorage, kFileLog);
        DateTime when{};
        return res_db_activate_log(&fdb, &when);
    }
    static ResultCode recovered(std::initializer_list<int32_t> databases) {
        DbList* list = nullptr;
        for (int32_t db : databases) set_db_list(&list, db, 1);
        const ResultCode code = res_db_recovered(list);
        free_db_list(list);
        return code;
    }

    SettingsFileFake settings_;
};

}  // namespace qx::test
