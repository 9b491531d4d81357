// The README's "Quick start" shows what the console test types: each block of lines a
// newcomer types at the console is, line for line, a batch of the test's, and the rows
// the README prints are the rows the test compares. A step changed on one side only
// fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/system/quick_start.h"

namespace qx::test {
namespace {

using Lines = std::vector<std::string>;

// The lines of the README's "Quick start" section that are shown as typed or printed
// (indented by four spaces), one block per run of such lines.
std::vector<Lines> quick_start_blocks() {
    std::ifstream in(QX_README);
    std::vector<Lines> blocks;
    bool inside = false;
    bool in_block = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("## ", 0) == 0) {
            inside = line == "## Quick start";
            in_block = false;
            continue;
        }
        if (!inside) continue;
        if (line.rfind("    ", 0) != 0) {
            in_block = false;
            continue;
        }
        if (!in_block) blocks.emplace_back();
        in_block = true;
        blocks.back().push_back(line.substr(4));
    }
    return blocks;
}

Lines batches(const std::vector<Lines>& typed) {
    Lines lines;
    for (const Lines& batch : typed) {
        lines.insert(lines.end(), batch.begin(), batch.end());
        lines.push_back("go");
    }
    return lines;
}

// The first block that starts with `first` (or, `within`, holds it), from that line on;
// empty when none does.
Lines block_from(const std::vector<Lines>& blocks, const std::string& first, bool within = false) {
    for (const Lines& block : blocks) {
        for (size_t i = 0; i < (within ? block.size() : std::min<size_t>(block.size(), 1)); ++i) {
            if (block[i] == first) return Lines(block.begin() + static_cast<std::ptrdiff_t>(i), block.end());
        }
    }
    return {};
}

std::string shown(const Lines& lines) {
    std::ostringstream text;
    for (const std::string& line : lines) text << "    " << line << "\n";
    return text.str();
}

TEST(QuickStartText, every_line_the_readme_shows_at_the_console_is_one_the_console_test_types) {
    const std::vector<Lines> blocks = quick_start_blocks();
    ASSERT_FALSE(blocks.empty()) << "no Quick start section in " << QX_README;
    // The first terminal: definitions, rows, the SELECT, each ended by "go".
    const Lines first = batches({kQuickStartDefinitions, kQuickStartRows, kQuickStartSelect});
    const Lines first_block = block_from(blocks, kQuickStartDefinitions[0]);
    EXPECT_EQ(first_block, first) << "README shows:\n" << shown(first_block) << "the test types:\n" << shown(first);
    // The rows the console prints for it.
    Lines printed;
    for (const std::string& row : kQuickStartPrinted) printed.push_back(" 1:" + row);
    printed.push_back(" 1:      : Done OK.");
    const Lines rows = block_from(blocks, printed[0]);
    EXPECT_EQ(rows, printed) << shown(rows);
    // The client user added at the console, and the client program's lines and rows.
    const Lines user = block_from(blocks, kQuickStartClientUser[0]);
    EXPECT_EQ(user, batches({quick_start_client_user_lines()})) << shown(user);
    const Lines client = quick_start_client_lines(kQuickStartServer);
    const Lines client_block = block_from(blocks, "bin/dalrun", true);
    ASSERT_FALSE(client_block.empty()) << "no client program run in a terminal";
    EXPECT_EQ(Lines(client_block.begin() + 1, client_block.end()), client) << shown(client_block);
    const Lines client_rows = block_from(blocks, kQuickStartClientPrinted[0]);
    EXPECT_EQ(client_rows, kQuickStartClientPrinted) << shown(client_rows);
    // The second terminal: the same SELECT, then "halt".
    Lines second = batches({kQuickStartSelect});
    second.push_back("halt");
    const Lines second_block = block_from(blocks, "bin/qxcon qxds", true);
    ASSERT_FALSE(second_block.empty()) << "no second terminal attaching with qxcon";
    EXPECT_EQ(Lines(second_block.begin() + 1, second_block.end()), second) << shown(second_block);
    // After the warm start: the database opened again.
    const Lines reopen = block_from(blocks, kQuickStartOpen[0]);
    EXPECT_EQ(reopen, batches({kQuickStartOpen})) << shown(reopen);
}

}  // namespace
}  // namespace qx::test
