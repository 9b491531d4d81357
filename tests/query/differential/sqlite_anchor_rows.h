// The rows of SQLite's copy of the anchor table (tests/query/dml_fixture.h), sorted.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <vector>

#include "tests/query/dml_fixture.h"

namespace qx::test {

inline std::vector<Anchor> sqlite_anchor_rows(sqlite3* db) {
    std::vector<Anchor> out;
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT id, k, c, pad FROM anchor", -1, &s, nullptr), SQLITE_OK);
    while (sqlite3_step(s) == SQLITE_ROW) {
        // The indexes follow the order of the SELECT list. The strings copy SQLite's text, which
        // is valid only until the next step; c stays empty for NULL, where the text pointer would
        // be null.
        Anchor a{sqlite3_column_int(s, 0), sqlite3_column_int(s, 1), std::nullopt,
                 reinterpret_cast<const char*>(sqlite3_column_text(s, 3))};
        if (sqlite3_column_type(s, 2) != SQLITE_NULL)
            a.c = std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, 2)));
        out.push_back(a);
    }
    sqlite3_finalize(s);
    // The SELECT gives no order, so sorting makes the result comparable with other sorted rows.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace qx::test
