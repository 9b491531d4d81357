// Block files under the million-row insert workload, the storage floor of the ISAM
// tables: one file of granule 32 in a cache budget that holds it whole.
//
//   1. a million BLK_new of 100-byte payloads, committed every 10000;
//   2. a million BLK_read of random live items;
//   3. one full scan (items/s and MB/s);
//   4. 500000 deletes of random items, committed every 10000, then 500000 new items
//      that reuse the freed granules through the free-space tree (allocations/s and
//      the tree's depth).
//
// Each phase runs once on the wall clock (the work is the data, not a batch that can be
// repeated); the rows stand alone. Expectation: an allocation or a read costs one cache
// lookup and the tree's two or three nodes, the scan runs at the device's speed. The
// transaction system runs whole (log, restart file, checkpoints, recovery, data sets,
// page cache, set operations, locks) on a fresh folder under /var/tmp (or
// $QX_BENCH_DIR), started cold as the data server starts it.
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/support/report.h"
#include "bench/support/timing.h"
#include "common/base/byte_order.h"
#include "common/hooks/settings_access.h"
#include "common/log/error_registry.h"
#include "isam/blocks/block_file.h"
#include "isam/blocks/block_format.h"
#include "trans/cache/page_cache.h"
#include "trans/devices/device_manager.h"
#include "trans/files/file_names.h"
#include "trans/files/location_manager.h"
#include "trans/hooks/server_services.h"
#include "trans/log/log_bridges.h"
#include "trans/log/log_manager.h"
#include "trans/locks/lock_manager.h"
#include "trans/log/log_writer.h"
#include "trans/manager/transaction_manager.h"
#include "trans/ops/recoverable_sets.h"
#include "trans/recovery/recovery.h"
#include "trans/restart/restart_cache.h"
#include "trans/sets/data_set.h"

namespace {

using namespace qx;

constexpr int kItems = 1000000;
constexpr int kCommitEvery = 10000;
constexpr int kReplaced = 500000;
constexpr uint32_t kPayload = 100;
constexpr uint32_t kCacheBudget = 256u << 20;

std::string root;
TransactionHandle current = kNoTransaction;

int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
    ::remove(path);
    return 0;
}
void remove_root() {
    if (::chdir("/") == 0) nftw(root.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}
[[noreturn]] void fail(const char* what, int code) {
    std::fprintf(stderr, "blockfile_bench: %s failed: %d (primary %d)\n", what, code, primary_error(code));
    remove_root();
    std::exit(3);
}

// Settings: the cache budget and the restart file's two folders; everything else at
// its default.
int32_t read_number(int16_t id, int32_t value) {
    return id == kItemCacheSize.id ? static_cast<int32_t>(kCacheBudget) : value;
}
int32_t read_text(int16_t id, char* buffer, uint16_t size) {
    const char* folder = id == kItemRestartFolder1.id ? "/r0" : id == kItemRestartFolder2.id ? "/r1" : nullptr;
    if (folder == nullptr) {
        if (size > 0) buffer[0] = '\0';
        return -1;
    }
    const int n = std::snprintf(buffer, size, "%s%s", root.c_str(), folder);
    return n >= 0 && n < size ? 0 : -1;
}
int32_t write_number(int16_t, int32_t) { return 0; }
int32_t write_text(int16_t, const char*) { return 0; }

// The online log's name, location and last checkpoint as the restart file knows them.
ResultCode locate(int32_t rid, int32_t log, FileDescriptorBlock* fdb, int32_t* position) {
    log_file_name(1, rid, log, fdb);
    use_future_locations(rid, log, kCurrentStorage, kFileLog);
    uint32_t checkpoint = kNoCheckpoint;
    const ResultCode code = online_log_location(rid, log, fdb, nullptr, &checkpoint);
    if (position != nullptr) *position = checkpoint == kNoCheckpoint ? -1 : static_cast<int32_t>(checkpoint);
    return code;
}
void no_signal(void*, ResultCode) {}

bool mount(const char* folder, int32_t id) {
    const std::string path = root + "/" + folder;
    ::mkdir(path.c_str(), 0700);
    ResultCode code = 0;
    DeviceDescriptor* d = alloc_dev_desc_blk(folder, kDeviceFileSystem, 4, 0, 0, 0, "", path.c_str(), &code);
    return code == 0 && mount_device(id, d) == 0;
}

bool start() {
    register_settings_access({read_number, read_text, write_number, write_text});
    if (dev_init() != 0 || err_init() != 0 || !mount("logs", 1) || !mount("data", 3) || loc_init() != 0) return false;
    if (add_location(0, 0, kFutureStorage, kFileLog, 1, 0, kAllocAutomatic) != 0 ||
        add_location(7, 0, kCurrentStorage, kFileData, 3, 0, kAllocAutomatic) != 0) {
        return false;
    }
    install_log_manager();
    install_data_sets();
    install_page_cache();
    install_recoverable_sets();
    install_recovery();
    install_lock_manager();  // a transaction's item locks go at its end
    for (const char* folder : {"/r0", "/r1"}) ::mkdir((root + folder).c_str(), 0700);
    ServerAdminServices admin{};
    admin.locate_online_log = locate;
    register_server_admin(admin);
    NameRegistryServices names{};
    names.get_name = [](int kind, int32_t id, int32_t, char* name, size_t size) -> ResultCode {
        std::snprintf(name, size, "%s", kind == kNameDatabaseFolder && id == 7 ? "bench" : "");
        return name[0] != '\0' ? kOk : kUnknownDatabaseObject;
    };
    register_name_registry(names);
    ServerGlobalServices global{};
    global.current_process = []() { return reinterpret_cast<ServerProcess*>(&current); };
    register_server_global(global);
    ServerProcessServices processes{};
    processes.get_field = [](const ServerProcess*, ServerProcessField field) -> int64_t {
        return field == kSpTransaction ? int64_t{current} : 0;
    };
    register_server_processes(processes);
    // A cold start: the restart file made new, log 1 of restart id 1, database 7 new.
    int created = 0;
    const char* step = "tm_init";
    ResultCode code = tm_init(no_signal);
    if (code == 0) code = (step = "rm_startup", rm_startup(1, &created, nullptr));
    if (code == 0) code = (step = "rm_activate", rm_activate(1, 1));
    if (code == 0) code = (step = "rm_recover", rm_recover(7, 0));
    if (code != 0) fail(step, code);
    return true;
}

void begin() {
    const ResultCode code = tm_begin(&current, nullptr, -1, -1);
    if (code != 0) fail("tm_begin", code);
}
// Commits and runs the service pass that makes the commit durable.
void commit() {
    const ResultCode code = tm_commit(current);
    if (code != 0) fail("tm_commit", code);
    current = kNoTransaction;
    tm_service(0);
}

// Levels of the free-space tree, following the first child of every level.
int tree_depth(BlockFile* file) {
    std::vector<uint8_t> node(file->block1_payload);
    int depth = 0;
    for (int32_t block = 1; block != -1 && depth < 64;) {
        uint32_t length = 0;
        if (BLK_read(file, static_cast<uint32_t>(block), file->block1_payload, node.data(), &length, 2) != 0) break;
        ++depth;
        const int32_t leftmost = static_cast<int32_t>(load_le32(&node[4]));
        const int count = static_cast<int16_t>(load_le16(&node[0]));
        block = leftmost != -1 ? leftmost : count > 0 ? static_cast<int32_t>(load_le32(&node[8])) : -1;
    }
    return depth;
}

std::string rate(double per_second, const char* unit) {
    char text[64];
    std::snprintf(text, sizeof(text), "%.0f %s", per_second, unit);
    return text;
}

}  // namespace

int main() {
    const char* base = std::getenv("QX_BENCH_DIR");
    root = std::string(base != nullptr ? base : "/var/tmp") + "/qxblockbench.XXXXXX";
    if (::mkdtemp(root.data()) == nullptr) {
        std::fprintf(stderr, "blockfile_bench: cannot make a folder under %s\n", root.c_str());
        return 1;
    }
    const std::string home = root + "/home";
    ::mkdir(home.c_str(), 0700);
    ::setenv("QUARLINDEHOME", home.c_str(), 1);
    if (::chdir(root.c_str()) != 0 || !start()) fail("starting the transaction system", tm_global_error);
    using bench::Report;
    Report::note("blockfile_bench: files in " + root + ", G 32, payloads of 100 bytes, cache budget " +
                 std::to_string(kCacheBudget >> 20) + " MiB (the file takes " +
                 std::to_string((uint64_t{kItems} * 128) >> 20) + " MiB)");
    Report report;

    FileDescriptorBlock fdb{};
    set_fdb(&fdb, "bench.dat", 7, 0, kCurrentStorage, kFileData);
    begin();
    ResultCode code = blkcreat(&fdb, 2, 0, 0, 0);
    if (code != 0) fail("blkcreat", code);
    commit();
    BlockFile* file = nullptr;
    uint8_t header[blkfmt::kHeaderSize];
    if ((code = blkopen(&file, header, &fdb, 0)) != 0) fail("blkopen", code);

    std::vector<uint8_t> payload(kPayload);
    std::vector<uint32_t> blocks;
    blocks.reserve(kItems);
    int64_t start = bench::wall_ns();
    for (int i = 0; i < kItems; ++i) {
        if (i % kCommitEvery == 0) begin();
        store_le32(payload.data(), static_cast<uint32_t>(i));
        uint32_t block = 0;
        if ((code = BLK_new(file, &block, payload.data(), kPayload, blkfmt::kItemData)) != 0) fail("BLK_new", code);
        blocks.push_back(block);
        if (i % kCommitEvery == kCommitEvery - 1) commit();
    }
    double ns = static_cast<double>(bench::wall_ns() - start) / kItems;
    report.add({"BLK_new", "1M items of 100 bytes, commit every 10000", ns, "", 0, 0});
    Report::note("insert: " + rate(1e9 / ns, "items/s"));

    std::mt19937 random(25);
    std::vector<uint8_t> out(kPayload);
    start = bench::wall_ns();
    for (int i = 0; i < kItems; ++i) {
        const uint32_t block = blocks[random() % blocks.size()];
        uint32_t length = 0;
        if ((code = BLK_read(file, block, kPayload, out.data(), &length, blkfmt::kItemData)) != 0) fail("BLK_read", code);
        bench::keep(out[0]);
    }
    ns = static_cast<double>(bench::wall_ns() - start) / kItems;
    report.add({"BLK_read", "1M random items", ns, "", 0, 0});
    Report::note("read: " + rate(1e9 / ns, "items/s"));

    BlockScan scan;
    blkseqread_init(&scan, file, kPayload, 0);
    int scanned = 0;
    start = bench::wall_ns();
    while ((code = blkseqread(&scan)) == 0) ++scanned;
    const int64_t scan_ns = bench::wall_ns() - start;
    blkseqread_end(&scan);
    if (code != kBlockScanEnd || scanned != kItems) fail("the scan", code);
    ns = static_cast<double>(scan_ns) / kItems;
    report.add({"blkseqread", "full scan of 1M items", ns, "", 0, 0});
    Report::note("scan: " + rate(1e9 / ns, "items/s") + ", " +
                 rate(static_cast<double>(uint64_t{file->used} * 32) / (1 << 20) / (static_cast<double>(scan_ns) / 1e9),
                      "MB/s"));

    for (int i = kItems - 1; i > 0; --i) std::swap(blocks[static_cast<size_t>(i)], blocks[random() % (i + 1)]);
    start = bench::wall_ns();
    for (int i = 0; i < kReplaced; ++i) {
        if (i % kCommitEvery == 0) begin();
        if ((code = blkdelet(file, blocks[static_cast<size_t>(i)])) != 0) fail("blkdelet", code);
        if (i % kCommitEvery == kCommitEvery - 1) commit();
    }
    ns = static_cast<double>(bench::wall_ns() - start) / kReplaced;
    report.add({"blkdelet", "500k random items into the tree", ns, "", 0, 0});
    const int depth = tree_depth(file);
    const uint32_t used = file->used;
    start = bench::wall_ns();
    for (int i = 0; i < kReplaced; ++i) {
        if (i % kCommitEvery == 0) begin();
        uint32_t block = 0;
        if ((code = BLK_new(file, &block, payload.data(), kPayload, blkfmt::kItemData)) != 0) fail("BLK_new again", code);
        if (i % kCommitEvery == kCommitEvery - 1) commit();
    }
    ns = static_cast<double>(bench::wall_ns() - start) / kReplaced;
    report.add({"BLK_new", "500k items from the tree", ns, "", 0, 0});
    Report::note("reuse: " + rate(1e9 / ns, "allocations/s") + ", tree depth " + std::to_string(depth) +
                 ", granules in use " + std::to_string(used) + " -> " + std::to_string(file->used));

    blkclose(file);
    tm_exit();
    uninstall_lock_manager();
    uninstall_recovery();
    remove_root();
    return report.finish();
}
