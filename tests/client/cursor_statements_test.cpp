// The cursor statements, the machine's cursor ops and the cursor functions in a real
// session: cursor variables are given rows through client-built pages (no server
// cursor behind them), then DAL text moves over them and prints what it reads.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/cursors/cursor_class.h"
#include "client/cursors/result_pages.h"
#include "common/base/byte_order.h"
#include "common/base/server_answer.h"
#include "common/memory/small_objects.h"
#include "dal/literals/object_literals.h"
#include "dal/objects/object_access.h"
#include "dal/errors/error_stack.h"
#include "dal/objects/system_classes.h"
#include "dal/procedures/executable.h"
#include "dal/process/dal_process.h"
#include "dal/symbols/symbol_lookup.h"
#include "dal/symbols/symbol_values.h"
#include "dal/vm/call_frames.h"
#include "tests/client/session_fixture.h"
#include "values/dal_object_model.h"
#include "values/type_word.h"

namespace qx::test {
namespace {

namespace sa = server_answer;

// Rows of 16 bytes: "id" INTEGER at 0 (null byte 4), "name" CHAR(8) at 6 (null 14).
constexpr uint32_t kRowLength = 16;
// page() picks a name by id modulo 10, so row 3 is "three" and row 12 would be "two". A name must
// fit the 8 bytes of the CHAR column, since it is copied there without a length check.
const char* const kNames[] = {"zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};

// The descriptors must match the 16-byte rows that page() lays out. The memory comes zeroed, so
// what is not set here stays 0 or empty: the value offset of "id" and its qualifier, for instance.
// The qualifier "t" of the second column is what makes $colmetadata print t.name.
ColumnDescriptor* columns() {
    auto* c = static_cast<ColumnDescriptor*>(calloc_memory(2, sizeof(ColumnDescriptor)));
    std::strcpy(c[0].name, "id");
    c[0].type = make_type_word(kTypeInt, 0, 4);
    c[0].null_offset = 4;
    std::strcpy(c[1].name, "name");
    std::strcpy(c[1].qualifier, "t");
    c[1].type = make_type_word(kTypeChar, 0, 8);
    c[1].value_offset = 6;
    c[1].null_offset = 14;
    return c;
}

// A flat page of rows first..first+n-1 (allocated; rp_add_result takes it).
uint8_t* page(int32_t first, int n, bool last, uint32_t* length) {
    *length = static_cast<uint32_t>(sa::kPageRows + n * kRowLength);
    // Zeroed memory leaves the null bytes at offsets 4 and 14 of a row at 0, and the tests read
    // such values as present, not as $NULL.
    auto* p = static_cast<uint8_t*>(calloc_memory(1, *length));
    p[sa::kType] = 4;
    p[sa::kPageLast] = last ? 1 : 0;
    store_le16(p + sa::kPageRowCount, static_cast<uint16_t>(n));
    store_le32(p + sa::kPageRowLength, kRowLength);
    for (int i = 0; i < n; ++i) {
        uint8_t* row = p + sa::kPageRows + i * kRowLength;
        store_le32(row, static_cast<uint32_t>(first + i));
        // CHAR values are padded with blanks and carry no terminator, so the field is blanked
        // first and the name laid over it; "two" becomes three letters and five blanks.
        std::memset(row + 6, ' ', 8);
        const char* name = kNames[(first + i) % 10];
        std::memcpy(row + 6, name, std::strlen(name));
    }
    return p;
}

// Gives a DAL variable a cursor built in memory, which the tests then drive by DAL text through
// run(). Variables and cursor positions outlive a run() within a test, so a later call goes on
// where the previous one stopped.
class CursorStatements : public SessionTest {
  protected:
    // The variable (empty: $cursor) made a cursor of the kind over pages of the given
    // row counts, numbered from 1; the last page ends the data when `ended`.
    CursorRecord* make_cursor(const char* name, uint8_t kind, const std::vector<int>& pages, bool ended = true) {
        // The client and vm functions below are called directly rather than through run(), so the
        // interpreter context has to name the session's process meanwhile; it is put back before
        // returning.
        current.process = process_;
        Symbol* symbol = nullptr;
        DalObject* prepared = nullptr;
        EXPECT_EQ(client::prepare_cursor(name, &symbol, &prepared), 1);
        DalObject* object = client::new_cursor_object(0, kRowLength, 2, 0, kind, 0, columns(), nullptr);
        EXPECT_NE(object, nullptr);
        Literal* value = vm::new_object_literal(vm::system_cursor_class(), object);
        // Once the literal holds the object, the reference from its creation is given up, so that
        // the variable decides how long the cursor lives. The pointer returned below is borrowed:
        // it is good while the variable keeps this cursor.
        dereference_object(object);
        EXPECT_NE(vm::assign_symbol(symbol, value, nullptr), nullptr);
        CursorRecord* cursor = client::cursor_of(client::cursor_object_of(symbol));
        int32_t first = 1;
        for (size_t i = 0; i < pages.size(); ++i) {
            uint32_t length = 0;
            // Numbering runs on across pages: {2, 3} gives rows 1-2 and then 3-5. The last-page
            // mark goes on the final page, and on none when `ended` is false.
            uint8_t* bytes = page(first, pages[i], ended && i + 1 == pages.size(), &length);
            EXPECT_EQ(client::rp_add_result(cursor, nullptr, bytes, length), 0);
            first += pages[i];
        }
        current = saved_;
        return cursor;
    }
};

using Items = SessionTest::Items;

// Rows 1-2 lie on the first page and 3-5 on the second, so these motions also cross the page
// boundary in both directions.
TEST_F(CursorStatements, fetch_moves_a_scrollable_cursor_and_reports_the_ends) {
    make_cursor("c", kCursorScrollable, {2, 3});
    struct Case {
        const char* text;
        Items items;
    };
    // The cases share one cursor and depend on their order. FETCH RELATIVE 3 starts from row 1,
    // left by the case before it, and gives 4. After ABSOLUTE 9 the position is past the end, so
    // PREVIOUS gives 5; after ABSOLUTE 0 it is before the first row, so RELATIVE 2 gives 2.
    const Case cases[] = {
        {"fetch last of c; print c->id;", {"5"}},
        {"fetch absolute 2 of c; print c->id, c->name;", {"2", "two"}},
        {"fetch previous of c; print c->id;", {"1"}},
        {"fetch relative 3 of c; print c->(1);", {"4"}},
        {"fetch first of c; print c->id;", {"1"}},
        {"fetch next of c; fetch next of c; print c->id;", {"3"}},
        // Before the first row (99) reaches $sqlcode as 100, as the end does.
        {"fetch previous of c; fetch previous of c; fetch previous of c; print $sqlcode;", {"100"}},
        {"fetch next of c; print c->id;", {"1"}},
        {"fetch absolute 9 of c; print $sqlcode;", {"100"}},
        {"fetch previous of c; print c->id;", {"5"}},
        {"fetch absolute 0 of c; print $sqlcode;", {"100"}},
        {"fetch relative 2 of c; print c->id;", {"2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Run r = run(c.text);
        EXPECT_EQ(r.items, c.items);
    }
}

// The first run reads row 1 before PREVIOUS is refused, and the refusal does not move the cursor.
// The second run therefore fetches row 2, and FOR EACH goes on with row 3 instead of starting
// again at 1.
TEST_F(CursorStatements, forward_only_cursors_refuse_other_motions) {
    make_cursor("f", 0, {2, 1});
    Run r = run("fetch next of f; fetch previous of f;");
    EXPECT_EQ(r.error, kMotionNotSupported);
    r = run("fetch next of f; print f->id; for each f print f->id; print $sqlcode;");
    EXPECT_EQ(r.items, (Items{"2", "3", "100"})) << "RESET leaves a forward-only cursor where it was";
}

TEST_F(CursorStatements, for_each_prints_every_row_and_fetch_then_ends) {
    make_cursor("c", kCursorScrollable, {1, 2});
    const Run r = run("for each c print c->id, c->name; fetch next of c; print $sqlcode;");
    EXPECT_EQ(r.items, (Items{"1", "one", "2", "two", "3", "three", "100"}));
    EXPECT_EQ(run("for each c print c->id;").items, (Items{"1", "2", "3"})) << "RESET starts it again";
}

// With no page marked as the last, the client cannot know that the data ends after row 2. Trying
// to read on finds no server cursor to ask, which ends the data with 100 rather than an error and
// sets end_of_data.
TEST_F(CursorStatements, a_cursor_without_more_pages_ends_where_none_can_be_asked_for) {
    CursorRecord* c = make_cursor("c", kCursorScrollable, {2}, false);
    EXPECT_FALSE(c->end_of_data);
    const Run r = run("for each c print c->id; print $sqlcode;");
    EXPECT_EQ(r.items, (Items{"1", "2", "100"}));
    EXPECT_TRUE(c->end_of_data);
}

TEST_F(CursorStatements, printall_and_printrow_read_the_rows) {
    make_cursor("c", kCursorScrollable, {2, 2});
    EXPECT_EQ(run("printall c;").items, (Items{"1", "one", "2", "two", "3", "three", "4", "four"}));
    EXPECT_EQ(run("fetch last of c; printrow c;").items, (Items{"4", "four"}));
}

// An empty name makes make_cursor() fill $cursor, the one a FETCH without OF moves and whose
// columns id and name are found without a "c->" prefix.
TEST_F(CursorStatements, the_current_cursor_answers_plain_column_names) {
    make_cursor("", kCursorScrollable, {3});
    EXPECT_EQ(run("fetch absolute 2; print id, name;").items, (Items{"2", "two"}));
}

TEST_F(CursorStatements, cursor_functions_read_the_shape_and_position) {
    make_cursor("c", kCursorScrollable, {2, 3});
    struct Case {
        const char* text;
        Items items;
    };
    // Column numbers count from 1, and the current row is 0 until the first fetch. The 5 rows are
    // the sum of both pages, and the length 8 is that of the CHAR(8) column.
    const Case cases[] = {
        {"print $cols(c), $rows(c), $currentrow(c);", {"2", "5", "0"}},
        {"fetch absolute 3 of c; print $currentrow(c), $colname(c, 2), $collen(c, 2), $coltype(c, 1);",
         {"3", "name", "8", "3"}},
        {"print $colmetadata(c, 2);", {"  2,  9,      8, 0,       8, t.name"}},
        {"print $colplaces(c, 1);", {"0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(run(c.text).items, c.items);
    }
    struct Failure {
        const char* text;
        int32_t error;
    };
    // Both sides of the valid range 1 to 2 are tried. A column must be given by number, as a name
    // is refused for its type, and a missing or extra parameter is reported as a wrong count.
    const Failure failures[] = {
        {"print $colname(c, 0);", kCursorColumnOutOfRange},
        {"print $colname(c, 3);", kCursorColumnOutOfRange},
        {"print $colname(c, 'name');", kBadParameterType},
        {"print $colname(c);", kWrongParameterCount},
        {"$deleterow(c, 1);", kWrongParameterCount},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.text);
        EXPECT_EQ(run(f.text).error, f.error);
    }
}

// The runs build on one another, starting from rows 1, 2, 3. Row 2 gets the name 'x', with the
// value beyond the last column ignored, then id 20. Deleting it makes row 3 current and leaves 2
// rows. Inserting at the first row puts 9 before row 1 and makes it current, so the final order is
// 9, 1, 3.
TEST_F(CursorStatements, rows_of_a_changeable_cursor_are_updated_inserted_and_deleted) {
    make_cursor("c", kCursorScrollable, {2, 1});
    EXPECT_EQ(run("$updaterow(c, 1, 7);").error, kNoFetchYet);
    EXPECT_EQ(run("fetch absolute 2 of c; $updaterow(c, 2, 'x', 'surplus'); printrow c;").items, (Items{"2", "x"}));
    EXPECT_EQ(run("c->id = 20; print c->id;").items, (Items{"20"}));
    EXPECT_EQ(run("$deleterow(c); print c->id, $rows(c);").items, (Items{"3", "2"}));
    EXPECT_EQ(run("fetch first of c; $insertrow(c, 9, 'nine'); print c->id, $rows(c);").items, (Items{"9", "3"}));
    EXPECT_EQ(run("printall c;").items, (Items{"9", "nine", "1", "one", "3", "three"}));
    EXPECT_EQ(run("$hidecols(c, 2); print $cols(c);").items, (Items{"1"}));
    EXPECT_EQ(run("print $cols(c, 2);").error, kWrongParameterCount);

    // The fetch comes first so that the refusal is due to the cursor's kind and not to a missing
    // current row, which would give kNoFetchYet.
    make_cursor("f", 0, {2});
    EXPECT_EQ(run("fetch next of f; $updaterow(f, 1, 5);").error, kMotionNotSupported);
}

// A missing current row is reported before the fetch; the unknown name and the number beyond the
// two columns are tried with a row in place, which the second run leaves for the third.
TEST_F(CursorStatements, column_ops_report_their_errors) {
    make_cursor("c", kCursorScrollable, {1});
    EXPECT_EQ(run("print c->id;").error, kNoFetchYet);
    EXPECT_EQ(run("fetch next of c; print c->nosuch;").error, kUnknownColumnAlias);
    EXPECT_EQ(run("print c->(3);").error, kCursorColumnOutOfRange);
}

TEST_F(CursorStatements, deselect_empties_the_variable) {
    make_cursor("c", kCursorScrollable, {1});
    EXPECT_EQ(run("deselect c; fetch next of c;").error, kCursorInactive);
}

}  // namespace
}  // namespace qx::test

namespace qx::test {
namespace {

// The column counts differ by statement: DESCRIBE OPEN DBMS gives 18 columns starting with
// "order", DESCRIBE DBMS gives 17. A description without rows, as for zones here, still has its
// columns.
TEST_F(CursorStatements, describe_statements_fill_their_cursors) {
    Run r = run("describe open dbms into d; print $rowcnt; fetch first of d; "
                "print d->(1), $len(d->brand) > 0, d->unused5, $cols(d), $colname(d, 1);");
    EXPECT_EQ(r.items, (Items{"1", "1", "$TRUE", "$NULL", "18", "order"}))
        << r.error << ": columns 11-16 are named unused1-6 and stay empty under setting 8 = 458";
    r = run("describe zones into z; print $rowcnt, $cols(z), $colname(z, 1);");
    EXPECT_EQ(r.items, (Items{"0", "1", "name"}));
    r = run("describe dbms into x; print $cols(x), $colname(x, 12), $colname(x, 17), $collen(x, 14);");
    EXPECT_EQ(r.items, (Items{"17", "unused1", "unused6", "31"})) << "setting 8 is 458 by default";
}

}  // namespace
}  // namespace qx::test

#include "server/startup/server_environment.h"

namespace qx::test {
namespace {

// Of the four lines two give rows. The beta line, with its \t option, and the last one, without a
// protocol, are left out. The gamma line names no brand or zone, so it gets the client's own brand
// and an empty zone, whose separator still ends the name.
TEST_F(CursorStatements, describe_dbms_lists_the_servers_of_connect_def) {
    install_.write_file("setup/connect.def",
                        "alpha:tcp:\\bDrovik\\zeast\n"
                        "beta:tcp:\\tStandard DAL\n"
                        "gamma:mem\n"
                        "lonely\n");
    process_->settings.setting8 = 0x1800;  // brand and zone in the name, every column filled
    const Run r = run("describe dbms into x; print $rowcnt; for each x print x->brand, x->brtype, x->zone, x->prot;");
    const std::string own = my_brand();
    EXPECT_EQ(r.items, (Items{"2", "alpha:Drovik:east", "Drovik", "east", "tcp", "gamma:" + own + ":", own, "", "mem"}))
        << r.error;
    // The file is read again by the next DESCRIBE DBMS, so a change counts within the same
    // session, and finding no servers gives zero rows, not an error.
    install_.write_file("setup/connect.def", "");
    EXPECT_EQ(run("describe dbms into x; print $rowcnt, $rows(x);").items, (Items{"0", "0"}));
}

}  // namespace
}  // namespace qx::test

namespace qx::test {
namespace {

TEST_F(CursorStatements, an_error_leaves_the_calls_in_errorstack) {
    EXPECT_EQ(run("print $cols(1);").error, kCursorInactive) << "a leading non-object: $cursor, which holds none";
    // The stack recorded by a failed run stays readable in the next one, where $errorstack behaves
    // like a cursor with columns and a first row.
    const Run stack = run("print $cols($errorstack), $colname($errorstack, 4); fetch first of $errorstack; "
                          "print $errorstack->order;");
    EXPECT_EQ(stack.items, (Items{"4", "line", "1"})) << stack.details;
}

// A method's frame is named by its class and method, a static method's by the class
// it belongs to, a frame of an object that runs no procedure by its class and "???";
// top-level code has no function name.
TEST_F(CursorStatements, errorstack_names_method_frames_by_class_and_method) {
    const Run failed = run(
        "CLASS K { INTEGER m(INTEGER n) { RETURN 1 / n; } STATIC INTEGER s(INTEGER n) { RETURN 2 / n; } }\n"
        "K k = NEW K();\nprint k:m(0);");
    EXPECT_EQ(failed.error, kDivideByZero) << failed.details;
    const Run stack = run("for each $errorstack print $errorstack->order, $errorstack->function, $errorstack->line;");
    EXPECT_EQ(stack.items, (Items{"1", "K:m", "1", "2", "", "3"})) << stack.details;
    EXPECT_EQ(run("print K:s(0);").error, kDivideByZero);
    const Run by_class = run("for each $errorstack print $errorstack->function;");
    EXPECT_EQ(by_class.items, (Items{"K:s", ""})) << by_class.details;
    // A frame with an owner that runs no procedure (an executable run for the object).
    const InterpreterContext saved = current;
    current.process = process_;
    // The variable k of the first run still holds its K object, which serves below as the owner of
    // a hand-made frame.
    Symbol* k = vm::find_symbol(0, "k", nullptr, nullptr);
    ASSERT_TRUE(k != nullptr && k->value != nullptr);
    Executable* code = vm::new_executable("code of k", nullptr);
    ASSERT_NE(code, nullptr);
    ASSERT_EQ(vm::push_symbol_stack(nullptr, code, static_cast<int32_t>(process_->stack.count), nullptr,
                                    kFrameTransparent, 0, k->value, 0),
              1);
    // The stack must be recorded while the pushed frame is still there. Its rows are read after
    // the pop, so they do not depend on the live frame.
    vm::setup_error_stack();
    vm::pop_symbol_stack(nullptr);
    current = saved;
    const Run unnamed = run("for each $errorstack print $errorstack->function, $errorstack->file;");
    EXPECT_EQ(unnamed.items, (Items{"K:???", "code of k"})) << unnamed.details;
}

}  // namespace
}  // namespace qx::test

#include "comms/generic/gen_state.h"

namespace qx::test {
namespace {

// The servers a lookup over "mem" finds: the data server of the test process.
TEST_F(CursorStatements, describe_dbms_by_lookup_lists_the_servers_found_page_by_page) {
    process_->settings.setting8 = 0x0400;  // protocol in the name, every column filled
    // The lookup delivers servers while the cursor is being read, so $rowcnt is $NULL right after
    // the statement, and $rows gives 1 once FOR EACH has reached the end.
    Run r = run("$dbmsprotocol = 'mem'; describe dbms into x; print $rowcnt; "
                "for each x print x->brand, x->prot, x->server; print $rows(x);");
    EXPECT_EQ(r.items, (Items{"$NULL", server_name_ + ":mem", "mem", server_name_, "1"}))
        << "rows unknown until the lookup ends: " << r.details;
    EXPECT_EQ(gen_state.lookup_running, 0) << "the lookup ended with its last page";

    // Under 0x0020 the session's current connection comes first; a brand filter that
    // matches nothing leaves it alone.
    process_->settings.setting8 = 0x0020;
    // FETCH LAST has to run the lookup to its end to know the last row: row 2, the server found,
    // after the current connection in row 1.
    r = run("$dbmsprotocol = 'mem'; describe dbms into x; fetch last of x; print $currentrow(x), x->brand; "
            "$dbmsbrand = 'Nobody'; describe dbms into y; for each y print y->brand; print $rows(y);");
    EXPECT_EQ(r.items, (Items{"2", server_name_, "CurrentOpenDBMS", "1"})) << r.details;

    // Setting 11 = 1 looks over every protocol.
    process_->settings.setting11 = 1;
    // The brand filter of the previous run is still set in the session and matched nothing, so it
    // is replaced before looking again.
    r = run("$dbmsbrand = ''; describe dbms into z; for each z print z->brand;");
    EXPECT_EQ(r.items, (Items{"CurrentOpenDBMS", server_name_})) << r.details;
    // Without INTO the rows go to $cursor, which the bare PRINTALL prints row by row; item 17 is
    // thus the first column of the second row. The size is asserted first because the indexing
    // below relies on it.
    r = run("describe dbms; printall;");
    ASSERT_EQ(r.items.size(), 34u) << "PRINTALL: two rows of 17 columns; " << r.details;
    EXPECT_EQ(r.items[0], "CurrentOpenDBMS");
    EXPECT_EQ(r.items[17], server_name_);
}

// A second lookup takes the record over: the first cursor ends with the rows it had
// and never reads the second one's; a cursor that goes stops its lookup.
TEST_F(CursorStatements, a_lookup_belongs_to_its_cursor) {
    process_->settings.setting8 = 0;
    // Starting b's lookup ends a's before a row of it was read, so a reports 100 and 0 rows, while
    // b still delivers the server.
    Run r = run("$dbmsprotocol = 'mem'; describe dbms into a; describe dbms into b; "
                "fetch next of a; print $sqlcode, $rows(a); fetch next of b; print $sqlcode, b->brand;");
    EXPECT_EQ(r.items, (Items{"100", "0", "0", server_name_})) << r.details;

    // No row is read here, so the lookup is still running when the run ends. This sets up the next
    // run, where releasing a stops that lookup just before b starts its own.
    r = run("$dbmsprotocol = 'mem'; describe dbms into a; print 'started';");
    EXPECT_EQ(r.items, Items{"started"});
    EXPECT_EQ(gen_state.lookup_running, 1);
    r = run("deselect a; describe dbms into b; for each b print b->brand;");
    EXPECT_EQ(r.items, Items{server_name_}) << "the new lookup is not ended by the old one's final report";
    r = run("describe dbms into c; print 'started'; deselect c;");
    EXPECT_EQ(gen_state.lookup_running, 0) << "the cursor that went stopped its lookup";
}

}  // namespace
}  // namespace qx::test
