// The model test: seeded runs of new items, rewrites that shrink and grow, deletes,
// reads, scans, commits and rollbacks over four granule sizes with a small cache,
// against a shadow of the live data items that reverts at rollback. After every step
// the file checker walks the file, a scan returns exactly the shadow's items and the
// cache's own walk agrees with its counters.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>

#include "tests/isam/block_checker.h"
#include "tests/isam/block_fixture.h"
#include "tests/trans/cache_walker.h"

namespace qx::test {
namespace {

using Shadow = std::map<uint32_t, std::vector<uint8_t>>;

// Drives one block file through a random but repeatable sequence of operations and compares it
// with a map from block to payload after every step. run picks an operation, applies it to the
// file and to the live map, and calls check, which compares the file checker's items and a full
// scan with that map. A second map holds the state of the last commit; a commit copies live into
// it and a rollback copies it back. The seed decides every choice, so the seed, unit and step in a
// failure message are enough to repeat it.
class BlockModelTest : public BlockFileTest {
  protected:
    BlockModelTest() { cache_size_ = 0x30000; }

    void run(uint16_t unit, uint32_t seed, int steps) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " unit " + std::to_string(unit));
        std::mt19937 random(seed);
        const std::string name = "model" + std::to_string(unit) + ".dat";
        create_file(name, unit);
        begin_current();
        BlockFile* file = open_file(name);
        ASSERT_NE(file, nullptr);
        const uint32_t g = file->granule;
        Shadow committed;
        Shadow live;
        // The map must not be empty, since the remainder by its size would divide by zero. The
        // step loop ensures this by making a new item whenever live is empty.
        auto pick = [&](const Shadow& s) {
            auto it = s.begin();
            std::advance(it, static_cast<long>(random() % s.size()));
            return it->first;
        };
        // About one length in 60 is the largest payload; the others run from 0 to 3 * G, which
        // takes one to four granules.
        auto length_of = [&]() -> uint32_t {
            if (random() % 60 == 0) return 65526;
            return static_cast<uint32_t>(random() % (3 * g + 1));
        };
        int big = 0;
        for (int step = 0; step < steps; ++step) {
            const uint32_t kind = random() % 100;
            std::string what;
            if (kind < 35 || live.empty()) {
                uint32_t length = length_of();
                // At most three new items per run get the largest payload; later ones get 7 bytes
                // instead.
                if (length == 65526 && ++big > 3) length = 7;
                what = "new " + std::to_string(length);
                const std::vector<uint8_t> data = payload(length, static_cast<uint8_t>(random()));
                uint32_t block = 0;
                ASSERT_EQ(BLK_new(file, &block, data.data(), length, 10), 0) << what;
                ASSERT_EQ(live.count(block), 0u) << what;
                live[block] = data;
            } else if (kind < 60) {
                const uint32_t block = pick(live);
                const uint32_t old = static_cast<uint32_t>(live[block].size());
                // The largest payload that fits the granules the item needs now. With G 64, 55
                // gives 55 and 56 gives 119. For 65526 it gives 65527, one more than an item may
                // hold, hence the caps below.
                const uint32_t capacity = ((old + 8) / g + 1) * g - 9;
                uint32_t length = 0;
                // In order: shrink by at most half a granule, shrink by at least a whole one (or
                // to nothing), grow within the granules, and grow beyond them. With G 64 and an
                // old length of 55 the last case gives 56 to 183, one or two granules more.
                switch (random() % 4) {
                    case 0: length = old > 0 ? old - std::min<uint32_t>(old, 1 + random() % (g / 2)) : 0; break;
                    case 1: length = old > g ? old - g - random() % std::max<uint32_t>(1, old - g) : 0; break;
                    case 2: length = std::min<uint32_t>(old + random() % (capacity - old + 1), 65526); break;
                    default: length = std::min<uint32_t>(capacity + 1 + random() % (2 * g), 65526); break;
                }
                what = "write " + std::to_string(block) + " " + std::to_string(old) + "->" + std::to_string(length);
                const std::vector<uint8_t> data = payload(length, static_cast<uint8_t>(random()));
                uint32_t at = block;
                ASSERT_EQ(BLK_write(file, &at, data.data(), length, 10), 0) << what;
                // A payload that still fits must stay at its block. A longer one may move, and
                // BLK_write then returns the new block in at.
                if (length <= capacity) {
                    EXPECT_EQ(at, block) << what;
                }
                // Erased before the test below, because at may be the same block.
                live.erase(block);
                ASSERT_EQ(live.count(at), 0u) << what;
                live[at] = data;
            } else if (kind < 75) {
                const uint32_t block = pick(live);
                what = "delete " + std::to_string(block);
                ASSERT_EQ(blkdelet(file, block), 0) << what;
                live.erase(block);
            } else if (kind < 88) {
                const uint32_t block = pick(live);
                what = "read " + std::to_string(block);
                EXPECT_EQ(read_item(file, block), live[block]) << what;
                const uint8_t* address = nullptr;
                uint32_t length = 0;
                ASSERT_EQ(blkpeek(file, block, 65526, &address, &length), 0) << what;
                EXPECT_EQ(std::vector<uint8_t>(address, address + length), live[block]) << what;
            } else if (kind < 94) {
                what = "commit";
                commit_current();
                committed = live;
                begin_current();
                ASSERT_EQ(DTroot(file), 0);
            } else {
                what = "rollback";
                rollback_current();
                // Everything since the last commit is undone at once: new items go, and deleted or
                // rewritten ones return at their old blocks with their old payloads.
                live = committed;
                begin_current();
                ASSERT_EQ(DTroot(file), 0);
            }
            check(file, live, what);
            // A failed ASSERT inside check leaves only check, so run has to ask for failures
            // itself and stop at the first bad step.
            if (HasFatalFailure() || HasFailure()) {
                ADD_FAILURE() << "at step " << step << " (" << what << ")";
                return;
            }
        }
        commit_current();
    }

    void check(BlockFile* file, const Shadow& live, const std::string& what) {
        const CheckedFile checked = check_block_file(file);
        ASSERT_EQ(checked.faults, "") << what;
        ASSERT_EQ(checked.data_items, live) << what;
        BlockScan scan;
        blkseqread_init(&scan, file, 0, 0);
        Shadow scanned;
        ResultCode code;
        // Any result but 0 ends the loop; the test after it tells the regular end from an error.
        while ((code = blkseqread(&scan)) == 0) {
            EXPECT_EQ(scanned.count(scan.block), 0u) << what;
            // Blocks must come in strictly rising order.
            EXPECT_TRUE(scanned.empty() || scanned.rbegin()->first < scan.block) << what;
            scanned[scan.block] = std::vector<uint8_t>(scan.payload, scan.payload + scan.payload_length);
        }
        // Ended before the fatal assertions below, which could otherwise leave the function with
        // the scan still open.
        blkseqread_end(&scan);
        EXPECT_EQ(code, kBlockScanEnd) << what;
        ASSERT_EQ(scanned, live) << what;
        ASSERT_EQ(walk_cache(), "") << what;
    }
};

// QX_BLOCK_MODEL_SEED runs that seed instead (and QX_BLOCK_MODEL_STEPS that many steps),
// for long runs outside CI.
uint32_t model_seed(uint32_t fixed) {
    const char* text = std::getenv("QX_BLOCK_MODEL_SEED");
    // The value is added to each test's own seed, so the four tests still differ: 1000 gives 3511
    // to 3514. Text that is no number counts as 0 and leaves the fixed seeds.
    return text != nullptr ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10)) + fixed : fixed;
}
int model_steps() {
    const char* text = std::getenv("QX_BLOCK_MODEL_STEPS");
    return text != nullptr ? std::atoi(text) : 220;
}

// The first argument is the granule in units of 16 bytes, so 1, 4, 32 and 64 give the sizes in the
// test names.
TEST_F(BlockModelTest, granule_16_follows_the_shadow) { run(1, model_seed(2511), model_steps()); }
TEST_F(BlockModelTest, granule_64_follows_the_shadow) { run(4, model_seed(2512), model_steps()); }
TEST_F(BlockModelTest, granule_512_follows_the_shadow) { run(32, model_seed(2513), model_steps()); }
TEST_F(BlockModelTest, granule_1024_follows_the_shadow) { run(64, model_seed(2514), model_steps()); }

}  // namespace
}  // namespace qx::test
