// The open-table cache and row access of the data dictionary, through the whole
// transaction system on a new installation (the first databases bootstrapped):
//
//   1. cached open_table/close_table pairs with 64 and with 1000 tables open (each
//      held open once, so that no table is idle and nothing is evicted);
//   2. find_row on SysColumns by (owner type, owner id, column number) and two column
//      reads of the row found.
//
// There is no peer. Expectation: a cached open does no I/O (a slot search and the lock
// calls), well under a microsecond with 64 tables. Files under /var/tmp (or
// $QX_BENCH_DIR). An unoptimised or sanitized build prints no figures.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/support/report.h"
#include "bench/support/timing.h"
#include "bench/support/trans_system.h"
#include "common/log/error_registry.h"
#include "datadic/access/accessor.h"
#include "datadic/access/system_rows.h"
#include "datadic/bootstrap/first_databases.h"
#include "datadic/cache/table_cache.h"
#include "datadic/catalogue/catalogue_row.h"
#include "datadic/files/table_files.h"
#include "trans/devices/device_manager.h"
#include "trans/files/location_manager.h"
#include "trans/manager/transaction_manager.h"

namespace {

using namespace qx;

constexpr int kMostTables = 1000;
// The benchmark's tables take the ids 100 to 1099.
constexpr int32_t kFirstTable = 100;
constexpr int64_t kPairs = 200000;
constexpr int64_t kLookups = 100000;

constexpr const char* kProgram = "table_cache";

[[noreturn]] void fail(const char* what, int32_t code) {
    bench::bench_fail(kProgram, what, code);
}
void begin() {
    bench::bench_begin(kProgram);
}
void commit() {
    bench::bench_commit(kProgram);
}

// Answers for the folders of databases 1 and 2 alone; another kind or id leaves the name empty and
// returns kUnknownDatabaseObject.
ResultCode folder_name(int kind, int32_t id, int32_t, char* name, size_t size) {
    const char* folder = kind != kNameDatabaseFolder ? "" : (id == 1 ? "Master" : (id == 2 ? "Model" : ""));
    std::snprintf(name, size, "%s", folder);
    return name[0] != '\0' ? kOk : kUnknownDatabaseObject;
}

bool start() {
    if (dev_init() != 0 || err_init() != 0 || !bench::mount_bench_device("root", 1) || loc_init() != 0) return false;
    // Database 1 gets a location on device 1 for its data, index and blob files; the log's
    // location is added by start_bench_transactions.
    for (int type : {kFileData, kFileIndex, kFileBlob}) {
        if (add_location(1, 0, kCurrentStorage, type, 1, 0, kAllocAutomatic) != 0) return false;
    }
    NameRegistryServices names{};
    names.get_name = folder_name;
    names.store_id_name = [](int, int32_t, int32_t, const char*) -> ResultCode { return kOk; };
    return bench::start_bench_transactions(0, names);
}

// User tables of the Master with SysTables rows and files, each held open once.
void make_tables(int count) {
    // One transaction and one accessor serve the whole loop, so the rows of all the tables are
    // committed together.
    begin();
    Result32 error = 0;
    dd::SystemTableAccessor* a = dd::init_systables(1, 5, &error);
    if (a == nullptr) fail("init_systables", error);
    for (int i = 0; i < count; ++i) {
        const int32_t id = kFirstTable + i;
        char file[16];  // "T100" .. "T1099"
        std::snprintf(file, sizeof file, "T%d", static_cast<int>(id));
        error = dd::new_systable(a, id, file, 1, 0);
        FileDescriptorBlock fdb;
        // Each step runs only while error is still 0, so the check at the end of the turn reports
        // the first failure.
        if (error == 0) error = make_result(dd::table_descriptor(&fdb, file, 1, id, ""));
        IndexDescription key{0, 4, make_type_word(kTypeInt, 0, 4), -1, nullptr, 0};
        if (error == 0) error = make_result(dd::isam_create(&fdb, 10, 8, 1, &key, 10, 4087));
        if (error != 0) fail("making a table", error);
    }
    dd::exit_systables(a);
    commit();
}

double open_close_pairs(int tables) {
    // These opens are kept until the timing is over, so a timed close gives back only its own open
    // and the table stays in use.
    for (int i = 0; i < tables; ++i) {
        IsamTable* t = nullptr;
        const Result32 error = dd::open_table(&t, 1, kFirstTable + i, 0);
        if (error != 0) fail("open_table", error);
    }
    // Lives outside the batch and walks the tables in a circle. Both table counts divide kPairs,
    // so each batch starts at the first table again and opens every table equally often: 3125
    // times with 64 tables, 200 times with 1000.
    int next = 0;
    const std::vector<double> ns = bench::time_interleaved(
        {{"ours",
          [&] {
              for (int64_t n = 0; n < kPairs; ++n) {
                  IsamTable* t = nullptr;
                  const int32_t table = kFirstTable + next;
                  next = next + 1 == tables ? 0 : next + 1;
                  bench::keep(dd::open_table(&t, 1, table, 0));
                  bench::keep(dd::close_table(1, table));
              }
          }}},
        kPairs);
    // Gives back the holding opens, so the next call starts with its own set.
    for (int i = 0; i < tables; ++i) dd::close_table(1, kFirstTable + i);
    return ns[0];
}

double column_lookups() {
    Result32 error = 0;
    dd::SystemTableAccessor* a = dd::init_table(1, kSysColumns, 0, &error);
    if (a == nullptr) fail("init_table of SysColumns", error);
    dd::CatalogueRow row;
    // Bound once to the accessor's row buffer; after each find_row the column reads go through the
    // same binding.
    dd::bind_catalogue_row(&row, kSysColumns, a->row);
    // The search key is packed without gaps: the owner type in bytes 0 to 3, the table id in 4 to
    // 7 and the column number in 8 and 9. Only the last two parts change in the loop.
    uint8_t key[10] = {'T', 'a', 'b', 0};
    int32_t table = 1;
    int16_t column = 1;
    const std::vector<double> ns = bench::time_interleaved(
        {{"ours",
          [&] {
              char name[40];
              for (int64_t n = 0; n < kLookups; ++n) {
                  std::memcpy(key + 4, &table, 4);
                  std::memcpy(key + 8, &column, 2);
                  // A result of 1 means the row was found. Anything else ends the benchmark, so
                  // the figure covers hits only.
                  if (dd::find_row(a, 0, key, &error) != 1) fail("find_row", error);
                  dd::get_text(&row, 4, name, sizeof name);
                  bench::keep(name[0]);
                  bench::keep(dd::get_int(&row, 11));
                  // Steps to the next key that should exist. In a table of 3 columns, column 3
                  // becomes 4, which is past the end, so the walk goes on with column 1 of the
                  // next table; after table kSystemTableCount it returns to table 1.
                  if (++column > catalogue_table(table)->column_count) {
                      column = 1;
                      table = table == kSystemTableCount ? 1 : table + 1;
                  }
              }
          }}},
        kLookups);
    dd::exit_table(a);
    return ns[0];
}

// Turns nanoseconds per operation into a rate: 250 ns gives "4000000 per second (250 ns)".
std::string per_second(double ns) {
    char text[64];
    std::snprintf(text, sizeof text, "%.0f per second (%.0f ns)", 1e9 / ns, ns);
    return text;
}

}  // namespace

int main() {
#if !defined(__OPTIMIZE__) || defined(QX_SANITIZE)
    std::fprintf(stderr,
                 "table_cache: this build is unoptimised or sanitized, its times mean nothing;\n"
                 "  build bench with -DCMAKE_BUILD_TYPE=Release (make bench, or bench/README.md)\n");
    // The exit status tells the endings apart: 2 for a build without figures, 1 when the folder
    // cannot be made, 3 from bench_fail.
    return 2;
#endif
    if (!bench::make_bench_root("qxtablecache")) {
        std::fprintf(stderr, "table_cache: cannot make a folder for the files\n");
        return 1;
    }
    if (!start()) fail("starting the transaction system", tm_global_error);
    // The first databases are committed in a transaction of their own before make_tables begins
    // another, since there is a single current handle.
    begin();
    const Result32 made = dd::dd_create_first_databases((bench::bench_root() + "/root").c_str());
    if (made != 0) fail("dd_create_first_databases", made);
    commit();
    make_tables(kMostTables);

    bench::Report report;
    // Uses the first 64 of the 1000 tables, ids 100 to 163; the others exist on disk but are not
    // held open by this run.
    const double pairs_64 = open_close_pairs(64);
    const double pairs_1000 = open_close_pairs(kMostTables);
    const double lookups = column_lookups();
    report.add({"open_table + close_table", "cached, 64 tables open", pairs_64, "", 0, 0});
    report.add({"open_table + close_table", "cached, 1000 tables open", pairs_1000, "", 0, 0});
    report.add({"find_row + 2 columns", "SysColumns by (type, table, column)", lookups, "", 0, 0});
    bench::Report::note("table_cache: cached pairs with 64 tables: " + per_second(pairs_64));
    bench::Report::note("table_cache: cached pairs with 1000 tables: " + per_second(pairs_1000));
    bench::Report::note("table_cache: SysColumns lookups: " + per_second(lookups));

    // Taken down from the top layer to the bottom: the dictionary's cache, then the transaction
    // system, and the folder last, once nothing above needs its files.
    dd::exit_isam_cache();
    bench::stop_bench_transactions();
    bench::remove_bench_root();
    return report.finish();
}
