// The generated data: four tables whose columns of one name have one type in every
// table (so that set operations and joins over them are well typed), values from small
// sets so that they collide across rows, columns and types (INTEGER 2, SMALLINT 2,
// DECIMAL 2.00 and FLOAT 2.0; CHAR 'ab' and VARCHAR 'ab'), one value in six NULL in every
// nullable column and rows repeated.
//   t1  id INTEGER NOT NULL (primary key), k INTEGER NOT NULL (candidate key), i, s, d,
//       f, c, v; indexes on id, k, i, (s, i), v, (d, c)
//   t2  id INTEGER NOT NULL (primary key), i, s, d, f, c, v, w VARCHAR(300); indexes on
//       id, w, (i, d), c, f
//   t3  i, s, d, f, c, v without key, whole rows repeated; indexes on (c, i) and d
//   t4  id, i, s, d, f, c, v, empty; an index on i
// with i INTEGER, s SMALLINT, d DECIMAL(7,2), f FLOAT, c CHAR(8), v VARCHAR(12). The
// texts of w are words or texts of about 260 characters whose first 250 are equal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qx::test::answers {

enum class Kind { kInt, kSmall, kDec, kFloat, kChar, kVarchar, kLong };

inline bool numeric(Kind k) {
    return k == Kind::kInt || k == Kind::kSmall || k == Kind::kDec || k == Kind::kFloat;
}
inline bool integral(Kind k) {
    return k == Kind::kInt || k == Kind::kSmall;
}
// Whether values of the two kinds may be compared: numbers with numbers, texts with texts.
inline bool comparable(Kind a, Kind b) {
    return numeric(a) == numeric(b);
}

struct ColumnDef {
    std::string name;
    Kind kind;
    bool nullable = true;
    bool indexed = false;  // the first column of an index
};

struct TableDef {
    std::string name;
    std::vector<ColumnDef> columns;
    int rows = 0;
    bool keyed = false;  // id is its primary key

    const ColumnDef* column(const std::string& name) const;
};

// Our definitions and rows as DAL text and SQLite's as its SQL: pairs of scripts, in order.
struct DataScript {
    std::vector<std::string> ours;
    std::vector<std::string> reference;
};

std::vector<TableDef> answer_tables(uint32_t seed);
DataScript answer_data(uint32_t seed);

// Literals of a kind as both dialects write them.
extern const char* const kWords[];
extern const int kWordCount;
std::string long_text(int variant);
// A number of quarters as a literal ("-1.75").
std::string quarter(int quarters);

}  // namespace qx::test::answers
