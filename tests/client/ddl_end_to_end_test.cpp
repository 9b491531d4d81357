// Data-definition statements typed into sessions against the real data server of the
// test process over "mem": the objects they create are used by the next statements,
// refusals come back with their codes and texts before anything is sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "datadic/bootstrap/system_sequences.h"
#include "datadic/connections/dictionary_connection.h"
#include "datadic/connections/dictionary_lookups.h"
#include "query/process/result_description.h"
#include "query/index/index_access.h"
#include "query/tree/node_constructors.h"
#include "query/process/server_process.h"
#include "tests/server/pair_pages.h"
#include "tests/client/dalrun_process.h"
#include "tests/client/ddl_fixture.h"

namespace qx::test {
namespace {

class DdlEndToEnd : public DdlSession {
  protected:
    // A user database "sales" whose objects `objects` makes, and a session of the user
    // bob (a user of the Master and of the database) with it open and in use; 0 when
    // that fails.
    int32_t open_as_bob(const std::string& objects) {
        open_user_database("sales");
        if (HasFatalFailure()) return 0;
        ok(objects + "open database Master alias ma; use database ma; add user 'bob' password 'b1';"
                     "use database u; add user 'bob' password 'b1';");
        const int32_t bob = open("bob", "b1");
        EXPECT_NE(bob, 0) << errors(0).details;
        if (bob == 0) return 0;
        const DalRun opened = run(bob, "open database sales alias s; use database s; print 'open';");
        EXPECT_EQ(opened.items, std::vector<std::string>{"open"}) << opened.details;
        return opened.items == std::vector<std::string>{"open"} ? bob : 0;
    }
};

TEST_F(DdlEndToEnd, a_created_table_is_read_by_a_select_and_goes_with_drop) {
    // Objects of the creator "System" are the system's: the server drops none of them.
    ok("create table Common.t1 (a integer, b char(10) not null);");
    const DalRun selected = ok("select * from t1; print $colcnt;");
    ASSERT_FALSE(selected.items.empty());
    EXPECT_EQ(selected.items.back(), "2");
    const DalRun again = run(h_, "create table Common.t1 (a integer);");
    EXPECT_EQ(again.error, -601) << again.details;
    ok("drop table t1;");
    const DalRun gone = run(h_, "select * from t1;");
    EXPECT_EQ(gone.error, -12034) << gone.details;
}

TEST_F(DdlEndToEnd, domains_keys_indexes_variables_and_defaults_reach_the_dictionary) {
    ok("create domain Common.d1 integer not null;"
       "create domain Common.name8 char(8) not null, arithmetic not applicable, order applicable;"
       "create table Common.t2 (k d1, v name8, w integer);"
       "create primary key Common.pk2 on t2.k;"
       "create index Common.i2 on table t2 (v, w);"
       "create variable integer Common.v1 = 5;"
       "create variable char(100) Common.vc = 'abc';"  // a text shorter than its value
       "set variable v1 = 7;"
       "create counter integer Common.c1;"
       "create default Common.df2 on t2.w as serial c1;"
       "create default Common.dv on domain name8 as 'none';"
       "create collating sequence Common.s1 = ('ab', ('c', 'd'));"
       "rename table t2 to t3;"
       "select * from t3; print $colcnt;");
    ok("drop default df2; drop default dv; drop index i2; drop key pk2; drop table t3; drop domain name8;"
       "drop domain d1; drop variable v1; drop vc; drop c1; drop s1;");
    const DalRun gone = run(h_, "drop c1;");
    EXPECT_EQ(gone.error, -12034) << "DROP of any type dropped the counter: " << gone.details;
}

// The system's collating sequences, chosen by ORDER AS, order and compare the columns
// of a domain; each one's definition text builds its table again.
TEST_F(DdlEndToEnd, domains_order_and_compare_by_the_systems_collating_sequences) {
    ok("create domain Common.ci char(4) order as case insensitive;"
       "create domain Common.nd varchar(6) order as ignore diacritical marks;"
       "create domain Common.cd char(4) order as case insensitive, ignore diacritical marks;"
       "create domain Common.nm char(4) order as normal;"
       "create table Common.tq (n integer, a ci, b nd, c cd, d nm);"
       "insert into tq values (1, 'b', 'e', '\xc9', 'b'); insert into tq values (2, 'A', '\xe9', 'a', 'A');"
       "insert into tq values (3, 'a', 'f', 'B', 'a'); insert into tq values (4, 'B', 'E', 'e', 'B');");
    expect_rows({
        {"select n from tq order by a, n", {"2", "3", "1", "4"}},
        {"select n from tq where a = 'A' order by n", {"2", "3"}},
        {"select n from tq order by b, n", {"4", "1", "2", "3"}},
        {"select n from tq where b = 'e' order by n", {"1", "2"}},
        {"select n from tq order by c, n", {"2", "3", "1", "4"}},
        {"select n from tq where c = 'E' order by n", {"1", "4"}},
        {"select n from tq order by d, n", {"2", "4", "3", "1"}},
        {"select n from tq where d = 'a' order by n", {"3"}},
    });
    using Items = std::vector<std::string>;

    for (const dd::SystemSequence& s : dd::kSystemSequences) {
        std::string text = dd::system_sequence_definition(s);
        text.replace(text.find(s.name), std::strlen(s.name), std::string("Common.") + s.name);
        ok("use database m; " + text);
        const DalRun same = ok(std::string("select count(*) from System.SysVariables a, System.SysVariables b,"
                                           " System.SysObjects o where o.Name = '") +
                               s.name + "' and a.DBID = o.DBID and b.DBID = " + std::to_string(s.id) +
                               " and a.DBID <> b.DBID and a.Value = b.Value; printall;");
        EXPECT_EQ(same.items, Items{"1"}) << s.name << ": " << same.details;
    }
}

// An installation with Unicode data (the small test files) has the Unicode sequences.
class UnicodeDdl : public DdlSession {
  protected:
    void before_open() override {
        DdlSession::before_open();
        const std::filesystem::path folder = std::filesystem::path(install_.home()) / "setup" / "unicode";
        std::filesystem::create_directories(folder.parent_path());
        std::filesystem::copy(std::filesystem::path(QX_TEST_DATA_DIR) / "unicode", folder,
                              std::filesystem::copy_options::recursive);
    }
};

TEST_F(UnicodeDdl, unicode_domains_order_and_compare_by_the_systems_unicode_sequences) {
    ok("create domain Common.cu unicode(8) order as case insensitive;"
       "create domain Common.nu unicode(8) order as normal;"
       "create domain Common.bu unicode(8) order as case insensitive, ignore diacritical marks;"
       "create table Common.tu (n integer, a cu, b nu);"
       "insert into tu values (1, 'b', 'b'); insert into tu values (2, 'A', 'A');"
       "insert into tu values (3, 'a', 'a'); insert into tu values (4, 'B', 'B');");
    expect_rows({
        {"select n from tu order by a, n", {"2", "3", "1", "4"}},
        {"select n from tu where a = 'a' order by n", {"2", "3"}},
        {"select n from tu order by b, n", {"3", "2", "1", "4"}},
        {"select n from tu where b = 'a' order by n", {"3"}},
    });
    const DalRun none = run(h_, "create domain Common.x unicode(4) order as ignore diacritical marks;");
    EXPECT_EQ(none.error, -12371) << "no Unicode sequence ignores the marks alone: " << none.details;
}

// An index made by CREATE INDEX serves a query: the server reads the rows through it
// by record id, in key order (the query built here as the optimiser sends it; the
// test below goes through the client's optimiser).
TEST_F(DdlEndToEnd, an_index_made_by_create_index_serves_a_query_in_key_order) {
    ok("create table Common.tx (a integer, b integer);"
       "insert into tx values (1, 30); insert into tx values (2, 10); insert into tx values (3, 20);"
       "insert into tx values (4, 10); insert into tx values (5, 40); create index Common.ix on table tx (b);");
    TestClient& c = client_with_the_model();
    auto* connection = static_cast<DictionaryConnection*>(process_of(c)->dictionary_connection);
    dd::OpenDatabaseEntry* entry = nullptr;
    ASSERT_EQ(dd::dd_resolve_database(connection, &entry, nullptr, kModelDatabaseId), 0);
    uint32_t table = 0;
    uint32_t index = 0;
    ASSERT_EQ(dd::dd_resolve_object(entry, &table, "Common", "tx"), 0);
    ASSERT_EQ(dd::dd_resolve_object(entry, &index, "Common", "ix"), 0);
    const auto below = [] {
        return &new_binary_bool_expr(make_operator(kClassCompare, kCompLess, 2), &new_column_var(kInt4, 0, 2)->header,
                                     &new_literal_expr(kInt4, 35)->header)
                    ->header;
    };
    ASSERT_TRUE(c.request(select_pairs_from(kModelDatabaseId, static_cast<int32_t>(dic::word_id(table)), [&] {
        IndexNode* by_b = new_index_rel(0, kModelDatabaseId, index, below(), 1, 0, 0);
        by_b->rowid_column = kRecordIdColumnBase;
        BaseNode* rows = new_base_rel(0, 0, 1);
        rows->header.access_flags = kDescRecordAccessSide;
        return &new_join_rel(&by_b->header, &rows->header, nullptr, nullptr)->header;
    })));
    ASSERT_EQ(c.error(), 0);
    EXPECT_EQ(page_pairs(c), (std::vector<std::pair<int32_t, int32_t>>{{2, 10}, {4, 10}, {3, 20}, {1, 30}}));
}

// SET VARIABLE changes the value kept in SysVariables: read back, it is the value of a
// variable created with the new value (and no longer that of one created with the old).
TEST_F(DdlEndToEnd, a_set_variable_is_read_back_from_the_database) {
    ok("create variable integer Common.vs = 5; create variable integer Common.v5 = 5;"
       "create variable integer Common.v7 = 7;");
    const auto value = [&](const char* name) {
        const DalRun r = ok(std::string("select all v.Value from SysVariables v, SysObjects o where o.Name = '") +
                            name + "' and o.DBID = v.DBID; printall;");
        EXPECT_EQ(r.items.size(), 1u) << name << r.details;
        return r.items.empty() ? std::string() : r.items.front();
    };
    EXPECT_EQ(value("vs"), value("v5"));
    EXPECT_NE(value("v5"), value("v7"));
    ok("set variable vs = 7;");
    EXPECT_EQ(value("vs"), value("v7"));
    ok("drop variable vs; drop variable v5; drop variable v7;");
}

// Through the client: once CREATE INDEX has made an index, a query restricting its
// column reads the rows through it (positioned index reads on the data server); before,
// and on a column without an index, the table alone is read. The rows are the same.
TEST_F(DdlEndToEnd, a_query_on_a_created_index_reads_through_it) {
    ok("create table Common.ty (a integer, b integer);"
       "insert into ty values (1, 30); insert into ty values (2, 10); insert into ty values (3, 20);"
       "insert into ty values (4, 10); insert into ty values (5, 40);");
    struct Case {
        const char* text;
        std::vector<std::string> rows;
        bool indexed;  // after CREATE INDEX
    };
    const Case cases[] = {
        {"select all a from ty where b = 10 order by a; printall;", {"2", "4"}, true},
        {"select all a, b from ty where b < 25 and b > 10; printall;", {"3", "20"}, true},
        {"select all b from ty where a = 5; printall;", {"40"}, false},
    };
    const auto index_reads = [&](const Case& c) {
        const uint64_t before = index_positioned_reads();
        EXPECT_EQ(ok(c.text).items, c.rows) << c.text;
        return index_positioned_reads() - before;
    };
    for (const Case& c : cases) EXPECT_EQ(index_reads(c), 0u) << c.text << " before the index";
    ok("create index Common.iy on table ty (b);");
    for (const Case& c : cases) {
        if (c.indexed)
            EXPECT_GT(index_reads(c), 0u) << c.text;
        else
            EXPECT_EQ(index_reads(c), 0u) << c.text;
    }
}

// A CHAR column shorter than its values' room, joined with itself: with an index on
// (c, id) one side reads the index alone, the other (whose n is asked) the index and
// its rows, and both
// must give the value as stored (its trailing blanks as zero bytes); the key used to
// come back blank-padded and met no row's value. Under the index, through it, and
// with the other column first the pairs are those of the values as written.
TEST_F(DdlEndToEnd, a_short_char_read_from_an_index_meets_the_same_value_read_from_a_row) {
    const char* const kValues[] = {"ab", "b", "", "ab", "abc", nullptr, "b", "ab", "bcabcaba", "abc", nullptr, "b"};
    std::string script = "create table Common.tc (id integer, c char(8), n integer);";
    for (int id = 1; id <= 12; ++id) {
        const char* v = kValues[id - 1];
        script += "insert into tc values (" + std::to_string(id) + ", " +
                  (v != nullptr ? "'" + std::string(v) + "'" : std::string("null")) + ", " + std::to_string(id) + ");";
    }
    ok(script);
    std::vector<std::string> pairs;
    for (int x = 1; x <= 12; ++x)
        for (int y = 1; y <= 12; ++y)
            if (kValues[x - 1] != nullptr && kValues[y - 1] != nullptr &&
                std::string(kValues[x - 1]) == kValues[y - 1])
                pairs.push_back(std::to_string(x) + " " + std::to_string(y));
    std::sort(pairs.begin(), pairs.end());
    const auto joined = [&] {
        const DalRun r = ok("select all x.id, y.n from tc x, tc y where x.c = y.c; printall;");
        std::vector<std::string> out;
        for (size_t i = 0; i + 1 < r.items.size(); i += 2) out.push_back(r.items[i] + " " + r.items[i + 1]);
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_EQ(joined(), pairs) << "without an index";
    for (const char* index : {"c, id", "id, c"}) {
        ok(std::string("create index Common.ic on table tc (") + index + ");");
        EXPECT_EQ(joined(), pairs) << "an index on (" << index << ")";
        EXPECT_EQ(ok("select all count(*) from tc x, tc y where x.c = y.c; printall;").items,
                  std::vector<std::string>{std::to_string(pairs.size())});
        ok("drop index Common.ic;");
    }
}

// words(v) alone in a projection: once a fulltext index is on v, the index is read whole
// and each (word, row) entry is a row, in word order; before it, and beside another
// column of the table, the rows' texts are read. A table read only through words(v),
// under a word condition, grouped, counted or joined, is read from the index too.
TEST_F(DdlEndToEnd, words_of_a_column_alone_are_read_from_its_fulltext_index) {
    ok("create table Common.tw (n integer, v char(40));"
       "insert into tw values (1, 'red teal'); insert into tw values (2, 'violet');"
       "insert into tw values (3, 'teal violet'); insert into tw values (4, 'amber');"
       "insert into tw values (5, 'red');");
    const std::vector<std::string> texts = {"amber", "red", "red teal", "teal violet", "violet"};
    // the items without the blanks of CHAR(40), sorted when the rows come in no order
    const auto items = [&](const char* text, bool sort) {
        std::vector<std::string> out = ok(text).items;
        for (std::string& item : out) item.erase(item.find_last_not_of(' ') + 1);
        if (sort) std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_EQ(items("select all words(v) from tw; printall;", true), texts);
    ok("create fulltext index Common.iw on table tw (v);");
    EXPECT_EQ(items("select all words(v) from tw; printall;", false),
              (std::vector<std::string>{"amber", "red", "red", "teal", "teal", "violet", "violet"}));
    EXPECT_EQ(items("select distinct words(v) from tw; printall;", false),
              (std::vector<std::string>{"amber", "red", "teal", "violet"}));
    // beside another column of the table the rows are read, words(v) their whole texts
    EXPECT_EQ(items("select all n, words(v) from tw where n > 0 order by n; printall;", false),
              (std::vector<std::string>{"1", "red teal", "2", "violet", "3", "teal violet", "4", "amber", "5", "red"}));
    // read only through words(v) elsewhere, the table is the index's entries too: under
    // a condition on one word, that word's entries; several words find the rows that
    // hold them all, whose texts are read
    EXPECT_EQ(items("select all words(v) from tw where words(v) = 'red'; printall;", false),
              (std::vector<std::string>{"red", "red"}))
        << "the words come from the index alone (a row's text would be 'red teal')";
    EXPECT_EQ(items("select all words(v) from tw where words(v) = 'red teal'; printall;", true),
              (std::vector<std::string>{"red teal"}));
    EXPECT_EQ(items("select all words(v), count(*) from tw group by v; printall;", false),
              (std::vector<std::string>{"amber", "1", "red", "2", "teal", "2", "violet", "2"}));
    EXPECT_EQ(items("select all words(b.v) from tw a, tw b where a.n = 2; printall;", true),
              (std::vector<std::string>{"amber", "red", "red", "teal", "teal", "violet", "violet"}))
        << "b, read only through words(v), beside a read by its rows";
    EXPECT_EQ(items("select all v from tw where words(v) = 'red'; printall;", true),
              (std::vector<std::string>{"red", "red teal"}))
        << "v itself is the row's text";
}

// The data server keeps a table's description and row layout between statements:
// after ALTER TABLE ADD the next statements read and write the row of three columns,
// and a table dropped and made again under its name is read with its new columns.
TEST_F(DdlEndToEnd, a_changed_definition_is_what_the_next_statement_reads) {
    ok("create table Common.td (a integer, b integer); insert into td values (1, 2);");
    EXPECT_EQ(ok("select all a, b from td; printall;").items, (std::vector<std::string>{"1", "2"}));
    ok("alter table td add c integer; insert into td values (3, 4, 5);");
    EXPECT_EQ(ok("select all b, c from td where a = 3; printall;").items, (std::vector<std::string>{"4", "5"}));
    EXPECT_EQ(ok("select * from td where a = 3; print $colcnt;").items.back(), "3");
    ok("update td set c = 7 where a = 1;");
    EXPECT_EQ(ok("select all c from td where a = 1; printall;").items, (std::vector<std::string>{"7"}));
    ok("drop table td; create table Common.td (x integer not null, y integer, z integer, w integer);"
       "insert into td values (6, 7, 8, 9);");
    EXPECT_EQ(ok("select all w, x from td; printall;").items, (std::vector<std::string>{"9", "6"}));
}

// Composite columns are a name, the components and an optional composite domain, in
// CREATE TABLE and in ALTER TABLE ADD; a query reads them as their components.
TEST_F(DdlEndToEnd, composite_columns_are_created_and_added) {
    ok("create domain Common.pr (integer, integer);"
       "create table Common.tc (x integer, c (x, y) pr);"
       "create table Common.ta (a integer, b integer); alter table ta add c (a, b); alter table ta add d (b, a) pr;"
       "create primary key Common.kc on ta.c; insert into ta values (1, 2); insert into tc values (3, 4);");
    EXPECT_EQ(ok("select d, c from ta; printall;").items, (std::vector<std::string>{"2", "1", "1", "2"}));
    EXPECT_EQ(ok("select c from tc; printall;").items, (std::vector<std::string>{"3", "4"}))
        << "y was added from the domain";
    const DalRun repeated = run(h_, "alter table ta add f (a, c);");
    EXPECT_EQ(repeated.error, -12355) << repeated.details;
}

TEST_F(DdlEndToEnd, a_view_is_selected_from_and_a_rule_refuses_a_row) {
    ok("create table Common.tv (a integer, b integer);"
       "create view Common.vv (x, y) as select a, b from tv where a > 1;"
       "create rule Common.rv on table tv as a > 0;"
       "insert into tv values (1, 2); insert into tv values (3, 4);");
    const DalRun view = ok("select * from vv; print $colcnt; printall;");
    EXPECT_EQ(view.items, (std::vector<std::string>{"2", "3", "4"})) << "only the row the view's condition keeps";
    const DalRun refused = run(h_, "insert into tv values (-1, 2);");
    EXPECT_EQ(refused.error, -12060) << refused.details;
    ok("drop view vv; drop rule rv; drop table tv;");
    const DalRun subquery = run(h_, "create table Common.tw (a integer); create rule Common.rw on tw as a in (select a from tw);");
    EXPECT_EQ(subquery.error, -10114) << subquery.details;
}

// A view created through the session and merged into the queries that name it: joined
// with a table, restricted and ordered by the view's columns; the rows are those of the
// same query written over the view's table.
TEST_F(DdlEndToEnd, a_created_view_joins_a_table_with_where_and_order_by_on_its_columns) {
    ok("create table Common.tm (a integer, b integer); create table Common.tn (k integer, name varchar(6));"
       "create view Common.vm (x, y) as select a, b * 10 from tm where a > 1;"
       "insert into tm values (1, 1); insert into tm values (2, 5); insert into tm values (3, 2);"
       "insert into tm values (4, 7); insert into tn values (1, 'one'); insert into tn values (2, 'two');"
       "insert into tn values (3, 'three'); insert into tn values (4, 'four'); insert into tn values (4, 'vier');");
    using Items = std::vector<std::string>;
    struct Case {
        const char* text;
        Items rows;
    };
    const Case cases[] = {
        {"select x, y, name from vm, tn where x = k order by y desc, name;",
         {"4", "70", "four", "4", "70", "vier", "2", "50", "two", "3", "20", "three"}},
        {"select name, y from tn, vm where vm.x = tn.k and vm.y > 30 order by name;",
         {"four", "70", "two", "50", "vier", "70"}},
        {"select k, x from tn, vm where k = x and y < 60 order by x desc;", {"3", "3", "2", "2"}},
        {"select name from vm, tn where x = k and x <> 4 order by y;", {"three", "two"}},
        {"select x, y from vm where y between 20 and 60 order by x desc;", {"3", "20", "2", "50"}},
    };
    for (const Case& c : cases) {
        const DalRun r = ok(std::string(c.text) + " printall;");
        EXPECT_EQ(r.items, c.rows) << c.text << r.details;
    }
    ok("drop view vm; drop table tm; drop table tn;");
}

TEST_F(DdlEndToEnd, an_insert_takes_the_defaults_and_serial_values) {
    ok("create table Common.td (a integer, b char(4), c varchar(8));"
       "create default Common.db on td.b as 'zz';"
       "create default Common.du on td.c as user;");
    const DalRun again = run(h_, "create default Common.dd on td.b as 'yy';");
    EXPECT_EQ(again.error, -12339) << again.details;
    EXPECT_EQ(again.item1, "b");
    ok("insert into td (a) values (1);");
    const DalRun rows = ok("select a, b, c from td; printall;");
    EXPECT_EQ(rows.items, (std::vector<std::string>{"1", "zz  ", "system"})) << rows.details;

    ok("create table Common.ts (a integer, n integer); create counter integer Common.cn;"
       "create default Common.dn on ts.n as serial cn;");
    const DalRun taken = run(h_, "insert into ts (a) values (1); insert into ts (a) values (2);");
    ASSERT_EQ(taken.error, 0) << taken.details;
    const DalRun serial = ok("select a, n from ts order by a; printall;");
    EXPECT_EQ(serial.items, (std::vector<std::string>{"1", "1", "2", "2"})) << serial.details;
}

// Refusals of the client's own checks: nothing is sent, the code and its item come back.
TEST_F(DdlEndToEnd, refusals_name_their_code_and_object) {
    ok("create domain Common.dn integer not null; create table Common.tr (a integer, b dn);"
       "create domain Common.pair (integer, integer); create variable integer Common.vr;");
    struct Case {
        const char* text;
        int32_t code;
        const char* item;
    };
    const Case cases[] = {
        {"create table Common.tr (a integer);", -601, "model!Common.tr"},
        {"create table Common.x (a integer, a char(2));", -12351, "a"},
        {"create table Common.x (a dn null);", -12324, "a"},
        {"create table Common.x (a integer, c (a, a));", -12343, ""},
        {"create table Common.x (a integer, c (a, b));", -12325, "b"},
        {"create table Common.x (a char(2), c (a, b) pair);", -12344, ""},
        {"create table Common.x (a integer, b integer, c (a, b) dn);", -12345, ""},
        {"create table Common.x (a integer, b integer, c (a, b) d9);", -12034, ""},
        {"create table Common.x (a pair);", -12348, ""},
        {"create domain Common.x integer order as case insensitive;", -12332, ""},
        {"create domain Common.x unicode(4) order as ignore diacritical marks;", -12371, "UNICODE"},
        {"create domain Common.x (integer, pair);", -12348, ""},
        {"create primary key Common.k1 on tr.a; create primary key Common.k2 on tr.b;", -12330, "k2"},
        {"create foreign key Common.f1 on tr.a;", -12329, "f1"},
        {"create index Common.x on tr;", -12310, "tr"},
        {"create index Common.x on dn (a);", -12311, "dn"},
        {"create index Common.x on table tr (a, a);", -12355, ""},
        {"create default Common.x on domain pair as 1;", -12348, ""},
        {"create default Common.x on tr.b as null;", -12341, ""},
        {"create default Common.x on tr.a as serial vr;", -12334, ""},
        {"create variable char(3000) Common.x;", -12356, "2048"},
        {"create counter smallint Common.x;", -10114, ""},
        {"create collating sequence Common.x = ('ab', 'b');", -12336, "'b' (98)"},
        {"create collating sequence Common.x = (0);", -12370, ""},
        {"rename table tr to dn;", -601, "model!Common.dn"},
        {"create view Common.x (p) as select a, b from tr;", -12326, ""},
        {"create rule Common.x on tr as a > 0; create rule Common.y on tr as a < 9;", -12327, "tr"},
        {"create rule Common.z on pair as pair > 0;", -12348, ""},
        {"drop view tr;", -12306, "model!Common.tr"},
    };
    for (const Case& c : cases) {
        const DalRun r = run(h_, c.text);
        EXPECT_EQ(r.error, c.code) << c.text << ": " << r.details;
        if (c.item[0] != '\0') {
            EXPECT_EQ(r.item1, c.item) << c.text << ": " << r.details;
        }
    }
}

// Refusals whose message names an object name it: a view over a dropped table (DROP
// TABLE leaves the views), refused by the client before anything is sent, and
// refusals of the server's dictionary, whose answers carry codes only, named from the
// statement.
TEST_F(DdlEndToEnd, refusals_of_the_dictionary_and_of_a_dangling_view_name_their_object) {
    open_user_database("sales");
    // bob's grant option is in the privileges he opens the database with.
    ok("create table Common.pt (a integer); create table Common.qt (a integer); create table Common.vt (a integer);"
       "create view Common.vv as select a from vt;"
       "create view Common.vs as select a from pt where a in (select a from vt); drop table vt;"
       "open database Master alias ma; use database ma; add user 'bob' password 'b1'; add user 'dave';"
       "use database u; add user 'bob' password 'b1'; add user 'dave';"
       "grant select on pt to 'bob' with grant option;");
    const int32_t bob = open("bob", "b1");
    ASSERT_NE(bob, 0) << errors(0).details;
    ASSERT_EQ(run(bob, "open database sales alias s; use database s;").error, 0);
    struct Case {
        int32_t session;  // 0 the system user's
        const char* text;
        int32_t code;
        int32_t secondary;
        const char* item;
        const char* where;
    };
    const Case cases[] = {
        {0, "select all a from vv;", -12034, 0, "sales!Common.vv", "@client"},
        {0, "select all a from vs;", -12034, 0, "sales!Common.vs", "@client"},
        {1, "select all a from vv;", -12034, 0, "sales!Common.vv", "@client"},
        // The client takes the grant option on the table for its columns; the server
        // asks for it on each column.
        {1, "grant select on pt (a) to 'dave';", -552, -12075, "sales!Common.pt", "@server"},
        {0, "revoke select on qt from 'dave';", -12034, 0, "sales!Common.qt", "@server"},
    };
    for (const Case& c : cases) {
        const DalRun r = run(c.session == 0 ? h_ : bob, c.text);
        EXPECT_EQ(r.error, c.code) << c.text << ": " << r.details;
        EXPECT_EQ(r.secondary, c.secondary) << c.text << ": " << r.details;
        EXPECT_EQ(r.item1, c.item) << c.text << ": " << r.details;
        EXPECT_NE(r.details.find(c.where), std::string::npos) << c.text << ": " << r.details;
    }
    ok("drop view vv; drop view vs;");
}

// Users of the Master: a new login enters with its password; the client's own checks
// of the user statements refuse before anything is sent.
TEST_F(DdlEndToEnd, users_log_in_and_the_user_statements_refuse_bad_details) {
    ok("open database Master alias ma; use database ma; add user 'alice' password 'pw1';"
       "alter user 'alice' abort time 600;");
    const int32_t alice = open("alice", "pw1");
    ASSERT_NE(alice, 0) << errors(0).details;
    struct Case {
        int32_t session;  // 0 the system user's
        const char* text;
        int32_t code;
        int32_t secondary;
    };
    const Case cases[] = {
        {0, "add user 'x1' password '123456789';", -12305, 0},
        {0, "add user 'x1' abort time 1;", -12303, 0},
        {0, "add user 'x1' creator System;", -12304, 0},
        {0, "alter password 'pw';", -12302, 0},
        {0, "alter user 'system' abort time 90;", -12302, 0},
        // A plain login of the Master: the client asks for the administrator as the
        // server does.
        {1, "open database Master alias ma; use database ma; add user 'x1';", -552, -12071},
        {1, "alter creator Other;", -552, -12071},
        {1, "create group 'g1';", -552, -12071},
        {1, "create table x (a integer);", -12292, 0},
        // The system's objects: only the user "system" changes them.
        {1, "drop table SysTables;", -12291, 0},
        {1, "rename table SysUsers to Mine;", -12291, 0},
        {0, "use database m; create variable integer Common.gv; grant delete on gv to public;", -551, -12070},
        {0, "use database m; grant select on gv (a) to public;", -12295, 0},
        {0, "use database m; create table Common.gt (a integer); grant delete on gt (a) to public;", -12294, 0},
        {0, "use database m; create index Common.gi on table gt (a); grant select on gi to public;", -12296, 0},
    };
    for (const Case& c : cases) {
        const DalRun r = run(c.session == 0 ? h_ : alice, c.text);
        EXPECT_EQ(r.error, c.code) << c.text << ": " << r.details;
        EXPECT_EQ(r.secondary, c.secondary) << c.text << ": " << r.details;
    }
    EXPECT_NE(run(alice, "add user 'x1';").details.find("@client"), std::string::npos)
        << "refused before it is sent";
    // Its own password needs no DBA.
    EXPECT_EQ(run(alice, "alter password 'pw2';").error, 0);
    EXPECT_NE(open("alice", "pw2"), 0) << errors(0).details;
}

// A user database: a second user is refused, then granted, then revoked, directly, through
// a group and through PUBLIC; command privileges likewise; DESCRIBE PRIVILEGES shows them.
TEST_F(DdlEndToEnd, rights_in_a_user_database_are_granted_and_revoked) {
    const int32_t bob = open_as_bob("create table Common.pt (a integer, b char(2)); insert into pt values (1, 'x');");
    ASSERT_NE(bob, 0);
    using Items = std::vector<std::string>;
    const Items rows{"1", "x "};
    struct Step {
        int32_t session;  // 0 the system user's
        const char* text;
        int32_t code;
        int32_t secondary;
        Items items;
    };
    const Step steps[] = {
        {1, "select * from pt; printall;", -551, 0, {}},
        {1, "describe privileges into p; print $rowcnt;", 0, 0, {"0"}},
        {0, "grant select on pt to 'bob';", 0, 0, {}},
        {1, "select * from pt; printall;", 0, 0, rows},
        {1, "describe privileges into p; for each p print p->object, p->select_priv, p->insert_priv;", 100, 0,
         {"pt", "Y", "N"}},
        {0, "revoke select on pt from 'bob';", 0, 0, {}},
        {1, "select * from pt; printall;", -551, 0, {}},
        // A group's grant reaches its members only.
        {0, "create group 'g1'; add user 'bob' to 'g1'; grant select on pt to 'g1';", 0, 0, {}},
        {1, "select * from pt; printall;", 0, 0, rows},
        {0, "remove user 'bob' from 'g1';", 0, 0, {}},
        {1, "select * from pt; printall;", -551, 0, {}},
        {0, "add user 'bob' to 'g1';", 0, 0, {}},
        {1, "select * from pt; printall;", 0, 0, rows},
        {0, "revoke select on pt from 'g1';", 0, 0, {}},
        {1, "select * from pt; printall;", -551, 0, {}},
        {0, "grant select on pt to public;", 0, 0, {}},
        {1, "select * from pt; printall;", 0, 0, rows},
        {0, "revoke select on pt from public;", 0, 0, {}},
        {1, "select * from pt; printall;", -551, 0, {}},
        // Command privileges; the user's own creator is "Common".
        {1, "create table bt (a integer);", -552, -12072, {}},
        {0, "grant resource to 'bob';", 0, 0, {}},
        {1, "create table bt (a integer); select * from Common.bt; print $colcnt;", 0, 0, {"1"}},
        {1, "create table System.bx (a integer);", -12353, 0, {}},
        // Objects of another user: only their creator or a DBA changes them.
        {1, "drop table pt;", -552, -12073, {}},
        {1, "comment on table pt is 'mine';", -552, -12073, {}},
        {1, "create index Common.bi on table pt (a);", -552, -12073, {}},
        {1, "comment on table bt is 'mine'; create index Common.bi on table bt (a); drop index bi;", 0, 0, {}},
        {0, "revoke resource from 'bob';", 0, 0, {}},
        {1, "create table bu (a integer);", -552, -12072, {}},
        {0, "grant dba, resource to 'bob';", 0, 0, {}},
        {1, "select * from pt; printall; create table Other.bx (a integer); drop table Other.bx;", 0, 0, rows},
        {0, "revoke dba, resource from 'bob';", 0, 0, {}},
        {1, "select * from pt;", -551, 0, {}},
        {1, "create table bu (a integer);", -552, -12072, {}},
        // The group goes; a user whose creator owns objects stays.
        {0, "drop group 'g1';", 0, 0, {}},
        {0, "add user 'bob' to 'g1';", -12031, 0, {}},
        {0, "remove user 'bob';", -12300, 0, {}},
    };
    for (const Step& step : steps) {
        const DalRun r = run(step.session == 0 ? h_ : bob, step.text);
        EXPECT_EQ(r.error, step.code) << step.text << ": " << r.details;
        EXPECT_EQ(r.secondary, step.secondary) << step.text << ": " << r.details;
        if (step.code == 0 || step.code == 100) {  // 100: FOR EACH ran to the end
            EXPECT_EQ(r.items, step.items) << step.text;
        }
    }
    EXPECT_NE(run(bob, "drop table pt;").details.find("@client"), std::string::npos) << "refused before it is sent";
}

// Column rights left by GRANT and REVOKE decide what the translation lets through:
// the first column refused names itself (-12099) in the select list, WHERE and a
// subquery; "*" needs the table or every column; no right on the table at all is
// -551 naming the table.
TEST_F(DdlEndToEnd, column_rights_granted_and_revoked_decide_the_select_list) {
    const int32_t bob =
        open_as_bob("create table Common.ct (a integer, b char(2), c integer); insert into ct values (1, 'x', 2);");
    ASSERT_NE(bob, 0);
    using Items = std::vector<std::string>;
    struct Step {
        int32_t session;  // 0 the system user's
        const char* text;
        int32_t code;
        const char* item;  // the refused object, with a code
        Items items;
    };
    const Step steps[] = {
        {0, "grant select on ct (a) to 'bob';", 0, "", {}},
        {1, "select a from ct; printall;", 0, "", {"1"}},
        {1, "select b from ct;", -12099, "b", {}},
        {1, "select a from ct where c = 2;", -12099, "c", {}},
        {1, "select * from ct;", -12099, "b", {}},
        {1, "select a from ct x where x.a in (select a from ct where b = 'x');", -12099, "b", {}},
        {0, "grant select on ct (b, c) to 'bob';", 0, "", {}},
        {1, "select * from ct; printall;", 0, "", {"1", "x ", "2"}},
        {0, "revoke select on ct (b) from 'bob';", 0, "", {}},
        {1, "select * from ct;", -12099, "b", {}},
        {1, "select a, c from ct where c = 2; printall;", 0, "", {"1", "2"}},
        {0, "revoke select on ct (a, c) from 'bob'; grant insert on ct to 'bob';", 0, "", {}},
        {1, "select a from ct;", -551, "ct", {}},
        {0, "grant select on ct to 'bob';", 0, "", {}},
        {1, "select * from ct; printall;", 0, "", {"1", "x ", "2"}},
    };
    for (const Step& step : steps) {
        const DalRun r = run(step.session == 0 ? h_ : bob, step.text);
        EXPECT_EQ(r.error, step.code) << step.text << ": " << r.details;
        if (step.code == 0) {
            EXPECT_EQ(r.items, step.items) << step.text;
        } else {
            EXPECT_EQ(r.item1, step.item) << step.text << ": " << r.details;
        }
    }
}

// Over TCP: the statements reach the server through the remote client's dictionary
// link and its answers come back with their codes.
TEST_F(DdlEndToEnd, statements_over_tcp_meet_the_servers_answers) {
    ok("open database Master alias ma; use database ma; add user 'carol' password 'pw1';");
    const int32_t h = open("system", password_);
    ASSERT_NE(h, 0) << errors(0).details;
    const DalRun opened = run(h, "open '" + server_name_ +
                                     "' dbms user 'carol' password 'pw1' option '\\ptcp'; "
                                     "open database Master alias t; use database t; print 'open';");
    ASSERT_EQ(opened.items, std::vector<std::string>{"open"}) << opened.details;
    struct Case {
        const char* text;
        int32_t code;
        const char* where;
    };
    const Case cases[] = {
        {"create table Common.x (a integer);", -12292, "@server"},
        {"add user 'dave';", -552, "@client"},  // a plain login of the Master is no administrator
        {"drop table SysTables;", -12291, "@client"},
        {"create table Common.x (a integer, a integer);", -12351, "@client"},
    };
    for (const Case& c : cases) {
        const DalRun r = run(h, c.text);
        EXPECT_EQ(r.error, c.code) << c.text << ": " << r.details;
        EXPECT_NE(r.details.find(c.where), std::string::npos) << c.text << ": " << r.details;
    }
}

// A client process over TCP: CREATE VIEW succeeds and its client's copy of the
// dictionary learns of the view (its stored query tree patched in as the server's),
// so the next statements select from it, drop it and create it again.
TEST_F(DdlEndToEnd, a_view_created_by_a_client_over_tcp_is_in_its_dictionary) {
    open_user_database("sales");
    ok("create table Common.t1 (a integer); insert into t1 values (1); insert into t1 values (2);"
       "open database Master alias ma; use database ma; add user 'carol' password 'pw1';"
       "use database u; add user 'carol' password 'pw1'; grant resource to 'carol';"
       "grant select on t1 to 'carol';");
    const std::string script =
        "open '" + server_name_ + "' dbms user 'carol' password 'pw1' option '\\ptcp';\n"
        "open database sales alias s; use database s;\n"
        "create view v1 (a) as select a from Common.t1 where a > 1; print 'created';\n"
        "select all a from v1; printall;\n"
        "drop view v1; print 'dropped';\n"
        "create view v1 (a) as select a from Common.t1; print 'again';\n"
        "select all a from v1 order by a; printall;\n";
    const DalrunResult r = run_dalrun(install_, script);
    ASSERT_TRUE(r.ended) << "the client process did not end";
    ASSERT_TRUE(WIFEXITED(r.status));
    EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.out << r.err;
    std::string out;
    for (char ch : r.out) {
        if (ch == '\n') {
            while (!out.empty() && out.back() == ' ') out.pop_back();
        }
        out += ch;
    }
    EXPECT_EQ(out, "created\n2\ndropped\nagain\n1\n2\n") << r.err;
    EXPECT_EQ(r.err, "");
    // The server holds the view the client made.
    EXPECT_EQ(ok("select all a from Common.v1 order by a; printall;").items,
              (std::vector<std::string>{"1", "2"}));
}

// A client process whose copy of the dictionary is older than the server's: another
// session changed the database after the client opened it. The client's checks pass
// and the server's dictionary refuses with codes alone; the messages name the object
// from the statement.
TEST_F(DdlEndToEnd, a_stale_client_hears_the_servers_refusals_with_their_objects) {
    open_user_database("sales");
    ok("create table Common.t5 (a integer);"
       "open database Master alias ma; use database ma; add user 'carol' password 'pw1'; add user 'dave';"
       "use database u; add user 'carol' password 'pw1'; add user 'dave'; grant resource to 'carol';"
       "grant select on t5 to 'carol' with grant option;");
    const auto step = [](const std::string& text) {
        return "errorctl 1 = 1; " + text + " print $sqlcode, $errorstring($sqlcode); errorctl 1 = 0;\n";
    };
    // The client makes its tables, then waits for a row in "opened".
    const std::string script =
        "open '" + server_name_ + "' dbms user 'carol' password 'pw1' option '\\ptcp';\n"
        "open database sales alias s; use database s;\n"
        "create table t1 (a integer); create table t2 (a integer); create table t3 (a integer);"
        "create table t4 (a integer); create table opened (a integer);\n"
        "integer n = 0;\n"
        "while (n < 1) { select all a from opened into c for extract; n = $rows(c); }\n" +
        step("create table Common.x (a integer);") + step("create default Common.d2 on t1.a as 7;") +
        step("rename table t2 to y;") + step("drop table t3;") + step("create default Common.d4 on t4.a as 1;") +
        step("alter table t1 add b integer;") + step("grant select on t5 to 'dave';");
    bool changed = false;
    const DalrunResult r = run_dalrun(install_, script, [&] {
        if (changed || run(h_, "select all Name from SysObjects where Name = 'opened'; printall;").items.empty())
            return;
        changed = true;
        ok("create table Common.x (a integer); create default Common.d1 on t1.a as 5;"
           "create table Common.y (a integer); drop table t3; drop table t4; alter table t1 add b integer;"
           "revoke select on t5 from 'carol'; insert into opened values (1);");
    });
    ASSERT_TRUE(r.ended) << "the client process did not end";
    EXPECT_TRUE(changed);
    EXPECT_EQ(r.out,
              "-601 Database object 'sales!Common.x' already exists\n"
              "-601 Database object 'sales!Common.d2' already exists\n"
              "-601 Database object 'sales!Common.y' already exists\n"
              "-12034 Unknown database object 'sales!Common.t3'\n"
              "-12034 Unknown database object 'sales!Common.t4'\n"
              "-601 Database object 'b' already exists\n"
              "-552 Grant privilege required on sales!Common.t5\n")
        << r.err;
}

}  // namespace
}  // namespace qx::test
