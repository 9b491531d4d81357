// B-trees under the million-key workload: one index of a million random int4 keys and
// one of a million random varchar keys (8 to 40 bytes), node size 4087, in a cache
// budget that holds the index file whole.
//
//   1. a million IndNewItem, committed every 10000 (inserts/s);
//   2. a million random lookups of present keys, read mode 288 (lookups/s);
//   3. one full walk, BTfirst then BTnext (keys/s);
//   4. 500000 IndDelItem of random present keys, committed every 10000 (deletes/s);
// and the tree's height and node count after the inserts.
//
// Each phase runs once on the wall clock. Expectation: height 3 for the int index; a
// lookup maps one node per level in place and an insert reads each node of its path
// once, so cached lookups run at about a million a second on one core. The transaction
// system runs whole (log, data sets, page cache, set operations) on a fresh folder under
// /var/tmp (or $QX_BENCH_DIR); the restart file and checkpoints of the parts built later
// are small stand-ins that only record.
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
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
#include "isam/btree/btree.h"
#include "isam/btree/node_format.h"
#include "trans/cache/page_cache.h"
#include "trans/devices/device_manager.h"
#include "trans/files/file_names.h"
#include "trans/files/location_manager.h"
#include "trans/hooks/server_services.h"
#include "trans/locks/lock_manager.h"
#include "trans/log/log_bridges.h"
#include "trans/log/log_manager.h"
#include "trans/log/log_writer.h"
#include "trans/manager/transaction_manager.h"
#include "trans/ops/recoverable_sets.h"
#include "trans/sets/data_set.h"

namespace {

using namespace qx;

constexpr int kKeys = 1000000;
constexpr int kCommitEvery = 10000;
constexpr int kDeletes = 500000;
constexpr uint16_t kNodeSize = 4087;
constexpr uint32_t kCacheBudget = 512u << 20;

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
    std::fprintf(stderr, "btree_bench: %s failed: %d (primary %d)\n", what, code, primary_error(code));
    remove_root();
    std::exit(3);
}

// Settings: the cache budget; everything else at its default.
int32_t read_number(int16_t id, int32_t value) {
    return id == kItemCacheSize.id ? static_cast<int32_t>(kCacheBudget) : value;
}
int32_t read_text(int16_t, char* buffer, uint16_t size) {
    if (size > 0) buffer[0] = '\0';
    return -1;
}
int32_t write_number(int16_t, int32_t) { return 0; }
int32_t write_text(int16_t, const char*) { return 0; }

// The restart file and checkpoints of the parts built later: records kept nowhere.
ResultCode checkpoint(int slot, int32_t) {
    return log_chkpnt(slot, -1, nullptr, 0, nullptr) >= 0 ? kOk : tm_global_error;
}
// The one log of the run is known once activated (before that it is made new).
bool log_activated = false;
ResultCode activated(int32_t, int32_t, const FileDescriptorBlock*, DateTime* when) {
    *when = DateTime{};
    log_activated = true;
    return kOk;
}
ResultCode checkpointed(int32_t, int32_t, int32_t) { return kOk; }
int knows(int32_t, int32_t) { return log_activated ? 1 : 0; }
ResultCode locate(int32_t rid, int32_t log, FileDescriptorBlock* fdb, int32_t* position) {
    log_file_name(1, rid, log, fdb);
    use_future_locations(rid, log, kCurrentStorage, kFileLog);
    *position = -1;
    return kOk;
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
        add_location(7, 0, kCurrentStorage, kFileData, 3, 0, kAllocAutomatic) != 0 ||
        add_location(7, 0, kCurrentStorage, kFileIndex, 3, 0, kAllocAutomatic) != 0) {
        return false;
    }
    install_log_manager();
    install_data_sets();
    install_page_cache();
    install_recoverable_sets();
    install_lock_manager();  // a transaction's item locks go at its end
    log_bridges.sync_checkpoint = checkpoint;
    log_bridges.res_db_activate_log = activated;
    log_bridges.res_db_checkpoint = checkpointed;
    log_bridges.is_online_log = knows;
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
    int cold = 0;
    return tm_init(no_signal) == 0 && rm_startup(1, &cold, nullptr) == 0 && rm_activate(2, 1) == 0;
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

std::string rate(double per_second, const char* unit) {
    char text[64];
    std::snprintf(text, sizeof(text), "%.0f %s", per_second, unit);
    return text;
}

// Height and node count of an index, following every child.
void shape(IsamTable* table, int index, int32_t block, int depth, int* height, int* nodes) {
    std::vector<uint8_t> node(table->node_size);
    uint32_t length = 0;
    const ResultCode code = BLK_read(table->index_file, static_cast<uint32_t>(block), table->node_size, node.data(),
                                     &length, blkfmt::kItemData);
    if (code != 0) fail("reading a node", code);
    ++*nodes;
    if (depth > *height) *height = depth;
    const int32_t leftmost = static_cast<int32_t>(load_le32(&node[4]));
    if (leftmost == -1) return;
    shape(table, index, leftmost, depth + 1, height, nodes);
    const uint8_t* item = node.data() + 8;
    for (int i = 0; i < static_cast<int16_t>(load_le16(&node[2])); ++i) {
        shape(table, index, static_cast<int32_t>(load_le32(item + 4)), depth + 1, height, nodes);
        item += ITsize(table, index, item);
    }
}

struct Workload {
    const char* name;
    int index;
    uint32_t key_length;
    std::vector<std::vector<uint8_t>> keys;  // in insertion order
};

void run(IsamTable* table, Workload& w, bench::Report& report) {
    using bench::Report;
    const std::string label = std::string(w.name) + " index";
    int64_t start = bench::wall_ns();
    for (int i = 0; i < kKeys; ++i) {
        if (i % kCommitEvery == 0) begin();
        const ResultCode code = IndNewItem(table, w.index, w.keys[static_cast<size_t>(i)].data(), i + 2);
        if (code != 0) fail("IndNewItem", code);
        if (i % kCommitEvery == kCommitEvery - 1) commit();
    }
    double ns = static_cast<double>(bench::wall_ns() - start) / kKeys;
    report.add({"IndNewItem", label + ": 1M random keys, commit every 10000", ns, "", 0, 0});
    Report::note(label + " insert: " + rate(1e9 / ns, "inserts/s"));
    int height = 0;
    int nodes = 0;
    if (BTroot(table) != 0) fail("BTroot", 0);
    shape(table, w.index, table->indexes[w.index].root, 1, &height, &nodes);
    Report::note(label + ": height " + std::to_string(height) + ", " + std::to_string(nodes) + " nodes");

    std::mt19937 random(41);
    begin();
    start = bench::wall_ns();
    for (int i = 0; i < kKeys; ++i) {
        const int at = static_cast<int>(random() % kKeys);
        const ResultCode code = BTKeyRead(table, w.keys[static_cast<size_t>(at)].data(), w.index, kReadEqual);
        if (code != 0 || table->position.record != at + 2) fail("BTKeyRead 288", code);
    }
    ns = static_cast<double>(bench::wall_ns() - start) / kKeys;
    report.add({"BTKeyRead", label + ": 1M random lookups, mode 288", ns, "", 0, 0});
    Report::note(label + " lookup: " + rate(1e9 / ns, "lookups/s"));

    int walked = 0;
    int32_t record = 0;
    start = bench::wall_ns();
    for (ResultCode code = BTfirst(table, w.index, &record); code == 0; code = BTnext(table, w.index, &record, 0)) {
        ++walked;
    }
    ns = static_cast<double>(bench::wall_ns() - start) / kKeys;
    if (walked != kKeys) fail("the walk", walked);
    report.add({"BTnext", label + ": full walk of 1M keys", ns, "", 0, 0});
    Report::note(label + " walk: " + rate(1e9 / ns, "keys/s"));
    commit();

    std::vector<int> order(kKeys);
    for (int i = 0; i < kKeys; ++i) order[static_cast<size_t>(i)] = i;
    for (int i = kKeys - 1; i > 0; --i) std::swap(order[static_cast<size_t>(i)], order[random() % (i + 1)]);
    start = bench::wall_ns();
    for (int i = 0; i < kDeletes; ++i) {
        if (i % kCommitEvery == 0) begin();
        const int at = order[static_cast<size_t>(i)];
        const ResultCode code = IndDelItem(table, w.index, w.keys[static_cast<size_t>(at)].data(), at + 2);
        if (code != 0) fail("IndDelItem", code);
        if (i % kCommitEvery == kCommitEvery - 1) commit();
    }
    ns = static_cast<double>(bench::wall_ns() - start) / kDeletes;
    report.add({"IndDelItem", label + ": 500k random keys, commit every 10000", ns, "", 0, 0});
    Report::note(label + " delete: " + rate(1e9 / ns, "deletes/s"));
}

}  // namespace

int main() {
    const char* base = std::getenv("QX_BENCH_DIR");
    root = std::string(base != nullptr ? base : "/var/tmp") + "/qxbtreebench.XXXXXX";
    if (::mkdtemp(root.data()) == nullptr) {
        std::fprintf(stderr, "btree_bench: cannot make a folder under %s\n", root.c_str());
        return 1;
    }
    const std::string home = root + "/home";
    ::mkdir(home.c_str(), 0700);
    ::setenv("QUARLINDEHOME", home.c_str(), 1);
    if (::chdir(root.c_str()) != 0 || !start()) fail("starting the transaction system", tm_global_error);
    using bench::Report;
    Report::note("btree_bench: files in " + root + ", node size 4087, cache budget " +
                 std::to_string(kCacheBudget >> 20) + " MiB");
    Report report;

    FileDescriptorBlock data{};
    FileDescriptorBlock index{};
    set_fdb(&data, "bench.dat", 7, 0, kCurrentStorage, kFileData);
    set_fdb(&index, "bench.idx", 7, 0, kCurrentStorage, kFileIndex);
    begin();
    ResultCode code = blkcreat(&data, 1, 0, 0, 0);
    if (code == 0) code = blkcreat(&index, 4, 0, 0, 0);
    if (code != 0) fail("blkcreat", code);
    commit();
    auto table = std::make_unique<IsamTable>();
    std::memset(table.get(), 0, sizeof(IsamTable));
    uint8_t header[blkfmt::kHeaderSize];
    if ((code = blkopen(&table->data_file, header, &data, 0)) != 0) fail("blkopen", code);
    if ((code = blkopen(&table->index_file, header, &index, 0)) != 0) fail("blkopen", code);
    // The index header as the table layer writes it: node size, 503, two indexes, roots -1.
    begin();
    if ((code = BLKhdrd(table->index_file, header)) != 0) fail("BLKhdrd", code);
    store_le16(header + btfmt::kHeaderNodeSize, kNodeSize);
    store_le16(header + btfmt::kHeaderDupItemSize, 503);
    store_le16(header + btfmt::kHeaderIndexCount, 2);
    for (int i = 0; i < btfmt::kMaxIndexes; ++i) store_le32(header + btfmt::kHeaderRoots + 4 * i, 0xFFFFFFFFu);
    store_le32(header + btfmt::kHeaderWord364, 0xFFFFFFFFu);
    store_le32(header + btfmt::kHeaderVersion, 36);
    if ((code = BLKhdwr(table->index_file, header)) != 0) fail("BLKhdwr", code);
    commit();
    IsamTable& t = *table;
    t.check = t.check_end = kTableCheckWord;
    t.node_size = kNodeSize;
    t.duplicate_item_size = 503;
    t.word364 = -1;
    t.index_count = 2;
    t.version = 36;
    t.indexes[0].type = make_type_word(kTypeInt, 0, 4);
    t.indexes[1].type = make_type_word(kTypeVarchar, 0, 42);
    for (int i = 0; i < 2; ++i) {
        t.indexes[i].root = -1;
        t.indexes[i].collation_block = -1;
        t.indexes[i].column_length = static_cast<uint16_t>(type_length(t.indexes[i].type));
    }
    if ((code = BTalloc(&t)) != 0) fail("BTalloc", code);

    std::mt19937 random(7);
    Workload ints{"int4", 0, 4, {}};
    Workload texts{"varchar", 1, 42, {}};
    const uint32_t offset = static_cast<uint32_t>(random());
    for (int i = 0; i < kKeys; ++i) {
        // Distinct keys in random order: an odd multiplier permutes the 32-bit values.
        std::vector<uint8_t> key(4);
        const uint32_t v = static_cast<uint32_t>(i) * 2654435761u + offset;
        std::memcpy(key.data(), &v, 4);
        ints.keys.push_back(key);
        std::vector<uint8_t> text(42, 0);
        const uint16_t length = static_cast<uint16_t>(8 + random() % 33);
        std::memcpy(text.data(), &length, 2);
        // A unique prefix of the number keeps the keys distinct; random letters follow.
        std::snprintf(reinterpret_cast<char*>(text.data()) + 2, 9, "%08x", static_cast<uint32_t>(i) * 2654435761u);
        for (uint16_t c = 8; c < length; ++c) text[2 + c] = static_cast<uint8_t>('a' + random() % 26);
        texts.keys.push_back(text);
    }
    run(&t, ints, report);
    run(&t, texts, report);
    Report::note("cache: " + std::to_string(cache_held() >> 20) + " MiB held");

    BTfree(&t);
    blkclose(t.index_file);
    blkclose(t.data_file);
    tm_exit();
    uninstall_lock_manager();
    remove_root();
    return report.finish();
}
