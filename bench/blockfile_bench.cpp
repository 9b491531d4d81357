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
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/support/installation.h"
#include "bench/support/report.h"
#include "bench/support/timing.h"
#include "common/base/byte_order.h"
#include "isam/blocks/block_file.h"
#include "isam/blocks/block_format.h"

namespace {

using namespace qx;

constexpr int kItems = 1000000;
constexpr int kCommitEvery = 10000;
constexpr int kReplaced = 500000;
constexpr uint32_t kPayload = 100;
constexpr uint32_t kCacheBudget = 256u << 20;

using bench::begin;
using bench::commit;
using bench::fail;
using bench::rate;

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

}  // namespace

int main() {
    bench::start_installation({"blockfile_bench", kCacheBudget});
    using bench::Report;
    Report::note("blockfile_bench: files in " + bench::installation_root() + ", G 32, payloads of 100 bytes, cache budget " +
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
    bench::end_installation();
    return report.finish();
}
