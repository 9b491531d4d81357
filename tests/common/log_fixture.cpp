/*
 * Gives each log test a known process state and records what the tested code sends out. The sinks
 * and the clock are plain functions without a fixture pointer, so text and flags go to the static
 * Captured fields and the time comes from one file-level variable. These statics outlive a test,
 * which is why SetUp clears the captured data and sets the time again.
 */
#include "tests/common/log_fixture.h"

#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "common/base/app_type.h"
#include "common/hooks/console_sink.h"
#include "common/hooks/service_flags.h"
#include "common/log/debug_log.h"
#include "common/log/error_registry.h"
#include "common/log/protocol_log.h"
#include "common/time/clock_source.h"

namespace qx::test {

std::string Captured::console;
std::vector<uint32_t> Captured::flags;

namespace {

void capture_string(const char* text) {
    Captured::console += text;
}

void capture_format(const char* format, va_list args) {
    // Text beyond 4095 characters is cut off by vsnprintf and missing from the captured console.
    char buffer[4096];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    Captured::console += buffer;
}

int64_t fixed_seconds = 0;

void fixed_clock(int64_t* seconds, int32_t* microseconds) {
    *seconds = fixed_seconds;
    *microseconds = 0;
}

void record_flags(uint32_t bits) {
    Captured::flags.push_back(bits);
}

}  // namespace

void LogTest::SetUp() {
    sql_what_am_i = kAppDataServer;
    Captured::console.clear();
    Captured::flags.clear();
    register_console_sink({capture_string, capture_format});
    register_service_flag_sink({record_flags});
    set_time(2002, 12, 25, 10, 11, 12);
    set_logging_stat(nullptr, kLogError);
    set_display_level(kLogTrace);
    set_display_callback(nullptr);
}

void LogTest::TearDown() {
    exit_debug_log();
    set_logging_stat(nullptr, kLogError);
    set_display_level(kLogTrace);
    set_display_callback(nullptr);
    err_exit();
}

void LogTest::set_time(int year, int month, int day, int hour, int minute, int second) {
    std::tm local{};
    // std::tm counts years from 1900 and months from 0: December 2002 is tm_year 102 and tm_mon
    // 11.
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // -1 lets mktime work out daylight saving for the date, so the given hour holds in summer too.
    local.tm_isdst = -1;
    fixed_seconds = std::mktime(&local);
    register_clock_source({.now = fixed_clock});
}

bool LogTest::is_open(const std::string& relative) const {
    char wanted[PATH_MAX];
    // A file that does not exist counts as not open. realpath also resolves symbolic links,
    // because the /proc entries name the resolved path.
    if (realpath(install_.path(relative).c_str(), wanted) == nullptr) return false;
    DIR* fds = opendir("/proc/self/fd");
    if (fds == nullptr) return false;
    bool found = false;
    while (dirent* entry = readdir(fds)) {
        std::string link = std::string("/proc/self/fd/") + entry->d_name;
        char target[PATH_MAX];
        // readlink adds no terminator, so one byte is kept free for it.
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        if (std::string(target) == wanted) found = true;
    }
    closedir(fds);
    return found;
}

}  // namespace qx::test
