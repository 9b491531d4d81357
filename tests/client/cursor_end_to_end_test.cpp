// SELECT typed into a session over "mem" against the real data server of the test
// process: the rows of one of the Master's system tables reach cursors page by page
// and are read by FOR EACH, FETCH, PRINTALL, the cursor functions and the column ops.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "client/cursors/cursor_class.h"
#include "common/base/result_code.h"
#include "dal/symbols/symbol_lookup.h"
#include "tests/client/session_fixture.h"

namespace qx::test {
namespace {

using Items = SessionTest::Items;

// Every test begins in a session that already uses database m, so the queries can name SysObjects
// without a prefix.
class CursorEndToEnd : public SessionTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so without this check
        // the database would be opened on a session that may not exist.
        if (HasFatalFailure()) return;
        ASSERT_EQ(run("open database Master alias m; use database m; print 'open';").items, Items{"open"});
    }
};

// The cursor a variable of the session holds.
CursorRecord* session_cursor(int32_t handle, const char* name) {
    // find_symbol is handed no session, so the session's process is put into the interpreter's
    // current context for the lookup; the whole context is saved and put back, which leaves the
    // caller's unchanged.
    const InterpreterContext saved = current;
    current.process = api::session_of(handle);
    CursorRecord* cursor = client::cursor_of(client::cursor_object_of(vm::find_symbol(0, name, nullptr, nullptr)));
    current = saved;
    return cursor;
}

// A null cursor counts as zero pages, so the check for at least two pages also fails when x holds
// no cursor.
int page_count(const CursorRecord* cursor) {
    int n = 0;
    for (const ResultPage* p = cursor != nullptr ? cursor->first_page : nullptr; p != nullptr; p = p->next) ++n;
    return n;
}

TEST_F(CursorEndToEnd, a_select_prints_its_rows_in_order_and_then_ends) {
    const Run all = run("select Name from SysObjects order by Name into a; for each a print a->Name;");
    EXPECT_EQ(all.error, kEndOfRowset) << "FOR EACH ends at the end of the rows: " << all.details;
    const Items& names = all.items;
    ASSERT_GE(names.size(), 20u) << "the Master lists its objects";
    // Strictly less, so two equal names fail as well as two in the wrong order.
    for (size_t i = 1; i < names.size(); ++i) EXPECT_LT(names[i - 1], names[i]);

    // With 20 names from is 14: the query for names above names[14] must give those at 19 down to
    // 15, the same five that rbegin() to rbegin() + 5 covers. The size check above keeps the
    // subtraction from wrapping.
    const size_t from = names.size() - 6;
    const Run some = run("VARCHAR lim = '" + names[from] + "'; select Name from SysObjects where Name > :lim "
                         "order by Name desc into c; for each c print c->Name; fetch next of c; print $sqlcode;");
    Items expected(names.rbegin(), names.rbegin() + 5);
    // The 100 is the $sqlcode of the FETCH NEXT made after FOR EACH has used up the rows.
    expected.push_back("100");
    EXPECT_EQ(some.items, expected) << some.details;

    EXPECT_EQ(run("select Name from SysObjects order by Name; printall;").items, names);
}

TEST_F(CursorEndToEnd, results_of_several_pages_are_read_whole) {
    const char* join = "select a.Name, b.Name from SysObjects a, SysObjects b";
    const Run extracted = run(std::string(join) + " into x for extract; print $rows(x), $rowcnt, $cols(x);");
    ASSERT_EQ(extracted.items.size(), 3u) << extracted.details;
    const int rows = std::atoi(extracted.items[0].c_str());
    const int columns = std::atoi(extracted.items[2].c_str());
    EXPECT_EQ(extracted.items[1], extracted.items[0]);
    EXPECT_GE(page_count(session_cursor(handle_, "x")), 2) << "more rows than one answer holds";

    const Run counted = run("INTEGER n = 0; " + std::string(join) + " into f; for each f n = n + 1; print n;");
    EXPECT_EQ(counted.items, Items{std::to_string(rows)}) << counted.details;
    EXPECT_LE(page_count(session_cursor(handle_, "f")), 1) << "a forward-only cursor keeps no page behind it";

    const Run printed = run(std::string(join) + "; printall;");
    // PRINTALL gives one item per column, so 400 rows of two columns would make 800 items.
    EXPECT_EQ(printed.items.size(), static_cast<size_t>(rows * columns)) << printed.details;

    // A scrollable cursor asks for pages until it reaches the row a motion names.
    const Run scrolled = run(std::string(join) + " into s for scrolling; fetch absolute 1000" +
                             " of s; print $currentrow(s), $rows(s); fetch last of s; print $currentrow(s), $rows(s);");
    // Row 1000 exists only if the join has that many rows, which takes 32 objects (32 * 32 =
    // 1024), and it must lie before the last page for $rows to be $NULL still.
    const std::string n = std::to_string(rows);
    EXPECT_EQ(scrolled.items, (Items{"1000", "$NULL", n, n}))
        << "no row count before the last page: " << scrolled.details;
}

TEST_F(CursorEndToEnd, a_scrollable_result_moves_and_changes_on_the_client) {
    // The inserted row takes number 2 and pushes the renamed one down, so going to the first row
    // and then to the next reads 'added' again.
    const Run r = run("select Name from SysObjects order by Name into s for extract; "
                      "print $rows(s) > 2; fetch last of s; print $currentrow(s) = $rows(s); "
                      "fetch absolute 2 of s; print $currentrow(s); "
                      "$updaterow(s, 1, 'renamed'); print s->Name; "
                      "$insertrow(s, 'added'); print s->Name, $currentrow(s); "
                      "fetch first of s; fetch next of s; print s->Name;");
    EXPECT_EQ(r.items, (Items{"$TRUE", "$TRUE", "2", "renamed", "added", "2", "added"})) << r.details;
    // Two columns of different types in a scrollable result.
    const Run two = run("select ObjectType, Name from SysObjects into t for extract; fetch last of t; "
                        "print $currentrow(t) = $rows(t), $coltype(t, 1), $collen(t, 2);");
    EXPECT_EQ(two.items, (Items{"$TRUE", "9", "31"})) << two.details;
}

TEST_F(CursorEndToEnd, maxrows_limits_the_rows_received) {
    // Setting $maxrows back to 0 lifts the limit, which the second SELECT shows by receiving more
    // than 5 rows.
    const Run r = run("$maxrows = 5; select Name from SysObjects into c for extract; print $rows(c); "
                      "$maxrows = 0; select Name from SysObjects into d for extract; print $rows(d) > 5;");
    EXPECT_EQ(r.items, (Items{"5", "$TRUE"})) << r.details;
}

}  // namespace
}  // namespace qx::test
