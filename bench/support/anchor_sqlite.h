// The anchor table's rows in the embedded SQL engine, for the benchmarks that link it
// (QX_BENCH_HAVE_SQLITE): the same values as bench/support/anchor_table.h writes.
#pragma once

#if defined(QX_BENCH_HAVE_SQLITE)

#include <sqlite3.h>

#include <string>

#include "bench/support/anchor_table.h"

namespace qx::bench {

inline bool sqlite_exec(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// CREATE TABLE of (id, k, c) or (id, k, c, pad) and the rows in one transaction; false
// when any statement failed.
inline bool load_anchor_sqlite(sqlite3* db, const char* table, int columns) {
    const std::string create = std::string("CREATE TABLE ") + table + " (id INTEGER, k INTEGER, c CHAR(60)" +
                               (columns == 4 ? ", pad CHAR(60))" : ")");
    const std::string insert = std::string("INSERT INTO ") + table + " VALUES (?, ?, ?" + (columns == 4 ? ", ?)" : ")");
    sqlite3_stmt* statement = nullptr;
    if (!sqlite_exec(db, create.c_str()) || !sqlite_exec(db, "BEGIN") ||
        sqlite3_prepare_v2(db, insert.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        return false;
    }
    bool ok = true;
    char text[60];
    for (int i = 0; i < kAnchorRows && ok; ++i) {
        sqlite3_bind_int(statement, 1, anchor_id(i));
        sqlite3_bind_int(statement, 2, anchor_k(i));
        for (int c = 2; c < columns; ++c) {
            anchor_text(i, c, text);
            sqlite3_bind_text(statement, c + 1, text, 60, SQLITE_TRANSIENT);
        }
        ok = sqlite3_step(statement) == SQLITE_DONE && sqlite3_reset(statement) == SQLITE_OK;
    }
    sqlite3_finalize(statement);
    return ok && sqlite_exec(db, "COMMIT");
}

}  // namespace qx::bench

#endif
