/*
 * Tests the loading, setting and saving of the transaction manager's settings through the global
 * trans_settings. A test seeds a fake settings store, has load_environment or env_init turn the
 * stored items into running values, then calls setters and compares both the global and the list
 * of item ids written. Since the running values are shared by the whole process, the plain tests
 * reset them when they end. The last fixture also looks at the log's buffers, which must change
 * together with the setting while the manager is up.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/base/result_code.h"
#include "common/settings/setting_items.h"
#include "tests/trans/settings_fake.h"
#include "tests/trans/transaction_fixture.h"
#include "trans/log/log_slots.h"
#include "trans/settings/trans_settings.h"

namespace qx {
namespace {

class TransSettingsTest : public ::testing::Test {
  protected:
    // The global outlives the fixture object, so without this reset the values one test has set
    // would carry over into the next.
    void TearDown() override { trans_settings = TransSettings{}; }
    test::SettingsFileFake settings_;
};

TEST_F(TransSettingsTest, no_items_give_the_defaults) {
    // Both restart folder items are left unset, so the two folder checks below see the fallback to
    // this path.
    settings_.set_text(kItemServerRoot.id, "/srv/qx");
    load_environment();
    const TransSettings& s = trans_settings;
    EXPECT_EQ(s.lock_granularity, 16);
    EXPECT_EQ(s.max_transactions, 32);
    EXPECT_EQ(s.max_open_files, 240);
    EXPECT_EQ(s.deadlock_wait, 3000);
    EXPECT_EQ(s.log_buffer_size, 0x40000u);
    EXPECT_EQ(s.log_threshold, 0x200000u);
    EXPECT_EQ(s.log_threshold_limit, 0);
    // With a threshold limit of 0 the current limit is derived as 1.5 times the threshold: 2097152
    // + 1048576 = 3145728.
    EXPECT_EQ(s.current_log_limit, 3145728u);
    EXPECT_EQ(s.checkpoint_threshold, 0x40000u);
    EXPECT_STREQ(s.restart_folder[0], "/srv/qx");  // item 300 stands in
    EXPECT_STREQ(s.restart_folder[1], "/srv/qx");
    EXPECT_EQ(s.offline_function, 1);
    EXPECT_EQ(s.log_flush_delay, 0u);
    EXPECT_EQ(s.flush_frequency, 7200000u);
    EXPECT_EQ(s.cache_size, 0x100000u);
    EXPECT_EQ(s.sequential_cache_size, 0x10000u);
    EXPECT_EQ(s.alloc_stats_count, 0);
}

TEST_F(TransSettingsTest, stored_values_outside_the_bounds_read_as_the_default) {
    settings_.set(kItemOfflineLogFunction.id, 7);
    settings_.set(kItemLogBufferSize.id, 0);          // would break the log
    settings_.set(kItemCacheSize.id, -1);             // would break the cache
    settings_.set(kItemLockGranularity.id, 48);       // not a power of two
    settings_.set(kItemMaxTransactions.id, 256);
    settings_.set(kItemMaxOpenFiles.id, 9);
    settings_.set(kItemLogFlushDelay.id, 720001);
    settings_.set(kItemLogThreshold.id, 0xFFFFF);
    settings_.set(kItemAllocStatsCount.id, 2);
    settings_.set(alloc_stats_item(0, 0).id, 64);
    settings_.set(alloc_stats_item(0, 1).id, 100);
    settings_.set(alloc_stats_item(1, 0).id, 0);
    settings_.set(alloc_stats_item(1, 1).id, 5);
    load_environment();
    // A reference and not a copy, so the checks after the second load see the new values.
    const TransSettings& s = trans_settings;
    EXPECT_EQ(s.offline_function, 1);
    EXPECT_EQ(s.log_buffer_size, 0x40000u);
    EXPECT_EQ(s.cache_size, 0x100000u);
    EXPECT_EQ(s.lock_granularity, 16);
    EXPECT_EQ(s.max_transactions, 32);
    EXPECT_EQ(s.max_open_files, 240);
    EXPECT_EQ(s.log_flush_delay, 0u);
    EXPECT_EQ(s.log_threshold, 0x200000u);
    EXPECT_EQ(s.alloc_stats_count, 0);  // (64, 100), (0, 5): none

    // The second load replaces the defaults with values inside the bounds. The stored delay is
    // scaled by ten on the way in, so 25 is read as 250.
    settings_.set(kItemLogFlushDelay.id, 25);
    settings_.set(kItemLockGranularity.id, 128);
    // Half of 2147483647 is 1073741823, and the sum 3221225470 no longer fits a signed 32-bit
    // number, though it does fit an unsigned one.
    settings_.set(kItemLogThreshold.id, 0x7FFFFFFF);
    load_environment();
    EXPECT_EQ(s.log_flush_delay, 250u);
    EXPECT_EQ(s.lock_granularity, 128);
    EXPECT_EQ(s.current_log_limit, 3221225470u);  // 1.5 x the threshold, in 64 bits
}

TEST_F(TransSettingsTest, setters_refuse_values_out_of_range_and_write_nothing) {
    load_environment();
    // The lambdas capture nothing and so convert to plain function pointers, which lets setters
    // with different parameters share one table. Several values sit right at a bound: 0x8FFF is
    // refused here, while 0x9000 is accepted in the log buffer test below.
    const struct {
        const char* what;
        ResultCode (*set)();
    } cases[] = {
        {"31 transactions", [] { return set_max_transactions(31); }},
        {"256 transactions", [] { return set_max_transactions(256); }},
        {"20000 files", [] { return set_max_files(20000); }},
        {"9 files", [] { return set_max_files(9); }},
        {"log buffer 0x8FFF", [] { return set_log_buffer_size(0x8FFF); }},
        {"cache 0xFFFF", [] { return set_cache_size(0xFFFF); }},
        {"log threshold 0xFFFFF", [] { return set_log_threshold(0xFFFFF); }},
        {"flush delay 720001", [] { return set_log_flush_delay(720001); }},
        {"checkpoint 0xFFFF", [] { return set_chkpnt_threshold(0xFFFF); }},
    };
    for (const auto& c : cases) EXPECT_EQ(c.set(), kParameterOutOfRange) << c.what;
    EXPECT_TRUE(settings_.writes().empty());
}

TEST_F(TransSettingsTest, an_equal_value_writes_nothing_and_a_failed_write_keeps_the_running_value) {
    // Nothing is stored, so the running values are the defaults, and the four calls that follow
    // pass exactly those.
    load_environment();
    EXPECT_EQ(set_cache_size(0x100000), 0);
    EXPECT_EQ(set_log_threshold(0x200000), 0);
    EXPECT_EQ(set_log_threshold_limit(0, 0), 0);
    EXPECT_EQ(set_max_transactions(32), 0);
    EXPECT_TRUE(settings_.writes().empty());

    // The planned failure is used up by one write: the same call fails first and succeeds when
    // repeated, and only then do the running value and the item change.
    settings_.fail_write(kItemCacheSize.id, make_result(kEnvCannotWrite, 5));
    EXPECT_EQ(set_cache_size(0x200000), kEnvCannotWrite);
    EXPECT_EQ(trans_settings.cache_size, 0x100000u);
    EXPECT_EQ(set_cache_size(0x200000), 0);
    EXPECT_EQ(trans_settings.cache_size, 0x200000u);
    EXPECT_EQ(settings_.number(kItemCacheSize.id), 0x200000);
}

TEST_F(TransSettingsTest, threshold_limit_unlimited_stores_minus_one) {
    load_environment();
    EXPECT_EQ(set_log_threshold_limit(0, 1), 0);
    EXPECT_EQ(settings_.number(kItemLogThresholdLimit.id), -1);
    // Unlimited is held as the largest unsigned 32-bit value, not as the -1 that is stored.
    EXPECT_EQ(trans_settings.current_log_limit, 0xFFFFFFFFu);
    EXPECT_EQ(set_log_threshold_limit(5000000, 0x100), 0);  // low byte 0: a limit
    EXPECT_EQ(trans_settings.current_log_limit, 5000000u);
}

TEST_F(TransSettingsTest, flush_frequency_survives_exit_and_init_as_milliseconds) {
    ASSERT_EQ(env_init(), 0);
    EXPECT_EQ(set_flush_frequency(60), 0);
    EXPECT_EQ(trans_settings.flush_frequency, 60000u);
    env_exit();
    // Wiping the global makes the second env_init read the value back from the settings. A mix-up
    // of units in saving or loading would show here, as the setter takes 60 and the running value
    // is 60000.
    trans_settings = TransSettings{};
    ASSERT_EQ(env_init(), 0);
    EXPECT_EQ(trans_settings.flush_frequency, 60000u);
    env_exit();
}

TEST_F(TransSettingsTest, save_follows_its_order_and_never_writes_515_517_518) {
    settings_.set(kItemAllocStatsCount.id, 1);
    settings_.set(alloc_stats_item(0, 0).id, 64);
    settings_.set(alloc_stats_item(0, 1).id, 10);
    ASSERT_EQ(env_init(), 0);
    env_exit();
    // Comparing whole vectors checks the order as well as the absence of 515, 517 and 518. Seeding
    // with set() is not recorded as a write, so the list holds just what the code under test
    // wrote.
    const std::vector<int16_t> expected = {511, 512, 516, 500, 501, 502, 550, 503,
                                           506, 507, 508, 509, 510, 519, 520, 521};
    EXPECT_EQ(settings_.writes(), expected);
}

TEST_F(TransSettingsTest, restart_locations_are_saved_second_first_and_a_read_only_file_counts_as_saved) {
    load_environment();
    ASSERT_EQ(set_location(0, "/data/one"), 0);
    ASSERT_EQ(set_location(1, "/data/two"), 0);
    EXPECT_EQ(set_location(1, "/DATA/TWO/"), 0);  // the same path: nothing written
    settings_.clear_writes();
    EXPECT_EQ(save_restart_loc(), 0);
    EXPECT_EQ(settings_.writes(), (std::vector<int16_t>{507, 506}));

    settings_.clear_writes();
    // Code 30 is the read-only case: the save stops at the second folder, leaves the first alone
    // and still returns 0. With code 5 the same failed write is reported to the caller.
    settings_.fail_write(kItemRestartFolder2.id, make_result(kEnvCannotWrite, 30));
    EXPECT_EQ(save_restart_loc(), 0);
    EXPECT_TRUE(settings_.writes().empty());  // 506 unwritten
    settings_.fail_write(kItemRestartFolder2.id, make_result(kEnvCannotWrite, 5));
    EXPECT_EQ(save_restart_loc(), kEnvCannotWrite);

    EXPECT_EQ(set_location(0, std::string(1024, 'a').c_str()), kBadParameterValue);
    EXPECT_STREQ(trans_settings.restart_folder[0], "/data/one");
}

TEST_F(TransSettingsTest, open_files_stay_below_the_process_limit) {
    // In a child, so that the lowered limit stays there.
    const pid_t child = ::fork();
    // The child leaves through _exit so that it never returns into the test runner it was copied
    // from. Each exit code names the step that failed: 2 the limit, 3 the setter, 4 the resulting
    // value.
    if (child == 0) {
        const rlimit limit{100, 100};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(2);
        load_environment();
        // The request for 95 succeeds but is cut to 84, which is 16 below the limit of 100, and
        // the reduced number is also what gets stored.
        if (set_max_files(95) != 0) ::_exit(3);
        ::_exit(trans_settings.max_open_files == 84 && settings_.number(kItemMaxOpenFiles.id) == 84 ? 0 : 4);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // WEXITSTATUS has a meaning only after a normal exit, so a child killed by a signal must stop
    // the test here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The log-buffer setter swaps the log's buffers only while the manager is up: the new
// buffers in when the item is written, dropped when it cannot be.
class LogBufferSetterTest : public test::TransactionTest {
  protected:
    // Reads both log files, so log_file must not be null; the test asserts that before the first
    // call.
    static int32_t buffer_sizes() { return log_file[0].buffer_size + log_file[1].buffer_size; }
};

TEST_F(LogBufferSetterTest, swaps_the_log_buffers_when_up) {
    ASSERT_NE(log_file, nullptr);
    EXPECT_EQ(set_log_buffer_size(0x9000), 0);
    EXPECT_EQ(buffer_sizes(), 2 * 0x9000);
    settings_.fail_write(kItemLogBufferSize.id, make_result(kEnvCannotWrite));
    EXPECT_EQ(set_log_buffer_size(0xA000), kEnvCannotWrite);
    EXPECT_EQ(buffer_sizes(), 2 * 0x9000) << "the prepared buffers are dropped";
    EXPECT_EQ(trans_settings.log_buffer_size, 0x9000u);
    // Only the state changes here and log_file stays in place, so the old buffer sizes can still
    // be read. The setter then updates the item and the running value alone.
    set_rm_state_for_test(0);
    EXPECT_EQ(set_log_buffer_size(0xB000), 0);
    EXPECT_EQ(buffer_sizes(), 2 * 0x9000) << "a manager that is down keeps its buffers";
    EXPECT_EQ(trans_settings.log_buffer_size, 0xB000u);
}

}  // namespace
}  // namespace qx
