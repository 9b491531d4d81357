// Index Selections against SQLite: a stored table (x INTEGER NOT NULL with duplicates,
// a and b nullable INTEGERs under one compound index, v VARCHAR(12), u INTEGER unique)
// loaded with IsNew, and the same table with the same indexes in SQLite, each row under
// its record id as rowid. Every generated restriction an index can carry is read
// through the Index Selection (in key order, compared in order with SQLite's ORDER BY
// on the key; the aggregate shortcuts as the first and last of those rows) and through
// a restricted scan (as a multiset); again under slices of 1, 2, 3 and 7 ticks and with
// a record lock of another transaction released after a few calls. Merge joins of two
// index sides (inner, left, right, full, a restricted side) equal SQLite's joins. The
// seed is printed; QX_SEED repeats a run.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <string>

#include "common/base/statement_codes.h"
#include "query/join/join_state.h"
#include "query/select/row_projection.h"
#include "tests/query/index_fixture.h"
#include "trans/locks/lock_manager.h"

namespace qx::test {
namespace {

// The 14 bytes are a two-byte length followed by up to 12 characters, the layout load_rows fills:
// a uint16 length at the value offset, the text two bytes further on.
const TypeWord kVarchar = make_type_word(kTypeVarchar, 0, 14);  // 12 characters
// Indexed by the column number used in restrictions, which starts at 1; entry 0 only fills the
// place. The row layout counts from 0, so column 2 is "a" here and layout_[1] in load_rows.
const char* const kNames[] = {"", "x", "a", "b", "v", "u"};
// Literal '*', '?' and backslash among the values let an escaped pattern match something different
// from an unescaped one. The count of 12 is written out at the places that draw from this list, so
// a new entry needs those changed too, and it may not exceed 12 characters.
const char* const kTexts[] = {"", "a", "ab", "ab*", "ab*x", "abc", "a?c", "b", "ba", "bz", "zz", "a\\b"};

// A row as generated, with an empty optional standing for NULL. The record id is unknown until
// load_rows has inserted the row, and only load_rows' own copy of the rows receives it.
struct StoredRow {
    int32_t x;
    std::optional<int32_t> a, b;
    std::string v;
    int32_t u;
    int32_t record = 0;
};

// One restriction: a maker of its tree (each tree owns its nodes) and its SQL text.
struct Item {
    // Called anew for each tree, because one restriction is prepared several times in a round:
    // once per slice length, perhaps once under a lock, and once for the scan. It has to capture
    // by value, as it runs after the method that made it has returned.
    std::function<ExpressionNode*()> node;
    std::string sql;
};

// The key columns of each index and the SQL ORDER BY of its key order.
struct IndexShape {
    // Column numbers counted from 1, the leading column first.
    std::vector<int16_t> keys;
    const char* order;
};
// The generated test refers to these by position: shape 1 is the compound index, 2 the text index
// and 3 the unique one. The order also agrees with the key descriptions in load_rows. NULLS LAST
// is spelled out because SQLite otherwise sorts NULL before the values in ascending order.
const IndexShape kIndexes[] = {
    {{1}, "x"}, {{2, 3}, "a NULLS LAST, b NULLS LAST"}, {{4}, "v"}, {{5}, "u"}};

// The literal's type is at least one character long, even for a text of size 0.
ExpressionNode* text_literal(const std::string& text) {
    const auto length = static_cast<uint32_t>(std::max<size_t>(text.size(), 1));
    return &new_char_literal_expr(make_type_word(kTypeChar, 0, length), text.c_str())->header;
}

// Doubles a single quote, SQL's way of writing one inside a literal: it's becomes 'it''s'.
std::string sql_text(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

// Draws random restrictions as pairs of an expression tree and the SQL text with the same meaning.
// The test draws its own choices from the same generator, so adding, removing or reordering a draw
// changes what a given seed produces from that point on.
class Restrictions {
  public:
    explicit Restrictions(uint32_t seed) : random_(seed) {}
    // Uniform over 0 to n - 1, so n must be at least 1.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
    // Gives -6 to 53. Stored x runs from -3 to 46 and a from 0 to 8, so bounds fall below, inside
    // and above the data.
    int32_t value() { return pick(60) - 6; }

    // A comparison on integer column c; equality_only for a bound leading column.
    Item integer(int16_t c, bool equality_only) {
        const std::string name = kNames[c];
        const int32_t v = value();
        const std::string vs = std::to_string(v);
        // Operators a NULL first operand makes true (4, 6, 12, 13) as SQL.
        const auto or_null = [&](const std::string& test) { return "(" + test + " OR " + name + " IS NULL)"; };
        // Used when the read takes a as a fixed leading key: operator 3 is plain equality, 6 also
        // accepts NULL.
        if (equality_only) {
            const uint32_t op = pick(2) == 0 ? 3 : 6;
            return {[=] { return compare(cmp(op), c, v); }, op == 3 ? name + " = " + vs : or_null(name + " = " + vs)};
        }
        // The weights out of ten are one each for the greater, less and equality groups, two for
        // BETWEEN, two for IN and three for the NULL tests.
        switch (pick(10)) {
            case 0: {
                const uint32_t op = pick(2) == 0 ? 1 : 12;
                // Once negated, operators 1 and 12 share one SQL text. For a NULL column the
                // negation of "true" is false and the negation of "unknown" stays unknown, so
                // neither form keeps the row, just as "<=" does not.
                const bool negate = pick(2) == 0;
                if (negate) return {[=] { return compare(cmp(op, true), c, v); }, name + " <= " + vs};
                return {[=] { return compare(cmp(op), c, v); }, op == 12 ? or_null(name + " > " + vs) : name + " > " + vs};
            }
            case 1: {
                const uint32_t op = pick(2) == 0 ? 2 : 13;
                const bool negate = pick(2) == 0;
                if (negate) return {[=] { return compare(cmp(op, true), c, v); }, name + " >= " + vs};
                return {[=] { return compare(cmp(op), c, v); }, op == 13 ? or_null(name + " < " + vs) : name + " < " + vs};
            }
            case 2: {
                // Operators 3 to 6 are all equalities. 4 and 6 also keep rows whose column is
                // NULL, 3 and 5 do not; negated, the four agree on "<>", which drops NULL.
                const uint32_t op = 3 + static_cast<uint32_t>(pick(4));
                const bool negate = pick(3) == 0;
                if (negate) return {[=] { return compare(cmp(op, true), c, v); }, name + " <> " + vs};
                const std::string equal = name + " = " + vs;
                return {[=] { return compare(cmp(op), c, v); }, op == 4 || op == 6 ? or_null(equal) : equal};
            }
            case 3:
            case 4: {
                // Bounds in either order: both sides order them.
                const int32_t w = value();
                // The tree gets the bounds as drawn, the SQL gets them sorted, because SQLite
                // finds nothing when the lower bound is the larger. With v = 20 and w = 5 the tree
                // holds 20 and 5, the text says BETWEEN 5 AND 20.
                const bool negate = pick(2) == 0;
                const std::string range = name + (negate ? " NOT" : "") + " BETWEEN " +
                                          std::to_string(std::min(v, w)) + " AND " + std::to_string(std::max(v, w));
                return {[=] { return between(c, v, w, negate); }, range};
            }
            case 5:
            case 6: {
                // Short lists and long ones with misses and repeats.
                std::vector<int32_t> list;
                // One coin decides between a list of 1 to 4 values and one of 1 to 45.
                const int n = 1 + pick(pick(2) == 0 ? 4 : 45);
                std::string text;
                for (int i = 0; i < n; ++i) {
                    // About a third of the entries are moved to 94 to 153, beyond any value stored
                    // in x, a or b. The SQL text keeps the order drawn, which has no effect on IN.
                    list.push_back(pick(3) == 0 ? value() + 100 : value());
                    text += (i == 0 ? "" : ", ") + std::to_string(list.back());
                }
                const bool negate = pick(3) == 0;
                // The optimiser sends the list sorted (the evaluator searches it); repeats kept.
                std::sort(list.begin(), list.end());
                return {[=] { return in_list(c, list, negate); }, name + (negate ? " NOT IN (" : " IN (") + text + ")"};
            }
            default: {
                // On x and u, which are never NULL, this yields either no row or the whole table,
                // so both extremes of a restriction get read too.
                const bool negate = pick(2) == 0;
                return {[=] { return is_null(c, negate); }, name + (negate ? " IS NOT NULL" : " IS NULL")};
            }
        }
    }

    // A comparison, BETWEEN or LIKE on the VARCHAR column 4.
    Item text() {
        const std::string t = kTexts[pick(12)];
        const auto column = [] { return &new_column_var(kVarchar, 0, 4)->header; };
        switch (pick(5)) {
            case 0: {
                // Operators 1, 2 and 3 index the two tables of SQL spellings directly, hence their
                // unused entry 0.
                const uint32_t op = 1 + static_cast<uint32_t>(pick(3));
                const bool negate = pick(2) == 0;
                static const char* const kPlain[] = {"", " > ", " < ", " = "};
                static const char* const kNegated[] = {"", " <= ", " >= ", " <> "};
                return {[=] { return &new_binary_bool_expr(cmp(op, negate), column(), text_literal(t))->header; },
                        std::string("v") + (negate ? kNegated[op] : kPlain[op]) + sql_text(t)};
            }
            case 1: {
                const std::string u = kTexts[pick(12)];
                const bool negate = pick(2) == 0;
                const auto make = [=] {
                    OperatorNode* node = new_between_expr(column(), text_literal(t), text_literal(u));
                    // The constructor takes no negation, so the bit is set on the finished node.
                    if (negate) node->word |= kNegateBit;
                    return &node->header;
                };
                // As for integers, only the SQL text has its bounds sorted. std::string compares
                // byte by byte, which for these ASCII texts is the order of SQLite's default
                // collation.
                const std::string& lo = std::min(t, u);
                const std::string& hi = std::max(t, u);
                return {make, std::string("v") + (negate ? " NOT" : "") + " BETWEEN " + sql_text(lo) + " AND " +
                                           sql_text(hi)};
            }
            default: {
                // A prefix and a wildcard, a literal '*' or '?' behind the escape.
                static const char* const kPatterns[] = {"a*", "ab*", "ab\\**", "a?c", "a\\?c", "*b*", "b?",
                                                        "ab",  "zz*", "a\\\\*", "?",     "ab\\*x"};
                const std::string p = kPatterns[pick(12)];
                // A pattern with a backslash must be sent with its escape operand, or the
                // backslash would be an ordinary character. The others carry the operand half of
                // the time, where it must make no difference.
                const bool escaped = p.find('\\') != std::string::npos || pick(2) == 0;
                const bool negate = pick(4) == 0;
                const auto make = [=] {
                    // The operand count in the operator word is 3 with an escape and 2 without,
                    // and has to agree with the operands filled in below.
                    OperatorNode* node = new_operator_expr(cmp(8, negate, escaped ? 3 : 2), kBooleanType);
                    node->operands[0] = column();
                    node->operands[1] = text_literal(p);
                    if (escaped) node->operands[2] = text_literal("\\");
                    return &node->header;
                };
                // SQLite's form: % and _ for * and ?, escaped characters behind '!'.
                std::string like;
                for (size_t i = 0; i < p.size(); ++i) {
                    char ch = p[i];
                    // An escaped character is copied as a literal and the pair is consumed at
                    // once. The pattern ab\** becomes ab*%: the first star is plain text, the
                    // second a wildcard. A backslash in last place has nothing to escape and
                    // stands for itself. SQLite's own special characters would need a '!' in
                    // front.
                    if (escaped && ch == '\\' && i + 1 < p.size()) {
                        ch = p[++i];
                        like += ch == '%' || ch == '_' || ch == '!' ? std::string("!") + ch : std::string(1, ch);
                        continue;
                    }
                    like += ch == '*' ? '%' : ch == '?' ? '_' : ch;
                }
                return {make, std::string("v") + (negate ? " NOT" : "") + " LIKE " + sql_text(like) + " ESCAPE '!'"};
            }
        }
    }

  private:
    std::mt19937 random_;
};

class IndexDifferential : public IndexTest {
  protected:
    void SetUp() override {
        IndexTest::SetUp();
        // A private in-memory database for each test, gone when TearDown closes it.
        ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
        // SQLite's LIKE ignores the case of ASCII letters unless told otherwise.
        exec("PRAGMA case_sensitive_like = ON");
    }
    void TearDown() override {
        sqlite3_close(db_);
        IndexTest::TearDown();
    }

    // Returns void because ASSERT needs that. A failure leaves only this helper, not its caller,
    // so the tests look at HasFatalFailure after load_rows.
    void exec(const std::string& sql) {
        char* error = nullptr;
        ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << sql << ": " << error;
    }

    // The integers of each row of a query (NULL as -1).
    std::vector<std::vector<int32_t>> reference(const std::string& sql) {
        std::vector<std::vector<int32_t>> out;
        sqlite3_stmt* select = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &select, nullptr), SQLITE_OK) << sql << sqlite3_errmsg(db_);
        // A statement that failed to prepare stays null: the loop is skipped, finalizing null does
        // nothing, and the caller gets an empty result next to the reported failure.
        while (select != nullptr && sqlite3_step(select) == SQLITE_ROW) {
            std::vector<int32_t> line;
            for (int k = 0; k < sqlite3_column_count(select); ++k)
                line.push_back(sqlite3_column_type(select, k) == SQLITE_NULL ? -1 : sqlite3_column_int(select, k));
            out.push_back(line);
        }
        sqlite3_finalize(select);
        return out;
    }
    // Keeps the first column only, so the query must select rowid first.
    std::vector<int32_t> records(const std::string& sql) {
        std::vector<int32_t> out;
        for (const auto& line : reference(sql)) out.push_back(line[0]);
        return out;
    }

    // The table on both sides: indexes on x (duplicates), (a, b), v and u (unique).
    void load_rows(std::vector<StoredRow> rows, int table) {
        lay_out({kInt, kInt, kInt, kVarchar, kInt});
        const StoredColumn& a = layout_[1];
        const StoredColumn& b = layout_[2];
        // The compound key is ten bytes: the NULL indicator of a at 0, its value at 1 to 4, the
        // indicator of b at 5, its value at 6 to 9. With the indicator ahead of the value, and 1
        // for NULL against 0 for a value, NULLs come after the values of the same column.
        const Descriptions d =
            Descriptions{key_at(kInt, static_cast<uint16_t>(layout_[0].value_offset), 2)} +
            composite(10, 7,
                      {part_at(mark_type(), static_cast<uint16_t>(a.indicator_offset), 0),
                       part_at(kInt, static_cast<uint16_t>(a.value_offset), 1),
                       part_at(mark_type(), static_cast<uint16_t>(b.indicator_offset), 5),
                       part_at(kInt, static_cast<uint16_t>(b.value_offset), 6)}) +
            Descriptions{key_at(kVarchar, static_cast<uint16_t>(layout_[3].value_offset), 2),
                         key_at(kInt, static_cast<uint16_t>(layout_[4].value_offset), 0)};
        IsamTable* t = make_table("indexed" + std::to_string(table), length_, d, 4);
        ASSERT_NE(t, nullptr);
        // The database outlives one table of the loop, so the previous t is dropped first. The
        // BEGIN at the end is closed by the COMMIT after the inserts, which puts all rows into one
        // transaction.
        exec("DROP TABLE IF EXISTS t; CREATE TABLE t (x INTEGER NOT NULL, a INTEGER, b INTEGER, v TEXT NOT NULL, "
             "u INTEGER NOT NULL UNIQUE); CREATE INDEX tx ON t(x); CREATE INDEX tab ON t(a, b); "
             "CREATE INDEX tv ON t(v); BEGIN");
        for (StoredRow& r : rows) {
            // A fresh zeroed buffer per row, so the bytes behind a short text are zero and not
            // left over from the row before.
            Bytes out(length_, 0);
            store_value<int32_t>(&out[layout_[0].value_offset], r.x);
            // Under a NULL the value bytes get a fixed filler. They are part of the compound key,
            // so rows with a NULL in a have equal key bytes for a and are ordered by b, as the
            // reference orders them.
            const auto put = [&](int c, const std::optional<int32_t>& v) {
                out[layout_[c].indicator_offset] = v ? 0 : 1;
                if (v) store_value<int32_t>(&out[layout_[c].value_offset], *v);
                else std::memset(&out[layout_[c].value_offset], 1, 4);
            };
            put(1, r.a);
            put(2, r.b);
            store_value<uint16_t>(&out[layout_[3].value_offset], static_cast<uint16_t>(r.v.size()));
            std::memcpy(&out[layout_[3].value_offset + 2], r.v.data(), r.v.size());
            store_value<int32_t>(&out[layout_[4].value_offset], r.u);
            ASSERT_EQ(IsNew(t, out.data()), 1);
            // Taken straight after the insert, before the next one can change it. It becomes the
            // SQLite rowid below, which is what lets both sides be compared by record id.
            r.record = t->locked_record;
            const auto text = [](const std::optional<int32_t>& v) { return v ? std::to_string(*v) : "NULL"; };
            exec("INSERT INTO t (rowid, x, a, b, v, u) VALUES (" + std::to_string(r.record) + ", " +
                 std::to_string(r.x) + ", " + text(r.a) + ", " + text(r.b) + ", " + sql_text(r.v) + ", " +
                 std::to_string(r.u) + ")");
        }
        exec("COMMIT");
        // The rows are committed and a new transaction is current before anything is read. The
        // lock rounds rely on this: another transaction must be granted a lock on one of these
        // rows at once.
        commit_current();
        begin_current();
        // Each table uses the same u values again, so old entries would lead to record ids of an
        // earlier table. As u is unique, one value names exactly one record.
        by_u_.clear();
        for (const StoredRow& r : rows) by_u_[r.u] = r.record;
        use_table(t);
    }

    // Reads a Selection to its end: the record ids of its last column (or, with
    // `u_column`, of the rows whose u it delivers), -12892 repeated after `slice` ticks;
    // with `other` holding a lock, that transaction commits at the wait (or at the end);
    // the waits are added to `waits`.
    std::vector<int32_t> read(Selection* s, uint32_t slice, TransactionHandle other, int* waits,
                              int u_column = -1) {
        std::vector<int32_t> out;
        const ResultDescription* d = s->description;
        Bytes row(d->row_length, 0);
        // A slice of 0 switches slicing off. Otherwise the deadline lies that many ticks ahead and
        // is moved on each time the slice is used up, after which the same fetch is simply called
        // again. A row lost or delivered twice across such a break shows up in the result.
        sliced = slice != 0;
        deadline = now + slice;
        ResultCode code = 0;
        int waited = 0;
        // Bounds the number of calls, so a Selection that never finishes fails the end-of-data
        // check below instead of hanging the test.
        for (int guard = 0; guard < 200000; ++guard) {
            code = fetch_selection(s, row.data());
            if (code == kSliceUsedUp) {
                deadline = now + slice;
                continue;
            }
            if (code == kWaitAndRetry) {
                // The process sleeps until the lock is granted: the holder ends first.
                const size_t signals = fake_process().signals.size();
                EXPECT_EQ(++waited, 1) << "a granted lock waits no more";
                EXPECT_EQ(tm_commit(other), 0);
                EXPECT_EQ(fake_process().signals.size(), signals + 1) << "the waiter is woken";
                continue;
            }
            if (code != 0) break;
            // Here the Selection delivers no record id, so the row is identified by its u. The
            // position counts from 0, and a u that was never loaded makes at() throw.
            if (u_column >= 0) {
                out.push_back(by_u_.at(load_value<int32_t>(&row[d->columns[u_column].value_offset])));
            } else {
                const ResultColumn& id = d->columns[d->column_count - 1];
                out.push_back(load_value<int32_t>(&row[id.value_offset]));
            }
        }
        // Slicing is state shared with the rest of the fixture, so it is off again before anything
        // else runs.
        sliced = false;
        EXPECT_EQ(code, kEndOfData);
        // If the read never met the lock, its holder is still open and has to be ended here.
        if (other != kNoTransaction && waited == 0) {
            EXPECT_EQ(tm_commit(other), 0);
        }
        *waits += waited;
        return out;
    }

    // An Index Selection over the key columns of relation 0 with the node's bytes.
    Selection* prepared(const std::vector<int16_t>& keys, ExpressionNode* restriction, uint8_t prefix,
                        uint8_t direction, uint8_t mode_byte) {
        IndexNode* node = index_node(keys, restriction, prefix, direction, 0);
        node->mode = mode_byte;
        Selection* s = nullptr;
        EXPECT_EQ(prep_relation(&node->header, &s), 0);
        // Listed until finish takes it out, so a Selection left open by a failing ASSERT is still
        // known to the fixture.
        if (s != nullptr) selections_.push_back(s);
        return s;
    }

    // The restriction through a restricted scan: the records of its rows.
    std::vector<int32_t> scanned(ExpressionNode* restriction) {
        std::vector<ResultColumn> columns;
        for (int16_t c = 1; c <= 5; ++c)
            columns.push_back(ResultColumn{0, c, 0, 0, layout_[c - 1].type, nullptr, nullptr, 0, 0});
        ResultDescription* d = placed(std::move(columns));
        BaseNode* scan = new_base_rel(0, 0, 0);
        // The scan and the restriction above it share one description, since restricting drops
        // rows and leaves the columns as they are.
        scan->header.description = d;
        RestrictNode* node = new_restrict_rel(&scan->header);
        node->condition = restriction;
        node->header.description = d;
        nodes_.push_back(&node->header);
        Selection* s = nullptr;
        EXPECT_EQ(prep_relation(&node->header, &s), 0);
        if (s == nullptr) return {};
        selections_.push_back(s);
        int waits = 0;
        // Position 4 is u, the last of the five columns built above; read turns it into the record
        // id.
        std::vector<int32_t> out = read(s, 0, kNoTransaction, &waits, 4);
        finish(s);
        std::sort(out.begin(), out.end());
        return out;
    }

    // Expects a Selection that is still listed, so call it once for each one obtained. The erase
    // has no meaning for one that is not found.
    void finish(Selection* s) {
        close_selection(s);
        selections_.erase(std::find(selections_.begin(), selections_.end(), s));
    }

    sqlite3* db_ = nullptr;
    std::map<int32_t, int32_t> by_u_;  // record id of each u
};

// The u values are 3i - 40 in shuffled order: distinct, with gaps between them, and unrelated to
// the order of insertion. Sixty rows use -40 to 137.
std::vector<StoredRow> generated_rows(std::mt19937& random, int n) {
    std::vector<StoredRow> rows;
    std::vector<int32_t> us(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) us[static_cast<size_t>(i)] = 3 * i - 40;
    std::shuffle(us.begin(), us.end(), random);
    for (int i = 0; i < n; ++i) {
        // With only 50 different x values and 12 texts, the larger tables have many duplicates in
        // both indexes.
        StoredRow r{static_cast<int32_t>(random() % 50) - 3, static_cast<int32_t>(random() % 9),
                    static_cast<int32_t>(random() % 60) - 4, kTexts[random() % 12], us[static_cast<size_t>(i)]};
        // About one row in five gets a NULL a, and independently one in four a NULL b, so some
        // rows have both.
        if (random() % 5 == 0) r.a.reset();
        if (random() % 4 == 0) r.b.reset();
        rows.push_back(r);
    }
    return rows;
}

// Takes the seed from the environment if it is set, else from the clock, and prints it before any
// work so that even a crashed run can be repeated.
uint32_t run_seed(const char* what) {
    const char* fixed = std::getenv("QX_SEED");
    const auto seed = fixed != nullptr ? static_cast<uint32_t>(std::strtoul(fixed, nullptr, 10))
                                       : static_cast<uint32_t>(std::time(nullptr));
    std::printf("%s seed %u (QX_SEED repeats it)\n", what, seed);
    return seed;
}

TEST_F(IndexDifferential, generated_restrictions_through_an_index_and_a_scan_equal_the_reference) {
    const uint32_t seed = run_seed("index differential");
    // Rows and restrictions come from separate generators derived from one seed. A change in how
    // restrictions are drawn therefore leaves the tables of a seed as they were.
    std::mt19937 data(seed);
    Restrictions g(seed ^ 0x5bd1e995u);
    size_t compared = 0;
    int waits = 0, locked_rounds = 0;
    // Starts with an empty table, where the index read, the shortcuts and the scan must all
    // deliver nothing.
    const int sizes[] = {0, 1, 60, 600};
    for (int table = 0; table < 4; ++table) {
        load_rows(generated_rows(data, sizes[table]), table);
        if (HasFatalFailure()) return;
        for (int round = 0; round < 70; ++round) {
            const int shape = g.pick(4);
            const IndexShape& index = kIndexes[shape];
            const bool pairs = shape == 1;
            // Byte 20: the leading equalities, then at most one range column.
            const auto prefix = static_cast<uint8_t>(g.pick(pairs ? 3 : 2));
            std::vector<Item> items;
            // A prefix of 2 promises an equality on a ahead of whatever restricts b, so that item
            // is put in first.
            if (pairs && prefix == 2) items.push_back(g.integer(2, true));
            // Byte 23: mostly a plain read, else MIN, MAX (downward with the mode byte) or both.
            const uint8_t direction = std::vector<uint8_t>{0, 0, 0, 0, 2, 3, 7}[static_cast<size_t>(g.pick(7))];
            uint8_t mode_byte = direction == 2 && g.pick(2) == 0 ? 2 : 0;
            int n = 1 + g.pick(3);
            if (shape == 3 && prefix == 1 && direction == 0 && g.pick(4) == 0) {
                // An equality on the unique key: at most one row, a direct key match.
                const int32_t v = g.value() * 3;
                items.push_back({[v] { return compare(cmp(3), 5, v); }, "u = " + std::to_string(v)});
                mode_byte = 1;
                n = 0;
            }
            for (int i = 0; i < n; ++i) {
                if (shape == 2) {
                    items.push_back(g.text());
                    continue;
                }
                const int16_t column = pairs ? static_cast<int16_t>(2 + g.pick(2)) : index.keys[0];
                // Under a prefix of 2 a further item on a has to be an equality as well, while one
                // on b may be of any kind. Two equalities on different values just give an empty
                // result.
                items.push_back(g.integer(column, pairs && prefix == 2 && column == 2));
            }
            std::string where;
            // Plain AND is enough between the items, because those containing an OR bring their
            // own parentheses.
            for (const Item& i : items) where += (where.empty() ? "" : " AND ") + i.sql;
            const auto restriction = [&items] {
                ExpressionNode* e = items[0].node();
                for (size_t i = 1; i < items.size(); ++i) e = both(e, items[i].node());
                return e;
            };
            const std::vector<int32_t> ordered =
                records("SELECT rowid FROM t WHERE " + where + " ORDER BY " + index.order + ", rowid");
            std::vector<int32_t> wanted = ordered;
            // From ordered rows 5, 2, 9 direction 3 wants 5, direction 2 wants 9 and direction 7
            // wants 5 and 9. A single row is wanted once even for 7, and an empty result stays
            // empty. As NULLs sort last, the row wanted for direction 2 may be one with a NULL
            // key.
            if (direction == 3 && !wanted.empty()) wanted = {ordered.front()};
            if (direction == 2 && !wanted.empty()) wanted = {ordered.back()};
            if (direction == 7 && wanted.size() > 1) wanted = {ordered.front(), ordered.back()};
            const std::string trace = "seed " + std::to_string(seed) + " table " + std::to_string(table) + " round " +
                                      std::to_string(round) + " prefix " + std::to_string(prefix) + " direction " +
                                      std::to_string(direction) + " mode " + std::to_string(mode_byte) +
                                      ": WHERE " + where;
            SCOPED_TRACE(trace);
            // Each slice length gets its own tree and Selection and must give the same rows in the
            // same order; 0 is the uninterrupted read.
            for (const uint32_t slice : {0u, 1u, 2u, 3u, 7u}) {
                Selection* s = prepared(index.keys, restriction(), prefix, direction, mode_byte);
                ASSERT_NE(s, nullptr);
                ASSERT_EQ(read(s, slice, kNoTransaction, &waits), wanted) << "slice " << slice;
                finish(s);
                compared += wanted.size();
            }
            // A record lock of another transaction on a row the read delivers.
            if (!wanted.empty() && g.pick(3) == 0) {
                // These settings apply to the locked read only and are put back at the end of the
                // block, so that the scan and later rounds run without them.
                process_->flags = kProcRowLocking;
                set_prepared_statement(PreparedStatement{process_.get(), kStmtSelect, true, false});
                IsamTable* t = static_cast<IsamTable*>(object_.table);
                const TransactionHandle other = begin();
                // Chosen among the wanted rows, not from the whole table, because the read is
                // expected to run into the lock exactly once.
                const int32_t record = wanted[static_cast<size_t>(g.pick(static_cast<int>(wanted.size())))];
                // The lock names the record by the data file's id and the record's offset in it.
                // The result 0 means it was granted immediately.
                ASSERT_EQ(result_primary(sql_lock_obj(other, t->data_file->set_id,
                                                      static_cast<uint32_t>(item_offset(t->data_file,
                                                                                        static_cast<uint32_t>(record))),
                                                      static_cast<ObjectLockMode>(kObjX), nullptr, nullptr)),
                          0);
                Selection* s = prepared(index.keys, restriction(), prefix, direction, mode_byte);
                ASSERT_NE(s, nullptr);
                const int before = waits;
                EXPECT_EQ(read(s, 0, other, &waits), wanted) << "under a record lock";
                EXPECT_EQ(waits - before, 1) << "the read waited for the lock";
                ++locked_rounds;
                // Our record locks end with the transaction.
                finish(s);
                commit_current();
                begin_current();
                process_->flags = 0;
                set_prepared_statement(PreparedStatement{});
            }
            // The same restriction through a scan, as a multiset.
            std::vector<int32_t> all = ordered;
            std::sort(all.begin(), all.end());
            // Compared with the full result, not with the wanted rows: the scan has no first or
            // last shortcut and returns each row that satisfies the restriction.
            EXPECT_EQ(scanned(restriction()), all) << "through a scan";
            // Stops after the first round with any failure, EXPECT included, since the trace
            // already holds what is needed to repeat it.
            if (HasFailure()) return;
        }
    }
    std::printf("%zu rows compared, %d rounds under a record lock, %d waits\n", compared, locked_rounds, waits);
    // Guards against a run in which the lock part was never reached and so proved nothing.
    EXPECT_GT(locked_rounds, 0);
}

TEST_F(IndexDifferential, merge_joins_of_index_sides_equal_the_reference) {
    const uint32_t seed = run_seed("index join differential");
    std::mt19937 data(seed);
    std::mt19937 random(seed ^ 0x9e3779b9u);
    const auto pick = [&random](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    // For the compound key only its leading column takes part in the join: the SQL below joins on
    // the first key's name, so {2, 3} joins on a. Rows with a NULL there match nothing and appear
    // only through an outer join.
    const std::vector<int16_t> kLeftKeys[] = {{1}, {2, 3}, {5}};
    const std::vector<int16_t> kRightKeys[] = {{1}, {5}};
    // The sides read through an index, as the merge join takes them.
    const std::pair<bool, bool> kSides[] = {{false, true}, {true, false}, {true, true}, {false, false}};
    size_t compared = 0;
    const int sizes[] = {1, 40, 300};
    for (int table = 0; table < 3; ++table) {
        load_rows(generated_rows(data, sizes[table]), table);
        if (HasFatalFailure()) return;
        for (int round = 0; round < 40; ++round) {
            const std::vector<int16_t>& left_keys = kLeftKeys[pick(3)];
            const std::vector<int16_t>& right_keys = kRightKeys[pick(2)];
            const auto [left_index, right_index] = kSides[pick(4)];
            const bool left_outer = pick(2) == 0, right_outer = pick(2) == 0;
            // Only the right side is ever restricted, and only when it is read by x. The second
            // draw is skipped for the u index.
            const bool restricted = right_keys[0] == 1 && pick(3) == 0;  // x < bound on the x index
            const int32_t bound = pick(50);
            const auto slice = static_cast<uint32_t>(std::vector<int>{0, 0, 1, 2, 3, 7}[static_cast<size_t>(pick(6))]);
            const char* kind = left_outer && right_outer ? " FULL JOIN "
                               : left_outer              ? " LEFT JOIN "
                               : right_outer             ? " RIGHT JOIN "
                                                         : " JOIN ";
            // The bound sits inside the subquery, so it applies before the join. In a WHERE behind
            // a LEFT JOIN it would also remove the left rows that found no partner, whose x is
            // NULL.
            const std::string sql = std::string("SELECT t0.rowid, t1.rid FROM t t0") + kind +
                                    "(SELECT rowid AS rid, x, u FROM t" +
                                    (restricted ? " WHERE x < " + std::to_string(bound) : "") + ") t1 ON t0." +
                                    kNames[left_keys[0]] + " = t1." + kNames[right_keys[0]];
            SCOPED_TRACE("seed " + std::to_string(seed) + " table " + std::to_string(table) + " round " +
                         std::to_string(round) + " slice " + std::to_string(slice) + " sides " +
                         std::to_string(left_index) + std::to_string(right_index) + ": " + sql);
            slice_ = slice;
            ResultCode code = 0;
            std::vector<std::vector<int32_t>> got;
            for (const auto& [l, r] : join_pairs(left_keys, right_keys,
                                                 restricted ? compare(cmp(2), 1, bound, 1) : nullptr,
                                                 {left_index, right_index, left_outer, right_outer}, &code))
                got.push_back({l, r});
            EXPECT_EQ(code, kEndOfData);
            std::vector<std::vector<int32_t>> wanted = reference(sql);
            // The order of the pairs is not part of the check, so both sides are sorted. Repeated
            // pairs still count, because whole vectors are compared.
            std::sort(got.begin(), got.end());
            std::sort(wanted.begin(), wanted.end());
            // Used only for the failure message. Both inputs must be sorted for set_difference,
            // which respects repeats: a pair delivered twice but wanted once is listed once as
            // extra.
            std::vector<std::vector<int32_t>> missing, extra;
            std::set_difference(wanted.begin(), wanted.end(), got.begin(), got.end(), std::back_inserter(missing));
            std::set_difference(got.begin(), got.end(), wanted.begin(), wanted.end(), std::back_inserter(extra));
            ASSERT_EQ(got, wanted) << missing.size() << " missing, first " << (missing.empty() ? "" : testing::PrintToString(missing[0]))
                                   << "; " << extra.size() << " extra, first " << (extra.empty() ? "" : testing::PrintToString(extra[0]));
            compared += wanted.size();
        }
    }
    std::printf("%zu pairs compared\n", compared);
}

}  // namespace
}  // namespace qx::test
