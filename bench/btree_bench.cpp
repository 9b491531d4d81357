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
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/support/installation.h"
#include "bench/support/report.h"
#include "bench/support/timing.h"
#include "common/base/byte_order.h"
#include "isam/blocks/block_file.h"
#include "isam/blocks/block_format.h"
#include "isam/btree/btree.h"
#include "isam/btree/node_format.h"
#include "trans/cache/page_cache.h"

namespace {

using namespace qx;

constexpr int kKeys = 1000000;
constexpr int kCommitEvery = 10000;
constexpr int kDeletes = 500000;
constexpr uint16_t kNodeSize = 4087;
constexpr uint32_t kCacheBudget = 512u << 20;

using bench::begin;
using bench::commit;
using bench::fail;
using bench::rate;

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
    std::vector<uint8_t> keys;  // key_length bytes each, in insertion order (one block: the
                                // lookups time the tree, not the fetching of scattered keys)
    const uint8_t* key(int i) const { return keys.data() + size_t{key_length} * static_cast<size_t>(i); }
};

void run(IsamTable* table, Workload& w, bench::Report& report) {
    using bench::Report;
    const std::string label = std::string(w.name) + " index";
    int64_t start = bench::wall_ns();
    for (int i = 0; i < kKeys; ++i) {
        if (i % kCommitEvery == 0) begin();
        const ResultCode code = IndNewItem(table, w.index, w.key(i), i + 2);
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
        const ResultCode code = BTKeyRead(table, w.key(at), w.index, kReadEqual);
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
        const ResultCode code = IndDelItem(table, w.index, w.key(at), at + 2);
        if (code != 0) fail("IndDelItem", code);
        if (i % kCommitEvery == kCommitEvery - 1) commit();
    }
    ns = static_cast<double>(bench::wall_ns() - start) / kDeletes;
    report.add({"IndDelItem", label + ": 500k random keys, commit every 10000", ns, "", 0, 0});
    Report::note(label + " delete: " + rate(1e9 / ns, "deletes/s"));
}

}  // namespace

int main() {
    bench::start_installation({"btree_bench", kCacheBudget});
    using bench::Report;
    Report::note("btree_bench: files in " + bench::installation_root() + ", node size 4087, cache budget " +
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
        const uint32_t v = static_cast<uint32_t>(i) * 2654435761u + offset;
        ints.keys.insert(ints.keys.end(), reinterpret_cast<const uint8_t*>(&v), reinterpret_cast<const uint8_t*>(&v) + 4);
        std::vector<uint8_t> text(42, 0);
        const uint16_t length = static_cast<uint16_t>(8 + random() % 33);
        std::memcpy(text.data(), &length, 2);
        // A unique prefix of the number keeps the keys distinct; random letters follow.
        std::snprintf(reinterpret_cast<char*>(text.data()) + 2, 9, "%08x", static_cast<uint32_t>(i) * 2654435761u);
        for (uint16_t c = 8; c < length; ++c) text[2 + c] = static_cast<uint8_t>('a' + random() % 26);
        texts.keys.insert(texts.keys.end(), text.begin(), text.end());
    }
    run(&t, ints, report);
    run(&t, texts, report);
    Report::note("cache: " + std::to_string(cache_held() >> 20) + " MiB held");

    BTfree(&t);
    blkclose(t.index_file);
    blkclose(t.data_file);
    bench::end_installation();
    return report.finish();
}
