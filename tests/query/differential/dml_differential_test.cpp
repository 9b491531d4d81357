// INSERT, UPDATE and DELETE under NOT NULL, literal defaults, a table rule and domain rules,
// against SQLite with the same NOT NULL, DEFAULT and CHECK clauses over generated
// statements: the same statements are refused (our -407 where SQLite reports a NOT NULL
// failure, -12060 where it reports a CHECK failure, a duplicate key where it reports a
// UNIQUE one), the same rows are stored, and statements rolled back leave nothing. A
// CHECK whose outcome is unknown (a NULL compared) lets the row in on both sides.
#include <sqlite3.h>

#include <random>
#include <sstream>

#include "tests/query/differential/sqlite_anchor_rows.h"
#include "tests/query/dml_rules_fixture.h"

namespace qx::test {
namespace {

using namespace rule_trees;

enum class Verdict { kStored, kNotNull, kCheck, kUnique, kOther };

const char* name(Verdict v) {
    switch (v) {
        case Verdict::kStored: return "stored";
        case Verdict::kNotNull: return "NOT NULL";
        case Verdict::kCheck: return "CHECK";
        case Verdict::kUnique: return "UNIQUE";
        default: return "other";
    }
}

// id INT NOT NULL UNIQUE (domain rule id < 50), k INT NOT NULL DEFAULT 3 (domain rule
// 0 < k AND k < 50), c VARCHAR(20) DEFAULT 'adflt' (domain rule c LIKE 'a%'), pad
// CHAR(12); table rule k < id.
constexpr const char* kSchema =
    "CREATE TABLE anchor (id INTEGER NOT NULL UNIQUE CHECK (id < 50),"
    " k INTEGER NOT NULL DEFAULT 3 CHECK (0 < k AND k < 50),"
    " c VARCHAR(20) DEFAULT 'adflt' CHECK (c LIKE 'a%'), pad CHAR(12), CHECK (k < id))";

class DmlDifferential : public DmlRulesTest {
  protected:
    void SetUp() override {
        DmlRulesTest::SetUp();
        ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr), SQLITE_OK);
        columns_[1].column_default = int_literal(3);
        columns_[2].column_default = text_literal("adflt");
        table_rule_ = rule([] { return op2(kLess, col(0, 2), col(0, 1)); });
        columns_[0].domain_rule = rule([] { return op2(kLess, col(0, 1), lit(50)); });
        columns_[1].domain_rule = rule([] {
            return op2(make_operator(kClassBoolean, 2, 2), op2(kLess, lit(0), col(0, 1)), op2(kLess, col(0, 1), lit(50)));
        });
        // The server's LIKE takes the client's translation of the pattern: "*" for "%".
        columns_[2].domain_rule = rule([] { return op2(kLike, col(0, 1, kVarchar20), text("a*", kVarchar20)); });
    }
    void TearDown() override {
        sqlite3_close(db_);
        DmlRulesTest::TearDown();
    }

    Verdict sqlite_run(const std::string& sql) {
        char* error = nullptr;
        const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
        const std::string text = error != nullptr ? error : "";
        sqlite3_free(error);
        if (rc == SQLITE_OK) return Verdict::kStored;
        if (text.find("NOT NULL") != std::string::npos) return Verdict::kNotNull;
        if (text.find("CHECK") != std::string::npos) return Verdict::kCheck;
        if (text.find("UNIQUE") != std::string::npos) return Verdict::kUnique;
        ADD_FAILURE() << sql << ": " << text;
        return Verdict::kOther;
    }
    static Verdict ours(ResultCode code) {
        if (code == 0 || code == kEndOfData) return Verdict::kStored;
        if (code == kNullInNotNullColumn) return Verdict::kNotNull;
        if (code == kRuleViolation) return Verdict::kCheck;
        if (code == kDuplicateKey) return Verdict::kUnique;
        return Verdict::kOther;
    }

    std::vector<Anchor> sqlite_rows() { return sqlite_anchor_rows(db_); }

    // One statement on both sides in a transaction of its own, committed or (with
    // `keep` false) rolled back.
    void both(const std::string& sql, const Bytes& image, bool insert, bool keep) {
        sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
        const Verdict theirs = sqlite_run(sql);
        const Outcome out = insert ? run_insert(image) : run(image);
        const ResultCode code = out.prepared != 0 ? out.prepared : out.result;
        const Verdict mine = ours(code);
        EXPECT_EQ(name(mine), std::string(name(theirs))) << sql << " (ours " << code << ")";
        sqlite3_exec(db_, keep && theirs == Verdict::kStored ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
        if (keep && mine == Verdict::kStored) {
            commit();
        } else {
            rollback();
        }
        begin();
        ++statements_;
        if (theirs != Verdict::kStored) ++refused_;
    }

    sqlite3* db_ = nullptr;
    int statements_ = 0;
    int refused_ = 0;
};

TEST_F(DmlDifferential, generated_inserts_and_updates_are_refused_and_stored_alike) {
    std::mt19937 random(20261214);
    const char* texts[] = {"abc", "axe", "bcd", "a", "zz"};
    for (int i = 0; i < 400; ++i) {
        SCOPED_TRACE(i);
        const bool keep = random() % 8 != 0;
        // Emptied now and then, so that ids do not run out (DELETE checks no rule).
        if (i % 60 == 59) {
            EXPECT_EQ(rows(), sqlite_rows());
            both("DELETE FROM anchor", remove(client_tree([] { return anchor_query(nullptr); })), false, true);
            continue;
        }
        if (random() % 6 == 0) {
            const int delta = static_cast<int>(random() % 7) - 3;
            std::ostringstream sql;
            sql << "UPDATE anchor SET k = k + " << delta;
            both(sql.str(), update(nullptr, {{2, client_tree([&] { return plus(column(2), literal(delta)); })}}), false,
                 keep);
            continue;
        }
        // id present; k absent, NULL or a value; c absent, NULL or a text; pad given.
        const int k_kind = static_cast<int>(random() % 6);
        const int k = static_cast<int>(random() % 45) - 3;
        // SQLite checks NOT NULL before CHECK, we the table rule first: a NULL k comes
        // with an id and a c that pass (the table rule k < id is then unknown).
        const int id = static_cast<int>(random() % (k_kind == 1 ? 50 : 60));
        const int c_kind = k_kind == 1 ? static_cast<int>(random() % 4) : static_cast<int>(random() % 7);
        Anchor a{id, k_kind == 1 ? 0 : k, std::nullopt, "p"};
        if (c_kind >= 2) a.c = texts[c_kind - 2];
        Bytes row = stored(a);
        std::ostringstream names, values;
        names << "id";
        values << id;
        if (k_kind == 0) {
            row[layout_[1].indicator_offset] = 3;
        } else {
            names << ", k";
            if (k_kind == 1) {
                row[layout_[1].indicator_offset] = 1;
                values << ", NULL";
            } else {
                values << ", " << k;
            }
        }
        if (c_kind == 0) {
            row[layout_[2].indicator_offset] = 3;
        } else {
            names << ", c";
            values << ", " << (a.c ? "'" + *a.c + "'" : std::string("NULL"));
        }
        names << ", pad";
        values << ", 'p'";
        both("INSERT INTO anchor (" + names.str() + ") VALUES (" + values.str() + ")", insert_values(row), true, keep);
        if (i % 25 == 0) {
            EXPECT_EQ(rows(), sqlite_rows());
        }
    }
    EXPECT_EQ(rows(), sqlite_rows());
    // The workload refuses and stores in earnest.
    EXPECT_GT(refused_, statements_ / 5);
    EXPECT_LT(refused_, statements_ * 4 / 5);
    EXPECT_FALSE(rows().empty());
}

}  // namespace
}  // namespace qx::test
