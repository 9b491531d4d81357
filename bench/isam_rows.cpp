// ISAM row operations under the million-row workload: rows of 128 bytes (id int4
// unique, k int4 non-unique with about ten rows per value, c and pad char(60) of
// blank-padded text), plain and compressed, through the whole transaction system (log,
// data sets, page cache) with a cache budget that holds the files:
//
//   1. a million IsNew into a table with the unique index only, in one transaction with
//      its durable commit (rows/s); the same into a table with both indexes;
//   2. a million IsRead on random ids, and a million on random k (rows/s);
//   3. one SeqFirst/SeqNext scan of the million rows (rows/s);
//   4. durable single-row commits with one committer (IsNew of one row, commit, wait
//      until it is on disk), one in turn with a rewrite of one 4 KB block of a file and
//      fdatasync, medians of single operations (target: 0.95x the rewrite's rate);
//   5. with "--growth", IsNew into a table with both indexes committed every 100k rows
//      up to 4M, the per-row cost at 100k, 1M and 4M rows and the cache held.
//
// "--rows n" changes the million, "--no-peer" leaves the engine out, "--commits" runs
// only the commits and "--log-buffer n" sets setting 501 (what the deferred images'
// limit of three log buffers costs).
//
// Each phase runs once on the wall clock. When the development package of the embedded
// SQL engine is installed, the same row operations run there beside ours with the same
// durability (a write-ahead log synced at commit, prepared statements, a cache that
// holds the database), and its figures are printed in the peer column. Expectation: the
// project's goal is at least the engine's figures (on the reference machine type about
// 580k inserted rows/s in one transaction, 220k primary-key lookups/s and 13M scanned
// rows/s). Files under /var/tmp (or $QX_BENCH_DIR). An unoptimised or sanitized build
// prints no figures.
#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#if defined(QX_BENCH_HAVE_SQLITE)
#include <sqlite3.h>
#endif

#include "bench/support/installation.h"
#include "bench/support/report.h"
#include "bench/support/timing.h"
#include "common/base/byte_order.h"
#include "isam/descriptors/index_description.h"
#include "isam/errors/isam_errors.h"
#include "isam/rows/row_operations.h"
#include "isam/table/table_ops.h"
#include "trans/cache/page_cache.h"
#include "trans/manager/transaction_manager.h"

namespace {

using namespace qx;

// The rows of a run (1M; "--rows n" for a profile of a smaller or larger table).
int kRows = 1000000;
int kKeyValues = kRows / 10;
constexpr uint16_t kRowLength = 128;
constexpr uint32_t kCacheBudget = 1024u << 20;

using bench::begin;
using bench::fail;
// Commits and waits until the commit is on disk.
void commit() { bench::commit_durable(); }
[[noreturn]] void fail_isam(const char* what) { fail(what, isam_error_state.iserr); }

// Row i of the workload: id a permutation of i, k ten rows per value, text columns of
// random words and blanks (what compression finds in real tables).
int32_t id_of(int i) { return static_cast<int32_t>(static_cast<uint32_t>(i) * 2654435761u >> 1); }
// k spreads the rows over the values: i times a multiplier prime to the number of
// values, in 64 bits, so that every run of kKeyValues rows meets each value once.
int32_t k_of(int i) {
    static uint64_t values = 0;
    static uint64_t multiplier = 0;
    if (values != static_cast<uint64_t>(kKeyValues)) {
        values = static_cast<uint64_t>(kKeyValues);
        for (multiplier = 40503; std::gcd(multiplier, values) != 1; ++multiplier) {
        }
    }
    return static_cast<int32_t>(static_cast<uint64_t>(i) * multiplier % static_cast<uint64_t>(kKeyValues));
}
void make_row(int i, uint8_t* row) {
    std::memset(row, ' ', kRowLength);
    store_value<int32_t>(row, id_of(i));
    store_value<int32_t>(row + 4, k_of(i));
    // A small generator seeded by the row: seeding a Mersenne twister for every row
    // cost more than some of the operations measured.
    uint64_t state = static_cast<uint64_t>(i) * 0x9E3779B97F4A7C15u + 1;
    const auto random = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<uint32_t>(state >> 32);
    };
    for (int column : {8, 68}) {
        const int words = 1 + static_cast<int>(random() % 5);
        int at = column;
        for (int w = 0; w < words && at < column + 55; ++w) {
            const int length = 2 + static_cast<int>(random() % 8);
            for (int c = 0; c < length && at < column + 60; ++c) row[at++] = static_cast<uint8_t>('a' + random() % 26);
            ++at;
        }
    }
}

std::string rate(double per_second) {
    char text[64];
    std::snprintf(text, sizeof(text), "%.0f rows/s", per_second);
    return text;
}

// Figures of one contender: inserts (unique index only, both), id and k lookups, scan.
struct Figures {
    double insert_unique = 0;
    double insert_both = 0;
    double read_id = 0;
    double read_k = 0;
    double scan = 0;
    double scan_start = 0;  // ns of SeqFirst alone (ours)
};

IsamTable* make_table(const char* name, bool compressed, int indexes) {
    FileDescriptorBlock data{};
    FileDescriptorBlock index{};
    const std::string base(name);
    set_fdb(&data, (base + ".dat").c_str(), 7, 0, kCurrentStorage, kFileData);
    set_fdb(&index, (base + ".idx").c_str(), 7, 0, kCurrentStorage, kFileIndex);
    IndexDescription d[] = {{0, 4, make_type_word(kTypeInt, 0, 4), -1, nullptr, 0},
                            {4, 4, make_type_word(kTypeInt, 0, 4), -1, nullptr, 2}};
    begin();
    const auto count = static_cast<uint16_t>(indexes | (compressed ? kTableCompressed : 0));
    if (!IsCreat(&data, &index, 100, 100, kRowLength, kRowLength, count, d, 100, 100, 4087)) fail_isam("IsCreat");
    commit();
    begin();
    IsamTable* table = nullptr;
    if (!IsOpen(&table, &data, &index, 2, 7)) fail_isam("IsOpen");
    commit();
    return table;
}

double insert_all(IsamTable* table) {
    uint8_t row[kRowLength];
    const int64_t start = bench::wall_ns();
    begin();
    for (int i = 0; i < kRows; ++i) {
        make_row(i, row);
        if (!IsNew(table, row)) fail_isam("IsNew");
    }
    commit();
    return static_cast<double>(bench::wall_ns() - start) / kRows;
}

Figures ours(bool compressed) {
    Figures f;
    IsamTable* one = make_table(compressed ? "cone" : "pone", compressed, 1);
    f.insert_unique = insert_all(one);
    IsClose(one);
    IsamTable* table = make_table(compressed ? "cboth" : "pboth", compressed, 2);
    f.insert_both = insert_all(table);
    std::mt19937 random(41);
    uint8_t row[kRowLength];
    uint8_t key[4];
    begin();
    int64_t start = bench::wall_ns();
    for (int n = 0; n < kRows; ++n) {
        const int i = static_cast<int>(random() % kRows);
        store_value<int32_t>(key, id_of(i));
        if (!IsRead(table, key, 0, row) || load_value<int32_t>(row) != id_of(i)) fail_isam("IsRead of an id");
    }
    f.read_id = static_cast<double>(bench::wall_ns() - start) / kRows;
    start = bench::wall_ns();
    for (int n = 0; n < kRows; ++n) {
        const int32_t k = static_cast<int32_t>(random() % kKeyValues);
        store_value<int32_t>(key, k);
        if (!IsRead(table, key, 1, row) || load_value<int32_t>(row + 4) != k) fail_isam("IsRead of a k");
    }
    f.read_k = static_cast<double>(bench::wall_ns() - start) / kRows;
    int scanned = 0;
    IsamScan* scan = nullptr;
    start = bench::wall_ns();
    int ok = SeqFirst(table, &scan, row);
    // SeqFirst writes the set's cached changes to its file before it reads (the flush
    // waits for the log up to them); its share is printed apart from the reads.
    f.scan_start = static_cast<double>(bench::wall_ns() - start);
    for (; ok; ok = SeqNext(scan, row)) ++scanned;
    f.scan = static_cast<double>(bench::wall_ns() - start) / kRows;
    if (SeqErr() != 0 || scanned != kRows) fail("the scan", scanned);
    SeqClose(scan);
    commit();
    IsClose(table);
    return f;
}

// Growth ("--growth"): IsNew into a table with both indexes, committed every 100k rows
// up to 4M; the per-row cost of the 100k rows that end at 100k, 1M and 4M, beside
// log2 of the rows (what a cost that follows the trees' depth grows with).
void growth() {
    constexpr int kStep = 100000;
    constexpr int kEnd = 4000000;
    IsamTable* table = make_table("growth", false, 2);
    uint8_t row[kRowLength];
    const int saved_keys = kKeyValues;
    kKeyValues = kEnd / 10;
    double first = 0;
    for (int done = 0; done < kEnd; done += kStep) {
        const int64_t start = bench::wall_ns();
        begin();
        for (int i = done; i < done + kStep; ++i) {
            make_row(i, row);
            if (!IsNew(table, row)) fail_isam("IsNew of the growth table");
        }
        commit();
        const double per_row = static_cast<double>(bench::wall_ns() - start) / kStep;
        const int rows = done + kStep;
        if (rows == kStep) first = per_row;
        if (rows == kStep || rows == 1000000 || rows == kEnd) {
            char text[160];
            std::snprintf(text, sizeof(text), "growth: IsNew, both indexes, at %d rows: %.0f ns/row (%.2fx the 100k figure; log2 ratio %.2f); cache %u MiB held",
                          rows, per_row, per_row / first, std::log2(double(rows)) / std::log2(double(kStep)),
                          static_cast<unsigned>(cache_held() >> 20));
            bench::Report::note(text);
        }
    }
    kKeyValues = saved_keys;
    IsClose(table);
}

// Durable single-row commits with one committer: a transaction of one IsNew into a
// table with the unique index, committed and waited for until its commit is on disk,
// against a rewrite of one 4 KB block of a file and fdatasync, batches in turn on the
// wall clock; the median nanoseconds per commit of ours and of the rewrite.
struct CommitFigures {
    double ours = 0;
    double rewrite = 0;
};
CommitFigures single_commits() {
    constexpr int kPairs = 1500;
    IsamTable* table = make_table("single", false, 1);
    const std::string path = bench::installation_root() + "/rewrite.bin";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) fail("the rewrite file", errno);
    uint8_t block[4096];
    std::memset(block, 'r', sizeof(block));
    if (::pwrite(fd, block, sizeof(block), 0) != static_cast<ssize_t>(sizeof(block)) || ::fsync(fd) != 0) {
        fail("the rewrite file", errno);
    }
    uint8_t row[kRowLength];
    std::vector<double> a;
    std::vector<double> b;
    // One commit and one rewrite in turn, the first 100 pairs as warm-up; the medians
    // of single operations leave out the stalls other work on the disk brings.
    for (int i = 0; i < kPairs; ++i) {
        int64_t start = bench::wall_ns();
        begin();
        make_row(i, row);
        if (!IsNew(table, row)) fail_isam("IsNew of a single row");
        commit();
        const int64_t ours_ns = bench::wall_ns() - start;
        start = bench::wall_ns();
        block[i % 64] = static_cast<uint8_t>(i);
        if (::pwrite(fd, block, sizeof(block), 0) != static_cast<ssize_t>(sizeof(block)) || ::fdatasync(fd) != 0) {
            fail("the rewrite", errno);
        }
        const int64_t rewrite_ns = bench::wall_ns() - start;
        if (i < 100) continue;
        a.push_back(static_cast<double>(ours_ns));
        b.push_back(static_cast<double>(rewrite_ns));
    }
    ::close(fd);
    IsClose(table);
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return {a[a.size() / 2], b[b.size() / 2]};
}

#if defined(QX_BENCH_HAVE_SQLITE)
// The engine: one table of the same columns, the same row values, the indexes made
// before the inserts, a write-ahead log synced at commit.
sqlite3* open_peer(const std::string& path, bool both) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) fail("the peer's open", 0);
    const std::string setup = std::string("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA cache_size=-") +
                              std::to_string(kCacheBudget >> 10) +
                              "; CREATE TABLE t(id INTEGER, k INTEGER, c CHAR(60), pad CHAR(60));"
                              "CREATE UNIQUE INDEX t_id ON t(id);" +
                              (both ? "CREATE INDEX t_k ON t(k);" : "");
    if (sqlite3_exec(db, setup.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) fail("the peer's set-up", 0);
    return db;
}
double peer_insert_all(sqlite3* db) {
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?, ?)", -1, &insert, nullptr);
    uint8_t row[kRowLength];
    const int64_t start = bench::wall_ns();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < kRows; ++i) {
        make_row(i, row);
        sqlite3_bind_int(insert, 1, load_value<int32_t>(row));
        sqlite3_bind_int(insert, 2, load_value<int32_t>(row + 4));
        sqlite3_bind_text(insert, 3, reinterpret_cast<const char*>(row + 8), 60, SQLITE_STATIC);
        sqlite3_bind_text(insert, 4, reinterpret_cast<const char*>(row + 68), 60, SQLITE_STATIC);
        if (sqlite3_step(insert) != SQLITE_DONE) fail("the peer's insert", 0);
        sqlite3_reset(insert);
    }
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) fail("the peer's commit", 0);
    sqlite3_finalize(insert);
    return static_cast<double>(bench::wall_ns() - start) / kRows;
}
double peer_lookups(sqlite3* db, const char* sql, bool by_id) {
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &select, nullptr);
    std::mt19937 random(41);
    const int64_t start = bench::wall_ns();
    for (int n = 0; n < kRows; ++n) {
        const int32_t key = by_id ? id_of(static_cast<int>(random() % kRows)) : static_cast<int32_t>(random() % kKeyValues);
        sqlite3_bind_int(select, 1, key);
        if (sqlite3_step(select) != SQLITE_ROW) fail("the peer's lookup", 0);
        bench::keep(sqlite3_column_text(select, 2));
        sqlite3_reset(select);
    }
    sqlite3_finalize(select);
    return static_cast<double>(bench::wall_ns() - start) / kRows;
}
Figures peer() {
    Figures f;
    sqlite3* one = open_peer(bench::installation_root() + "/peer_one.db", false);
    f.insert_unique = peer_insert_all(one);
    sqlite3_close(one);
    sqlite3* db = open_peer(bench::installation_root() + "/peer_both.db", true);
    f.insert_both = peer_insert_all(db);
    f.read_id = peer_lookups(db, "SELECT * FROM t WHERE id = ?", true);
    f.read_k = peer_lookups(db, "SELECT * FROM t WHERE k = ? LIMIT 1", false);
    sqlite3_stmt* all = nullptr;
    sqlite3_prepare_v2(db, "SELECT * FROM t", -1, &all, nullptr);
    int scanned = 0;
    const int64_t start = bench::wall_ns();
    while (sqlite3_step(all) == SQLITE_ROW) {
        bench::keep(sqlite3_column_text(all, 3));
        ++scanned;
    }
    f.scan = static_cast<double>(bench::wall_ns() - start) / kRows;
    sqlite3_finalize(all);
    sqlite3_close(db);
    if (scanned != kRows) fail("the peer's scan", scanned);
    return f;
}
#endif

void report_rows(bench::Report& report, const char* form, const Figures& f, const Figures* p) {
    const std::string peer = p != nullptr ? "embedded SQL engine" : "";
    // Targets: inserts at most the engine's time, lookups 0.6x, the scan 2x.
    const auto add = [&](const char* routine, const std::string& scenario, double ours_ns, double peer_ns,
                         double target) {
        report.add({routine, std::string(form) + ": " + scenario, ours_ns, peer, p != nullptr ? peer_ns : 0, p != nullptr ? target : 0});
        bench::Report::note(std::string(form) + " " + routine + " " + scenario + ": " + rate(1e9 / ours_ns) +
                            (p != nullptr ? ", the engine " + rate(1e9 / peer_ns) : ""));
    };
    // The run's row count in the labels: "1M", "100k" or the number.
    const std::string n = kRows % 1000000 == 0 ? std::to_string(kRows / 1000000) + "M"
                          : kRows % 1000 == 0  ? std::to_string(kRows / 1000) + "k"
                                               : std::to_string(kRows);
    add("IsNew", n + " rows in one transaction, unique index", f.insert_unique, p ? p->insert_unique : 0, 1.0);
    add("IsNew", n + " rows in one transaction, both indexes", f.insert_both, p ? p->insert_both : 0, 1.0);
    add("IsRead", n + " random ids", f.read_id, p ? p->read_id : 0, 0.6);
    add("IsRead", n + " random k", f.read_k, p ? p->read_k : 0, 0.6);
    add("SeqNext", "scan of " + n + " rows", f.scan, p ? p->scan : 0, 2.0);
    char text[160];
    std::snprintf(text, sizeof(text), "%s SeqNext scan: SeqFirst with its flush of the set %.1f ms (%.0f ns a row), the reads after it %.0f ns a row",
                  form, f.scan_start / 1e6, f.scan_start / kRows, f.scan - f.scan_start / kRows);
    bench::Report::note(text);
}

}  // namespace

int main(int argc, char** argv) {
    bool with_peer = true;
    bool with_growth = false;
    bool commits_only = false;  // only the single-row commits
    uint32_t log_buffer = 0;    // setting 501 when given
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rows") == 0 && i + 1 < argc) {
            kRows = std::max(1000, std::atoi(argv[++i]));
            kKeyValues = kRows / 10;
        } else if (std::strcmp(argv[i], "--no-peer") == 0) {
            with_peer = false;
        } else if (std::strcmp(argv[i], "--growth") == 0) {
            with_growth = true;
        } else if (std::strcmp(argv[i], "--log-buffer") == 0 && i + 1 < argc) {
            log_buffer = static_cast<uint32_t>(std::atol(argv[++i]));
        } else if (std::strcmp(argv[i], "--commits") == 0) {
            commits_only = true;
            with_peer = false;
        }
    }
#if !defined(__OPTIMIZE__) || defined(QX_SANITIZE)
    std::fprintf(stderr,
                 "isam_rows: this build is unoptimised or sanitized, its times mean nothing;\n"
                 "  build bench with -DCMAKE_BUILD_TYPE=Release (make bench, or bench/README.md)\n");
    return 2;
#endif
    bench::start_installation({"isam_rows", kCacheBudget, true, false, log_buffer});
    if (log_buffer != 0) bench::Report::note("isam_rows: log buffer (setting 501) " + std::to_string(log_buffer) + " bytes");
    bench::Report::note("isam_rows: files in " + bench::installation_root() + ", rows of 128 bytes, cache budget " +
                        std::to_string(kCacheBudget >> 20) + " MiB");
    bench::Report report;
#if defined(QX_BENCH_HAVE_SQLITE)
    const Figures engine = with_peer ? peer() : Figures{};
    const Figures* p = with_peer ? &engine : nullptr;
#else
    (void)with_peer;
    bench::Report::note("isam_rows: the embedded SQL engine's development package is not installed; no peer figures");
    const Figures* p = nullptr;
#endif
    if (with_growth) growth();
    const CommitFigures commits = single_commits();
    report.add({"IsNew + commit", "durable single-row commits, 1 committer", commits.ours, "4 KB rewrite + fdatasync",
                commits.rewrite, 1.0 / 0.95});
    bench::Report::note("durable single-row commits: " + rate(1e9 / commits.ours) + ", the 4 KB rewrite + fdatasync " +
                        rate(1e9 / commits.rewrite));
    if (!commits_only) {
        report_rows(report, "plain", ours(false), p);
        report_rows(report, "compressed", ours(true), p);
    }
    bench::Report::note("cache: " + std::to_string(cache_held() >> 20) + " MiB held");
    bench::end_installation();
    return report.finish();
}
