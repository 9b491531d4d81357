// Statement and state names, relation ids, plan descriptions over hand-built Selection
// trees, record layouts, and the trace line of a process.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/base/statement_codes.h"
#include "common/log/protocol_log.h"
#include "common/memory/server_memory.h"
#include "server/answers/record_layout.h"
#include "server/plans/process_traces.h"
#include "server/plans/query_plans.h"
#include "server/plans/statement_names.h"
#include "server/processes/process_table.h"
#include "common/base/app_type.h"
#include "tests/server/process_fixture.h"
#include "tests/support/temp_install.h"

namespace qx::test {
namespace {

TEST(StatementNames, codes_and_states_have_their_names) {
    struct Case {
        int code;
        const char* name;
    };
    for (Case c : {Case{0, "LOGIN"}, Case{15, "??"}, Case{42, "??"}, Case{52, "REMOVE_USER_FROM_GROUP"},
                   Case{57, "SELECT"}, Case{83, "RESIZE_RESULT"}, Case{88, "BEGIN"}, Case{89, "??"},
                   Case{-1, "??"}}) {
        EXPECT_STREQ(server_statement_name(c.code), c.name) << c.code;
    }
    for (Case c : {Case{0, "EMPTY"}, Case{4, "GET_SET_LOCKS"}, Case{10, "LOAD_ROWS"}, Case{11, "??"},
                   Case{-1, "??"}}) {
        EXPECT_STREQ(query_type_name(c.code), c.name) << c.code;
    }
}

// The letter is the number modulo 26 and the suffix is the number divided by 26, left out when it
// is 0: 25 is "Z", 26 is "A1", 27 is "B1" and 52 is "A2".
TEST(QueryPlans, relation_ids) {
    struct Case {
        int32_t number;
        const char* id;
    };
    for (Case c : {Case{0, "A"}, Case{25, "Z"}, Case{26, "A1"}, Case{27, "B1"}, Case{52, "A2"}}) {
        // Four characters hold the letter, a suffix of up to two digits and the terminating zero.
        char id[4];
        rel_id(c.number, id);
        EXPECT_STREQ(id, c.id) << c.number;
    }
}

// Turns the linked list that plan_row builds into strings, in list order, and frees the list on
// the way. The relation ids are collected when the caller passes a vector for them.
std::vector<std::string> plan_of(const Selection& top, std::vector<std::string>* ids = nullptr) {
    PlanRow* plan = nullptr;
    // The counter starts at 0, so the first row of each plan gets the id "A".
    int32_t number = 0;
    plan_row(&top, &plan, &number);
    std::vector<std::string> rows;
    while (plan != nullptr) {
        rows.push_back(plan->description);
        if (ids != nullptr) ids->push_back(plan->relation_id);
        // The link is read before the row is freed, and the texts above are already copied into
        // strings, so nothing points into released memory.
        PlanRow* next = plan->next;
        sql_free(plan);
        plan = next;
    }
    return rows;
}

// Inputs are numbered before the node that uses them: the scan is A, the index B, the record
// access C, the join D and the sort E. The join therefore reads "A with C", since B belongs to the
// record access and not to the join itself.
TEST(QueryPlans, descriptions_in_post_order_quote_their_inputs) {
    Selection scan_a{};
    scan_a.kind = kSelSequentialScan;
    scan_a.table_name = "orders";
    Selection index{};
    index.kind = kSelIndex;
    index.index_name = "by_id";
    Selection access{};
    access.kind = kSelRecordAccess;
    access.table_name = "items";
    access.first = &index;
    Selection join{};
    join.kind = kSelJoin;
    join.first = &scan_a;
    join.second = &access;
    join.join_mode = kJoinSortedDomains;
    // The three side masks give the three suffixes: many on the second side is (1:M), outer on the
    // first is (left outer), and an index on both sides is (symmetric index).
    join.many_sides = kSideSecond;
    join.outer_sides = kSideFirst;
    join.index_sides = kSideFirst | kSideSecond;
    Selection sort{};
    sort.kind = kSelSort;
    sort.first = &join;
    // Both flags add their text in a fixed order, and the description ends in a space that the
    // comparison includes.
    sort.sort_flags = kSortRemoveDuplicates | kSortAlreadySorted;
    std::vector<std::string> ids;
    EXPECT_EQ(plan_of(sort, &ids),
              (std::vector<std::string>{
                  "Sequential_Scan orders", "Index by_id", "Record_Access items with B",
                  "Join A with C on sorted domains (1:M)(left outer)(symmetric index)",
                  "Sorting on D (remove duplicates) (already_sorted) "}));
    EXPECT_EQ(ids, (std::vector<std::string>{"A", "B", "C", "D", "E"}));
}

// Every case hangs the same two leaves under a different top node, so the leaves are A and B and
// the top is the third row. The table name "s" is set on each top but must appear just for the
// restricted scan.
TEST(QueryPlans, one_description_per_kind) {
    Selection a{};
    a.kind = kSelVirtualScan;
    a.table_name = "t";
    Selection b{};
    b.kind = kSelBaseCount;
    b.table_name = "u";
    struct Case {
        int32_t kind;
        int32_t join_mode;
        const char* text;
    };
    const Case cases[] = {
        {kSelJoinIndexing, 0, "Join_Indexing"},
        {kSelIntersection, 0, "Intersection"},
        {kSelRestrictSeqScan, 0, "Restrict_Seq_Scan s"},
        {kSelJoinFilter, 0, "Join_Filter"},
        {kSelJoin, kJoinCartesian, "Join A with B on cathesian product"},
        {kSelJoin, kJoinSingleTuple, "Join A with B on single tuple"},
        {kSelApply, 0, "Applying on A "},
        {kSelProjection, 0, "Projecting on A "},
        {kSelRestriction, 0, "Restriction_Filter on A "},
        {kSelCompression, 0, "Compression on A "},
        {kSelGrouping, 0, "Grouping on A "},
        {kSelMergeUnion, 0, "Merging_Union A with B"},
        {kSelMergeIntersection, 0, "Merging_Intersection A with B"},
        {kSelMergeDifference, 0, "Merging_Difference A minus B"},
        {16, 0, "??"},
    };
    for (const Case& c : cases) {
        Selection top{};
        top.kind = c.kind;
        top.join_mode = c.join_mode;
        top.table_name = "s";
        top.first = &a;
        top.second = &b;
        std::vector<std::string> rows = plan_of(top);
        // Three rows are expected even where the text names no input, as for Join_Indexing, and
        // for the unknown kind 16: the inputs are walked whatever the top node is.
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[0], "Virtual_Scan t");
        EXPECT_EQ(rows[1], "Base_Count_Lookup u");
        EXPECT_EQ(rows[2], c.text) << c.kind;
    }
}

using ProcessPlans = ProcessTest;

// The selection tree is complete in both halves of the test; what changes is the kObjectOpen flag
// of the one table entry. Without it query_plan stays null, with it the scan is recorded as
// relation "A".
TEST_F(ProcessPlans, a_process_that_opened_no_table_records_no_plan) {
    ServerProcess* p = make_process(kStmtSelect);
    QueryTableSet set{};
    QueryObject entry{};
    Selection top{};
    top.kind = kSelSequentialScan;
    set.selection = &top;
    set.count = 1;
    set.entries = &entry;
    p->table_list = &set;
    build_query_plan(p);
    EXPECT_EQ(p->query_plan, nullptr);
    entry.flags = kObjectOpen;
    build_query_plan(p);
    ASSERT_NE(p->query_plan, nullptr);
    EXPECT_STREQ(p->query_plan->relation_id, "A");
    // The table list lives on this test's stack, so it is detached before the process is torn down
    // and cannot be touched by the clean-up.
    p->table_list = nullptr;
    kill_server_process(p);
}

// Shows the same process twice. The first line has a transaction and an error of the process
// itself, the second has neither, but a communication error passed by the caller.
TEST_F(ProcessPlans, show_process_writes_its_line_with_the_error_texts) {
    TempInstall install;
    // The process kind is a global, so it is saved here and put back before the checks.
    int saved_kind = sql_what_am_i;
    sql_what_am_i = 1;
    set_logging_stat(kDefaultLogName, kLogDebug);
    ServerProcess* p = make_process(kStmtUpdate);
    p->transaction = 9;
    // The field is unsigned: -913 is stored as 64623, and the trace line must turn it back into
    // the signed code.
    p->error = static_cast<uint16_t>(kDeadlock);
    show_process(p, 1, 0, "> ");
    // 255 stands for no transaction here, and the expected line shows it as TRANS#0.
    p->transaction = 255;
    p->error = 0;
    show_process(p, 0, make_result(kCancelledByUser), "");
    set_logging_stat(nullptr, kLogError);
    sql_what_am_i = saved_kind;
    std::string text = install.read_file("db/setup/qxds.log");
    // The second argument of show_process selects "statement queue" or "process queue". The
    // expected strings stop after the colon, where the error text follows, and are searched for
    // because the log holds other text around them.
    const char* expected[] = {
        "> \nstatement queue: PID#1, TRANS#9, USER:??, UPDATE, EMPTY\nprocess error (-913,0): ",
        "\nprocess queue: PID#1, TRANS#0, USER:??, UPDATE, EMPTY\ncommunication error (-10113,0): ",
    };
    for (const char* line : expected) EXPECT_NE(text.find(line), std::string::npos) << text;
    kill_server_process(p);
}

// The indicator follows its data unless alignment leaves a gap before the data; then it takes the
// last byte of that gap. In the third case one byte of data at 0 has its indicator at 1, the next
// column moves from 2 to 4, and its indicator goes to 3, so the record ends at 8 instead of
// growing.
TEST(RecordLayout, columns_are_aligned_with_their_indicator_bytes) {
    struct Case {
        std::vector<std::pair<uint8_t, int32_t>> columns;
        std::vector<std::pair<int64_t, int64_t>> offsets;  // data, indicator
        int64_t size;
    };
    // The size can exceed the last byte used: the fifth case ends at 14 and has size 16, the sixth
    // ends at 5 and has size 6.
    const Case cases[] = {
        {{{1, 3}}, {{0, 3}}, 4},
        {{{1, 3}, {1, 2}}, {{0, 3}, {4, 6}}, 8},
        {{{1, 1}, {13, 4}}, {{0, 1}, {4, 3}}, 8},
        {{{13, 4}, {14, 8}}, {{0, 4}, {8, 7}}, 16},
        {{{1, 2}, {1, 1}, {19, 6}}, {{0, 2}, {4, 3}, {8, 7}}, 16},
        {{{12, 2}, {1, 1}}, {{0, 2}, {4, 3}}, 6},
    };
    for (const Case& c : cases) {
        std::vector<ColumnLayout> columns;
        // Both offsets start at -1, a value no case expects, so an offset that calc_record_size
        // leaves unset fails the comparison.
        for (auto [type, length] : c.columns) columns.push_back({type, length, -1, -1});
        EXPECT_EQ(calc_record_size(columns.data(), columns.size()), c.size);
        for (size_t i = 0; i < columns.size(); ++i) {
            EXPECT_EQ(columns[i].data_offset, c.offsets[i].first) << i;
            EXPECT_EQ(columns[i].indicator_offset, c.offsets[i].second) << i;
        }
    }
}

}  // namespace
}  // namespace qx::test
