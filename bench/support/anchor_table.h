// The anchor table of the million-row benchmarks of the real data server: rows as
// query_scan_group makes them (id INTEGER unique, k INTEGER of 1000 values, c and pad
// CHAR(60) of random words and blanks), in a table made by CREATE TABLE over "mem" as
// a user with the resource right and written with IsNew in one server transaction.
#pragma once

#include <cstdint>

#include "bench/support/mem_client.h"

namespace qx::bench {

inline constexpr int kAnchorRows = 1000000;
inline constexpr int kAnchorKeyValues = 1000;

// Row i's values: id a permutation of i, k 1000 values, 60 bytes of text per column.
int32_t anchor_id(int i);
int32_t anchor_k(int i);
void anchor_text(int i, int column, char* text);

// CREATE USER of the login (its user name the same) with the password, then GRANT of
// the resource right, both sent by the administrator's client; false on an error.
bool make_resource_user(MemClient& admin, int32_t database, const char* login, const char* password);

// CREATE TABLE of (id, k, c) or (id, k, c, pad) (columns 3 or 4) in the database and
// its kAnchorRows rows; the table id, or 0 with the failure on stderr.
int32_t make_anchor_table(MemClient& c, int32_t database, const char* name, int columns, const char* program);

}  // namespace qx::bench
