/*
 * Registers a writer with the log hook and checks which lines reach it, at what level and with
 * what text. Lines sent while no writer is registered are lost, not kept for later.
 */
#include "common/hooks/protocol_log_hook.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qx {
namespace {

std::vector<std::pair<int, std::string>> lines;
void record(int level, const char* text) {
    lines.emplace_back(level, text);
}

TEST(ProtocolLogHook, lines_reach_the_registered_writer_only) {
    lines.clear();
    protocol_log_write(1, "dropped");
    protocol_log_format(1, "dropped %d", 1);
    register_protocol_log_writer(record);
    // The write call passes its text on unformatted, so "%d" must arrive as it stands.
    protocol_log_write(2, "plain %d");
    protocol_log_format(1, "\"%s\" failed to start, errno = %d\n", "/x/tolv", 2);
    protocol_log_format(3, "%s", std::string(3000, 'z').c_str());
    // Null unregisters the writer.
    register_protocol_log_writer(nullptr);
    protocol_log_write(1, "dropped again");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], std::make_pair(2, std::string("plain %d")));
    EXPECT_EQ(lines[1], std::make_pair(1, std::string("\"/x/tolv\" failed to start, errno = 2\n")));
    EXPECT_EQ(lines[2].second, std::string(1023, 'z')) << "cut to the line buffer";
}

}  // namespace
}  // namespace qx
