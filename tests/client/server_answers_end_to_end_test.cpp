// What the data server answers, met by sessions over "mem" and by a client program over
// TCP: rows whose text does not compress read back as stored, literal defaults (also
// NULL) of every column kind leave the database openable and fill the rows, failing
// row-locked statements give their transaction slots back, and the administrator ends
// another connection through SysConnections.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "server/core/server_global.h"
#include "tests/client/dalrun_process.h"
#include "tests/client/dml_fixture.h"
#include "trans/manager/transaction_manager.h"

namespace qx::test {
namespace {

class ServerAnswers : public DmlEndToEnd {
  protected:
    // A Master user with DBA rights, whom the TCP login accepts (the built-in user is
    // for this process only).
    void add_tcp_user() {
        const Run added = run("open database Master alias ma; use database ma; "
                              "add user 'alice' password 'wonder-7'; grant dba to 'alice'; close database ma; "
                              "open database Shop alias sa; use database sa; add user 'alice' password 'wonder-7'; "
                              "grant dba to 'alice'; close database sa; print 'added';");
        ASSERT_EQ(added.items, Items{"added"}) << added.details;
    }
    // The script run by a client process over TCP as that user, in Shop (batches end at
    // lines "go"; each error is reported on standard error and the next batch runs).
    DalrunResult over_tcp(const std::string& script, const std::string& user = "alice",
                          const std::string& password = "wonder-7", const std::string& database = "Shop") {
        const std::string text = "open '" + server_name_ + "' dbms user '" + user + "' password '" + password +
                                 "' option '\\ptcp';\nopen database " + database + " alias s; use database s;\ngo\n" +
                                 script + "\ngo\nclose dbms;\n";
        const DalrunResult r = run_dalrun(install_, text);
        EXPECT_TRUE(r.ended) << "the client process did not end";
        return r;
    }
    static std::vector<std::string> lines_of(const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            while (!line.empty() && line.back() == ' ') line.pop_back();
            lines.push_back(line);
        }
        return lines;
    }
    static std::string password() {
        char text[kBuiltinPasswordLength + 1] = {};
        EXPECT_EQ(mpw(text, sizeof text), 0);
        return text;
    }
    // A long text in a failure message: its length and its ends.
    static std::string shown(const std::string& text) {
        if (text.size() <= 40) return "'" + text + "'";
        return std::to_string(text.size()) + " bytes '" + text.substr(0, 16) + "..." + text.substr(text.size() - 16) + "'";
    }
    // Every item of the text, of any length.
    Items long_items(const std::string& text) {
        EXPECT_EQ(_CLSend(handle_, text.c_str(), -1), 0);
        _CLExec(handle_);
        Items items;
        std::vector<char> buffer(70000);
        for (;;) {
            int32_t type = kClAnyType, length = 65536, scale = 0, flags = 0;
            const int32_t r = _CLGetItem(handle_, -1, &type, &length, &scale, &flags, buffer.data());
            if (r != 0 && r != kClNullItem) break;
            items.emplace_back(r == kClNullItem ? "<null>" : std::string(buffer.data(), static_cast<size_t>(length)));
        }
        return items;
    }
};

// Texts that compress badly or not at all, from one byte to the row limit: each row
// reads back byte-equal over "mem" and over TCP, with one column and with two, and as
// many rows as fill more than one page of the answer.
TEST_F(ServerAnswers, rows_whose_text_does_not_compress_read_back_as_stored) {
    add_tcp_user();
    std::mt19937 random(20261216);
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    auto random_text = [&](size_t n) {
        std::string s(n, 'x');
        for (char& c : s) c = alphabet[random() % alphabet.size()];
        return s;
    };
    struct Table {
        std::string name;
        std::vector<size_t> widths;
        std::vector<std::vector<std::string>> rows;
    };
    std::vector<Table> tables;
    int n = 0;
    for (size_t width : {size_t{1}, size_t{2}, size_t{100}, size_t{300}, size_t{1000}, size_t{8000}, size_t{61399}}) {
        for (int kind = 0; kind < 3; ++kind) {
            std::string text = kind == 0 ? random_text(width) : std::string(width, 'a');
            if (kind == 1) {
                for (size_t i = 1; i < width; i += 2) text[i] = 'b';
            }
            tables.push_back({"t" + std::to_string(n++), {width}, {{text}}});
        }
    }
    tables.push_back({"two", {94, 94}, {{random_text(94), random_text(94)}}});
    Table pages{"pages", {300}, {}};
    for (int r = 0; r < 120; ++r) pages.rows.push_back({random_text(300)});
    tables.push_back(pages);

    open_shop();
    std::string script;
    Items expected;
    for (const Table& t : tables) {
        std::string columns;
        for (size_t c = 0; c < t.widths.size(); ++c) {
            columns += (c > 0 ? ", c" : "c") + std::to_string(c) + " char(" + std::to_string(t.widths[c]) + ")";
        }
        ASSERT_EQ(run("create table " + t.name + " (" + columns + "); print 'made';").items, Items{"made"});
        for (const std::vector<std::string>& row : t.rows) {
            std::string values;
            for (const std::string& v : row) values += (values.empty() ? "'" : ", '") + v + "'";
            const Run inserted = run("insert into " + t.name + " values (" + values + "); print $rowsaffected;");
            ASSERT_EQ(inserted.items, Items{"1"}) << t.name << ": " << inserted.details;
            for (const std::string& v : row) expected.push_back(v);
        }
        script += "select all * from " + t.name + "; printall;\n";
    }
    const Items read = long_items(script);
    ASSERT_EQ(read.size(), expected.size());
    for (size_t i = 0; i < read.size(); ++i) EXPECT_TRUE(read[i] == expected[i]) << "item " << i << " over mem: " << shown(read[i]);

    // Over TCP a row is a line, its values apart by a blank.
    std::string tcp_script;
    std::vector<std::string> expected_lines;
    // A value longer than the client prints is compared with the stored one there.
    for (const Table& t : tables) {
        if (t.widths[0] > 30000) {
            tcp_script += "select all * from " + t.name + " into x; for each x print x->(1) = '" + t.rows[0][0] + "';\n";
            expected_lines.push_back("$TRUE");
            continue;
        }
        tcp_script += "select all * from " + t.name + " into x; for each x print x->(1)";
        for (size_t c = 1; c < t.widths.size(); ++c) tcp_script += ", x->(" + std::to_string(c + 1) + ")";
        tcp_script += ";\n";
        for (const std::vector<std::string>& row : t.rows) {
            std::string line;
            for (const std::string& v : row) line += (line.empty() ? "" : " ") + v;
            expected_lines.push_back(line);
        }
    }
    const DalrunResult r = over_tcp(tcp_script);
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), expected_lines.size()) << r.err;
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(lines[i] == expected_lines[i])
            << "line " << i << " over TCP: " << shown(lines[i]) << " for " << shown(expected_lines[i]);
    }
}

// Literal defaults, NULL among them, on varchar columns much longer than their value and
// on other kinds: the database opens again (from the stored rows) over TCP, whose
// client checks the dictionary it receives, and rows get the values.
TEST_F(ServerAnswers, literal_defaults_leave_the_database_openable_and_fill_the_rows) {
    add_tcp_user();
    open_shop();
    const Run made = run(
        "create table d (k integer, n varchar(40), v varchar(200), s varchar(8), m integer, c char(6), h smallint);"
        "create default d1 on d.n as 'none'; create default d2 on d.v as 'x'; create default d3 on d.s as 'abc';"
        "create default d4 on d.m as NULL; create default d5 on d.c as NULL; create default d6 on d.h as NULL;"
        "insert into d (k) values (1); print 'made';");
    ASSERT_EQ(made.items, Items{"made"}) << made.details;
    const std::string read = "select all n, v, s, m, c, h from d where k = ";
    const Items filled = {"none", "x", "abc", "$NULL", "$NULL", "$NULL"};
    EXPECT_EQ(run(read + "1; printall;").items, filled) << "the dictionary patched at CREATE DEFAULT";
    EXPECT_EQ(run("select all count(*) from d where m is null and c is null and h is null; printall;").items,
              Items{"1"});
    const Run reopened = run("close database s; open database Shop alias s; use database s; "
                             "insert into d (k) values (2); " + read + "2; printall;");
    EXPECT_EQ(reopened.items, filled) << "loaded from the stored rows: " << reopened.details;
    const DalrunResult r =
        over_tcp("insert into d (k) values (3); " + read + "3 into r; for each r print r->n, r->v, r->s, r->m, r->c, r->h;");
    EXPECT_EQ(r.err, "") << "the OPEN over TCP is checked by the client";
    EXPECT_EQ(lines_of(r.out), std::vector<std::string>{"none x abc $NULL $NULL $NULL"});
}

// INSERT, UPDATE and DELETE that fail, with row locks and without, inside a user
// transaction and on their own: a NULL where none is allowed, and a DELETE that may not
// wait for the row another session holds. Afterwards as many transaction slots are in
// use as before, over "mem" and over TCP.
TEST_F(ServerAnswers, failing_statements_give_their_transaction_slots_back) {
    add_tcp_user();
    server_global.flags |= kServerRowLocking;
    open_shop();
    ASSERT_EQ(run("create table k (a integer not null, b integer); insert into k values (1, 1); print 'made';").items,
              Items{"made"});
    int32_t holder = 0;
    ASSERT_EQ(_CLInit(&holder, server_name_.c_str(), "system", password().c_str(), ""), 0);
    std::swap(holder, handle_);
    const Run held = run("open database Shop alias s; use database s; begin; update k set b = 2; print 'held';");
    std::swap(holder, handle_);
    ASSERT_EQ(held.items, Items{"held"}) << held.details;
    const uint16_t before = tran->in_use;
    const char* failing[] = {
        "insert into k values (NULL, 1);",
        "update k set a = NULL where b = 7;",
        "delete from k;",
    };
    for (const bool row_locks : {true, false}) {
        SCOPED_TRACE(row_locks ? "row locks" : "table locks");
        ASSERT_EQ(run(std::string("$rowlocking = ") + (row_locks ? "$true" : "$false") + "; print 'set';").items,
                  Items{"set"});
        for (const char* statement : failing) {
            SCOPED_TRACE(statement);
            for (int i = 0; i < 100; ++i) {
                // No lock waits: the transaction that waits for the held row gives up at once.
                const Run r = run(std::string("$locktimeout = 0; ") + (i % 2 == 0 ? "begin; " : "") + statement);
                ASSERT_LT(r.error, 0) << "the statement fails";
                run("rollback; $locktimeout = -1;");
            }
            EXPECT_EQ(tran->in_use, before);
        }
    }
    std::string script = "$rowlocking = $true;\ngo\n";
    for (int i = 0; i < 40; ++i) script += "begin; insert into k values (NULL, 1);\ngo\nrollback;\ngo\n";
    const DalrunResult r = over_tcp(script);
    EXPECT_EQ(lines_of(r.err).size(), 40u) << r.err;
    EXPECT_EQ(tran->in_use, before) << "after the client over TCP";
    std::swap(holder, handle_);
    run("rollback;");
    std::swap(holder, handle_);
    _CLEnd(holder);
    server_global.flags &= static_cast<uint8_t>(~kServerRowLocking);
}

// REORG TABLE from a session over "mem" (as the console's) and over TCP, while the
// database is open and in use.
TEST_F(ServerAnswers, reorg_table_runs_over_mem_and_over_tcp) {
    add_tcp_user();
    open_shop();
    ASSERT_EQ(run("create table r (a integer, b char(20)); insert into r values (1, 'one'); "
                  "insert into r values (2, 'two'); print 'made';").items,
              Items{"made"});
    const Run mem = run("reorg table r; select all a from r order by a; printall;");
    EXPECT_EQ(mem.error, 0) << mem.details;
    EXPECT_EQ(mem.items, (Items{"1", "2"}));
    const DalrunResult tcp = over_tcp("reorg table r; select all a from r order by a; printall;");
    EXPECT_EQ(tcp.err, "");
    EXPECT_EQ(lines_of(tcp.out), (std::vector<std::string>{"1", "2"}));
}

// The administrator deletes another connection's row of SysConnections: that connection
// ends (its client hears -12990) and the count says 1; without WHERE every other listed
// connection goes. A user who is no administrator is refused with -552, over TCP too.
TEST_F(ServerAnswers, the_administrator_ends_another_connection_through_sysconnections) {
    ASSERT_EQ(run("open database Master alias ma; use database ma; add user 'bob' password 'bob-pass'; "
                  "add user 'carol' password 'carol-pw'; print 'added';").items,
              Items{"added"});
    auto session_of_bob = [&] {
        int32_t bob = 0;
        EXPECT_EQ(_CLInit(&bob, server_name_.c_str(), "bob", "bob-pass", ""), 0);
        return bob;
    };
    auto run_on = [&](int32_t handle, const std::string& text) {
        std::swap(handle, handle_);
        Run r = run(text);
        std::swap(handle, handle_);
        return r;
    };
    // The built-in user's own sessions are not listed: the rows are the two sessions of bob.
    const std::string bobs_rows = "select all ID from SysConnections order by ID; printall;";
    const int32_t first = session_of_bob();
    const int32_t second = session_of_bob();
    struct Ended {
        int32_t a, b;
        ~Ended() {
            for (int32_t h : {a, b}) {
                if (h != 0) _CLEnd(h);
            }
        }
    } ended_at_exit{first, second};
    ASSERT_TRUE(first != 0 && second != 0);
    for (int32_t h : {first, second}) {
        ASSERT_EQ(run_on(h, "open database Master alias m; use database m; print 'open';").items, Items{"open"});
    }
    const Items ids = run(bobs_rows).items;
    ASSERT_EQ(ids.size(), 2u);

    const Run refused = run_on(first, "delete from SysConnections where ID = " + ids[1] + ";");
    EXPECT_EQ(refused.error, -552) << refused.details;
    const DalrunResult tcp =
        over_tcp("delete from SysConnections where ID = " + ids[1] + ";", "carol", "carol-pw", "Master");
    EXPECT_EQ(tcp.err.rfind("#-552", 0), 0u) << tcp.out << tcp.err;

    const Run ended = run("delete from SysConnections where ID = " + ids[1] + "; print $rowsaffected;");
    EXPECT_EQ(ended.items, Items{"1"}) << ended.details;
    EXPECT_EQ(run_on(second, "select all count(*) from SysTables; printall;").error, -12990);
    EXPECT_EQ(run_on(first, "select all count(*) from SysTables; printall;").items.size(), 1u) << "the other stays";
    EXPECT_EQ(run(bobs_rows).items, Items{ids[0]});

    const Run all = run("delete from SysConnections; print $rowsaffected;");
    EXPECT_EQ(all.items, Items{"1"}) << all.details;
    EXPECT_EQ(run_on(first, "select all count(*) from SysTables; printall;").error, -12990);
    EXPECT_EQ(run(bobs_rows).items, Items{});
}

}  // namespace
}  // namespace qx::test
