// Triggers typed into a session against the real data server of the test process: a
// global procedure "on##<kind>#<table>" is called by every INSERT, UPDATE and DELETE
// of the table with the rows before and after the change.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "client/requests/client_session.h"
#include "client/triggers/triggers.h"
#include "common/memory/server_memory.h"
#include "common/memory/small_objects.h"
#include "dal/compiler/instruction.h"
#include "dal/names/database_alias.h"
#include "dal/procedures/executable.h"
#include "dal/services/client_services.h"
#include "dal/vm/call_frames.h"
#include "tests/client/triggers/trigger_fixture.h"

namespace qx::test {
namespace {

TEST_F(TriggerRuns, delete_hands_the_deleted_rows_and_an_empty_after_cursor) {
    define_trigger("delete");
    const Run deleted = run("delete from orders where a >= 2; print $rowsaffected;");
    EXPECT_EQ(deleted.items, (Items{"delete", "2", "two", "3", "three", "|", "2"}))
        << deleted.details;
    EXPECT_EQ(rows(), (Items{"1", "one"}));
    const Run all = run("delete from orders;");
    EXPECT_EQ(all.items, (Items{"delete", "1", "one", "|"})) << all.details;
    EXPECT_TRUE(rows().empty());
}

TEST_F(TriggerRuns, update_computes_the_after_rows_from_the_set_values) {
    define_trigger("update");
    const Run updated = run("update orders set a = a * 10 + 1, b = 'x' + b where a <> 2;");
    EXPECT_EQ(updated.items,
              (Items{"update", "1", "one", "3", "three", "|", "11", "xone", "31", "xthree"}))
        << updated.details;
    EXPECT_EQ(rows(), (Items{"2", "two", "11", "xone", "31", "xthree"}));
    // Every value is computed from the row before the change, as the data server does.
    const Run ordered = run("update orders set a = a + 100, b = a where a = 11;");
    EXPECT_EQ(ordered.items, (Items{"update", "11", "xone", "|", "111", "11"})) << ordered.details;
    EXPECT_EQ(rows(), (Items{"2", "two", "31", "xthree", "111", "11"}));
    // NULL literals and unary operators.
    const Run swapped = run("update orders set b = null, a = -a where a = 2;");
    EXPECT_EQ(swapped.items, (Items{"update", "2", "two", "|", "-2", "$NULL"})) << swapped.details;
}

TEST_F(TriggerRuns, insert_values_hands_the_row_the_server_returned) {
    define_trigger("insert");
    const Run inserted = run("insert into orders (a) values (7); print $rowsaffected;");
    EXPECT_EQ(inserted.items, (Items{"insert", "|", "7", "$NULL", "1"})) << inserted.details;
    // The statement's own RETURNING cursor gets the row too.
    const Run returned =
        run("insert into orders values (8, 'eight') returning (b) into r; printall r; print "
            "$rowsaffected;");
    EXPECT_EQ(returned.items, (Items{"insert", "|", "8", "eight", "eight", "1"}))
        << returned.details;
    EXPECT_EQ(rows(), (Items{"1", "one", "2", "two", "3", "three", "7", "$NULL", "8", "eight"}));
}

TEST_F(TriggerRuns, insert_select_calls_the_trigger_once_per_row) {
    define_trigger("insert");
    const Run copied = run("insert into orders (b, a) select b, a + 10 from orders;");
    // One call per row, each with an empty before cursor and the row inserted.
    std::vector<std::string> calls;
    for (size_t i = 0; i + 4 <= copied.items.size(); i += 4) {
        EXPECT_EQ(copied.items[i] + copied.items[i + 1], "insert|") << copied.details;
        calls.push_back(copied.items[i + 2] + " " + copied.items[i + 3]);
    }
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(copied.items.size(), 12u) << copied.details;
    EXPECT_EQ(calls, (std::vector<std::string>{"11 one", "12 two", "13 three"}));
    EXPECT_EQ(rows().size(), 12u);
}

// $rowsaffected, $sqlcode and the session's result after a statement are what they are
// without a trigger, whatever DML the trigger does itself (here: a row into audit) and
// however the generated program ends (an INSERT ... SELECT's rows loop ends with 100).
TEST_F(TriggerRuns, rows_affected_counts_the_statements_own_rows) {
    ASSERT_GT(make_table("plain", {{"a"}, {"b", dic::kSourceBuiltIn, kText12}}), 0);
    ASSERT_GT(make_table("audit", {{"n"}}), 0);
    for (const char* kind : {"insert", "update", "delete"})
        ASSERT_EQ(run(std::string("PROCEDURE on##") + kind +
                      "#orders(x, y) { insert into audit values (1); } print 'defined';")
                      .items,
                  Items{"defined"});
    ASSERT_EQ(run("insert into plain select a, b from orders; print $rowsaffected;").items,
              Items{"3"});
    struct Case {
        const char* text;  // T: the table
        const char* rows;
        const char* then;  // run after the figures are printed
    };
    const Case cases[] = {
        {"insert into T values (4, 'four');", "1", ""},
        {"insert into T (b, a) select b, a + 10 from T;", "4", ""},
        {"insert into T select a, b from T where a = 99;", "0", ""},
        {"update T set b = 'x' where a > 10;", "4", ""},
        {"update T set b = 'y' where a = 1;", "1", ""},
        {"update T set b = 'z' where a = 99;", "0", ""},
        {"delete from T where a > 10;", "4", ""},
        {"delete from T where a = 99;", "0", ""},
        {"begin transaction; delete from T where a < 3; commit;", "2", ""},
        // Inside a transaction no COMMIT follows the rows loop.
        {"begin transaction; insert into T select a + 20, b from T where a > 2;", "2", "commit;"},
        {"begin transaction; update T set b = 'w' where a > 20;", "2", "commit;"},
    };
    for (const char* table : {"plain", "orders"}) {
        for (const Case& c : cases) {
            std::string text = std::string(c.text) + " print $rowsaffected; print $sqlcode; " + c.then;
            for (size_t at = text.find(" T"); at != std::string::npos; at = text.find(" T", at))
                text.replace(at + 1, 1, table);
            const Run r = run(text);
            EXPECT_EQ(r.items, (Items{c.rows, "0"})) << text << r.details;
            EXPECT_EQ(r.error, 0) << text << r.details;
        }
    }
    // The triggers ran: once per inserted row, once per UPDATE and DELETE statement.
    EXPECT_EQ(run("select all n from audit; printall;").items.size(), 14u);
    EXPECT_EQ(run("select a, b from plain order by a; printall;").items,
              run("select a, b from orders order by a; printall;").items);
}

// An error the trigger's own statement reports (and lets the program go on) is the
// statement's result, after the rows loop and the generated COMMIT too.
TEST_F(TriggerRuns, an_error_of_the_triggers_statement_stays_reported) {
    for (const char* kind : {"insert", "update", "delete"})
        ASSERT_EQ(run(std::string("PROCEDURE on##") + kind +
                      "#orders(x, y) { errorctl 1 = 1; insert into nosuch values (1); } "
                      "print 'defined';")
                      .items,
                  Items{"defined"});
    const std::string refused = std::to_string(kUnknownDatabaseObject);
    for (const char* text :
         {"insert into orders select a + 10, b from orders;", "insert into orders values (9, 'x');",
          "update orders set b = 'q' where a = 1;", "delete from orders where a = 2;",
          "begin transaction; insert into orders select a + 20, b from orders where a < 3;"}) {
        const Run r = run(std::string(text) + " print $sqlcode; errorctl 0;");
        EXPECT_EQ(r.items, Items{refused}) << text << r.details;
        EXPECT_EQ(r.error, kUnknownDatabaseObject) << text << r.details;
    }
}

// Every statement of a batch runs, with its trigger, after a statement whose trigger
// program ran: the next UPDATE, DELETE or SELECT is neither skipped nor left without its
// trigger, inside a transaction or not.
TEST_F(TriggerRuns, every_statement_of_a_batch_runs_after_a_triggered_one) {
    for (const char* kind : {"insert", "update", "delete"})
        ASSERT_EQ(run(std::string("PROCEDURE on##") + kind +
                      "#orders(x, y) { PRINT '" + kind + "', $rows(x), $rows(y); } print 'defined';")
                      .items,
                  Items{"defined"});
    struct Case {
        const char* text;
        Items items;
        Items rows;  // the table after it
    };
    const Case cases[] = {
        {"update orders set b = 'x' where a = 1; update orders set b = 'y' where a = 1; "
         "print $rowsaffected;",
         {"update", "1", "1", "update", "1", "1", "1"},
         {"1", "y", "2", "two", "3", "three"}},
        {"begin; update orders set b = 'p' where a = 2; update orders set b = 'q' where a = 2; "
         "update orders set b = 'r' where a = 3; commit;",
         {"update", "1", "1", "update", "1", "1", "update", "1", "1"},
         {"1", "y", "2", "q", "3", "r"}},
        {"update orders set b = 's' where a = 3; select all b from orders where a = 3; printall;",
         {"update", "1", "1", "s"},
         {"1", "y", "2", "q", "3", "s"}},
        {"insert into orders values (4, 'four'); insert into orders values (5, 'five');",
         {"insert", "0", "1", "insert", "0", "1"},
         {"1", "y", "2", "q", "3", "s", "4", "four", "5", "five"}},
        {"delete from orders where a = 1; delete from orders where a = 2; print $rowsaffected;",
         {"delete", "1", "0", "delete", "1", "0", "1"},
         {"3", "s", "4", "four", "5", "five"}},
    };
    for (const Case& c : cases) {
        const Run r = run(c.text);
        EXPECT_EQ(r.items, c.items) << c.text << r.details;
        EXPECT_EQ(r.error, 0) << c.text << r.details;
        EXPECT_EQ(rows(), c.rows) << c.text;
    }
    const Run inside = run("begin; delete from orders where a = 3; insert into orders values (6, 'six'); "
                           "delete from orders where a >= 4; commit; select all a from orders; printall;");
    EXPECT_EQ(inside.items, (Items{"delete", "1", "0", "insert", "0", "1", "delete", "3", "0"}))
        << inside.details;
    EXPECT_TRUE(rows().empty());
}

TEST_F(TriggerRuns, the_transaction_is_generated_only_when_none_is_open) {
    ASSERT_EQ(run("PROCEDURE on##delete#orders(x, y) { PRINT 'fired'; } print 'defined';").items,
              Items{"defined"});
    // Inside the caller's transaction no COMMIT is generated: ROLLBACK undoes the DELETE.
    const Run inside =
        run("begin transaction; delete from orders where a = 1; rollback; print 'back';");
    EXPECT_EQ(inside.items, (Items{"fired", "back"})) << inside.details;
    EXPECT_EQ(rows().size(), 6u);
    // Outside one the generated transaction is rolled back when the trigger stops the
    // program.
    ASSERT_EQ(run("PROCEDURE on##delete#orders(x, y) { nosuch(); } print 'defined';").items,
              Items{"defined"});
    const Run failed = run("delete from orders where a = 1; print 'not here';");
    EXPECT_NE(failed.error, 0) << failed.details;
    EXPECT_EQ(failed.items, Items{}) << failed.details;
    EXPECT_EQ(rows().size(), 6u);
    // Without a trigger failure the generated COMMIT keeps the change.
    ASSERT_EQ(run("PROCEDURE on##delete#orders(x, y) { } print 'defined';").items,
              Items{"defined"});
    EXPECT_EQ(run("delete from orders where a = 1; rollback; print 'back';").items, Items{"back"});
    EXPECT_EQ(rows().size(), 4u);
}

TEST_F(TriggerRuns, only_a_global_procedure_is_a_trigger_and_failures_send_nothing) {
    // A variable of the trigger's name is no trigger.
    const Run plain =
        run("INTEGER on##delete#orders = 1; delete from orders where a = 3; print $rowsaffected;");
    EXPECT_EQ(plain.items, Items{"1"}) << plain.details;
    define_trigger("update");
    // A function or a three-operand operator in a SET value cannot be computed by the
    // client: nothing is changed.
    for (const char* text :
         {"update orders set b = lower(b);", "update orders set b = substr(b, 1, 2);"}) {
        const Run refused = run(text);
        EXPECT_EQ(refused.error, kIllegalOperationType) << text << refused.details;
        EXPECT_EQ(refused.items, Items{}) << text;
    }
    EXPECT_EQ(rows(), (Items{"1", "one", "2", "two"}));
}

// A trigger changing its own table fires again, until the call stack is full; the
// generated transaction is then rolled back with the program.
TEST_F(TriggerRuns, a_trigger_on_its_own_table_is_bounded_by_the_call_stack) {
    ASSERT_EQ(run("PROCEDURE on##delete#orders(x, y) { DELETE FROM orders WHERE a = 999; } print "
                  "'defined';")
                  .items,
              Items{"defined"});
    const Run nested = run("delete from orders where a = 1; print 'not here';");
    EXPECT_EQ(nested.error, kCallStackOverflow) << nested.details;
    EXPECT_EQ(nested.items, Items{}) << nested.details;
    EXPECT_EQ(rows().size(), 6u);
}

// UPDATE WHERE CURRENT OF: the cursor's row before and after.
TEST_F(TriggerRuns, a_positioned_update_hands_the_cursors_row) {
    const int32_t t = make_table(
        "keyed", {{"a", dic::kSourceBuiltIn, kInt4, 0}, {"b", dic::kSourceBuiltIn, kText12}});
    ASSERT_GT(t, 0);
    ASSERT_GT(define(create_key(kShop, "keyed_pk", t, 1, 0)), 0);
    ASSERT_EQ(run("insert into keyed values (1, 'one'); insert into keyed values (2, 'two'); "
                  "PROCEDURE on##update#keyed(x, y) { PRINT 'update'; PRINTALL x; PRINT '|'; "
                  "PRINTALL y; } "
                  "print 'ok';")
                  .items,
              Items{"ok"});
    const Run updated = run(
        "select a, b from keyed order by a for update into c; fetch next of c; fetch next of c; "
        "update set b = 'deux' where current of c;");
    EXPECT_EQ(updated.items, (Items{"update", "2", "two", "|", "2", "deux"})) << updated.details;
    EXPECT_EQ(run("select b from keyed order by a; printall;").items, (Items{"one", "deux"}));
}

// Bytes the server heap and the small-object allocator hand out.
int64_t bytes_in_use() {
    int64_t bytes = sql_size_map.bytes_in_use;
    for (const SmallClass& owner : small_objects.classes) {
        const SmallBlock* block = owner.ring;
        for (int guard = 0; block != nullptr && guard < 100000; ++guard) {
            bytes += block->live * static_cast<int64_t>(owner.object_size);
            block = block->next;
            if (block == owner.ring) break;
        }
    }
    return bytes;
}

// A program that cannot be generated (its table is not in the alias's dictionary, an
// INSERT ... SELECT has lost its query) leaves the session as it was: nothing queued,
// no frame pushed, the record and the program freed, the error raised.
TEST_F(TriggerRuns, a_failed_generation_sends_nothing_and_frees_the_record) {
    define_trigger("delete");
    define_trigger("update");
    define_trigger("insert");
    struct Case {
        const char* name;
        int kind;
        uint8_t code;
        uint16_t query_form;
        int16_t error;
    };
    const Case cases[] = {
        {"DELETE", kTriggerDelete, kStmtDelete, 0, kOptimizerBadStructure},
        {"UPDATE", kTriggerUpdate, kStmtUpdate, 0, kOptimizerBadStructure},
        {"INSERT VALUES", kTriggerInsert, kStmtInsert, 0, kOptimizerBadStructure},
        {"INSERT ... SELECT", kTriggerInsert, kStmtInsert, 1, kOutOfMemory},
    };
    const InterpreterContext saved = current;
    current.process = process_;
    DatabaseAlias* alias = vm::find_database_alias("s");
    ASSERT_NE(alias, nullptr);
    // The first round also makes what the session keeps once made.
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            Symbol* trigger = get_trigger(c.kind, "orders");
            ASSERT_NE(trigger, nullptr);
            const int64_t before = bytes_in_use();
            TreeStatement* record = new_tree_statement(c.code, 64);
            ASSERT_NE(record, nullptr);
            store_le32(record->record + tree_record::kDatabase, alias->server_database_id);
            store_le32(record->record + tree_record::kTable,
                       dic::object_word(dic::kKindTable, 9999));
            store_le16(record->record + tree_record::kInsertFlag, c.query_form);
            const CallFrame* frame = process_->frame;
            EXPECT_EQ(fire_trigger(trigger, alias, record, nullptr), 0);
            EXPECT_EQ(process_->result.error, c.error);
            EXPECT_EQ(process_->frame, frame);
            const ClientSession* session = client::find_client_session(process_);
            EXPECT_TRUE(session == nullptr || session->head == nullptr);
            free_session_result(&process_->result);
            process_->result = SessionResult{};
            if (round == 1) {
                EXPECT_EQ(bytes_in_use(), before);
            }
        }
    }
    current = saved;
    EXPECT_EQ(rows().size(), 6u);
}

// The generated programs as their op 71 meets them: the program's name, then per
// instruction the op, "/sub" when set, the name a load or call names and the cursor an
// op 71 or 72 fills.
class ListedPrograms {
  public:
    ListedPrograms() {
        client_stat = DalClientServicesPoint::current().do_stat_command;
        DalClientServices s{};
        s.do_stat_command = listing_stat;
        register_dal_client_services(s);
        listings.clear();
        last = nullptr;
    }
    ~ListedPrograms() {
        DalClientServices s{};
        s.do_stat_command = client_stat;
        register_dal_client_services(s);
    }
    static inline std::vector<std::string> listings;

  private:
    static std::string listing(const Executable* program) {
        std::string out = program->name;
        for (const Instruction* i = program->first; i != nullptr; i = i->next) {
            out += " " + std::to_string(i->op);
            if (i->sub != 0) out += "/" + std::to_string(i->sub);
            if (i->op == kOpLoad || i->op == kOpCallFunc)
                out += std::string(":") +
                       static_cast<const char*>(i->op == kOpLoad ? i->b.pointer : i->a.pointer);
            const Operand& command = i->op == kOpStat ? i->b : i->a;
            const auto* stat = static_cast<const vm::StatCommand*>(command.pointer);
            if ((i->op == kOpStat || i->op == kOpStrig) && stat != nullptr)
                out += stat->cursor_kind == vm::kStatAddRows     ? std::string("+")
                       : stat->cursor_kind == vm::kStatSetRows   ? std::string("=")
                       : stat->cursor_kind == vm::kStatNoteError ? std::string("!")
                                                                 : std::string(">") + stat->cursor;
        }
        return out;
    }
    static int listing_stat(void* statement, const vm::StatCommand* command) {
        const CallFrame* frame = current.process->frame;
        const Executable* program =
            frame != nullptr && !frame->code_is_procedure ? frame_executable(frame) : nullptr;
        if (program != nullptr && program != last) listings.push_back(listing(program));
        last = program;
        return client_stat(statement, command);
    }
    static inline int (*client_stat)(void*, const vm::StatCommand*) = nullptr;
    static inline const Executable* last = nullptr;
};

// Ops: 8 doit (88 BEGIN FOR, 86 COMMIT FOR, 65 cursor reset), 71 stat (71+ counting the
// rows of the statement sent before it, 71! noting an error the trigger reported, 71=
// setting $rowsaffected to the rows and the result to the statement's own), 9/64 rest
// (extract), 24 load, 64 dup, 63 utrig, 18 call (mode 9: no results, unchecked), 40 expr, 15/66
// each, 72 strig, 73 itrig, 48 jump, 54 halt.
TEST_F(TriggerRuns, generated_programs_listed) {
    ASSERT_EQ(run("PROCEDURE on##delete#orders(x, y) { } PROCEDURE on##update#orders(x, y) { } "
                  "PROCEDURE on##insert#orders(x, y) { } print 'defined';")
                  .items,
              Items{"defined"});
    struct Case {
        const char* text;
        const char* listing;
    };
    const Case cases[] = {
        {"delete from orders where a = 1;",
         "on##delete#orders() 8/88 71>$$$before$$$ 9/64 24:$$$before$$$ 24:$$$after$$$ 71> 71+ "
         "18/9:on##delete#orders 40 71! 8/86 71= 54"},
        {"begin transaction; delete from orders where a = 2; commit;",
         "on##delete#orders() 71>$$$before$$$ 9/64 24:$$$before$$$ 24:$$$after$$$ 71> 71+ "
         "18/9:on##delete#orders 40 71! 71= 54"},
        {"update orders set b = 'x' where a = 3;",
         "on##update#orders() 8/88 71>$$$before$$$ 9/64 24:$$$before$$$ 64 63 71> 71+ "
         "18/9:on##update#orders 40 71! 8/86 71= 54"},
        {"insert into orders values (9, 'nine');",
         "on##insert#orders() 8/88 24:$$$before$$$ 71>$$$after$$$ 71+ 24:$$$after$$$ "
         "18/9:on##insert#orders 40 71! 8/86 71= 54"},
        {"insert into orders values (10, 'ten') returning (b) into r;",
         "on##insert#orders() 8/88 24:$$$before$$$ 71>$$$after$$$ 71+ 73 24:$$$after$$$ "
         "18/9:on##insert#orders 40 71! 8/86 71= 54"},
        {"insert into orders select a + 10, b from orders where a = 3;",
         "on##insert#orders() 8/88 71>$$$tmp$$$ 9/64 8/65 15/66 24:$$$before$$$ 72>$$$after$$$ "
         "71>$$$after$$$ 71+ 24:$$$after$$$ 18/9:on##insert#orders 40 71! 48 8/86 71= 54"},
    };
    for (const Case& c : cases) {
        ListedPrograms listed;
        const Run r = run(c.text);
        EXPECT_EQ(r.error, 0) << c.text << r.details;
        EXPECT_EQ(ListedPrograms::listings, std::vector<std::string>{c.listing}) << c.text;
    }
}

// The procedure's name is the prefix and the table's name cut to 31 characters.
TEST_F(TriggerRuns, a_long_table_name_is_cut) {
    ASSERT_GT(make_table("a_rather_long_table_name_x", {{"a"}}), 0);
    ASSERT_EQ(
        run("PROCEDURE on##delete#a_rather_long_table_(x, y) { PRINT 'cut'; } print 'defined';")
            .items,
        Items{"defined"});
    const Run deleted = run("delete from a_rather_long_table_name_x;");
    EXPECT_EQ(deleted.items, Items{"cut"}) << deleted.details;
}

// A row of INSERT ... SELECT whose alias is gone by then: -923 naming it.
TEST_F(TriggerRuns, a_row_for_a_closed_alias_is_refused) {
    ASSERT_EQ(
        run("PROCEDURE on##insert#orders(x, y) { PRINT 'row'; CLOSE DATABASE s; } print 'defined';")
            .items,
        Items{"defined"});
    const Run closed = run("insert into orders select a + 10, b from orders;");
    EXPECT_EQ(closed.items, Items{"row"}) << closed.details;
    EXPECT_EQ(closed.error, kUnknownDatabaseAlias) << closed.details;
    EXPECT_NE(closed.details.find("'s'"), std::string::npos) << closed.details;
    EXPECT_NE(closed.details.find("on##insert#orders()"), std::string::npos)
        << "the program reports";
}

}  // namespace
}  // namespace qx::test
