// CREATE TABLE (5 INTEGER columns) and DROP TABLE, each its own committed statement
// over "mem" (the client logged in as a user with the resource right, made by
// "system", with a database created by CREATE DATABASE open), beside the embedded SQL engine doing the same statements, each in
// its own transaction, on a file in the same folder (WAL, synchronous FULL). 200
// rounds of the pair per batch; figures per statement. Target: ours within 3x the
// engine. The CPU-time figure is the table's; the wall-clock figures, which hold the
// waits for the disk of both, are printed beside.
//
// Runs the real server in a temporary installation of its own under /var/tmp (or
// $QX_BENCH_DIR). An unoptimised or sanitized build prints no figures.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#if defined(QX_BENCH_HAVE_SQLITE)
#include <sqlite3.h>
#endif

#include "bench/support/anchor_table.h"
#include "bench/support/data_server.h"
#include "bench/support/report.h"
#include "bench/support/timing.h"
#include "common/base/byte_order.h"
#include "common/base/statement_codes.h"
#include "common/base/statement_header.h"
#include "datadic/ddl/databases/databases.h"
#include "datadic/ddl/dictionary_request.h"
#include "datadic/memory/dictionary_layout.h"
#include "query/process/server_process.h"
#include "server/core/server_global.h"
#include "server/core/server_life.h"
#include "trans/files/location_manager.h"
#include "values/type_word.h"

namespace {

using namespace qx;
namespace sh = statement_header;

constexpr int32_t kDatabase = 3;  // the first database created
constexpr char kName[] = "Ddl";
constexpr int64_t kPairs = 200;
constexpr int kColumns = 5;
constexpr uint32_t kImageBase = 0x00100000;  // the recorded address of the statements' references

std::vector<uint8_t> header(uint8_t code, size_t length) {
    std::vector<uint8_t> r(length);
    store_le32(r.data() + sh::kLength, static_cast<uint32_t>(length));
    store_le32(r.data() + sh::kTimeLimit, 60);
    r[sh::kStatementCode] = code;
    return r;
}

// CREATE TABLE b (c1 .. c5 INTEGER): the body's five references to column definitions.
std::vector<uint8_t> create_table() {
    constexpr size_t kDefinition = 48;
    const size_t first = sh::kBody + 76 + 4 * kColumns;
    std::vector<uint8_t> r = header(kStmtCreateTable, first + kColumns * kDefinition);
    store_le32(r.data() + sh::kRecordedAddress, kImageBase);
    uint8_t* body = r.data() + sh::kBody;
    store_le32(body, kDatabase);
    body[4] = 'b';
    store_le16(body + 72, kColumns);
    for (int i = 0; i < kColumns; ++i) {
        const size_t at = first + kDefinition * static_cast<size_t>(i);
        store_le32(body + 76 + 4 * i, kImageBase + static_cast<uint32_t>(at));
        r[at + 4] = 'c';
        r[at + 5] = static_cast<uint8_t>('1' + i);
        store_le16(&r[at + 36], 1);
        store_le32(&r[at + 40], make_type_word(kTypeInt, 0, 4));
        r[at + 44] = 1;
    }
    return r;
}

std::vector<uint8_t> drop_table(uint32_t id) {
    std::vector<uint8_t> r = header(kStmtDropTable, sh::kBody + 12);
    store_le32(r.data() + sh::kBody, kDatabase);
    store_le16(r.data() + sh::kBody + 4, 1);
    store_le32(r.data() + sh::kBody + 8, dic::object_word(dic::kKindTable, id));
    return r;
}

#if defined(QX_BENCH_HAVE_SQLITE)
bool peer_exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
#endif

int run(const std::string& root) {
    if (!bench::start_data_server(root, "ddl")) return 1;
    if (!bench::create_database_as_system(kName, "ddl")) return 1;
    // "system" makes the user "bench" with the resource right, who runs the statements
    // (a table owned by "system" is never dropped).
    bench::MemClient admin;
    bench::MemClient c;
    int status = 1;
    if (!bench::open_mem_client(&admin, "ddlbench", "system", nullptr, kName) ||
        !bench::make_resource_user(admin, kDatabase, "bench", "benchpw1") ||
        !bench::open_mem_client(&c, "ddlbench", "bench", "benchpw1", kName)) {
        std::fprintf(stderr, "ddl: the user \"bench\" of \"%s\" could not be made or log in\n", kName);
    } else {
        const std::vector<uint8_t> create = create_table();
        int64_t wrong = 0;
        const auto ours = [&] {
            for (int64_t i = 0; i < kPairs; ++i) {
                if (!bench::mem_request(c, create)) {
                    ++wrong;
                    continue;
                }
                if (!bench::mem_request(c, drop_table(load_le32(c.answer.data() + 24)))) ++wrong;
            }
        };
        std::vector<bench::Contender> contenders = {{"CREATE+DROP TABLE", ours}};
        bool peer = false;
#if defined(QX_BENCH_HAVE_SQLITE)
        sqlite3* db = nullptr;
        const std::string peer_path = root + "/peer.db";
        peer = sqlite3_open(peer_path.c_str(), &db) == SQLITE_OK && peer_exec(db, "PRAGMA journal_mode=WAL") &&
               peer_exec(db, "PRAGMA synchronous=FULL");
        const auto engine = [&] {
            for (int64_t i = 0; i < kPairs; ++i) {
                if (!peer_exec(db, "CREATE TABLE b (c1 INTEGER, c2 INTEGER, c3 INTEGER, c4 INTEGER, c5 INTEGER)") ||
                    !peer_exec(db, "DROP TABLE b")) {
                    ++wrong;
                }
            }
        };
        if (peer) contenders.push_back({"engine", engine});
#endif
        const std::vector<double> ns = bench::time_interleaved(contenders, 2 * kPairs, 5);
        // One more batch of each on the wall clock.
        std::vector<double> wall;
        for (const bench::Contender& k : contenders) {
            const int64_t start = bench::wall_ns();
            k.batch();
            wall.push_back(static_cast<double>(bench::wall_ns() - start) / (2 * kPairs));
        }
#if defined(QX_BENCH_HAVE_SQLITE)
        sqlite3_close(db);
#endif
        if (wrong != 0) std::fprintf(stderr, "ddl: %lld statements failed\n", static_cast<long long>(wrong));
        bench::Report report;
        if (!peer) bench::Report::note("ddl: the embedded SQL engine is not installed; no peer figures");
        report.add({"CREATE TABLE / DROP TABLE over mem", "5 columns, each statement committed", ns[0],
                    peer ? "engine, each its own transaction (WAL, FULL)" : "", peer ? ns[1] : 0, peer ? 3.0 : 0});
        char text[200];
        std::snprintf(text, sizeof text, "ddl: wall clock per statement: ours %.1f us%s", wall[0] / 1e3, peer ? "" : " (no peer)");
        bench::Report::note(text);
        if (peer) {
            std::snprintf(text, sizeof text, "ddl: wall clock per statement: engine %.1f us", wall[1] / 1e3);
            bench::Report::note(text);
        }
        status = wrong != 0 ? 1 : report.finish();
    }
    bench::close_mem_client(&c);
    bench::close_mem_client(&admin);
    exit_server();
    return status;
}

}  // namespace

int main() {
    return qx::bench::run_in_server_root("ddl", "qxddlbench", "ddlbench", run);
}
