// SELECT statements typed into sessions against the real data server of the test
// process over "mem": each reaches an open cursor whose pages hold exactly the expected
// rows of the Master's system tables (read from the cursor's record through its
// descriptors), with $colcnt and the page row lengths right; constants and
// proved-empty results are answered without a request. Over TCP a client process
// prints the same rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "client/cursors/cursor_class.h"
#include "client/connections/dbms_connection.h"
#include "client/cursors/cursor_record.h"
#include "client/requests/client_session.h"
#include "client/select/select_executor.h"
#include "client/translation/query_support.h"
#include "common/base/byte_order.h"
#include "common/base/server_answer.h"
#include "comms/generic/gen_api.h"
#include "comms/tcp/tcp_state.h"
#include "dal/objects/system_classes.h"
#include "dal/symbols/symbol.h"
#include "dal/symbols/symbol_lookup.h"
#include "isam/compression/record_compression.h"
#include "tests/client/client_session_fixture.h"
#include "tests/client/dalrun_process.h"

namespace qx::test {
namespace {

namespace sa = server_answer;

using Rows = std::vector<std::string>;

// Fixture that runs a statement in a session and then reads the result pages straight from the
// session's $cursor record, so the tests check what the client stored and not what a print made of
// it. A test opens a session with open_master, runs a SELECT, and calls cursor_rows before the
// next SELECT, which fills the same $cursor again. check_queries does this for a whole table of
// queries and compares the rows as text, with visible values joined by "|".
class SelectEndToEnd : public ClientEndToEnd {
  protected:
    // One value of a row as text: integers in decimal, texts without trailing blanks.
    static std::string value_text(const uint8_t* row, const ColumnDescriptor& c) {
        // The null byte is tested first: when it is not zero the value bytes are not looked at, so
        // whatever they hold cannot show up in the row text.
        if (row[c.null_offset] != 0) return "NULL";
        const uint8_t* v = row + c.value_offset;
        const uint32_t length = type_length(c.type);
        switch (type_code(c.type)) {
            case kTypeInt:
                // The cast to a signed type of the column's own width keeps the sign: a one-byte
                // 0xFF becomes "-1" and not "255". The two- and four-byte cases do the same after
                // the little-endian load.
                if (length == 1) return std::to_string(static_cast<int8_t>(v[0]));
                if (length == 2) return std::to_string(static_cast<int16_t>(load_le16(v)));
                return std::to_string(static_cast<int32_t>(load_le32(v)));
            case kTypeChar: {
                std::string s(reinterpret_cast<const char*>(v), length);
                // The text ends at its first zero byte or, if it has none, at the column length,
                // since substr accepts npos as "to the end". Only then are blanks stripped, so
                // "ab" gives the same text whether the column is filled up with blanks or zeros.
                s = s.substr(0, s.find('\0'));
                while (!s.empty() && s.back() == ' ') s.pop_back();
                return s;
            }
            case kTypeVarchar: {
                // A VARCHAR value starts with its two-byte length, and the type's length counts
                // those two bytes. The stored length is therefore capped at length - 2: in a
                // column of type length 12, a stored 40 reads 10 characters and stays inside the
                // value.
                const uint16_t n = std::min<uint16_t>(load_le16(v), static_cast<uint16_t>(length - 2));
                return std::string(reinterpret_cast<const char*>(v + 2), n);
            }
            case kTypeBoolean: {
                static const char* const kTruths[] = {"$FALSE", "$TRUE", "$MAYBE", "$UNKNOWABLE"};
                // The byte indexes the four truth names in their order, 0 for $FALSE up to 3 for
                // $UNKNOWABLE. A larger value gives "?", which matches no expected row and so
                // fails the comparison.
                return v[0] < 4 ? kTruths[v[0]] : "?";
            }
            default: return "?";
        }
    }

    struct CursorSeen {
        Rows rows;  // visible columns joined by "|"
        int32_t columns = -1;
        int32_t hidden = -1;
        bool rows_fit = true;  // every page's row length is the cursor's
    };

    // The session's $cursor as the system library declares it, a global of the Cursor
    // class, so that it outlives the program that fills it.
    static void declare_system_cursor(int32_t h) {
        // The symbol functions take no process argument, so current.process is switched to the
        // session's process around them and put back afterwards. The first ASSERT stands before
        // the switch and the last one after the restore, because a failing ASSERT returns at once
        // and would otherwise leave the wrong process current.
        DalProcess* p = api::session_of(h);
        ASSERT_NE(p, nullptr);
        DalProcess* saved = current.process;
        current.process = p;
        if (p->cursor_symbol == nullptr) {
            Symbol* s = vm::find_symbol(1, "$cursor", nullptr, nullptr);
            // A $cursor that already exists is reused, and a new global is declared only when the
            // lookup finds none. Calling this again for the same session changes nothing, as
            // cursor_symbol is then set.
            if (s == nullptr) {
                DeclaredType type{};
                type.kind = kDeclaredClass;
                type.class_object = vm::system_cursor_class();
                s = vm::declare_data_symbol("$cursor", kSymbolGlobal, &type, nullptr);
            }
            p->cursor_symbol = s;
        }
        current.process = saved;
        ASSERT_NE(p->cursor_symbol, nullptr);
    }

    // Returns 0 on failure, after noting it with EXPECT, because gtest's ASSERT macros cannot be
    // used in a function that returns a value. Callers must therefore assert that the handle is
    // not 0. The alias m given to Master here is used again by the test that sends a SELECT to a
    // named alias.
    int32_t open_master() {
        const int32_t h = open("system", password_);
        EXPECT_NE(h, 0) << errors(0).details;
        if (h == 0) return 0;
        declare_system_cursor(h);
        const DalRun opened = run(h, "open database Master alias m; use database m;");
        EXPECT_EQ(opened.final, -2) << opened.details;
        return opened.final == -2 ? h : 0;
    }

    // The rows $cursor of the session holds, in page order.
    static CursorSeen cursor_rows(int32_t h) {
        // Without a cursor record the result keeps columns at -1 and has no rows, so the $colcnt
        // comparison in check_queries fails even for a query that expects no rows.
        CursorSeen seen;
        DalProcess* p = api::session_of(h);
        DalProcess* saved = current.process;
        current.process = p;
        DalObject* object = p != nullptr ? client::cursor_object_of(p->cursor_symbol) : nullptr;
        current.process = saved;
        const CursorRecord* c = object != nullptr ? client::cursor_of(object) : nullptr;
        if (c == nullptr) return seen;
        // column_count includes the hidden columns, which follow the visible ones in the
        // descriptors. For "select FileName ... order by DBID desc" there are two columns, one of
        // them hidden, so one is visible and the loop below reads only the first descriptor.
        seen.columns = c->column_count - c->hidden_count;
        seen.hidden = c->hidden_count;
        for (const ResultPage* page = c->first_page; page != nullptr; page = page->next) {
            const uint8_t* b = page->bytes;
            const uint16_t count = load_le16(b + sa::kPageRowCount);
            // A differing page row length is only noted here. Reading goes on with the cursor's
            // row length, and check_queries reports the mismatch through rows_fit.
            if (load_le32(b + sa::kPageRowLength) != c->row_length) seen.rows_fit = false;
            size_t at = sa::kPageRows;
            std::vector<uint8_t> flat(c->row_length);
            // The loop stops at the page's row count or when the offset reaches the page's end,
            // whichever comes first, so a row count that is too high shows up as a difference in
            // rows and does not start a row beyond the page.
            for (uint16_t i = 0; i < count && at < page->length; ++i) {
                const uint8_t* row = b + at;
                if (b[sa::kPageCompressed] != 0) {
                    const uint16_t size = load_le16(b + at);
                    uint16_t expanded = static_cast<uint16_t>(c->row_length);
                    // The buffer is shared by all rows, so it is refilled before each one. A byte
                    // that decompression leaves unwritten then holds 1 and not the previous row's
                    // data, and a null byte among them reads as "NULL".
                    std::fill(flat.begin(), flat.end(), uint8_t{1});
                    EXPECT_EQ(DSdecomp(b + at + sa::kCompressedLength, size, flat.data(), &expanded), 0);
                    row = flat.data();
                    // A compressed row takes its length field, its data and one filler byte when
                    // the data size is odd, so data of 7 bytes advances as far as data of 8.
                    // Without the filler, reading after an odd row would start one byte early.
                    at += sa::kCompressedLength + size + (size & 1u);
                } else {
                    at += c->row_length;
                }
                std::string text;
                for (int16_t k = 0; k < seen.columns; ++k)
                    text += (k ? "|" : "") + value_text(row, c->columns[k]);
                seen.rows.push_back(text);
            }
        }
        return seen;
    }

    // Tests take this number before and after a statement: an unchanged value means the client
    // answered by itself, a changed one that a request was sent.
    static uint32_t request_serial(int32_t h) {
        const ClientSession* s = client::find_client_session(api::session_of(h));
        return s != nullptr ? s->serial : 0;
    }

    // Column names of a system table from the catalogue, 1-based.
    static std::string column(int table, int number) {
        // Column numbers count from 1 as ColumnNo does, while the array starts at 0. There is no
        // range check, so number must lie between 1 and the table's column_count.
        return catalogue_table(table)->columns[number - 1].name;
    }
    static std::string file(int table) { return catalogue_table(table)->file_name; }

    struct Query {
        const char* text;
        Rows rows;
        bool ordered;  // rows compared in order
    };

    // Each SELECT of the session gives its rows; $colcnt is the visible width.
    void check_queries(int32_t h, const std::vector<Query>& queries) {
        // Query texts carry no closing semicolon, because "; print $colcnt;" is appended here. A
        // failing ASSERT leaves only this helper: the remaining queries are skipped, but the
        // calling test goes on.
        for (const Query& q : queries) {
            SCOPED_TRACE(q.text);
            const DalRun r = run(h, std::string(q.text) + "; print $colcnt;");
            ASSERT_EQ(r.final, -2) << r.details;
            CursorSeen seen = cursor_rows(h);
            // The SELECT itself prints nothing, so the one item must be the $colcnt value. It is
            // compared with the visible column count, which leaves hidden sort columns out.
            ASSERT_EQ(r.items.size(), 1u);
            EXPECT_EQ(r.items[0], std::to_string(seen.columns));
            EXPECT_TRUE(seen.rows_fit);
            Rows wanted = q.rows;
            // Rows without a promised order are sorted on both sides. Duplicates stay in, so a row
            // delivered twice still fails. The sort is by text, which puts "10" before "2", but
            // that does no harm as both sides use it.
            if (!q.ordered) {
                std::sort(seen.rows.begin(), seen.rows.end());
                std::sort(wanted.begin(), wanted.end());
            }
            EXPECT_EQ(seen.rows, wanted);
        }
    }

    // The queries over the Master's system tables with their rows.
    static std::vector<Query> master_queries() {
        // Expected names are taken from the catalogue where possible, so they follow the table
        // definitions. Here "_" in LIKE stands for exactly one character, which lets 'Statistic_'
        // match Statistic1 to Statistic7.
        Rows statistics;
        for (int i = 1; i <= 7; ++i) statistics.push_back("Statistic" + std::to_string(i));
        Rows users_desc;
        // Counts down from the last column to 1, as the query with "order by ColumnNo desc" must
        // deliver the names.
        for (int i = catalogue_table(kSysUsers)->column_count; i >= 1; --i) users_desc.push_back(column(kSysUsers, i));
        // Both the in-process test and the TCP test run this list. For the set operations, DBID <
        // 3 gives 1 and 2, and BETWEEN 2 AND 4 gives 2, 3 and 4: the union is 1 to 4 with 2 only
        // once, the intersection 2, and the difference 1. A query marked as ordered needs an ORDER
        // BY that leaves no ties, or its comparison would depend on chance.
        return {
            {"select DBID, FileName from SysTables where DBID < 4 and DBID >= 2",
             {"2|" + file(2), "3|" + file(3)}, false},
            {"select Name from SysColumns where OwnerID = 7 and ColumnNo in (5, 2, 9)",
             {column(7, 2), column(7, 5), column(7, 9)}, false},
            {"select ColumnNo, Name from SysColumns where OwnerID = 3 and ColumnNo between 1 and 2",
             {"1|" + column(3, 1), "2|" + column(3, 2)}, false},
            {"select Name from SysColumns where OwnerID = 7 and Name like 'Statistic_'", statistics, false},
            {"select Name from SysColumns where OwnerID = 7 and Name like '%Columns'",
             {column(7, 3), column(7, 4)}, false},
            {"select Name from SysColumns where OwnerID = 2 and Heading is null", {column(2, 1), column(2, 2)}, false},
            {"select Name from SysColumns where OwnerID = 2 and Heading is not null", {}, false},
            // Conditions the rewriting rules change: a *= 'x', an IN list, a BETWEEN, De
            // Morgan into two bounds, a contradiction.
            {"select Name from SysColumns where OwnerID = 2 and (Heading is null or Heading = 'x')",
             {column(2, 1), column(2, 2)}, false},
            {"select DBID from SysTables where DBID = 1 or DBID = 3 or DBID = 2", {"1", "2", "3"}, false},
            {"select DBID from SysTables where DBID >= 2 and DBID <= 3", {"2", "3"}, false},
            {"select DBID from SysTables where not (DBID > 2 or DBID < 2)", {"2"}, false},
            {"select DBID from SysTables where DBID > 3 and DBID < 2", {}, false},
            // A LEFT JOIN whose WHERE rejects the NULL-extended rows runs as an inner join.
            {"select t.DBID, c.ColumnNo from SysTables t left outer join SysColumns c on t.DBID = c.OwnerID "
             "where c.ColumnNo = 1 and t.DBID < 4",
             {"1|1", "2|1", "3|1"}, false},
            {"select t.DBID, c.ColumnNo from SysTables t left outer join SysColumns c on c.OwnerID = t.DBID "
             "where c.ColumnNo = 2 and t.DBID between 2 and 3",
             {"2|2", "3|2"}, false},
            {"select t.DBID, c.ColumnNo from SysColumns c right outer join SysTables t on c.OwnerID = t.DBID "
             "where c.ColumnNo + 1 = 2 and t.DBID = 2",
             {"2|1"}, false},
            // Joins written in FROM and WHERE.
            {"select t.FileName, c.Name from SysTables t, SysColumns c where t.DBID = c.OwnerID and t.DBID = 2",
             {file(2) + "|" + column(2, 1), file(2) + "|" + column(2, 2)}, false},
            {"select OwnerID, count(*) from SysColumns where OwnerID < 4 group by OwnerID",
             {"1|" + std::to_string(catalogue_table(1)->column_count), "2|2", "3|2"}, false},
            // HAVING on an aggregate and on the grouping column.
            {"select OwnerID, count(*) from SysColumns where OwnerID < 4 group by OwnerID having count(*) = 2",
             {"2|2", "3|2"}, false},
            {"select OwnerID, count(*) from SysColumns where OwnerID < 4 group by OwnerID having OwnerID > 2",
             {"3|2"}, false},
            {"select OwnerID, count(*) from SysColumns where OwnerID < 4 group by OwnerID having count(*) >= 2 "
             "order by OwnerID desc",
             {"3|2", "2|2", "1|" + std::to_string(catalogue_table(1)->column_count)}, true},
            // ORDER BY on a column not selected: one hidden column.
            {"select FileName from SysTables where DBID < 4 order by DBID desc", {file(3), file(2), file(1)}, true},
            {"select Name from SysColumns where OwnerID = 1 order by ColumnNo desc", users_desc, true},
            {"select OwnerID, ColumnNo from SysColumns where OwnerID between 2 and 3 order by 1 desc, ColumnNo",
             {"3|1", "3|2", "2|1", "2|2"}, true},
            {"select ColumnNo + 10, Name from SysColumns where OwnerID = 2 order by 1 desc",
             {"12|" + column(2, 2), "11|" + column(2, 1)}, true},
            {"select Name, ColumnNo * 2 from SysColumns where OwnerID = 2 order by ColumnNo desc",
             {column(2, 2) + "|4", column(2, 1) + "|2"}, true},
            {"select distinct OwnerType from SysColumns", {"Tab"}, false},
            {"select distinct OwnerID from SysColumns where OwnerID < 4", {"1", "2", "3"}, false},
            {"select distinct OwnerID, OwnerType from SysColumns where OwnerID < 4 order by OwnerID desc",
             {"3|Tab", "2|Tab", "1|Tab"}, true},
            {"select DBID from SysTables where DBID < 3 union select DBID from SysTables where DBID between 2 and 4",
             {"1", "2", "3", "4"}, false},
            {"select DBID from SysTables where DBID < 3 intersect select DBID from SysTables where DBID between 2 and 4",
             {"2"}, false},
            {"select DBID from SysTables where DBID < 3 minus select DBID from SysTables where DBID between 2 and 4",
             {"1"}, false},
            {"select DBID from SysTables where DBID < 3 union select DBID from SysTables where DBID = 5 order by 1 desc",
             {"5", "2", "1"}, true},
            {"select x.DBID from (select DBID from SysTables where DBID < 3) x", {"1", "2"}, false},
        };
    }
};

TEST_F(SelectEndToEnd, selects_over_mem_fill_the_cursor_with_their_rows) {
    const int32_t h = open_master();
    ASSERT_NE(h, 0);
    check_queries(h, master_queries());
    const CursorSeen hidden = [&] {
        // The query is run again because check_queries keeps what it read to itself, and $cursor
        // by now holds the result of the last query in the list.
        run(h, "select FileName from SysTables where DBID < 4 order by DBID desc;");
        return cursor_rows(h);
    }();
    EXPECT_EQ(hidden.hidden, 1) << "the sort column comes hidden";
}

// COUNT(*) of a table without stored rows counts the rows its scan delivers (the bare
// count is the table's row count, with WHERE it is an aggregate over the rows): both as
// many as a plain SELECT of the same rows.
TEST_F(SelectEndToEnd, count_of_a_virtual_table_is_the_number_of_its_rows) {
    const int32_t h = open_master();
    ASSERT_NE(h, 0);
    struct Selection {
        std::string table;
        std::string where;
        // A lower bound for the plain SELECT. Without it, a scan that delivers nothing would agree
        // with a count of 0 and the test would pass on an empty table.
        size_t at_least;
    };
    const std::vector<Selection> selections = {
        {"SysFiles", "", 10},
        {"SysFiles", " where DatabaseID = 1", 4},
        {"SysFiles", " where DatabaseID = 1 and FileType = 'Index'", 2},
        {"SysStatistics", "", 1},
        {"SysStatistics", " where TicksPerSecond > 0", 1},
        {"SysStatistics", " where TicksPerSecond < 0", 0},
    };
    for (const Selection& s : selections) {
        SCOPED_TRACE(s.table + s.where);
        const DalRun selected = run(h, "select * from " + s.table + s.where + ";");
        ASSERT_EQ(selected.final, -2) << selected.details;
        // The rows are counted before the next run, since the count statement fills the same
        // $cursor with its single row.
        const size_t rows = cursor_rows(h).rows.size();
        EXPECT_GE(rows, s.at_least);
        const DalRun counted = run(h, "select count(*) from " + s.table + s.where + "; printall;");
        ASSERT_EQ(counted.final, -2) << counted.details;
        EXPECT_EQ(counted.items, std::vector<std::string>{std::to_string(rows)});
    }
}

TEST_F(SelectEndToEnd, constants_and_empty_results_need_no_request) {
    // Without a database open the constants are still answered.
    const int32_t bare = open("system", password_);
    ASSERT_NE(bare, 0) << errors(0).details;
    // This session does not come from open_master, so $cursor has to be declared here before
    // cursor_rows can find it.
    declare_system_cursor(bare);
    const DalRun alone = run(bare, "select 2 * 3, 'x'; print $colcnt;");
    ASSERT_EQ(alone.final, -2) << alone.details;
    EXPECT_EQ(alone.items, std::vector<std::string>{"2"});
    EXPECT_EQ(cursor_rows(bare).rows, Rows{"6|x"});
    const int32_t h = open_master();
    ASSERT_NE(h, 0);
    // Taken after the database is open, so that only the statements below can change it.
    const uint32_t serial = request_serial(h);
    const DalRun constants = run(h, "select 1, 'ab'; print $colcnt; print $rowcnt;");
    ASSERT_EQ(constants.final, -2) << constants.details;
    EXPECT_EQ(constants.items, (std::vector<std::string>{"2", "1"}));
    EXPECT_EQ(cursor_rows(h).rows, Rows{"1|ab"});
    const DalRun empty = run(h, "select DBID from SysTables where 1 = 0; print $rowcnt;");
    ASSERT_EQ(empty.final, -2) << empty.details;
    EXPECT_EQ(empty.items, std::vector<std::string>{"0"});
    EXPECT_TRUE(cursor_rows(h).rows.empty());
    EXPECT_EQ(request_serial(h), serial) << "no request went to the server";
    // The counter-check: a SELECT that needs the table must change the serial, which shows that
    // the equality above is able to fail.
    const DalRun sent = run(h, "select DBID from SysTables where DBID = 1;");
    ASSERT_EQ(sent.final, -2) << sent.details;
    EXPECT_NE(request_serial(h), serial);
}

// Conditions over constants as select items without FROM are answered as the same
// items over a table's rows are (the dialect's BETWEEN takes its bounds in either
// order); other items that are no constants stay refused.
TEST_F(SelectEndToEnd, conditions_over_constants_are_answered_without_a_request) {
    const int32_t h = open_master();
    ASSERT_NE(h, 0);
    const uint32_t serial = request_serial(h);
    // The NULL cases follow three-valued logic. In "5 between null and 9" the NULL bound gives
    // maybe and 5 <= 9 is true, so the whole is $MAYBE. In "5 between null and 4" the second bound
    // is false, which decides the result as $FALSE whatever the first one is.
    const struct {
        const char* items;
        const char* row;
    } cases[] = {
        {"1 in (2), 1 in (3, 1, 2), 'b' in ('a', 'b'), 'c' not in ('a', 'b')", "$FALSE|$TRUE|$TRUE|$TRUE"},
        {"5 between 1 and 9, 5 between 9 and 1, 5 not between 6 and 9", "$TRUE|$TRUE|$TRUE"},
        {"5 between null and 9, 5 between null and 4, null in (1)", "$MAYBE|$FALSE|$MAYBE"},
        {"'ab' like 'a%', 'ab' like 'b%', 'a_c' like 'a!_c' escape '!'", "$TRUE|$FALSE|$TRUE"},
        {"null is null, 1 is null, not (2 in (2)), 1 in (2) or 2 between 1 and 3", "$TRUE|$FALSE|$FALSE|$TRUE"},
    };
    for (const auto& c : cases) {
        const DalRun answered = run(h, std::string("select ") + c.items + ";");
        ASSERT_EQ(answered.final, -2) << c.items << "\n" << answered.details;
        EXPECT_EQ(cursor_rows(h).rows, Rows{c.row}) << c.items;
    }
    EXPECT_EQ(request_serial(h), serial) << "no request went to the server";
    // A function call is refused with -10114 even though its argument is a constant.
    const DalRun refused = run(h, "select upper('a');");
    EXPECT_EQ(refused.error, -10114) << refused.details;
}

// The SELECT slot of a session whose statements are sent as SELECTs built beforehand
// (as the trigger machinery builds them) for $cursor and a named alias.
struct PreparedSelects {
    // The members are static because executors and probe are registered as plain function pointers
    // and get no object passed. Only one PreparedSelects may exist at a time: a second would save
    // executors as its client_table, and executors would then call itself without end.
    static inline const char* alias = "";
    static inline const vm::StatementExecutor* (*client_table)() = nullptr;
    static inline vm::StatementExecutor table[kStatementCodes] = {};

    static intptr_t probe(const char*) {
        SelectParts parts{};
        if (read_select(&parts) == 0) return kExecutorDone;
        uint32_t answer = 0;
        TreeStatement* record = create_select_stat(parts.query, 0, &answer);
        // The query has been handed to create_select_stat, so it is cleared from parts before
        // free_select_parts runs. Otherwise the query would be released along with the other parts
        // while the record is still to be sent.
        parts.query = nullptr;
        free_select_parts(&parts);
        send_select_stat(record, "", kCursorForward, alias);
        return kExecutorDone;
    }
    static const vm::StatementExecutor* executors() {
        // The client's table is copied and only the SELECT slot replaced, so every other statement
        // still runs through the client's own executor.
        const vm::StatementExecutor* client = client_table();
        for (int i = 0; i < kStatementCodes; ++i) table[i] = client[i];
        table[kStatementSelect] = probe;
        return table;
    }
    PreparedSelects() {
        // The current table must be saved before the new one is registered, as both executors and
        // the destructor depend on it.
        client_table = DalClientServicesPoint::current().statement_executors;
        DalClientServices s{};
        s.statement_executors = executors;
        register_dal_client_services(s);
    }
    // Puts the client's executors back, also when a failed ASSERT ends the test early, so later
    // tests in this process do not run through probe.
    ~PreparedSelects() {
        DalClientServices s{};
        s.statement_executors = client_table;
        register_dal_client_services(s);
    }
};

TEST_F(SelectEndToEnd, a_select_built_beforehand_goes_to_the_named_alias) {
    const int32_t h = open_master();
    ASSERT_NE(h, 0);
    PreparedSelects prepared;
    PreparedSelects::alias = "nosuch";
    const DalRun unknown = run(h, "select DBID from SysTables;", false);
    EXPECT_EQ(unknown.error, -923) << unknown.details;
    // probe reads the alias anew for each statement, so changing it here is enough and nothing has
    // to be registered again.
    PreparedSelects::alias = "m";
    check_queries(h, {{"select DBID from SysTables where DBID < 3", {"1", "2"}, false}});
}

TEST_F(SelectEndToEnd, refusals_leave_the_session_working) {
    const int32_t h = open_master();
    ASSERT_NE(h, 0);
    // The select list has one item, so position 2 is out of range and gives -125. The unknown name
    // gives -206, and FOR UPDATE over two tables -12254. The check_queries call after them shows
    // that the session still answers.
    const DalRun range = run(h, "select DBID from SysTables order by 2;", false);
    EXPECT_EQ(range.error, -125) << range.details;
    const DalRun unknown = run(h, "select DBID from SysTables order by nosuch;", false);
    EXPECT_EQ(unknown.error, -206) << unknown.details;
    const DalRun keyless = run(h, "select DBID from SysTables t, SysColumns c for update;", false);
    EXPECT_EQ(keyless.error, -12254) << keyless.details;
    check_queries(h, {{"select DBID from SysTables where DBID = 1", {"1"}, false}});
    // A database of another brand gets the statement as its token list (this server
    // refuses it, class 3).
    DalProcess* p = api::session_of(h);
    ASSERT_NE(p->current_connection, nullptr);
    // The brand is changed for one statement only and set back before the results are checked. The
    // "@server" in the details shows that the statement did reach the server and was refused
    // there.
    p->current_connection->own_brand = 0;
    const DalRun foreign = run(h, "select DBID from SysTables;", false);
    p->current_connection->own_brand = 1;
    EXPECT_EQ(foreign.final, -1);
    EXPECT_NE(foreign.details.find("@server"), std::string::npos) << foreign.details;
}

// Objects and arrays have no value a condition can hold: a comparison refuses them
// with -12256 and a value list with -12266, whether the variable is named alone or
// embedded with ":".
TEST_F(SelectEndToEnd, object_and_array_values_are_refused_in_conditions) {
    const int32_t h = open_master();
    ASSERT_NE(h, 0);
    // The object k and the array z are declared in a run of their own and stay known to the
    // session, so that each case below can name them.
    ASSERT_EQ(run(h, "CLASS K { INTEGER n := 0; } K k = NEW K(); INTEGER[] z = NEW INTEGER[2];", false).error, 0);
    const struct {
        const char* where;
        int16_t error;
    } cases[] = {
        {"DBID = k", -12256},   {"DBID = :k", -12256},      {"DBID = z", -12256},
        {"DBID IN (1, k)", -12266}, {"DBID IN (z, 1)", -12266}, {"DBID IN (1, :z)", -12266},
    };
    for (const auto& c : cases) {
        const std::string text = std::string("select DBID from SysTables where ") + c.where + ";";
        const DalRun r = run(h, text, false);
        EXPECT_EQ(r.error, c.error) << text << ": " << r.details;
    }
    check_queries(h, {{"select DBID from SysTables where DBID IN (1, 2)", {"1", "2"}, false}});
}

TEST_F(SelectEndToEnd, selects_over_tcp_fill_the_cursor_with_their_rows) {
    TestClient& local = system_client();
    ASSERT_TRUE(local.request(user_request(kStmtCreateUser, kMasterDatabaseId, {{"alice", "Alice", "wonder"}})));
    ASSERT_EQ(local.error(), 0);
    const std::string open_tcp = "open '" + server_name_ + "' dbms user 'alice' password 'wonder' option '\\ptcp';";
    // This process serves under that name (and one that publishes "tcp" is never a TCP
    // client): its own sessions reach it over "mem", whatever option p says.
    const int32_t accepted = tcp_state.debug_access_cnt;
    const int32_t h = open("system", password_);
    ASSERT_NE(h, 0) << errors(0).details;
    const DalRun inside = run(h, open_tcp);
    ASSERT_EQ(inside.final, -2) << inside.details;
    const DalProcess* p = api::session_of(h);
    ASSERT_NE(p->current_connection, nullptr);
    EXPECT_STREQ(GenProtocol(p->current_connection->net_index), "mem");
    EXPECT_EQ(tcp_state.debug_access_cnt, accepted);

    // A client process gets the TCP transport and the same rows, each section after "#".
    const std::vector<Query> queries = master_queries();
    std::string script = open_tcp + "\nopen database Master alias t; use database t;\n";
    for (const Query& q : queries) {
        // The number of columns to print comes from the first expected row: "2|1" holds one bar
        // and so has two columns. A query that expects no rows prints one column, which is enough
        // to reveal an unexpected row.
        const size_t columns = q.rows.empty() ? 1 : std::count(q.rows[0].begin(), q.rows[0].end(), '|') + 1;
        // For two columns the line reads: print '#'; select ... into c; for each c print c->(1),
        // c->(2); and the "#" is printed even if no row follows, so an empty result still gets its
        // section and the later ones keep their places.
        script += std::string("print '#'; ") + q.text + " into c; for each c print c->(1)";
        for (size_t n = 2; n <= columns; ++n) script += ", c->(" + std::to_string(n) + ")";
        script += ";\n";
    }
    script += "close dbms;\n";
    const DalrunResult client = run_dalrun(install_, script);
    // The order of the checks matters: the status means something only once the process has ended,
    // and the exit code only if it ended by exiting and not by a signal.
    ASSERT_TRUE(client.ended) << "the client process did not end";
    ASSERT_TRUE(WIFEXITED(client.status));
    ASSERT_EQ(WEXITSTATUS(client.status), 0) << client.out << client.err;
    EXPECT_EQ(tcp_state.debug_access_cnt, accepted + 1) << "the client's connection came over TCP";
    std::vector<Rows> sections;
    std::string prefix;
    size_t at = 0;
    while (at < client.out.size()) {
        const size_t end = client.out.find('\n', at);
        std::string line = client.out.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // Moves past the newline, or to the end of the output if the last line has none, so the
        // loop ends in both cases.
        at = end == std::string::npos ? client.out.size() : end + 1;
        while (!line.empty() && line.back() == ' ') line.pop_back();
        if (line == "#") {
            sections.emplace_back();
        } else if (sections.empty()) {
            // Output ahead of the first "#" is collected and must be empty, so a message from
            // opening the server or the database fails the test and is shown.
            prefix += line + "\n";
        } else {
            sections.back().push_back(line);
        }
    }
    EXPECT_EQ(prefix, "");
    // Has to be an ASSERT, because the loop below indexes sections by the query's number.
    ASSERT_EQ(sections.size(), queries.size()) << client.out << client.err;
    for (size_t i = 0; i < queries.size(); ++i) {
        SCOPED_TRACE(queries[i].text);
        Rows wanted = queries[i].rows;
        // print puts a blank between values, so "2|1" becomes "2 1". This is done before sorting,
        // because "|" and a blank sort differently against other characters and the two lists
        // could otherwise end up in different orders.
        for (std::string& row : wanted) std::replace(row.begin(), row.end(), '|', ' ');
        Rows seen = sections[i];
        if (!queries[i].ordered) {
            std::sort(seen.begin(), seen.end());
            std::sort(wanted.begin(), wanted.end());
        }
        EXPECT_EQ(seen, wanted);
    }
}

}  // namespace
}  // namespace qx::test

