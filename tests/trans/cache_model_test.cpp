// A model of the page cache: seeded random requests over several sets, each on its
// own grid of blocks as the storage layer keeps them (a block is re-sized only after
// its pages were barred with cm_purge), under a budget of a few pages, checked
// against a shadow of every file's bytes after each step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/log/error_registry.h"
#include "tests/trans/cache_walker.h"
#include "tests/trans/data_set_fixture.h"
#include "trans/cache/cache_internal.h"
#include "trans/devices/device_manager.h"

namespace qx {
namespace {

using test::walk_cache;

constexpr uint32_t kFirstBlock = 64;  // the stamped head stays as made

struct ModelSet {
    DataSet* set = nullptr;
    std::string name;
    uint32_t unit = 0;                    // the set's block size
    std::map<uint32_t, uint32_t> blocks;  // the storage layer's layout: address -> length
    std::vector<uint8_t> shadow;          // what the file must read
};

class CacheModel : public test::DataSetTest {
  protected:
    void SetUp() override {
        DataSetTest::SetUp();
        // A few large pages, or one set's many small ones (enough for its random
        // part); too small for a write block.
        trans_settings.cache_size = 0x28000;
        const uint32_t units[] = {16, 512, 4096};
        const uint32_t counts[] = {800, 24, 24};
        for (int i = 0; i < 3; ++i) {
            ModelSet m;
            m.name = "model" + std::to_string(i) + ".dat";
            m.set = created_set(m.name, 80 + i);
            ASSERT_NE(m.set, nullptr);
            m.unit = units[i];
            for (uint32_t b = 0; b < counts[i]; ++b) m.blocks[kFirstBlock + b * m.unit] = m.unit;
            m.shadow.assign(kFirstBlock + counts[i] * m.unit, 0);
            // The storage layer reads only inside its file: the file spans the layout.
            ASSERT_EQ(dev_grow(m.set->file, static_cast<int64_t>(m.shadow.size()), 0), 0);
            const std::string head = file_bytes(m.name);
            std::memcpy(m.shadow.data(), head.data(), head.size());
            sets_.push_back(m);
        }
    }

    // A block of the layout at random.
    std::pair<uint32_t, uint32_t> any_block(ModelSet& m) {
        auto it = m.blocks.begin();
        std::advance(it, random_() % m.blocks.size());
        return *it;
    }
    void expect_bytes(ModelSet& m, uint32_t at, const uint8_t* bytes, uint32_t n, int step) {
        ASSERT_NE(bytes, nullptr) << "step " << step << " error " << primary_error(tm_global_error);
        ASSERT_EQ(std::memcmp(bytes, m.shadow.data() + at, n), 0)
            << "step " << step << " set " << m.name << " at " << at;
    }
    uint8_t slot_for(ModelSet& m) {
        return m.set->cache_method == kCacheSequential ? kNoLog : static_cast<uint8_t>(random_() % 3);
    }
    // Bars the pages of a block and splits it, or of two neighbours and merges them
    // (at most four units, within the sequential window).
    void resize(ModelSet& m) {
        auto [at, length] = any_block(m);
        auto next = m.blocks.find(at + length);
        if (length >= 2 * m.unit && random_() % 2 == 0) {
            ASSERT_EQ(cm_purge(m.set, at), 0);
            const uint32_t half = length / m.unit / 2 * m.unit;
            m.blocks[at] = half;
            m.blocks[at + half] = length - half;
        } else if (next != m.blocks.end() && length + next->second <= 4 * m.unit) {
            ASSERT_EQ(cm_purge(m.set, at), 0);
            ASSERT_EQ(cm_purge(m.set, next->first), 0);
            m.blocks[at] = length + next->second;
            m.blocks.erase(next);
        }
    }

    // Many small pages of one set: its linear slots overflow into the random part,
    // which the steps then meet.
    void prime() {
        ModelSet& many = sets_[0];
        for (auto [at, length] : many.blocks) {
            expect_bytes(many, at, cm_fetch(many.set, at, length), length, -1);
            if (HasFatalFailure()) return;
        }
        if (auto* cache = random_cache(many.set)) {
            random_pages_seen_ = std::max(random_pages_seen_, random_count(cache));
        }
        ASSERT_EQ(walk_cache(), "");
    }

    void step(int n) {
        ModelSet& m = sets_[random_() % sets_.size()];
        auto [at, length] = any_block(m);
        const uint32_t op = random_() % 100;
        const uint8_t fill = static_cast<uint8_t>(random_());
        if (op < 30) {
            expect_bytes(m, at, cm_fetch(m.set, at, length), length, n);
        } else if (op < 50) {
            std::vector<uint8_t> bytes(length);
            for (auto& b : bytes) b = static_cast<uint8_t>(random_());
            ASSERT_EQ(cm_write(m.set, at, slot_for(m), ++position_, bytes.data(), length), 1)
                << "step " << n << " error " << tm_global_error << " at " << at << " length " << length;
            std::memcpy(m.shadow.data() + at, bytes.data(), length);
        } else if (op < 58) {
            uint8_t* bytes = cm_blank(m.set, at, length);
            ASSERT_NE(bytes, nullptr) << n;
            std::memset(bytes, fill, length);
            ASSERT_EQ(cm_dirty(m.set, at, slot_for(m), ++position_), 1) << n;
            std::memset(m.shadow.data() + at, fill, length);
        } else if (op < 68) {
            uint8_t* bytes = cm_fetch(m.set, at, length);
            expect_bytes(m, at, bytes, length, n);
            if (HasFatalFailure()) return;
            bytes[random_() % length] = fill;
            std::memcpy(m.shadow.data() + at, bytes, length);
            ASSERT_EQ(cm_dirty(m.set, at, slot_for(m), ++position_), 1) << n;
        } else if (op < 74) {
            ASSERT_EQ(cm_purge(m.set, at), 0) << n;
        } else if (op < 80) {
            resize(m);
        } else if (op < 84) {
            const int which = random_() % 3;
            uint32_t lowest = 0;
            int done = 0;
            if (which == 0) done = flush_set_cache(m.set);
            if (which == 1) done = flush_log_cache(static_cast<int>(random_() % 3));
            if (which == 2) {
                done = chkpnt_cache(static_cast<int>(random_() % 3), &lowest, kNoPosition, 100, 0);
            }
            ASSERT_EQ(done, 1) << n;
        } else if (op < 88) {
            const int method = m.set->cache_method == kCacheRandom ? kCacheSequential : kCacheRandom;
            ASSERT_EQ(rm_set_cache_mode(m.set->set_id, method), 0) << n;
        } else if (op < 92) {
            ASSERT_EQ(close_set_file(m.set, 1), 1) << n;
        } else if (op < 96) {
            free_some_cache(random_() % 0x8000);
        } else {
            // The log moves on: a record of its own, flushed.
            if (writer_ == kNoTransaction) writer_ = begin();
            ASSERT_EQ(user(writer_, 4), 1) << n;
            ASSERT_EQ(flush_log(1), 0) << n;
        }
        ASSERT_EQ(walk_cache(), "") << "step " << n << " op " << op;
        if (auto* cache = random_cache(sets_[0].set)) steps_with_random_ += random_count(cache) > 0;
    }

    std::mt19937 random_{20240611};
    std::vector<ModelSet> sets_;
    uint32_t position_ = 100;
    TransactionHandle writer_ = kNoTransaction;
    int32_t random_pages_seen_ = 0;
    int steps_with_random_ = 0;
};

TEST_F(CacheModel, seeded_requests_agree_with_a_shadow_of_every_file) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        random_.seed(seed);
        if (seed == 3) {
            // The last round with room for the write block: pages leave through it.
            trans_settings.cache_size = 0x200000;
            ASSERT_EQ(lin_alloc_write_block(), 1);
        }
        for (int n = 0; n < 1500; ++n) {
            if (n % 100 == 0) {
                prime();
                if (HasFatalFailure()) return;
            }
            step(n);
            if (HasFatalFailure()) return;
        }
    }
    EXPECT_GT(random_pages_seen_, 0) << "the random part took part";
    EXPECT_GT(steps_with_random_, 100) << "steps that met the random part";
    for (ModelSet& m : sets_) ASSERT_EQ(close_set_file(m.set, 1), 1) << m.name;
    EXPECT_EQ(rm_state, 1);
    for (ModelSet& m : sets_) {
        const std::string on_disk = file_bytes(m.name);
        std::string expected(m.shadow.begin(), m.shadow.end());
        // Bytes past the file's end read as zeros.
        std::string padded = on_disk;
        padded.resize(expected.size(), '\0');
        EXPECT_EQ(padded == expected, true) << m.name;
        EXPECT_LE(on_disk.size(), expected.size()) << m.name;
    }
}

}  // namespace
}  // namespace qx
