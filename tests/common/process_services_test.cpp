/*
 * Checks three services that act on process-wide state: assertion texts sent to the protocol log,
 * the limit on open files, and the current offset from UTC. The log and time zone fixtures put
 * their state back after each test, so that later tests in the same program do not inherit it.
 */
#include <sys/resource.h>
#include <time.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/base/assertion.h"
#include "common/log/protocol_log.h"
#include "common/process/file_limit.h"
#include "common/process/ticker_start.h"
#include "tests/support/temp_install.h"

namespace qx {
namespace {

class Assertion : public test::TempInstallTest {
  protected:
    // A null name turns file logging off, so later tests do not write to this test's log.
    void TearDown() override { set_logging_stat(nullptr, kLogError); }
};

TEST_F(Assertion, texts_go_to_the_protocol_log_at_error_level) {
    // Without a log the assertion is only counted as handled.
    EXPECT_EQ(cl_assert("x", "f.c", 3), 1);
    ASSERT_EQ(reset_logging("assert.log", kLogError), 1);
    std::string long_expression(100, 'e');
    EXPECT_EQ(cl_assert("x", "f.c", 3), 1);
    EXPECT_EQ(cl_assert(long_expression.c_str(), "file.c", 9), 1);
    EXPECT_EQ(cl_assert(nullptr, "f.c", 4), 1);
    EXPECT_EQ(cl_assert("x", nullptr, 5), 1);
    // An expression is cut to 82 characters. Without an expression the text keeps file and line;
    // without a file it drops the location altogether.
    const std::string expected =
        "Assertion failed: x, file f.c, line 3\n"
        "Assertion failed: " +
        std::string(82, 'e') +
        ", file file.c, line 9\n"
        "Driver assertion failed: file f.c, line 4\n"
        "Driver assertion failed.\n";
    EXPECT_EQ(install_.read_file("assert.log"), expected);
}

TEST(FileLimit, soft_limit_is_raised_to_the_hard_limit) {
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    rlim_t hard = limit.rlim_max;
    // Lowering the soft limit first makes the raise visible even where both limits were equal at
    // the start.
    limit.rlim_cur = std::min<rlim_t>(hard, 64);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    // The return value is capped at INT32_MAX, but the limit itself still has to reach the full
    // hard value, as the last check shows.
    int32_t expected = hard > INT32_MAX ? INT32_MAX : static_cast<int32_t>(hard);
    EXPECT_EQ(set_max_file_handles(), expected);
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    EXPECT_EQ(limit.rlim_cur, hard);
}

class TimeZone : public ::testing::Test {
  protected:
    void SetUp() override {
        // The value is copied because a later setenv may invalidate the pointer; the flag tells an
        // unset TZ from an empty one.
        if (const char* tz = std::getenv("TZ")) saved_ = tz, had_ = true;
    }
    void TearDown() override {
        if (had_) {
            ::setenv("TZ", saved_.c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    std::string saved_;
    bool had_ = false;
};

TEST_F(TimeZone, delta_is_the_offset_in_effect_now) {
    ::setenv("TZ", "UTC", 1);
    EXPECT_EQ(timezonedelta(), 0);
    ::setenv("TZ", "XYZ-3", 1);
    // In a POSIX TZ string the sign counts westward, so "-3" lies three hours east of UTC. No
    // tzset is called here, so timezonedelta has to notice the new TZ itself.
    EXPECT_EQ(timezonedelta(), 3 * 3600);
    // Daylight-saving rules: the summer offset only while summer time is in effect.
    ::setenv("TZ", "AAA5BBB,M3.2.0,M11.1.0", 1);
    ::tzset();
    time_t now = ::time(nullptr);
    struct tm local {};
    ASSERT_NE(::localtime_r(&now, &local), nullptr);
    EXPECT_EQ(timezonedelta(), local.tm_isdst > 0 ? -4 * 3600 : -5 * 3600);
    // Summer time all year.
    ::setenv("TZ", "AAA5BBB,J1/0,J365/25", 1);
    // The rule runs from day 1 at 0:00 to day 365 at 25:00, so the summer offset is expected on
    // whatever date the test runs.
    EXPECT_EQ(timezonedelta(), -4 * 3600);
}

}  // namespace
}  // namespace qx
