// Client blobs: 16 MiB written in 40000-byte pieces through CLWriteBlob (and flushed)
// and read back through CLReadBlob, with the default 2 MB page cache, against the
// embedded SQL engine's incremental blob I/O (sqlite3_blob_write / sqlite3_blob_read
// on a zeroblob row of the same size, journal off, synchronous off) in the same run;
// targets 1.5x each way, MB/s printed.
//
// Then a 10 MiB value inserted through the SQL client over "mem" (read by $readfile,
// its parts to the server, then the row) against the embedded engine inserting the
// same bytes as one bound blob; target 3x. The peer syncs nothing (synchronous off), so
// the compared run has the server's IOFlushing parameter off (the log is synced all
// the same); the rate with IOFlushing on is printed before. Files under /var/tmp (or
// $QX_BENCH_DIR).
// An unoptimised or sanitized build prints no figures.
#include <cstdio>
#include <string>
#include <vector>

#if defined(QX_BENCH_HAVE_SQLITE)
#include <sqlite3.h>
#endif

#include "bench/support/bench_root.h"
#include "bench/support/data_server.h"
#include "bench/support/session_text.h"
#include "bench/support/report.h"
#include "bench/support/timing.h"
#include "client/blobs/blob_page_cache.h"
#include "client/blobs/blob_store.h"
#include "client/install/sql_client.h"
#include "dal/api/call_level_api.h"
#include "datadic/passwords/builtin_password.h"
#include "server/core/parameter_setters.h"
#include "server/core/server_life.h"
#include "syslib/install/system_library.h"

namespace {

using namespace qx;

constexpr uint32_t kBlobBytes = 16u << 20;
constexpr uint32_t kPiece = 40000;
// The insert has its own size, so its rate is worked out in note_insert_rate; mb_per_s divides by
// the 16 MiB of kBlobBytes and would overstate it.
constexpr uint32_t kInsertBytes = 10u << 20;
constexpr const char* kProgram = "client_blobs";
constexpr int32_t kIoFlushingParameter = 65;

// At file scope because insert_run, which is handed over as a callback taking just the root
// folder, adds its row to the same report as main.
bench::Report g_report;

// The helpers are marked maybe_unused because main returns early in an unoptimised or sanitized
// build and then nothing calls them.
[[maybe_unused]] std::vector<uint8_t> piece_bytes() {
    std::vector<uint8_t> b(kPiece);
    // The cast keeps the low byte. The i / 251 term shifts the pattern every 251 bytes: at i = 251
    // the sum is 1757 + 1 = 1758, stored as 222.
    for (uint32_t i = 0; i < kPiece; ++i) b[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return b;
}

[[maybe_unused]] double mb_per_s(double ns_per_blob) {
    // The argument is the time for the whole blob, not for one piece. For example, 8000000 ns
    // gives 16 / 0.008 = 2000 MB/s. A time of zero yields 0 instead of a division by zero.
    return ns_per_blob > 0 ? (kBlobBytes / 1048576.0) / (ns_per_blob / 1e9) : 0;
}

[[maybe_unused]] void note_rate(const char* what, double ns) {
    char line[160];
    std::snprintf(line, sizeof line, "client_blobs: %s: %.0f MB/s", what, mb_per_s(ns));
    bench::Report::note(line);
}

[[maybe_unused]] void note_insert_rate(const char* what, double ns) {
    char line[160];
    std::snprintf(line, sizeof line, "client_blobs: %s: %.0f MB/s", what,
                  ns > 0 ? (kInsertBytes / 1048576.0) / (ns / 1e9) : 0.0);
    bench::Report::note(line);
}

// The 10 MiB INSERT through a session of the SQL client over "mem" against the
// embedded engine's bound blob. The exit status.
[[maybe_unused]] int insert_run(const std::string& root) {
    // The database is created only once the server has started, since || stops at the first
    // failure.
    if (!bench::start_data_server(root, kProgram) || !bench::create_database_as_system("Blobs", kProgram)) return 1;
    install_sql_client();
    syslib::install_system_library();
    const std::string path = root + "/value.bin";
    std::vector<uint8_t> value(kInsertBytes);
    for (uint32_t i = 0; i < kInsertBytes; ++i) value[i] = static_cast<uint8_t>(i * 13 + i / 4099);
    // Failures from here on set status instead of returning, so that control still reaches the
    // teardown at the end. Later steps test it and are skipped.
    int status = 0;
    // The file must hold the whole value before the session reads it, so a short write counts as a
    // failure just as a failed open does. The handle is closed on both paths.
    if (FILE* f = std::fopen(path.c_str(), "wb"); f == nullptr || std::fwrite(value.data(), 1, value.size(), f) != value.size()) {
        status = 1;
        if (f != nullptr) std::fclose(f);
    } else {
        std::fclose(f);
    }
    char password[kBuiltinPasswordLength + 1] = {};
    // Stays 0 until the login fills it in, which is how the teardown knows whether there is a
    // session to end.
    int32_t h = 0;
    // The login runs only if mpw returned 0, so a password that could not be made is never used.
    if (status == 0 && (mpw(password, sizeof password) != 0 || _CLInit(&h, "blobbench", "system", password, "") != 0))
        status = 1;
    // n is declared here, outside the timed text, and keeps its value in the session, so the same
    // insert text can run repeatedly and store a new k each time.
    if (status == 0 && !bench::run_session_text(h, "open database Blobs alias b; use database b; "
                                                   "create table t (k integer, v longbin); integer n = 0;", kProgram))
        status = 1;
    std::vector<bench::Contender> inserts;
    const std::string insert = "n = n + 1; insert into t values (n, $readfile('" + path + "'));";
    // Ours has to be the first entry, as inserts[0] and ns[0] below rely on it. If the setup
    // failed it is not added, but then nothing is timed either.
    if (status == 0) inserts.push_back({"ours", [&] {
                                             if (!bench::run_session_text(h, insert, kProgram)) status = 1;
                                         }});
#if defined(QX_BENCH_HAVE_SQLITE)
    sqlite3* db = nullptr;
    sqlite3_stmt* statement = nullptr;
    sqlite3_open((root + "/insert.db").c_str(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; CREATE TABLE t (k INTEGER, v BLOB);",
                 nullptr, nullptr, nullptr);
    // Prepared once, outside the timing, so the peer's figure covers binding and stepping but not
    // parsing the SQL.
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?)", -1, &statement, nullptr);
    int peer_k = 0;
    inserts.push_back({"sqlite", [&] {
                           sqlite3_bind_int(statement, 1, ++peer_k);
                           // SQLITE_STATIC makes SQLite use the buffer without copying it, so
                           // value must stay alive and unchanged while the statement can run. It
                           // outlives the finalize below.
                           sqlite3_bind_blob(statement, 2, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
                           if (sqlite3_step(statement) != SQLITE_DONE) status = 1;
                           // A stepped statement must be reset before it can be bound and run
                           // again in the next round.
                           sqlite3_reset(statement);
                       }});
#endif
    if (status == 0) {
        // With the server's IOFlushing on (its default) every part's file is synced.
        const std::vector<double> flushed = bench::time_interleaved({inserts[0]}, 1, 3);
        note_insert_rate("INSERT over mem with IOFlushing on", flushed[0]);
        // The peer syncs nothing: ours with IOFlushing off (its log is still synced).
        ParameterValue off;
        if (apply_server_parameter(kIoFlushingParameter, &off) != 0) status = 1;
    }
    // Tested again because the flushed inserts or the parameter change may have failed since the
    // last test.
    if (status == 0) {
        const std::vector<double> ns = bench::time_interleaved(inserts, 1, 5);
        // A second time exists only when the SQLite contender was compiled in. Without it the row
        // gets an empty peer name and a zero time.
        const bool peer_ran = ns.size() > 1;
        g_report.add({"INSERT of a LONGBIN", "10 MiB through the SQL client over mem", ns[0],
                      peer_ran ? "sqlite3 bound blob" : "", peer_ran ? ns[1] : 0, 3.0});
        note_insert_rate("INSERT over mem", ns[0]);
        if (peer_ran) note_insert_rate("sqlite3 bound blob INSERT", ns[1]);
    } else {
        std::fprintf(stderr, "%s: the table or the session could not be made\n", kProgram);
    }
#if defined(QX_BENCH_HAVE_SQLITE)
    // The statement goes first, since sqlite3_close refuses to close a connection that still has
    // unfinalized statements. Finalizing a null statement does nothing, so this also holds after a
    // failed prepare.
    sqlite3_finalize(statement);
    sqlite3_close(db);
#endif
    // The session ends while the client and the server are still up; the client is then
    // uninstalled, and the server exits last.
    if (h != 0) _CLEnd(h);
    uninstall_sql_client();
    exit_server();
    return status;
}

}  // namespace

int main() {
#if !defined(__OPTIMIZE__) || defined(QX_SANITIZE)
    std::fprintf(stderr,
                 "client_blobs: this build is unoptimised or sanitized, its times mean nothing;\n"
                 "build build-release (make bench) for figures\n");
    // Returns success, so a run over all benchmarks does not count such a build as a failure.
    return 0;
#else
    if (!bench::make_bench_root("qxclientblobs")) {
        std::fprintf(stderr, "client_blobs: cannot make %s\n", bench::bench_root().c_str());
        return 1;
    }
    client::CLInitBlobCache();
    if (client::CLInitBlobManager() != 0) {
        std::fprintf(stderr, "client_blobs: the blob folder cannot be made\n");
        bench::remove_bench_root();
        return 1;
    }
    const std::vector<uint8_t> piece = piece_bytes();
    std::vector<uint8_t> back(kPiece);
    int status = 0;
    int16_t error = 0;
    const int32_t blob = client::CLNewBlob(&error);

    // Each round writes the same offsets of the same blob, so it stays at 16 MiB. The cut gives
    // 419 full pieces and a last one of 16777216 - 16760000 = 17216 bytes.
    auto write_ours = [&] {
        for (uint32_t at = 0; at < kBlobBytes; at += kPiece) {
            const uint32_t n = std::min(kPiece, kBlobBytes - at);
            if (client::CLWriteBlob(blob, at, n, piece.data()) != 0) status = 1;
        }
        // The flush belongs to the timed work; without it, data still held in the page cache would
        // make the write look faster.
        if (client::CLFlushBlob(blob) != 0) status = 1;
    };
    // Reads the blob that write_ours filled, so the write rounds have to run first.
    auto read_ours = [&] {
        for (uint32_t at = 0; at < kBlobBytes; at += kPiece) {
            const uint32_t n = std::min(kPiece, kBlobBytes - at);
            if (client::CLReadBlob(blob, at, n, back.data()) != 0) status = 1;
            bench::keep(back[0]);
        }
    };
    std::vector<bench::Contender> writes{{"ours", write_ours}};
    std::vector<bench::Contender> reads{{"ours", read_ours}};

#if defined(QX_BENCH_HAVE_SQLITE)
    sqlite3* db = nullptr;
    const std::string path = bench::bench_root() + "/peer.db";
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db,
                 "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
                 "CREATE TABLE b (id INTEGER PRIMARY KEY, v BLOB);",
                 nullptr, nullptr, nullptr);
    // Incremental blob I/O cannot change the size of a value, so the row is created at full length
    // before any piece is written.
    const std::string insert =
        "INSERT INTO b VALUES (1, zeroblob(" + std::to_string(kBlobBytes) + "))";
    if (sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) status = 1;
    auto peer = [&](bool write) {
        sqlite3_blob* handle = nullptr;
        // The row number 1 is the id inserted above, because an INTEGER PRIMARY KEY column is
        // SQLite's rowid. Opening and closing the handle fall inside the timed work.
        if (sqlite3_blob_open(db, "main", "b", "v", 1, write ? 1 : 0, &handle) != SQLITE_OK) {
            status = 1;
            return;
        }
        // Same pieces and offsets as ours, so both sides make the same number of calls.
        for (uint32_t at = 0; at < kBlobBytes; at += kPiece) {
            const int n = static_cast<int>(std::min(kPiece, kBlobBytes - at));
            const int rc = write ? sqlite3_blob_write(handle, piece.data(), n, static_cast<int>(at))
                                 : sqlite3_blob_read(handle, back.data(), n, static_cast<int>(at));
            if (rc != SQLITE_OK) status = 1;
            bench::keep(back[0]);
        }
        sqlite3_blob_close(handle);
    };
    writes.push_back({"sqlite", [&] { peer(true); }});
    reads.push_back({"sqlite", [&] { peer(false); }});
#endif

    // One operation is the whole blob, so the times are nanoseconds per 16 MiB, as note_rate
    // expects. All writes finish before the first read.
    const std::vector<double> write_ns = bench::time_interleaved(writes, 1, 5);
    const std::vector<double> read_ns = bench::time_interleaved(reads, 1, 5);
    bench::Report& report = g_report;
    const bool peer_ran = write_ns.size() > 1;
    report.add({"CLWriteBlob", "16 MiB in 40000-byte pieces, flushed", write_ns[0],
                peer_ran ? "sqlite3_blob_write" : "", peer_ran ? write_ns[1] : 0, 1.5});
    report.add({"CLReadBlob", "16 MiB in 40000-byte pieces", read_ns[0],
                peer_ran ? "sqlite3_blob_read" : "", peer_ran ? read_ns[1] : 0, 1.5});
    note_rate("CLWriteBlob", write_ns[0]);
    note_rate("CLReadBlob", read_ns[0]);
    if (peer_ran) {
        note_rate("sqlite3_blob_write", write_ns[1]);
        note_rate("sqlite3_blob_read", read_ns[1]);
    } else {
        bench::Report::note("client_blobs: the embedded SQL engine is not installed; its rows are skipped");
    }
#if defined(QX_BENCH_HAVE_SQLITE)
    sqlite3_close(db);
#endif
    // Teardown runs against the order of setup: the blob, the manager, then the page cache, and
    // the folder once the peer's database is closed too.
    client::CLDeRefBlob(blob);
    client::CLExitBlobManager();
    client::CLExitBlobCache();
    bench::remove_bench_root();
    // The insert comparison is skipped if a blob call failed. It runs under a root of its own,
    // after the first one has been removed.
    if (status == 0) status = bench::run_in_server_root(kProgram, "qxclientblobsql", "blobbench", insert_run);
    // Any failed call makes the exit status 1 and leaves the report unfinished; otherwise finish()
    // decides the status from the rows of both parts.
    return status != 0 ? 1 : report.finish();
#endif
}
