// OPEN DATABASE plus CLOSE DATABASE round trips over "mem" (the client logged in once
// as "system") of a database of 2000 tables of 20 columns with 2000 indexes, made by
// CREATE DATABASE and filled through its dictionary tables, and its first OPEN (the
// dictionary loaded from the system tables), beside the embedded SQL engine opening a
// file of the same 2000 tables, preparing a first statement (which reads the schema)
// and closing it. Target: ours within 2x the engine; the first OPEN is printed beside.
//
// Runs the real server in a temporary installation of its own under /var/tmp (or
// $QX_BENCH_DIR). An unoptimised or sanitized build prints no figures, only how to
// make the optimised one.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#if defined(QX_BENCH_HAVE_SQLITE)
#include <sqlite3.h>
#endif

#include "bench/support/bench_root.h"
#include "bench/support/data_server.h"
#include "bench/support/mem_client.h"
#include "bench/support/report.h"
#include "bench/support/timing.h"
#include "common/base/app_type.h"
#include "common/base/byte_order.h"
#include "common/base/server_answer.h"
#include "common/base/session_block.h"
#include "common/base/statement_codes.h"
#include "common/base/statement_header.h"
#include "common/hooks/settings_access.h"
#include "datadic/access/accessor.h"
#include "datadic/catalogue/catalogue.h"
#include "datadic/catalogue/catalogue_row.h"
#include "datadic/ddl/databases/databases.h"
#include "datadic/ddl/dictionary_request.h"
#include "datadic/memory/dictionary_layout.h"
#include "query/process/server_process.h"
#include "server/core/server_global.h"
#include "server/core/server_life.h"
#include "server/processes/process_table.h"
#include "server/startup/server_environment.h"
#include "trans/files/location_manager.h"
#include "values/row_layout.h"
#include "values/type_word.h"

namespace {

using namespace qx;
namespace sh = statement_header;
namespace sa = server_answer;

// Builds a wide database by writing its dictionary rows directly, then times opening and closing
// it through a client in the same process. Rows pass through one Writer per system table, in
// batches that each run as a server statement. The OPEN and CLOSE requests are built once and sent
// again for each round trip. The order matters: the server starts, the database is created and
// filled, and only then does the client send its first OPEN, which is timed apart from the later
// ones. Where the embedded engine is built in, it takes turns with the server under the same
// timer.
constexpr int32_t kTables = 2000;
constexpr int32_t kColumns = 20;
constexpr int32_t kFirstTable = 10000;  // object ids clear of the system tables'
// Table n gets id 10000 + n and its index 20000 + n, so with 2000 tables the ids run to 11999 and
// 21999 and the two ranges stay apart.
constexpr int32_t kFirstIndex = 20000;
// Both the dictionary rows and the CLOSE request use this id, so no other database may be created
// before "Wide".
constexpr int32_t kDatabase = 3;  // the first database created
constexpr char kName[] = "Wide";
constexpr int64_t kRoundTrips = 20;
// Used twice, for the client's connection and as the buffer size stated in the OPEN request; the
// two must agree.
constexpr uint32_t kAnswerBuffer = 64u << 20;

// ---- The database ----


struct Writer {
    // Obtained by `open_writer` and given back by `exit_table` at the end of `write_tables`.
    dd::SystemTableAccessor* accessor = nullptr;
    // Bound to the accessor's own row buffer, so values put here are what `insert` writes without
    // being handed over again.
    dd::CatalogueRow row;
    int table = 0;
};

// Returns false when no accessor could be had; the row is bound only after that check, because
// binding needs the accessor's buffer.
bool open_writer(Writer* w, int table) {
    Result32 error = 0;
    w->table = table;
    w->accessor = dd::init_table(kDatabase, table, 5, &error);
    if (w->accessor == nullptr) return false;
    dd::bind_catalogue_row(&w->row, table, dd::table_row_buffer(w->accessor));
    return true;
}

// A fresh row of NULLs; then the caller fills it and `insert` writes it.
dd::CatalogueRow* fresh(Writer* w) {
    dd::clear_row(w->accessor);
    // Catalogue columns count from 1. Setting each to NULL first means a column the caller skips
    // is stored as NULL and keeps nothing from the previous row.
    for (int c = 1; c <= w->row.table->column_count; ++c) dd::put_null(&w->row, c);
    return &w->row;
}

bool insert(Writer* w) {
    // `new_row` reports success as 0, which becomes true here.
    return dd::new_row(w->accessor) == 0;
}

// Tables t<n> (ids from kFirstTable) of columns c1..c20 INTEGER, each with an index on
// c1 (ids from kFirstIndex), in their dictionary rows; every `kBatch` tables commit.
ResultCode write_tables(void* first_table) {
    // The argument points to the number of the first table in the batch, the loop variable of
    // `fill_database`.
    const int32_t from = *static_cast<int32_t*>(first_table);
    // Must equal the step of the loop in `fill_database`: a smaller batch would leave gaps between
    // batches, a larger one would write some tables twice.
    constexpr int32_t kBatch = 100;
    Writer tables, objects, columns, indexes, parts;
    if (!open_writer(&tables, kSysTables) || !open_writer(&objects, kSysObjects) ||
        !open_writer(&columns, kSysColumns) || !open_writer(&indexes, kSysIndices) ||
        !open_writer(&parts, kSysIndexComps)) {
        return kServerNoMemory;
    }
    const TypeWord int4 = make_type_word(kTypeInt, 0, 4);
    bool ok = true;
    char name[32];
    // Adds the SysObjects row that a table or an index needs beside its own row. A failure is kept
    // in the captured `ok`, which ends the loops of the caller.
    const auto object = [&](const char* type, int32_t id, const char* text) {
        dd::CatalogueRow* r = fresh(&objects);
        dd::put_text(r, 1, type);
        dd::put_int(r, 2, id);
        dd::put_text(r, 3, "Bench");
        dd::put_text(r, 4, text);
        dd::put_int(r, 5, 1);
        ok = insert(&objects) && ok;
    };
    // The last batch starts at 1900 and ends with table 1999. The bound on kTables matters only if
    // the count stops being a multiple of the batch.
    for (int32_t n = from; ok && n < from + kBatch && n < kTables; ++n) {
        const int32_t id = kFirstTable + n;
        std::snprintf(name, sizeof name, "t%d", n);
        dd::CatalogueRow* r = fresh(&tables);
        dd::put_text(r, 1, "Tab");
        dd::put_int(r, 2, id);
        dd::put_int(r, 3, kColumns);
        dd::put_int(r, 4, 0);
        dd::put_text(r, 5, name);
        // The insert stands before `ok` so that it always runs, while an earlier failure still
        // cannot be overwritten by a later success.
        ok = insert(&tables) && ok;
        object("Tab", id, name);
        for (int32_t c = 1; ok && c <= kColumns; ++c) {
            char column[16];
            std::snprintf(column, sizeof column, "c%d", c);
            r = fresh(&columns);
            dd::put_text(r, 1, "Tab");
            dd::put_int(r, 2, id);
            dd::put_int(r, 3, c);
            dd::put_text(r, 4, column);
            // Columns 5 and 7 to 9 are not set for this row and stay NULL from `fresh`.
            dd::put_int(r, 6, 0);
            dd::put_int(r, 10, 1);
            // Type, scale and size are all derived from the one type word, so the three values
            // cannot disagree with each other.
            dd::put_int(r, 11, internal_to_cl1_type(int4));
            dd::put_int(r, 12, static_cast<int32_t>(type_scale(int4)));
            dd::put_int(r, 13, internal_type_cl1_size(int4));
            ok = insert(&columns) && ok;
        }
        const int32_t index = kFirstIndex + n;
        r = fresh(&indexes);
        dd::put_text(r, 1, "Ind");
        dd::put_int(r, 2, index);
        dd::put_text(r, 3, "Tab");
        dd::put_int(r, 4, id);
        dd::put_int(r, 5, 1);
        dd::put_text(r, 6, "Dup");
        // Columns 7 to 18 are stored as zeros, not left as the NULLs that `fresh` put there.
        for (int s = 7; s <= 18; ++s) dd::put_int(r, s, 0);
        ok = insert(&indexes) && ok;
        // The buffer can be reused because both rows carrying the table's name have already been
        // inserted.
        std::snprintf(name, sizeof name, "x%d", n);
        object("Ind", index, name);
        r = fresh(&parts);
        dd::put_text(r, 1, "Ind");
        dd::put_int(r, 2, index);
        dd::put_int(r, 3, 1);
        dd::put_text(r, 4, "Tab");
        dd::put_int(r, 5, id);
        dd::put_int(r, 6, 1);
        ok = insert(&parts) && ok;
    }
    // Reached after a failed insert too, so the five accessors are released before the result is
    // returned.
    for (Writer* w : {&tables, &objects, &columns, &indexes, &parts}) dd::exit_table(w->accessor);
    return ok ? 0 : kOperationNotAllowed;
}

bool fill_database() {
    // Makes 20 calls, from 0 to 1900, and stops at the first batch that fails.
    for (int32_t from = 0; from < kTables; from += 100) {
        if (bench::as_server_statement(write_tables, &from) != 0) {
            std::fprintf(stderr,
                         "open_database: the dictionary rows of table %d were not written\n", from);
            return false;
        }
    }
    return true;
}

// ---- The client ----

std::vector<uint8_t> request(uint8_t code, uint32_t length, uint32_t word48, uint32_t word80) {
    // The vector starts zeroed, so fields not stored below are sent as 0.
    std::vector<uint8_t> r(length);
    store_le32(r.data() + sh::kLength, length);
    store_le32(r.data() + sh::kTimeLimit, 60);
    r[sh::kStatementCode] = code;
    // Only one of the two words is used: `word80` for OPEN, `word48` for CLOSE. The other is
    // ignored.
    if (code == kStmtOpenDatabase) {
        // `sizeof kName` is 5, so the terminating NUL is copied with the four letters.
        std::memcpy(r.data() + request_fields::kOpenDatabaseName, kName, sizeof kName);
        store_le32(r.data() + request_fields::kOpenBufferSize, word80);
    } else {
        store_le32(r.data() + request_fields::kCloseDatabaseId, word48);
    }
    correct_reserve_for_sending(r.data());
    return r;
}

// ---- The peer ----

#if defined(QX_BENCH_HAVE_SQLITE)
bool make_peer_file(const std::string& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
    // One transaction around the whole schema; otherwise each of the 4000 CREATE statements would
    // commit on its own.
    std::string ddl = "BEGIN;";
    for (int32_t n = 0; n < kTables; ++n) {
        ddl += "CREATE TABLE t" + std::to_string(n) + " (";
        for (int32_t c = 1; c <= kColumns; ++c)
            ddl += (c > 1 ? ", c" : "c") + std::to_string(c) + " INTEGER";
        ddl += "); CREATE INDEX x" + std::to_string(n) + " ON t" + std::to_string(n) + " (c1);";
    }
    ddl += "COMMIT;";
    const bool ok = sqlite3_exec(db, ddl.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// Open, a first statement prepared (the schema read), close.
bool peer_open(const std::string& path) {
    sqlite3* db = nullptr;
    // Without the CREATE flag a missing file is an error, not a new empty database that would open
    // quickly.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        return false;
    sqlite3_stmt* statement = nullptr;
    // Opening alone does not read the schema; preparing does. The name t1999 is the last table, so
    // this fails if kTables is lowered.
    const bool ok =
        sqlite3_prepare_v2(db, "SELECT c1 FROM t1999", -1, &statement, nullptr) == SQLITE_OK;
    // Finalizing a null statement does nothing, so a failed prepare needs no special case. It
    // comes before the close, which refuses while a statement is open.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return ok;
}
#endif

int run(const std::string& root) {
    if (!bench::start_data_server(root, "open_database")) return 1;
    if (!bench::create_database_as_system(kName, "open_database") || !fill_database()) return 1;
    bench::MemClient c;
    int status = 1;
    std::vector<uint8_t> open = request(kStmtOpenDatabase, 84, 0, kAnswerBuffer);
    std::vector<uint8_t> close = request(kStmtCloseDatabase, 52, kDatabase, 0);
    bool ok = bench::connect_mem_client(&c, "openbench", kAnswerBuffer) &&
              bench::log_in_mem_client(c, "system", nullptr);
    if (!ok) std::fprintf(stderr, "open_database: the LOGIN of \"system\" was refused\n");
    // The first OPEN loads the dictionary from the system tables.
    const int64_t first_start = bench::wall_ns();
    // A reply alone is not enough here: its type must also be that of an opened database.
    ok = ok && bench::mem_exchange(c, open) && c.answer[sa::kType] == sa::kResOpenDb;
    const double first_ns = static_cast<double>(bench::wall_ns() - first_start);
    // Taken before CLOSE, because the next exchange uses the same client and its length field.
    const uint32_t answer_length = c.length;
    ok = ok && bench::mem_exchange(c, close);
    if (!ok) {
        std::fprintf(stderr, "open_database: the first OPEN and CLOSE were not answered\n");
    } else {
        // Shared by both contenders; a single failure on either side makes the exit status 1.
        int64_t wrong = 0;
        std::vector<bench::Contender> contenders = {{"OPEN+CLOSE", [&] {
                                                         for (int64_t i = 0; i < kRoundTrips; ++i) {
                                                             // If OPEN fails, CLOSE is not sent and the pair
                                                             // counts as one failure.
                                                             if (!bench::mem_exchange(c, open) ||
                                                                 !bench::mem_exchange(c, close))
                                                                 ++wrong;
                                                         }
                                                     }}};
#if defined(QX_BENCH_HAVE_SQLITE)
        const std::string peer_path = root + "/peer.db";
        const bool peer = make_peer_file(peer_path);
        // The engine joins only if its file was made. Otherwise `ns` has one element, which is why
        // each use of `ns[1]` below depends on `peer`.
        if (peer) {
            contenders.push_back({"engine", [&] {
                                      for (int64_t i = 0; i < kRoundTrips; ++i) {
                                          if (!peer_open(peer_path)) ++wrong;
                                      }
                                  }});
        }
#else
        const bool peer = false;
#endif
        // Both sides' work is in this process: CPU time counts it all.
        const std::vector<double> ns = bench::time_interleaved(contenders, kRoundTrips, 5);
        if (wrong != 0)
            std::fprintf(stderr, "open_database: %lld round trips failed\n",
                         static_cast<long long>(wrong));
        bench::Report report;
        if (!peer)
            bench::Report::note(
                "open_database: the embedded SQL engine is not installed; no peer figures");
        report.add({"OPEN + CLOSE DATABASE over mem", "2000 tables x 20 columns, 2000 indexes",
                    ns[0], peer ? "engine open + prepare + close" : "", peer ? ns[1] : 0,
                    peer ? 2.0 : 0});
        // Reported without a target, so it stands for information only.
        report.add({"first OPEN DATABASE over mem",
                    "dictionary loaded from the system tables (wall)", first_ns, "", 0, 0});
        char text[200];
        std::snprintf(text, sizeof text,
                      "open_database: answer %u bytes; OPEN+CLOSE %.2f ms, first OPEN %.2f ms%s",
                      answer_length, ns[0] / 1e6, first_ns / 1e6, peer ? "" : " (no peer)");
        bench::Report::note(text);
        if (peer) {
            std::snprintf(text, sizeof text, "open_database: engine open + prepare + close %.2f ms",
                          ns[1] / 1e6);
            bench::Report::note(text);
        }
        // Failed round trips override the report's own verdict, and `finish` is then not called.
        status = wrong != 0 ? 1 : report.finish();
    }
    // The client is closed while the server is still running, on the failure path as well.
    bench::close_mem_client(&c);
    exit_server();
    return status;
}

}  // namespace

int main() {
    return qx::bench::run_in_server_root("open_database", "qxopenbench", "openbench", run);
}
