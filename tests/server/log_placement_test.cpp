// Where the log manager and the restore find a log: through the restart file's own
// records while the restart uses its temporary devices, afterwards by the log's state.
#include "server/restart/log_placement.h"

#include <cstring>

#include "server/restart/restart_state.h"
#include "tests/trans/restart_fixture.h"
#include "trans/restart/log_history.h"

namespace qx::test {
namespace {

class LogPlacementTest : public RestartTest {
  protected:
    void SetUp() override {
        RestartTest::SetUp();
        ASSERT_EQ(open(), 0);
        saved_ = restart_state();
    }
    void TearDown() override {
        restart_state() = saved_;
        RestartTest::TearDown();
    }
    static FileDescriptorBlock named(int in_use, int32_t rid, int32_t log) {
        FileDescriptorBlock fdb{};
        log_file_name(in_use, rid, log, &fdb);
        return fdb;
    }
    RestartState saved_;
};

// Log (1, 1) was activated on device 1; its place then moved to device 2 medium 3
// in the restart file's memory only, as a log taken offline during a restart.
TEST_F(LogPlacementTest, online_log_comes_from_the_activation_record_only_while_temporary_devices_are_used) {
    ASSERT_EQ(activate(1, 1), 0);
    ASSERT_EQ(res_db_checkpoint(1, 1, 132), 0);
    ASSERT_EQ(res_db_offline_log(1, 1, 2, 3), 0);
    struct Case {
        bool tmp;
        int32_t device, medium;
    };
    for (const Case c : {Case{true, 1, 0}, Case{false, 2, 3}}) {
        SCOPED_TRACE(c.tmp ? "temporary devices" : "real devices");
        restart_state().use_tmp_devices = c.tmp;
        FileDescriptorBlock fdb{};
        std::strcpy(fdb.name, "stale");
        int32_t position = 0;
        ASSERT_EQ(restart::locate_online_log(1, 1, &fdb, &position), 0);
        EXPECT_STREQ(fdb.name, named(1, 1, 1).name);
        EXPECT_EQ(fdb.device, c.device);
        EXPECT_EQ(fdb.medium, c.medium);
        EXPECT_EQ(position, 132);
        EXPECT_EQ(restart::locate_online_log(1, 1, &fdb, nullptr), 0);  // the position is optional
    }
}

TEST_F(LogPlacementTest, online_log_without_checkpoint_or_unknown_to_the_restart_file) {
    ASSERT_EQ(activate(1, 1), 0);
    for (const bool tmp : {true, false}) {
        SCOPED_TRACE(tmp ? "temporary devices" : "real devices");
        restart_state().use_tmp_devices = tmp;
        FileDescriptorBlock fdb{};
        int32_t position = 0;
        ASSERT_EQ(restart::locate_online_log(1, 1, &fdb, &position), 0);
        EXPECT_EQ(position, -1);
        position = 77;
        EXPECT_NE(restart::locate_online_log(1, 9, &fdb, &position), 0);
        EXPECT_EQ(position, 77);  // untouched by a failure
    }
}

// A history entry's place by its state, once the real devices are in use; the entry's
// own record names device 1, the entry itself other places.
TEST_F(LogPlacementTest, offline_log_takes_the_place_its_state_names) {
    ASSERT_EQ(activate(1, 1), 0);
    ASSERT_EQ(activate(1, 2), 0);
    LogHistory history{};
    ASSERT_EQ(get_log_history(&history), 0);
    ASSERT_EQ(history.count, 2);
    LogHistoryEntry entry = history.entries[0];
    free_log_history(&history);
    entry.activation_device = 4;
    entry.activation_medium = 5;
    entry.archive_device = 6;
    entry.archive_medium = 7;
    struct Case {
        uint8_t state;
        int in_use;  // the name: 1 online, 0 archive, -1 left as it was
        int32_t device, medium;
    };
    const Case cases[] = {
        {kLogStateActive, -1, 99, 98},
        {kLogStateOnline, 1, 4, 5},
        {kLogStateNotRequired, 1, 4, 5},
        {kLogStateArchived, 0, 6, 7},
        {kLogStateDeleted, -1, 99, 98},
    };
    restart_state().use_tmp_devices = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.state));
        entry.state = c.state;
        FileDescriptorBlock fdb{};
        std::strcpy(fdb.name, "kept");
        fdb.device = 99;
        fdb.medium = 98;
        ASSERT_EQ(restart::locate_offline_log(&entry, &fdb), 0);
        EXPECT_STREQ(fdb.name, c.in_use < 0 ? "kept" : named(c.in_use, 1, 1).name);
        EXPECT_EQ(fdb.device, c.device);
        EXPECT_EQ(fdb.medium, c.medium);
    }
    // With the temporary devices the entry's record decides, whatever the entry says.
    restart_state().use_tmp_devices = true;
    entry.state = kLogStateArchived;
    FileDescriptorBlock fdb{};
    ASSERT_EQ(restart::locate_offline_log(&entry, &fdb), 0);
    EXPECT_STREQ(fdb.name, named(1, 1, 1).name);
    EXPECT_EQ(fdb.device, 1);
}

}  // namespace
}  // namespace qx::test
