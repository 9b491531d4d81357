// The keyed table of the whole-server runs that commit rows and check them after a
// restart: table t of database "crash" with a primary key (id), a candidate key (u),
// an index on each and one on g; the row of id n; the reads that give its ids through
// a full scan and through each index.
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/system/sql_client.h"

namespace qx::test {

// The row of id n: its unique key, its indexed group, its unindexed filler.
std::string keyed_row_values(int n);

// Creates the database and the table from a client process of its own over the
// connection `open` gives; "" when made, else what went wrong.
std::string make_keyed_table(const std::string& open);

// The reads: the ids through a full scan (a condition on the unindexed column) and
// through each index (a condition on its column).
extern const std::vector<std::pair<std::string, std::string>> kKeyedReads;

// Runs each read in the session (the database open) and reports "read <name> <ids>"
// (ids each followed by ','); false, with "bad read <name> <report>" reported, when
// one fails.
bool report_keyed_reads(ClientSession& session, int fd);

// The ids of the "read" lines of a client's report, in the order of kKeyedReads.
std::vector<std::string> keyed_reads_of(const std::string& reported);
// The ids of one read.
std::set<int> keyed_ids(const std::string& read);

}  // namespace qx::test
