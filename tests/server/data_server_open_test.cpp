// Creating, opening and closing the data server over its real components.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/memory/server_memory.h"
#include "common/memory/system_heap.h"
#include "datadic/cache/table_cache.h"
#include "datadic/ddl/databases/partition_ids.h"
#include "server/connections/server_com.h"
#include "server/core/data_server_install.h"
#include "server/core/server_admin_install.h"
#include "server/core/server_formats.h"
#include "server/core/server_settings.h"
#include "server/core/service_pass.h"
#include "server/processes/process_table.h"
#include "tests/server/data_server_fixture.h"
#include "tests/trans/crash_sim.h"
#include "trans/logical/logical_internal.h"
#include "trans/restart/log_history.h"

namespace qx::test {
namespace {

using DataServerOpen = DataServerTest;

// The comparison is exact: a trailing space or lower case counts as no. cold starts at -1 and name
// at "x", so the expected values can only come from init_server.
TEST_F(DataServerOpen, InitServerReadsTheNameAndTakesColdStartOnlyFromAPlainYes) {
    const struct {
        const char* item;  // null: missing
        int32_t cold;
    } cases[] = {{"YES", 1}, {"YES ", 0}, {"NO", 0}, {"yes", 0}, {nullptr, 0}};
    for (const auto& c : cases) {
        if (c.item != nullptr) put(kItemColdStart, c.item);
        char name[kServerNameSize] = "x";
        int32_t cold = -1;
        ASSERT_EQ(init_server(name, &cold), 0) << (c.item ? c.item : "missing");
        EXPECT_STREQ(name, "testsrv");
        EXPECT_EQ(cold, c.cold) << (c.item ? c.item : "missing");
        EXPECT_TRUE(Check_Server());
        exit_server();
        EXPECT_FALSE(Check_Server());
        // The rounds share one environment file; without this the last case would find the "yes"
        // of the round before it instead of a missing item.
        remove(kItemColdStart.id);
    }
}

TEST_F(DataServerOpen, AMissingNameFailsBeforeAnythingIsTaken) {
    remove(kItemServerName.id);
    CountingHeap heap;
    char name[kServerNameSize];
    const Result32 read = init_server(name, nullptr);
    EXPECT_NE(read, 0) << "the item's own error";
    // The null block is not what gets reported: the name is looked up first. The low 16 bits of
    // the result hold the primary code, compared here as unsigned.
    EXPECT_EQ(Open_Server(kHeapBytes, nullptr) & 0xFFFF, code_as_unsigned(kServerNameNotFound));
    const Result32 opened = init_server(nullptr, nullptr);
    EXPECT_EQ(result_primary(opened), kServerNameNotFound);
    EXPECT_NE(result_secondary(opened), 0) << "with the item's error second";
    EXPECT_EQ(heap.live(), 0u);
}

TEST_F(DataServerOpen, ARefusedOrTooSmallBlockGives12788AndOpensNothing) {
    {
        // The scope ends the counting heap, and with it the refusal, before the second half runs.
        // The threshold of 1048576 bytes is low enough to refuse the server's own block.
        CountingHeap heap;
        heap.refuse_from(1 << 20);
        EXPECT_EQ(init_server(nullptr, nullptr), make_result(kNoMemoryToStart));
        EXPECT_EQ(heap.live(), 0u);
    }
    char small[512];
    EXPECT_EQ(Open_Server(sizeof small, small), make_result(kNoMemoryToStart));
    EXPECT_FALSE(Check_Server());
}

// The rows build on each other, because the item keeps its value from one to the next. 0x7FFFF is
// one below the smallest accepted size and leaves the item missing, hence the -1; 0 is accepted as
// a special case, and the refused 1 after it leaves that 0 in place.
TEST_F(DataServerOpen, SetInitBlockSizeWritesItem309OnlyForAnAcceptedNewSize) {
    const struct {
        int64_t size;
        ResultCode code;
        int32_t item;  // item 309 afterwards
    } cases[] = {{0x7FFFF, kParameterOutOfRange, -1},
                 {0x80000, kOk, 0x80000},
                 {0x80000, kOk, 0x80000},
                 {0, kOk, 0},
                 {1, kParameterOutOfRange, 0},
                 {0x200000, kOk, 0x200000}};
    for (const auto& c : cases) {
        EXPECT_EQ(set_init_block_size(c.size), c.code) << c.size;
        EXPECT_EQ(setting_value(kItemServerMemorySize, -1), c.item) << c.size;
    }
}

// The n-th component fails: every exit runs, last first, and nothing is left.
TEST_F(DataServerOpen, AFailingComponentUnwindsEveryExitInReverse) {
    for (int n = 0; n < kServerComponentCount; ++n) {
        wrap_components();
        component_trace().fail_at = n;
        // The second code, n + 1, differs for each row and is never 0, so the comparison below
        // proves that the result of this very component is handed through unchanged.
        component_trace().fail_code = make_result(kServerNoMemory, static_cast<ResultCode>(n + 1));
        CountingHeap heap;
        EXPECT_EQ(init_server(nullptr, nullptr), component_trace().fail_code) << n;
        // The failing row is traced as well, hence n + 1: for n = 2 the trace holds inits 0, 1 and
        // 2, then the exits of all rows from the last down to 0. Exits therefore also run for
        // components that were never started, and each has to cope with that.
        std::vector<std::string> expected = inits_up_to(n + 1);
        for (const std::string& exit : exits_from(kServerComponentCount)) expected.push_back(exit);
        EXPECT_EQ(component_trace().calls, expected) << n;
        EXPECT_EQ(heap.live(), 0u) << n;
        expect_registrations_at_defaults();
    }
}

// Open: the process layer's registrations and the accept plan before the components,
// which start in their order; close: the connections and the open-table cache go
// before the components stop in reverse, then the network layer and the process table.
TEST_F(DataServerOpen, OpenStartsTheComponentsInOrderAndCloseFollowsItsOrder) {
    wrap_components();
    std::vector<std::string>& trace = component_trace().calls;
    ASSERT_EQ(open(), 0);
    EXPECT_EQ(trace, inits_up_to(kServerComponentCount));
    expect_registrations_in_place();
    EXPECT_EQ(connection_records(), kInternalAccepts + kExternalAccepts) << "the accept plan";
    EXPECT_NE(logical_roots, nullptr) << "the logical log is made";
    EXPECT_EQ(user_log_signal, logical_transaction_info);

    // Empties the trace through the reference, so that what follows holds the calls of the close
    // alone. The block queued for later freeing and the extra process are left behind on purpose,
    // as work for Close_Server.
    trace.clear();
    void* later = sql_malloc(64);
    ServerMemFreeLater(later);
    ServerProcess* process = nullptr;
    ASSERT_EQ(create_server_process(&process, nullptr, 0), 0);
    Close_Server();
    EXPECT_EQ(trace, exits_from(kServerComponentCount));
    EXPECT_EQ(connection_records(), 0);
    EXPECT_EQ(server_global.process_table, nullptr) << "the process table is released";
    EXPECT_EQ(dd::isam_cache.in_use, 0u) << "the open-table cache is closed";
    EXPECT_EQ(logical_roots, nullptr);
}

TEST_F(DataServerOpen, ASecondOpenChangesNothing) {
    ASSERT_EQ(open(), 0);
    // A marker: an open that set the server up again would be likely to overwrite it, while one
    // that finds the server open leaves the 77.
    server_global.time_slice = 77;
    void* other = system_malloc(kHeapBytes);
    EXPECT_EQ(Open_Server(kHeapBytes, other), 0);
    EXPECT_EQ(server_global.time_slice, 77u);
    EXPECT_EQ(init_server(nullptr, nullptr), 0);
    EXPECT_EQ(init_block_size(), 0) << "no second block";
    // The server never took the second block, so it still belongs to the test and is freed here.
    Close_Server();
    system_free(other);
}

// A heap a little larger than its size map, with the system heap refusing to grow it:
// the formats fit, a component's allocation is refused and everything unwinds.
TEST_F(DataServerOpen, AHeapJustAboveItsSizeMapFailsAComponentAndUnwinds) {
    wrap_components();
    CountingHeap heap;
    // Requests of 65536 bytes or more are refused from here on, which keeps the server's heap from
    // growing by blocks of that size. The heap itself gets just 16384 bytes beyond its size map.
    heap.refuse_from(64 << 10);
    const int64_t size = static_cast<int64_t>(sql_init_size()) + (16 << 10);
    void* block = system_malloc(static_cast<size_t>(size));
    const Result32 result = Open_Server(size, block);
    EXPECT_NE(result, 0);
    const std::vector<std::string>& calls = component_trace().calls;
    // Guards the arithmetic below: with fewer calls than rows, the unsigned subtraction would wrap
    // and the start of the tail would lie before the vector.
    ASSERT_GT(calls.size(), static_cast<size_t>(kServerComponentCount));
    // A failed open runs the exit of every row, so what remains after taking those off is the
    // number of inits reached. Which component fails is left open, as it depends on how much each
    // one allocates.
    const size_t started = calls.size() - kServerComponentCount;
    EXPECT_GE(started, 1u) << "a component was reached";
    std::vector<std::string> tail(calls.end() - kServerComponentCount, calls.end());
    EXPECT_EQ(tail, exits_from(kServerComponentCount));
    system_free(block);
    EXPECT_EQ(heap.live(), 0u);
}

TEST_F(DataServerOpen, ARefusedSwapFileUnwindsTheComponentsStartedBeforeIt) {
    wrap_components();
    CrashSim::install(CrashMode::kKeep, 1);
    // The fault hits the opening of the swap file, and its EIO has to come back as the second code
    // under the general I/O error.
    CrashSim::inject(FaultOp::kOpen, "VM.SQL", 1, EIO);
    CountingHeap heap;
    const Result32 result = init_server(nullptr, nullptr);
    EXPECT_EQ(result_primary(result), kSystemIoError);
    EXPECT_EQ(result_secondary(result), EIO);
    // Seven traces cover rows 0 to 6, the last being the one whose init fails. The exits still
    // cover the whole table, as in the test with forced failures.
    std::vector<std::string> expected = inits_up_to(7);  // up to the page store
    for (const std::string& exit : exits_from(kServerComponentCount)) expected.push_back(exit);
    EXPECT_EQ(component_trace().calls, expected);
    EXPECT_EQ(heap.live(), 0u);
    CrashSim::uninstall();
}

TEST_F(DataServerOpen, AHundredOpenAndCloseCyclesLeaveTheSystemHeapAsFound) {
    ASSERT_EQ(init_server(nullptr, nullptr), 0);  // what stays loaded once is loaded now
    exit_server();
    // Counting starts after one full cycle, because blocks that stay allocated for the life of the
    // program would otherwise be reported as left over.
    CountingHeap heap;
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(init_server(nullptr, nullptr), 0) << i;
        // One pass in each cycle, so that memory taken while serving has to be given back by the
        // close too.
        Service_Server(nullptr);
        exit_server();
    }
    EXPECT_EQ(heap.live(), 0u);
}

}  // namespace
// The transaction system's restart and backup reach the dictionary's location
// routines, and new partition rows take their ids from the server's one counter.
TEST_F(DataServerOpen, TheTransactionSystemReachesTheLocationRoutinesAndPartitionIdsOfTheServer) {
    ASSERT_EQ(open(), 0);
    ASSERT_EQ(declare_names(9, "Sales", "sales"), 0);
    int32_t id = 0;
    int32_t sub = 0;
    ASSERT_EQ(dsdb_get_id(kNameDatabase, "Sales", &id, &sub), 0);
    EXPECT_EQ(id, 9);
    ASSERT_EQ(dsdb_get_id(kNameDatabaseFolder, "sales", &id, &sub), 0);
    EXPECT_EQ(id, 9);
    const ServerAdminServices& admin = ServerAdminPoint::current();
    EXPECT_NE(admin.declare_locations, nullptr);
    EXPECT_NE(admin.store_db_locations, nullptr);
    EXPECT_NE(admin.create_host_fs_device, nullptr);
    EXPECT_NE(admin.begin_server_trans, nullptr);
    EXPECT_NE(admin.locate_online_log, nullptr);
    // The counter holds the last id given out, not the next one: set to 40, it yields 41 and then
    // 42.
    server_global.sys_database_location_id = 40;
    Result32 error = -1;
    EXPECT_EQ(next_partition_id(&error), 41);
    EXPECT_EQ(next_partition_id(&error), 42);
    EXPECT_EQ(error, 0);
    Close_Server();
}

// One registration fills the whole server-admin record at program start; opening,
// the process layer and closing leave it as it is, and uninstalling takes it back.
TEST_F(DataServerOpen, ServerAdminRecordIsFilledOnceForTheProgram) {
    uninstall_server_admin();  // the fixture's, made again by the program's install
    install_data_server();
    // The same checks run at three moments, after the install, while open and after the close; the
    // trace text tells which of them failed.
    const auto expect_filled = [](const char* when) {
        const ServerAdminServices& admin = ServerAdminPoint::current();
        SCOPED_TRACE(when);
        EXPECT_NE(admin.begin_server_trans, nullptr);
        EXPECT_NE(admin.end_server_trans, nullptr);
        EXPECT_NE(admin.declare_names, nullptr);
        EXPECT_NE(admin.declare_locations, nullptr);
        EXPECT_NE(admin.undeclare_locations, nullptr);
        EXPECT_NE(admin.store_db_locations, nullptr);
        EXPECT_NE(admin.load_db_locations, nullptr);
        EXPECT_NE(admin.create_host_fs_device, nullptr);
        EXPECT_NE(admin.locate_online_log, nullptr);
        EXPECT_NE(admin.locate_offline_log, nullptr);
        // Reached through the point: no restart file is open, so the restart file's
        // placement answers, not the point's default.
        LogHistoryEntry deleted{};
        deleted.state = kLogStateDeleted;
        FileDescriptorBlock fdb{};
        EXPECT_EQ(locate_offline_log(&deleted, &fdb), kRestartFileIoError);
    };
    expect_filled("installed");
    ASSERT_EQ(open(), 0);
    expect_filled("open");
    Close_Server();
    expect_filled("closed");
    uninstall_data_server();
    // With the record taken back, the calls still return, now with the default answer instead of
    // reaching the server's routines.
    const int32_t no_devices[3] = {};
    EXPECT_EQ(undeclare_locations(0, 0, 0, no_devices), kServerNotInitialized);
    EXPECT_EQ(locate_online_log(1, 1, nullptr, nullptr), kServerNotInitialized);
    // Puts back what SetUp had installed, so that TearDown finds the registration it is going to
    // remove.
    install_server_admin();
}

}  // namespace qx::test
