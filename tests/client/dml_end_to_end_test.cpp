// INSERT, UPDATE and DELETE typed into a session over "mem" (and once over TCP) against
// the real data server of the test process: tables of a user database made by the
// system client's definition records, rows inserted, changed and deleted by DAL text
// and read back by SELECT, with $rowsaffected after each statement.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "query/tree/node_allocator.h"
#include "tests/client/dml_fixture.h"
#include "tests/datadic/view_rule_statements.h"

namespace qx::test {
namespace {

// The second INSERT lists its targets as (b, a), so 'two' and 2 reach their columns by the list
// and not by table position. $rowsaffected belongs to the latest statement and does not add up:
// the prints give 1 and 1, not 1 and 2.
TEST_F(DmlEndToEnd, inserted_rows_come_back_from_select) {
    ASSERT_GT(make_table("t", {{"a"}, {"b", dic::kSourceBuiltIn, kText12}}), 0);
    open_shop();
    const Run inserted = run("insert into t values (1, 'one'); print $rowsaffected; "
                             "insert into t (b, a) values ('two', 2); print $rowsaffected;");
    EXPECT_EQ(inserted.items, (Items{"1", "1"})) << inserted.details;
    // printall adds the values row by row, left to right, so two rows of two columns become four
    // items. ORDER BY fixes the row order that the comparison depends on.
    const Run read = run("select a, b from t order by a; printall;");
    EXPECT_EQ(read.items, (Items{"1", "one", "2", "two"})) << read.details;
}

TEST_F(DmlEndToEnd, update_and_delete_change_the_rows_they_name) {
    ASSERT_GT(make_table("t", {{"a"}, {"b", dic::kSourceBuiltIn, kText12}}), 0);
    open_shop();
    ASSERT_EQ(run("insert into t values (1, 'one'); insert into t values (2, 'two'); "
                  "insert into t values (3, 'three'); print 'ok';").items, Items{"ok"});
    const Run by_key = run("update t set b = 'deux' where a = 2; print $rowsaffected;");
    EXPECT_EQ(by_key.items, Items{"1"}) << by_key.details;
    // Without a WHERE the update reaches all three rows, and the right side reads the old value of
    // a: 1, 2, 3 become 11, 12, 13. The statements below therefore look for the shifted keys.
    const Run every = run("update t set a = a + 10; print $rowsaffected;");
    EXPECT_EQ(every.items, Items{"3"}) << every.details;
    EXPECT_EQ(run("select a, b from t order by a; printall;").items,
              (Items{"11", "one", "12", "deux", "13", "three"}));
    const Run one = run("delete from t where a = 11; print $rowsaffected;");
    EXPECT_EQ(one.items, Items{"1"}) << one.details;
    EXPECT_EQ(run("select a from t order by a; printall;").items, (Items{"12", "13"}));
    const Run all = run("delete from t; print $rowsaffected;");
    EXPECT_EQ(all.items, Items{"2"}) << all.details;
    // printall of an empty result adds no item, so the single "0" is $rowcnt. Printing the count
    // tells an empty table from a text that stopped early.
    EXPECT_EQ(run("select a from t; printall; print $rowcnt;").items, Items{"0"});
}

// The target's row layout is kept between statements while its definition holds: a
// column added by ALTER TABLE is laid out by the next INSERT of the same session.
TEST_F(DmlEndToEnd, a_column_added_is_laid_out_by_the_next_insert) {
    ASSERT_GT(make_table("t", {{"a"}, {"b", dic::kSourceBuiltIn, kText12}}), 0);
    open_shop();
    ASSERT_EQ(run("insert into t values (1, 'one'); print $rowsaffected;").items, Items{"1"});
    // Three values for t are accepted only if the INSERT sees column c; a layout kept from the
    // first INSERT would have two columns. The second INSERT names c and a, which leaves b to come
    // back as $NULL.
    const Run added = run("alter table t add column c integer; insert into t values (2, 'two', 22); "
                          "print $rowsaffected; insert into t (c, a) values (33, 3); print $rowsaffected;");
    EXPECT_EQ(added.items, (Items{"1", "1"})) << added.details;
    EXPECT_EQ(run("select a, b, c from t where a > 1 order by a; printall;").items,
              (Items{"2", "two", "22", "3", "$NULL", "33"}));
    // The row stored before c existed must still read correctly through the columns it was
    // inserted with.
    EXPECT_EQ(run("select a, b from t where a = 1; printall;").items, (Items{"1", "one"}));
}

TEST_F(DmlEndToEnd, insert_select_copies_and_converts_rows) {
    ASSERT_GT(make_table("t", {{"a"}, {"b", dic::kSourceBuiltIn, kText12}}), 0);
    // The last argument of make_type_word is the width in bytes, so x holds a two-byte integer
    // while t.a supplies a wider one.
    ASSERT_GT(make_table("u", {{"x", dic::kSourceBuiltIn, make_type_word(kTypeInt, 0, 2)}, {"y", dic::kSourceBuiltIn, kText12}}), 0);
    open_shop();
    ASSERT_EQ(run("insert into t values (1, 'one'); insert into t values (2, 'two'); print 'ok';").items, Items{"ok"});
    // The target read by its own query: the rows it makes are not read again.
    const Run doubled = run("insert into t select a + 10, b from t; print $rowsaffected;");
    // The count must be that of the rows present at the start, 2. If the scan met its own output,
    // 11 would be read again and give 21, and the count would grow.
    EXPECT_EQ(doubled.items, Items{"2"}) << doubled.details;
    EXPECT_EQ(run("select a, b from t order by a; printall;").items,
              (Items{"1", "one", "2", "two", "11", "one", "12", "two"}));
    // The same rule with four rows: the copy adds 4 and the DELETE then finds 8. t has no key, so
    // the repeated rows are accepted.
    const Run copied = run("insert into t select * from t; print $rowsaffected; delete from t; print $rowsaffected;");
    EXPECT_EQ(copied.items, (Items{"4", "8"})) << copied.details;
    // INTEGER into SMALLINT through a conversion; the targets in another order.
    ASSERT_EQ(run("insert into t values (2, 'two'); print 'ok';").items, Items{"ok"});
    // Select items pair with the target list by position, not by name: b goes to y, and a + 5 = 7
    // goes to x.
    const Run converted = run("insert into u (y, x) select b, a + 5 from t; print $rowsaffected;");
    EXPECT_EQ(converted.items, Items{"1"}) << converted.details;
    EXPECT_EQ(run("select x, y from u; printall;").items, (Items{"7", "two"}));
}

TEST_F(DmlEndToEnd, returning_fills_a_cursor_with_the_new_row) {
    ASSERT_GT(make_table("t", {{"a"}, {"b", dic::kSourceBuiltIn, kText12}}), 0);
    open_shop();
    // The list after RETURNING decides the cursor's columns, so (b) gives $colcnt 1 although the
    // row has two. INTO names the cursor that printall r then reads.
    const Run named = run("insert into t values (5, 'five') returning (b) into r; print $colcnt, $rowsaffected; printall r;");
    EXPECT_EQ(named.items, (Items{"1", "1", "five"})) << named.details;
    // With no column list RETURNING gives every column of t, hence $colcnt 2, and b, omitted from
    // the INSERT, shows as $NULL. With no INTO the result is the one a bare printall reads.
    const Run all = run("insert into t (a) values (6) returning; print $colcnt, $rowsaffected; printall;");
    EXPECT_EQ(all.items, (Items{"2", "1", "6", "$NULL"})) << all.details;
}

// OPEN TABLE typed into the session: FOR EXCLUSIVE IMPORT in a transaction keeps the rows
// inserted after it when the transaction commits and none when it rolls back; outside a
// transaction it does nothing, inside one its lock stays until the end.
TEST_F(DmlEndToEnd, open_table_for_import_keeps_the_rows_of_a_commit_only) {
    ASSERT_GT(make_table("t", {{"a"}, {"b", dic::kSourceBuiltIn, kText12}}), 0);
    open_shop();
    // Row 1 is inserted outside any transaction, so it is already kept when the transactions below
    // begin and must survive the rollback.
    const Run outside =
        run("insert into t values (1, 'one'); open table t for exclusive update; print 'ok';");
    EXPECT_EQ(outside.items, Items{"ok"}) << outside.details;
    // ROLLBACK drops row 2, inserted after the import open, but leaves row 1, which was there
    // before it.
    const Run rolled =
        run("begin; open table t for exclusive import; insert into t values (2, 'two'); rollback; "
            "select a from t order by a; printall;");
    EXPECT_EQ(rolled.items, Items{"1"}) << rolled.details;
    const Run committed =
        run("begin; open table t for exclusive import; insert into t values (3, 'three'); "
            "insert into t values (4, 'four'); commit; select a, b from t order by a; printall;");
    EXPECT_EQ(committed.items, (Items{"1", "one", "3", "three", "4", "four"})) << committed.details;
    // A shared read-only open must not hinder a SELECT in the same transaction; COMMIT then ends
    // the transaction and its lock.
    const Run shared = run(
        "begin; open table t for shared readonly; select a from t where a = 4; printall; commit;");
    EXPECT_EQ(shared.items, Items{"4"}) << shared.details;
}

// With any ERRORCTL switch on, the records of INSERT, UPDATE and DELETE ask for a
// sub-transaction: a statement the data server refuses inside a transaction (here an
// INSERT and an UPDATE of a duplicate key) is undone alone, and what the
// transaction did before stays to be committed; with every switch off the refusal
// rolls the whole transaction back.
TEST_F(DmlEndToEnd, an_errorctl_switch_keeps_the_transaction_of_a_refused_statement) {
    open_shop();
    // Row (1, 0) is the fixed row that both refused statements collide with through the primary
    // key. It stays for the whole test, since the reset in the loop deletes only keys above 1.
    ASSERT_EQ(run("create table k (a integer not null, b integer); create primary key k_pk on k.a; "
                  "create index k_a on table k (a); insert into k values (1, 0); print 'made';")
                  .items,
              Items{"made"});
    // Refused by the data server: a second row of key 1.
    const char* const refused[] = {"insert into k values (1, 2);", "update k set a = 1 where a = 2;"};
    // Round 0 sets no switch and rounds 1 to 5 turn on one switch each. With two statements per
    // round that makes 12 passes, all in one session.
    for (int n = 0; n <= 5; ++n) {
        for (const char* statement : refused) {
            const std::string on = n == 0 ? "" : "ERRORCTL " + std::to_string(n) + " = 1; ";
            SCOPED_TRACE(on + statement);
            // Passes with a switch on leave row 3 committed, so each pass starts by restoring the
            // table to (1, 0) and (2, 0). Row 2 has to be deleted before it is inserted again, or
            // its own key would be a duplicate.
            ASSERT_EQ(run("delete from k where a > 1; insert into k values (2, 0); print 'reset';").items,
                      Items{"reset"});
            // The result is deliberately not examined, because the last statement is meant to
            // fail. What counts is which rows remain, and the next run reads those. The switch is
            // set inside the transaction, after row 3 is inserted and before the refused
            // statement.
            run("begin; insert into k values (3, 0); " + on + statement);
            // Switches outlast a run, so they are cleared here, before the next pass resets the
            // table. With n = 0 the refusal has already ended the transaction, and the COMMIT
            // finds nothing of it to keep.
            const Run after = run("errorctl 0; errorctl 4 = 0; errorctl 5 = 0; commit; "
                                  "select all a, b from k order by a; printall;");
            std::string rows;
            for (const std::string& item : after.items) rows += (rows.empty() ? "" : " ") + item;
            // Row 3 is the witness: it is lost when the whole transaction rolls back and kept when
            // only the refused statement is undone. In both cases rows 1 and 2 stay as they were,
            // so neither the second key 1 nor the changed key got in.
            EXPECT_EQ(rows, n == 0 ? "1 0 2 0" : "1 0 2 0 3 0") << after.details;
        }
    }
}

// REORG TABLE and BACKUP TABLE typed into the session: the reorganisation keeps the rows
// and the index reading them; BACKUP TABLE is refused until the database has a backup,
// then taken into it.
TEST_F(DmlEndToEnd, reorg_and_backup_table_reach_the_server) {
    open_shop();
    // Of the keys 0 to 199 the DELETE leaves 150 to 199, so the reorganisation has a table with
    // three quarters of its rows removed to work on. Since b is i % 10, b = 3 selects 153, 163,
    // 173, 183 and 193.
    const Run made = run(
        "create table r (a integer not null, b integer); create index r_b on table r (b); integer i; "
        "for (i = 0; i < 200; i++) insert into r values (i, i % 10); delete from r where a < 150; "
        "print 'made';");
    ASSERT_EQ(made.items, Items{"made"}) << made.details;
    const Items threes{"153", "163", "173", "183", "193"};
    // The condition is on b, the column of index r_b, so index and rows must still agree after the
    // reorganisation.
    const Run reorganised = run("reorg table r; select all a from r where b = 3 order by a; printall;");
    EXPECT_EQ(reorganised.error, 0) << reorganised.details;
    EXPECT_EQ(reorganised.items, threes) << reorganised.details;
    // An error ends the text, so 'taken' must not be printed; the empty item list confirms that
    // the refusal stopped the run.
    const Run early = run("backup table r; print 'taken';");
    EXPECT_NE(early.error, 0) << "no backup of the database yet";
    EXPECT_EQ(early.items, Items{}) << early.details;
    const std::string folder = install_.path("backups");
    // The folder is created first because the BACKUP DATABASE below is given it as its location. A
    // failure here ends the test, as nothing after it could be judged.
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    // The order matters: the database backup has to exist before BACKUP TABLE can add to it, which
    // is the same statement refused above.
    const Run taken = run("backup database Shop in location '" + folder +
                          "/'; backup table r; print 'taken';");
    EXPECT_EQ(taken.items, Items{"taken"}) << taken.details;
    EXPECT_EQ(run("select all a from r where b = 3 order by a; printall;").items, threes);
}

// A table with a primary key on a, so that cursors may be selected FOR UPDATE.
class PositionedDml : public DmlEndToEnd {
  protected:
    void SetUp() override {
        DmlEndToEnd::SetUp();
        // A failed ASSERT in the base SetUp returns from that function only, so this one would go
        // on with a half-made fixture unless it checked.
        if (HasFatalFailure()) return;
        const int32_t t = make_table("t", {{"a", dic::kSourceBuiltIn, kInt4, 0}, {"b", dic::kSourceBuiltIn, kText12}});
        ASSERT_GT(t, 0);
        ASSERT_GT(make_table("u", {{"x", dic::kSourceBuiltIn, kInt4, 0}}), 0);
        // The key record refers to the table by the id that make_table returned and to the column
        // by its number, 1 for a, so the table must be made first.
        ASSERT_GT(define(create_key(kShop, "t_pk", t, 1, 0)), 0);
        open_shop();
        ASSERT_EQ(run("insert into t values (1, 'one'); insert into t values (2, 'two'); "
                      "insert into t values (3, 'three'); print 'ok';").items,
                  Items{"ok"});
    }
};

TEST_F(PositionedDml, update_and_delete_where_current_of_change_the_cursors_row) {
    // The cursor holds rows 2 and 3, and a positioned statement acts on the row fetched last. The
    // first FETCH stands on 2, which is updated; the second must still advance to 3, which is
    // deleted. Row 1 lies outside the cursor and stays untouched.
    const Run updated = run("select a, b from t where a >= 2 order by a for update into c; fetch next of c; "
                            "update set b = 'deux' where current of c; print $rowsaffected; "
                            "fetch next of c; delete where current of c; print $rowsaffected;");
    EXPECT_EQ(updated.items, (Items{"1", "1"})) << updated.details;
    EXPECT_EQ(run("select a, b from t order by a; printall;").items, (Items{"1", "one", "2", "deux"}));
}

// Each refused statement leaves its error and nothing changed.
TEST_F(PositionedDml, refusals_name_what_is_wrong) {
    struct Case {
        const char* text;
        int32_t error;
    };
    // A VALUES list of the wrong length and a SELECT of the wrong width have separate errors. `1 =
    // 1` fails for naming no column, `a + 1` for being a number and not a condition. Among the
    // cursor cases, the one without a FETCH has no current row, and FOR UPDATE OF b permits
    // neither a change of a nor a DELETE. The cases share one session and reuse the name c, so
    // each SELECT INTO must replace the cursor and position of the case before.
    const std::vector<Case> cases = {
        {"insert into t values (9);", kWrongValueCount},
        {"insert into t values (9, 'x', 3);", kWrongValueCount},
        {"insert into t (a) select a, b from t;", kInsertColumnCount},
        {"update t set b = 'x', b = 'y';", kUpdateColumnRepeated},
        {"update t set b = 'x' where 1 = 1;", kNoWhereColumn},
        {"update t set a = a + 1 where a + 1;", kBooleanSearchRequired},
        {"update t set nosuch = 1;", kUnknownColumn},
        {"select a from t into c; fetch next of c; update set b = 'x' where current of c;", kCursorNotForUpdate},
        {"select a, b from t for update into c; update set b = 'x' where current of c;", kCurrentRowInvalid},
        {"select a, b from t for update of b into c; fetch next of c; update set a = 7 where current of c;",
         kColumnNotForUpdate},
        {"select a, b from t for update of b into c; fetch next of c; delete where current of c;", kColumnNotForUpdate},
        {"select a, b from t for update into c; fetch next of c; update u set x = 1 where current of c;",
         kUpdateTableMismatch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Run r = run(c.text);
        EXPECT_EQ(r.error, c.error) << r.details;
    }
    // One read after the loop is enough, because nothing restores the rows between cases: a change
    // made by any of them would still show here.
    EXPECT_EQ(run("select a, b from t order by a; printall;").items, (Items{"1", "one", "2", "two", "3", "three"}));
}

// One column of every type: what was inserted comes back; NULLs and omitted columns
// (no default) come back NULL.
TEST_F(DmlEndToEnd, every_type_comes_back_as_inserted) {
    // The order of the definitions is the order of the values in the positional INSERTs and of the
    // items expected below. Columns are nullable here, which the all-NULL row relies on.
    const std::vector<Def> typed = {
        {"i"},
        {"s", dic::kSourceBuiltIn, make_type_word(kTypeInt, 0, 2)},
        {"r4", dic::kSourceBuiltIn, make_type_word(kTypeReal, 0, 4)},
        {"r8", dic::kSourceBuiltIn, make_type_word(kTypeReal, 0, 8)},
        {"dc", dic::kSourceBuiltIn, make_type_word(kTypeDecimal, 2, 6)},
        {"m", dic::kSourceBuiltIn, make_type_word(kTypeMoney, 2, 8)},
        {"c", dic::kSourceBuiltIn, make_type_word(kTypeChar, 0, 8)},
        {"v", dic::kSourceBuiltIn, kText12},
        {"vb", dic::kSourceBuiltIn, make_type_word(kTypeVarbin, 0, 8)},
        {"d", dic::kSourceBuiltIn, make_type_word(kTypeDate, 0, 4)},
        {"t", dic::kSourceBuiltIn, make_type_word(kTypeTime, 0, 4)},
        {"ts", dic::kSourceBuiltIn, make_type_word(kTypeDatetime, 0, 8)},
        {"bo", dic::kSourceBuiltIn, make_type_word(kTypeBoolean, 0, 1)}};
    ASSERT_GT(make_table("ty", typed), 0);
    open_shop();
    // The rows get i = -7, 1, 2 and 3. In `values (3, , 0)` the empty slot counts as a column
    // without a value, so s becomes NULL as no default exists. The second $rowsaffected follows
    // three INSERTs but reports the last one alone.
    const Run inserted = run(
        "insert into ty values (-7, 300, 1.5, 2.25, 12.34, 5.10, 'abc', 'xyz', 'ab', '03/05/2024', '10:11:12', "
        "'03/05/2024 10:11:12', 1); print $rowsaffected; "
        "insert into ty values (1, null, null, null, null, null, null, null, null, null, null, null, null); "
        "insert into ty (ts, i) values ('12/31/1999 23:59:58', 2); insert into ty (i, s, bo) values (3, , 0); "
        "print $rowsaffected;");
    EXPECT_EQ(inserted.items, (Items{"1", "1"})) << inserted.details;
    const Run read = run("select * from ty order by i; printall;");
    // Thirteen columns less i leaves twelve NULLs for the row with i = 1.
    Items nulls(12, "$NULL");
    // Items are printed forms, not the typed literals: reals gain an exponent, 5.10 as money
    // becomes "$ 5.1", times gain hundredths and the boolean 1 reads $TRUE.
    Items expected = {"-7", "300", "1.5E+00", "2.25E+00", "12.34", "$ 5.1", "abc", "xyz", "ab", "03/05/2024",
                      "10:11:12.00", "03/05/2024 10:11:12.00", "$TRUE"};
    expected.push_back("1");
    expected.insert(expected.end(), nulls.begin(), nulls.end());
    expected.push_back("2");
    // ts is the twelfth column, so ten NULLs stand between i and ts, and bo after it is NULL too:
    // 1 + 10 + 1 + 1 = 13 items.
    expected.insert(expected.end(), 10, "$NULL");
    expected.push_back("12/31/1999 23:59:58.00");
    expected.push_back("$NULL");
    expected.push_back("3");
    // Here the eleven columns from s to ts are NULL and bo, the last, was given 0: 1 + 11 + 1 = 13
    // items.
    expected.insert(expected.end(), 11, "$NULL");
    expected.push_back("$FALSE");
    EXPECT_EQ(read.items, expected) << read.details;
}

// Columns without a value take their default (here the user's name), else NULL; with
// bit 0 of the compatibility setting (QXCTL 1), zero instead of NULL.
TEST_F(DmlEndToEnd, omitted_columns_take_their_defaults) {
    const int32_t t = make_table("t", {{"a"}, {"b"}, {"who", dic::kSourceBuiltIn, make_type_word(kTypeVarchar, 0, 34)}});
    ASSERT_GT(t, 0);
    const uint32_t word = dic::object_word(dic::kKindTable, static_cast<uint32_t>(t));
    // The default is attached by the table's object word and the column number; 3 is who, the
    // third column of t.
    ASSERT_GT(define(create_default(kShop, "who_default", DefaultSpec{word, 3})), 0);
    open_shop();
    // Three ways to reach who: left out of the list, an empty slot in VALUES, and a given value.
    // The first two both take the default 'system', while 'x' replaces it. b has no default, so it
    // is NULL whether omitted or given as null.
    const Run inserted = run("insert into t (a) values (1); insert into t (a, who, b) values (2, , null); "
                             "insert into t values (3, null, 'x'); select a, b, who from t order by a; printall;");
    EXPECT_EQ(inserted.items, (Items{"1", "$NULL", "system", "2", "$NULL", "system", "3", "$NULL", "x"}))
        << inserted.details;
    // In row 4 the omitted b becomes 0, but who still takes its default, which comes before the
    // zero rule. In row 5 the NULLs are explicit and stay NULL. The setting is turned back before
    // the SELECT.
    const Run zeroed = run("QXCTL 1 = 1; insert into t (a) values (4); insert into t values (5, null, null); "
                           "QXCTL 1 = 0; select all a, b, who from t where a > 3 order by a; printall;");
    EXPECT_EQ(zeroed.items, (Items{"4", "0", "system", "5", "$NULL", "$NULL"})) << zeroed.details;
}

// Rows of 470 bytes travel in a flat record, rows of 472 in a compressed one; each
// comes back whole (found by its whole value; printed items are cut at 200).
TEST_F(DmlEndToEnd, rows_on_both_sides_of_the_compression_boundary_come_back) {
    // The two column widths differ by just two bytes, 468 and 470, which puts the rows at 470 and
    // 472 bytes, one on each side of the boundary.
    ASSERT_GT(make_table("flat", {{"c", dic::kSourceBuiltIn, make_type_word(kTypeChar, 0, 468)}}), 0);
    ASSERT_GT(make_table("packed", {{"c", dic::kSourceBuiltIn, make_type_word(kTypeChar, 0, 470)}}), 0);
    open_shop();
    // 4 + 400 + 4 + 50 + 3 = 461 characters, which fits both columns. The marks at the head, near
    // the end and at the very end make a lost or shifted piece break the equality in the WHERE.
    const std::string text = "head" + std::string(400, 'x') + "tail" + std::string(50, 'y') + "end";
    const Run inserted = run("insert into flat values ('" + text + "'); insert into packed values ('" + text +
                             "'); print $rowsaffected; select c from flat where c = '" + text +
                             "'; printall; select c from packed where c = '" + text + "'; printall;");
    // $rowsaffected is printed once, after the second INSERT; the row in flat is proved by its
    // SELECT. Each value appears as its first 200 characters, so the match on the full text rests
    // on the WHERE.
    EXPECT_EQ(inserted.items, (Items{"1", text.substr(0, 200), text.substr(0, 200)})) << inserted.details;
}

// COUNT(*) reads no column: it counts every row, repeated rows included.
TEST_F(DmlEndToEnd, count_star_counts_every_row) {
    ASSERT_GT(make_table("t", {{"a"}, {"b", dic::kSourceBuiltIn, kText12}}), 0);
    open_shop();
    // An aggregate without GROUP BY gives one row even for an empty table, so the answer is the
    // item "0" and not an empty list.
    EXPECT_EQ(run("select count(*) from t; printall;").items, Items{"0"});
    ASSERT_EQ(run("insert into t values (1, 'x'); insert into t values (1, 'x'); insert into t values (2, 'y'); "
                  "insert into t values (3, 'z'); insert into t values (3, 'z'); print 'in';").items,
              Items{"in"});
    // The rows are (1, x) twice, (2, y) once and (3, z) twice. So a > 1 counts 3, and b <> 'y'
    // leaves 4 rows with 2 distinct values of b. Grouped by b the counts are 2, 1, 2, which ORDER
    // BY 1 sorts to 1, 2, 2; ALL keeps both equal rows.
    const struct {
        const char* query;
        Items expected;
    } cases[] = {
        {"select count(*) from t", {"5"}},
        {"select all count(*) from t", {"5"}},
        {"select count(*) from t where a > 1", {"3"}},
        {"select count(*) from t where a > 9", {"0"}},
        {"select count(*), min(a) from t", {"5", "1"}},
        {"select count(*), min(b) from t where a <> 2", {"4", "x"}},
        {"select count(*), count(distinct b) from t where b <> 'y'", {"4", "2"}},
        {"select a, count(*) from t group by a order by a", {"1", "2", "2", "1", "3", "2"}},
        {"select all count(*) from t group by b order by 1", {"1", "2", "2"}},
    };
    for (const auto& c : cases) {
        const Run r = run(std::string(c.query) + "; printall;");
        EXPECT_EQ(r.items, c.expected) << c.query << ": " << r.details;
    }
}

TEST_F(DmlEndToEnd, rollback_undoes_changes_and_commit_keeps_them) {
    ASSERT_GT(make_table("t", {{"a"}, {"b", dic::kSourceBuiltIn, kText12}}), 0);
    open_shop();
    // The row is inserted before BEGIN, so it is outside the rollback. It is both updated and
    // deleted inside, and undoing both must bring back 'one', not the intermediate 'uno'.
    const Run rolled = run("insert into t values (1, 'one'); begin; update t set b = 'uno'; "
                           "delete from t where a = 1; rollback; select a, b from t; printall;");
    EXPECT_EQ(rolled.items, (Items{"1", "one"})) << rolled.details;
    const Run committed = run("begin; update t set b = 'uno'; insert into t values (2, 'two'); commit; "
                              "select a, b from t order by a; printall;");
    EXPECT_EQ(committed.items, (Items{"1", "uno", "2", "two"})) << committed.details;
}

TEST_F(DmlEndToEnd, rollback_undoes_an_insert) {
    ASSERT_GT(make_table("t", {{"a"}}), 0);
    open_shop();
    // The expected result is empty and printall adds nothing for it, so 'end' is printed to show
    // that the text ran through.
    EXPECT_EQ(run("begin; insert into t values (2); rollback; select a from t; printall; print 'end';").items,
              Items{"end"});
}

TEST_F(DmlEndToEnd, statements_over_tcp_change_the_rows) {
    ASSERT_GT(make_table("t", {{"a"}, {"b", dic::kSourceBuiltIn, kText12}}), 0);
    // One byte beyond the password length leaves room for the terminating zero, as the buffer is
    // joined to the text below as a C string.
    char password[kBuiltinPasswordLength + 1] = {};
    ASSERT_EQ(mpw(password, sizeof password), 0);
    // The session opens a further server connection from its own text instead of calling
    // open_shop. The doubled backslash is C++ escaping; the text carries \ptcp. OPEN DATABASE and
    // USE then make Shop current over that connection for the statements that follow.
    const Run opened = run("open '" + server_name_ + "' dbms user 'system' password '" + password +
                           "' option '\\ptcp'; open database Shop alias s; use database s; print 'open';");
    ASSERT_EQ(opened.items, Items{"open"}) << opened.details;
    const Run changed = run("insert into t values (1, 'one'); insert into t values (2, 'two'); "
                            "update t set b = 'deux' where a = 2; print $rowsaffected; delete from t where a = 1; "
                            "print $rowsaffected; insert into t values (3, 'three') returning (a) into r; printall r; "
                            "select a, b from t order by a; printall;");
    EXPECT_EQ(changed.items, (Items{"1", "1", "3", "2", "deux", "3", "three"})) << changed.details;
}

// What the data server refuses comes back as the statement's error: a view is no
// target, a row against the table's rule is refused.
TEST_F(DmlEndToEnd, views_and_rules_refuse_rows) {
    const int32_t t = make_table("t", {{"a"}, {"b"}});
    ASSERT_GT(t, 0);
    const uint32_t t_word = dic::object_word(dic::kKindTable, static_cast<uint32_t>(t));
    // The node allocation function is state shared with the data server in this process, so it is
    // reset before a statement tree is built here. Running define can change it again, hence the
    // second reset before the rule.
    set_new_node_func(nullptr, nullptr);
    ViewSpec v;
    v.database = kShop;
    v.name = "fours";
    v.query_table = static_cast<uint32_t>(t);
    v.columns = {{1, "a", dic::kSourceBuiltIn, kInt4, 1, {}}};
    ASSERT_GT(define(view_statement(v)), 0);
    set_new_node_func(nullptr, nullptr);  // the data server left its own
    RuleSpec r;
    r.database = kShop;
    r.owner = t_word;
    r.value = 7;
    ASSERT_GT(define(rule_statement(r)), 0);
    open_shop();
    // All three kinds of statement must refuse the view with the same error, and the details must
    // name the view.
    for (const char* text : {"insert into fours values (4);", "update fours set a = 4;", "delete from fours;"}) {
        const Run refused = run(text);
        EXPECT_EQ(refused.error, kTableRequired) << text;
        EXPECT_NE(refused.details.find("fours"), std::string::npos) << refused.details;
    }
    const Run kept = run("insert into t values (7, 1); print $rowsaffected;");
    EXPECT_EQ(kept.items, Items{"1"}) << kept.details;
    // The code is left open: any error will do. The SELECT that follows confirms that row 8 was
    // not stored.
    EXPECT_NE(run("insert into t values (8, 1);").error, 0) << "the rule a = 7";
    EXPECT_EQ(run("select a from t; printall;").items, Items{"7"});
}

// A second user without privileges on the table is refused before anything is sent.
TEST_F(DmlEndToEnd, a_user_without_privileges_is_refused) {
    ASSERT_GT(make_table("t", {{"a"}}), 0);
    ASSERT_TRUE(system_->request(user_request(kStmtCreateUser, kShop, {{"bob", "bob", "bobpass1"}})));
    // A request that was carried can still have been refused by the server, so the error is
    // checked apart from the return value.
    ASSERT_EQ(system_->error(), 0);
    int32_t bob = 0;
    ASSERT_EQ(_CLInit(&bob, server_name_.c_str(), "bob", "bobpass1", ""), 0);
    // run works on handle_, so swapping puts the following statements in bob's session while the
    // local variable holds the system user's. bob's session is new and has to open Shop for
    // itself.
    std::swap(bob, handle_);
    ASSERT_EQ(run("open database Shop alias s; use database s; print 'open';").items, Items{"open"});
    for (const char* text : {"insert into t values (1);", "update t set a = 2;", "delete from t;"}) {
        const Run refused = run(text);
        EXPECT_EQ(refused.error, kObjectPrivilegeViolation) << text << ": " << refused.details;
        EXPECT_NE(refused.details.find("t"), std::string::npos) << refused.details;
    }
    // Swapping back first makes _CLEnd end bob's session and leaves the fixture its own handle,
    // which the check below uses to read t as the system user.
    std::swap(bob, handle_);
    _CLEnd(bob);
    open_shop();
    EXPECT_EQ(run("select a from t; printall; print 'end';").items, Items{"end"});
}

// A user granted INSERT and UPDATE on column a only: statements that give b a value
// are refused naming b and change nothing; those on a alone go through.
TEST_F(DmlEndToEnd, column_rights_refuse_the_columns_not_granted) {
    ASSERT_GT(make_table("t", {{"a"}, {"b"}}), 0);
    open_shop();
    // SELECT is granted on the whole table, so bob can read b for the checks below and run the
    // INSERT from a SELECT; his rights to write cover a alone.
    ASSERT_EQ(run("insert into t values (1, 10); add user 'bob' password 'bobpass1'; grant select on t to 'bob'; "
                  "grant insert, update on t (a) to 'bob'; print 'granted';").items,
              Items{"granted"});
    int32_t bob = 0;
    ASSERT_EQ(_CLInit(&bob, server_name_.c_str(), "bob", "bobpass1", ""), 0);
    std::swap(bob, handle_);
    ASSERT_EQ(run("open database Shop alias s; use database s; print 'open';").items, Items{"open"});
    struct Case {
        const char* text;
        int32_t error;
        const char* named;
    };
    // One column without rights refuses the whole statement, even where a is set as well. `values
    // (8, 9)` has no column list but still gives b a value, so it is refused like the others.
    const std::vector<Case> cases = {
        {"update t set b = 2;", kColumnPrivilegeViolation, "b"},
        {"update t set a = 3, b = 4;", kColumnPrivilegeViolation, "b"},
        {"insert into t (b) values (5);", kColumnPrivilegeViolation, "b"},
        {"insert into t (a, b) values (6, 7);", kColumnPrivilegeViolation, "b"},
        {"insert into t values (8, 9);", kColumnPrivilegeViolation, "b"},
        {"insert into t (b) select a from t;", kColumnPrivilegeViolation, "b"},
    };
    for (const Case& c : cases) {
        const Run refused = run(c.text);
        EXPECT_EQ(refused.error, c.error) << c.text << ": " << refused.details;
        // The " on " is part of the search because a bare "b" would also be found in other words,
        // such as bob.
        EXPECT_NE(refused.details.find(std::string(" on ") + c.named), std::string::npos)
            << c.text << ": " << refused.details;
    }
    EXPECT_EQ(run("select a, b from t; printall;").items, (Items{"1", "10"})) << "nothing changed";
    // Omitting b does not count as giving it a value, so this INSERT passes and b is stored as
    // NULL. The update changes a to 2 and leaves the 10 in b.
    const Run granted = run("update t set a = 2; print $rowsaffected; insert into t (a) values (3); "
                            "print $rowsaffected; select a, b from t order by a; printall;");
    EXPECT_EQ(granted.items, (Items{"1", "1", "2", "10", "3", "$NULL"})) << granted.details;
    std::swap(bob, handle_);
    _CLEnd(bob);
}

}  // namespace
}  // namespace qx::test
