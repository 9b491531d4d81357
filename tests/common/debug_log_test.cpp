/*
 * Checks how debug messages gather in a memory buffer and reach the log file in blocks. Text
 * enters through LogString and LogFormat, or directly by taking the buffer, filling it and
 * reporting the byte count. It leaves when too much is waiting or when exit_debug_log() writes the
 * rest and closes the file. Starting the debug log also raises the logging level, and the tests
 * end it themselves.
 */
#include "common/log/debug_log.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/log/protocol_log.h"
#include "common/memory/server_memory.h"
#include "tests/common/log_fixture.h"

namespace qx {
namespace {

const char* const kLog = "db/setup/qxds.log";

// Starts each test at the error level, so that a later kLogDebug can only come from the debug log
// having started. The base SetUp runs first.
class DebugLog : public test::LogTest {
  protected:
    void SetUp() override {
        LogTest::SetUp();
        set_logging_stat(kDefaultLogName, kLogError);
    }
    // Fills the buffer through the caller's interface.
    static void put(size_t count, char c) {
        char* at = get_debug_log_buffer();
        ASSERT_NE(at, nullptr);
        // Nothing is checked against the room left, so count must fit the buffer.
        std::memset(at, c, count);
        set_debug_log_buffer(count);
    }
};

TEST_F(DebugLog, messages_collect_until_more_than_199999_bytes_wait) {
    init_debug_log();
    EXPECT_EQ(get_logging_level(), kLogDebug);
    LogString(4, "line\n");
    EXPECT_TRUE(is_open(kLog));  // held open, nothing written yet
    // With the 5 bytes of the first line this makes exactly kDebugLogFlushAbove, which must not be
    // written yet. The 6 bytes of the next message pass the limit, and all of it goes out
    // together.
    put(kDebugLogFlushAbove - 5, 'x');
    EXPECT_EQ(install_.read_file(kLog), "");
    LogFormat(1, "%d\n", 12345);  // 200001 bytes wait: one block
    std::string text = install_.read_file(kLog);
    EXPECT_EQ(text.size(), kDebugLogFlushAbove + 6);
    EXPECT_EQ(text.substr(0, 6), "line\nx");
    EXPECT_EQ(text.substr(text.size() - 7), "x12345\n");
    EXPECT_TRUE(is_open(kLog));
    LogString(1, "tail\n");
    exit_debug_log();
    EXPECT_FALSE(is_open(kLog));
    EXPECT_EQ(install_.read_file(kLog).substr(text.size()), "tail\n");
}

TEST_F(DebugLog, oversized_input_is_cut_at_the_buffer_end) {
    put(10, 'a');
    EXPECT_EQ(get_logging_level(), kLogDebug);  // taking the buffer starts the debug log
    std::string huge(kDebugLogSize + 50000, 'h');
    LogFormat(1, "%s", huge.c_str());  // flushes the 10 bytes first, then is cut
    LogString(1, huge.c_str());        // the same for a plain text
    char* at = get_debug_log_buffer();
    std::memset(at, 'z', 1000);
    set_debug_log_buffer(kDebugLogSize * 10);  // clamped to the room left
    exit_debug_log();
    std::string text = install_.read_file(kLog);
    ASSERT_EQ(text.size(), 10 + 3 * kDebugLogSize);
    EXPECT_EQ(text.substr(0, 11), "aaaaaaaaaah");
    // The third block holds only 1000 new bytes, yet its claimed size is cut to the whole buffer.
    // The rest is still the 'h' text of the previous message, because a flush does not clear the
    // memory.
    EXPECT_EQ(text.substr(10 + 2 * kDebugLogSize, 1001), std::string(1000, 'z') + "h");
}

// The echo belongs to the flush, not to the logging call, so the console stays empty until the log
// is closed.
TEST_F(DebugLog, flush_is_echoed_at_display_level_4) {
    set_display_level(4);
    init_debug_log();
    LogString(1, "quiet\n");
    EXPECT_EQ(console(), "");
    exit_debug_log();
    EXPECT_EQ(console(), "quiet\n");
}

TEST_F(DebugLog, debug_log_comes_from_and_goes_back_to_the_server_heap) {
    ASSERT_EQ(create_server_heap(static_cast<int64_t>(sql_init_size()) + 64 * 1024), kOk);
    // Taken after the heap exists and before the debug log does. Asking for the workspace must
    // also allocate the log buffer, hence the growth by more than kDebugLogSize, and closing must
    // return to exactly this number.
    int64_t in_use = sql_size_map.bytes_in_use;
    char* workspace = get_debug_workspace();
    ASSERT_NE(workspace, nullptr);
    std::memset(workspace, 0, kDebugWorkspaceSize);
    EXPECT_GT(sql_size_map.bytes_in_use, in_use + static_cast<int64_t>(kDebugLogSize));
    exit_debug_log();
    EXPECT_EQ(sql_size_map.bytes_in_use, in_use);
    destroy_server_heap();
}

}  // namespace
}  // namespace qx
