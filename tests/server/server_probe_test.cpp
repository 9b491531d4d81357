// The probe of the control layer, and the cache flush of the service pass, over the
// real components with a running transaction manager.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "common/memory/page_store.h"
#include "common/memory/server_memory.h"
#include "common/memory/system_heap.h"
#include "comms/connections/connection_table.h"
#include "comms/connections/net_api.h"
#include "server/core/server_life.h"
#include "server/core/server_probe.h"
#include "server/core/service_pass.h"
#include "tests/server/data_server_fixture.h"
#include "tests/trans/manual_clock.h"
#include "trans/archive/log_archiver.h"
#include "trans/archive/syslogs_jobs.h"
#include "trans/cache/page_cache.h"
#include "trans/devices/device_manager.h"
#include "trans/files/file_names.h"
#include "trans/files/location_manager.h"
#include "trans/log/log_manager.h"
#include "trans/ops/recoverable_sets.h"
#include "trans/recovery/recovery.h"
#include "trans/restart/restart_cache.h"
#include "trans/sets/data_set.h"
#include "trans/settings/trans_settings.h"

namespace qx::test {
namespace {

std::vector<int32_t> probe(int code) {
    std::vector<int32_t> words(kProbeWords, -7);
    Probe_Server(code, words.data());
    return words;
}

// The server open, its devices and locations declared: logs on device 1 ("logs"),
// database 7 on device 3 ("data/sales"); start() runs the transaction manager cold.
class RunningServer : public DataServerTest {
  protected:
    void SetUp() override {
        DataServerTest::SetUp();
        put(kItemRestartFolder1, install_.path("r0"));
        put(kItemRestartFolder2, install_.path("r1"));
        ASSERT_EQ(open(), 0);
        ServerAdminServices admin{};
        admin.locate_online_log = locate;
        register_server_admin(admin);
        mount("logs", 1);
        mount("data", 3);
        ASSERT_EQ(add_location(0, 0, kFutureStorage, kFileLog, 1, 0, kAllocAutomatic), 0);
        ASSERT_EQ(dsdb_store_id_name(kNameDatabaseFolder, 7, 0, "sales"), 0);
        for (int type : {kFileData, kFileIndex, kFileBlob}) {
            ASSERT_EQ(add_location(7, 0, kCurrentStorage, type, 3, 0, kAllocAutomatic), 0);
        }
    }
    void TearDown() override {
        Close_Server();
        unregister_server_admin();
        DataServerTest::TearDown();
    }
    void mount(const char* folder, int32_t id) {
        ::mkdir(install_.path(folder).c_str(), 0700);
        ResultCode code = 0;
        DeviceDescriptor* d = alloc_dev_desc_blk(folder, kDeviceFileSystem, 4, 0, 0, 0, "",
                                                 install_.path(folder).c_str(), &code);
        ASSERT_EQ(code, 0);
        ASSERT_EQ(mount_device(id, d), 0);
    }
    static void start() {
        int created = -1;
        ASSERT_EQ(rm_startup(1, &created, nullptr), 0);
        ASSERT_EQ(rm_activate(1, 1), 0);
        // The archiver's SysLogs job of the activation runs in server transactions over
        // the dictionary, which are built later: it would crash the manager.
        stop_syslogs_updates();
        ASSERT_EQ(rm_recover(7, 0), 0);
    }
    static ResultCode locate(int32_t rid, int32_t log, FileDescriptorBlock* fdb, int32_t* position) {
        log_file_name(1, rid, log, fdb);
        if (!(rid == 1 && log == 0)) use_future_locations(rid, log, kCurrentStorage, kFileLog);
        uint32_t checkpoint = kNoCheckpoint;
        const ResultCode code = online_log_location(rid, log, fdb, nullptr, &checkpoint);
        if (position != nullptr) {
            *position = checkpoint == kNoCheckpoint ? -1 : static_cast<int32_t>(checkpoint);
        }
        return code;
    }
    // Writes `pages` pages of a new set of database 7 in one committed transaction.
    static void write_pages(int pages) {
        FileDescriptorBlock fdb{};
        set_fdb(&fdb, "t1", 7, 0, kCurrentStorage, kFileData);
        uint32_t set = 0;
        ASSERT_EQ(rm_open(&fdb, &set), 0);
        TransactionHandle t = kNoTransaction;
        ASSERT_EQ(tm_begin(&t, nullptr, -1, -1), 0);
        ASSERT_EQ(rm_create(t, set), 0);
        ASSERT_EQ(rm_grow(t, set, static_cast<uint32_t>(pages) * 4096, 1), 0);
        uint8_t bytes[64];
        for (int p = 0; p < pages; ++p) {
            std::memset(bytes, p + 1, sizeof bytes);
            ASSERT_EQ(rm_write(t, set, static_cast<uint32_t>(p) * 4096, bytes, sizeof bytes), 0);
        }
        ASSERT_EQ(tm_commit(t), 0);
    }
    // One pass with the cache's held bytes counted as `held` (its pages and
    // directories then take their own counts back, with what the pass changed).
    static void held_for_one_pass(int64_t held) {
        const uint32_t pages = cache_allocated;
        const uint32_t directories = cache_dir_mem_use;
        cache_allocated = static_cast<uint32_t>(held);
        cache_dir_mem_use = 0;
        Service_Server(nullptr);
        cache_allocated = cache_allocated - static_cast<uint32_t>(held) + pages;
        cache_dir_mem_use += directories;
    }
    ManualClock clock;
};

TEST_F(RunningServer, MemoryWordsComeFromTheirSourcesAndKeepTheLastRefusals) {
    std::vector<int32_t> w = probe(kProbeMemory);
    const SqlMemoryFigures f = sqlmem_figures();
    EXPECT_EQ(w[0], f.max_blocks);
    EXPECT_EQ(w[1], 0) << "opened on a block of the test, not init_server's";
    EXPECT_EQ(w[2], f.grow_block_size);
    EXPECT_EQ(w[3], sql_size_map.bytes_managed);
    EXPECT_EQ(w[4], sql_size_map.bytes_in_use);
    int32_t sizes = 0;
    int64_t smallest = 0;
    int64_t largest = 0;
    sqlmem_info(&sizes, &smallest, &largest);
    EXPECT_EQ(w[6], largest);
    EXPECT_EQ(w[7], smallest);
    EXPECT_EQ(w[8], sizes);
    EXPECT_EQ(w[11], static_cast<int32_t>(trans_settings.cache_size));
    EXPECT_EQ(w[12], static_cast<int32_t>(cache_allocated));
    EXPECT_EQ(w[13], static_cast<int32_t>(cache_dir_mem_use));
    EXPECT_EQ(w[14], static_cast<int32_t>(cache_mem_dirty));
    EXPECT_EQ(w[15], VM_Statistics().limit);
    EXPECT_EQ(w[16], VM_Statistics().resident);

    EXPECT_EQ(sql_malloc(0x10000000), nullptr);
    {
        CountingHeap heap;
        heap.refuse_from(3 << 20);
        EXPECT_EQ(system_malloc(3 << 20), nullptr);
    }
    w = probe(kProbeMemory);
    EXPECT_EQ(w[9], 0x10000000);
    EXPECT_EQ(w[10], 3 << 20);
}

TEST_F(RunningServer, ManagerStateAndStopWhileRunningAndWhileGoingDown) {
    EXPECT_EQ(probe(kProbeTmState), (std::vector<int32_t>(kProbeWords, 0))) << "not started";
    start();
    std::vector<int32_t> w = probe(kProbeTmState);
    EXPECT_EQ(w[0], 1);
    EXPECT_EQ(w[1], 0);

    // Going down with a live transaction: the probe only runs the pass and waits.
    TransactionHandle t = kNoTransaction;
    ASSERT_EQ(tm_begin(&t, nullptr, -1, -1), 0);
    ASSERT_EQ(rm_shutdown(600000), 0);
    ASSERT_EQ(rm_state, 3);
    w = probe(kProbeStopTm);
    EXPECT_EQ(w[0], 0);
    EXPECT_EQ(rm_state, 3) << "its going down is not cut short";
    tm_rollback(t);
    clock.advance(1000);  // the manager's next full pass
    w = probe(kProbeStopTm);
    EXPECT_EQ(w[0], 1) << "stopped once no transaction is left";
    EXPECT_EQ(w[1], 0);
    EXPECT_EQ(rm_state & 1, 0);
}

TEST_F(RunningServer, StoppingARunningManagerAndItsCrashError) {
    start();
    std::vector<int32_t> w = probe(kProbeStopTm);
    EXPECT_EQ(w[0], 1);
    EXPECT_EQ(w[1], 0);
    EXPECT_EQ(probe(kProbeStopTm)[0], 1) << "a stopped manager stays stopped";
    tm_crash_error = kTmDown;
    w = probe(kProbeTmState);
    EXPECT_EQ(w[0], 0);
    EXPECT_EQ(w[1], make_result(kTmDown));
    tm_crash_error = 0;
}

// Probe 5 drops the remote connections and runs a pass: 1 once a pass finds nothing
// to do; a "mem" client still connected makes its drop the pass's work.
TEST_F(RunningServer, DroppingRemoteConnectionsReportsWhetherThePassDidWork) {
    for (int i = 0; i < 10; ++i) Service_Server(nullptr);
    EXPECT_EQ(probe(kProbeDropRemote)[0], 1) << "nothing to drop";
    const int32_t client = open_client();
    ASSERT_NE(client, 0);
    for (int i = 0; i < 10; ++i) Service_Server(nullptr);  // its INIT_CONNECTION
    EXPECT_EQ(probe(kProbeDropRemote)[0], 0) << "the drop was work";
    int probes = 1;
    while (probe(kProbeDropRemote)[0] == 0 && probes < 50) ++probes;
    EXPECT_LT(probes, 50) << "a pass finds nothing more to do";
    ASSERT_NE(net_connection(client), nullptr);
    EXPECT_EQ(net_connection(client)->state, kNetBroken) << "the client was dropped";
    NetClose(client);
}

TEST_F(RunningServer, CacheCountsSinceThePreviousProbe) {
    probe(kProbeCacheCounts);
    cache_hit += 5;
    cache_miss += 2;
    std::vector<int32_t> w = probe(kProbeCacheCounts);
    EXPECT_EQ(w[0], 5);
    EXPECT_EQ(w[1], 2);
    w = probe(kProbeCacheCounts);
    EXPECT_EQ(w[0], 0);
    EXPECT_EQ(w[1], 0);
}

// dirty > held - held / 8 flushes some of the cache; exactly seven eighths does not.
// The bytes held are set around the dirty bytes through the directories' count.
TEST_F(RunningServer, ACacheMoreThanSevenEighthsDirtyIsPartlyFlushed) {
    start();
    write_pages(40);
    const int64_t dirty = cache_mem_dirty;
    ASSERT_GT(dirty, 0);
    // The bytes held for which dirty is exactly seven eighths, and one less.
    int64_t exact = dirty;
    while (exact - exact / 8 < dirty) ++exact;
    ASSERT_EQ(exact - exact / 8, dirty);
    held_for_one_pass(exact);
    EXPECT_EQ(cache_mem_dirty, dirty) << "exactly seven eighths";
    held_for_one_pass(exact - 1);
    EXPECT_LT(cache_mem_dirty, dirty) << "flushed";
}

}  // namespace
}  // namespace qx::test
