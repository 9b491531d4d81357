/*
 * Feeds the range checker identifiers and ranges and compares the text it prints with the exact
 * messages expected. The fixture's sink routes console output into g_printed, which printed()
 * clears, lets the body fill and returns. Identifiers and ranges persist from call to call, so the
 * order of the steps matters.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "common/hooks/console_sink.h"

#include "common/container/qxfs_range_check.h"

namespace qx {
namespace {

std::string g_printed;
void print_string(const char* text) {
    g_printed += text;
}
void print_format(const char* format, va_list args) {
    char line[256];
    std::vsnprintf(line, sizeof line, format, args);
    g_printed += line;
}

class QxfsRangeCheck : public ::testing::Test {
  protected:
    // Checking is process-wide state and must be off again for the next test.
    void TearDown() override { range_checking(0); }
    template <typename Body>
    static std::string printed(Body body) {
        g_printed.clear();
        body();
        return g_printed;
    }

  private:
    ScopedConsoleSink sink_{{print_string, print_format}};
};

TEST_F(QxfsRangeCheck, reports_accesses_outside_the_current_identifiers_ranges) {
    EXPECT_EQ(printed([] {
                  add_id(1);  // off: nothing is kept or reported
                  set_check_id(1);
                  check_range(0, 10);
              }),
              "");
    range_checking(1);
    add_id(1);
    add_id(2);
    set_check_id(1);
    add_range(100, 50);
    set_check_id(2);
    add_range(300, 10);
    // Identifier 1 owns 100 to 149, so 140 with length 20 runs over the end. Offset 100 is refused
    // under identifier 2 because it belongs to 1, and 305 + 5 ends exactly where 300 + 10 does.
    struct Case {
        int id;
        int offset;
        int length;
        const char* report;
    } const cases[] = {
        {1, 100, 50, ""},
        {1, 120, 10, ""},
        {1, 140, 20, "QXFS_DEBUG: check_range(140, 20) Out Of Range\n"},
        {2, 100, 1, "QXFS_DEBUG: check_range(100, 1) Out Of Range\n"},
        {2, 305, 5, ""},
    };
    for (const Case& c : cases) {
        set_check_id(c.id);
        EXPECT_EQ(printed([&] { check_range(c.offset, c.length); }), c.report) << c.offset;
    }
    // Identifier 2 is still current here, and 140 to 159 overlaps the range of 1.
    EXPECT_EQ(printed([] { add_range(140, 20); }),
              "QXFS_DEBUG: add_range(140, 20) Range in use by id = 1\n");
    // Deleting needs the exact length: 9 does not match the stored 10.
    EXPECT_EQ(printed([] { delete_range(300, 9); }),
              "QXFS_DEBUG: delete_range(300, 9) Range not found \n");
    EXPECT_EQ(printed([] { add_id(2); }), "QXFS_DEBUG: add_id(2) Id already exists.\n");
    EXPECT_EQ(printed([] { set_check_id(7); }), "QXFS_DEBUG: set_check_id(7) id not found.\n");
    EXPECT_EQ(printed([] { remove_id(7); }), "QXFS_DEBUG: remove_id(7) id not found.\n");
    set_check_id(2);
    EXPECT_EQ(printed([] {
                  delete_range(300, 10);
                  remove_id(1);
                  add_range(100, 50);  // free again
              }),
              "");
}

}  // namespace
}  // namespace qx
