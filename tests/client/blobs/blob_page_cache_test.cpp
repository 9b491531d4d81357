#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "client/blobs/blob_page_cache.h"
#include "client/blobs/blob_page_cache_state.h"
#include "common/base/result_code.h"

namespace qx::client {
namespace {

// A disk that records every page transfer, keeps the written bytes and fails the
// calls it is told to.
struct DiskCall {
    char op;  // 'R' or 'W'
    int32_t id;
    uint32_t offset;
    uint32_t length;
    bool operator==(const DiskCall&) const = default;
};

struct FakeDisk {
    std::vector<DiskCall> calls;
    std::map<size_t, int32_t> failures;  // call index -> result
    std::map<std::pair<int32_t, uint32_t>, std::vector<uint8_t>> written;
    std::function<void()> on_write;  // run once, inside the next write

    int32_t transfer(char op, int32_t id, uint32_t offset, uint32_t length, void* bytes) {
        const size_t index = calls.size();
        calls.push_back({op, id, offset, length});
        if (op == 'W' && on_write) {
            auto hook = std::move(on_write);
            on_write = nullptr;
            hook();
        }
        auto f = failures.find(index);
        if (f != failures.end()) return f->second;
        auto* b = static_cast<uint8_t*>(bytes);
        if (op == 'W') {
            written[{id, offset}].assign(b, b + length);
        } else {
            for (uint32_t i = 0; i < length; ++i) b[i] = static_cast<uint8_t>(id + offset / kBlobPageSize);
        }
        return 0;
    }
};

FakeDisk* disk = nullptr;
constexpr int32_t kWriteFailed = -5;

int32_t disk_read(int32_t id, uint32_t offset, uint32_t length, void* bytes) {
    return disk->transfer('R', id, offset, length, bytes);
}
int32_t disk_write(int32_t id, uint32_t offset, uint32_t length, void* bytes) {
    return disk->transfer('W', id, offset, length, bytes);
}
const BlobDisk fake{disk_read, disk_write};

class BlobPageCache : public ::testing::Test {
  protected:
    void SetUp() override {
        disk = &disk_;
        set_blob_cache_disk(&fake);
        CLInitBlobCache();
        ASSERT_EQ(blob_cache.limit, kBlobCacheDefaultLimit);
    }
    void TearDown() override {
        CLExitBlobCache();
        EXPECT_EQ(blob_cache.in_use, 0);
        set_blob_cache_disk(nullptr);
        blob_cache.limit = kBlobCacheDefaultLimit;
        blob_cache.last_error = 0;
        disk = nullptr;
    }

    uint8_t* fetch(int32_t id, int32_t page) {
        int32_t error = 0;
        uint8_t* data = CLFetchBlobPage(id, page, &error);
        EXPECT_EQ(error, 0) << "fetch of " << id << "/" << page;
        return data;
    }
    void write_page(int32_t id, int32_t page, uint32_t end) {
        uint8_t* data = fetch(id, page);
        ASSERT_NE(data, nullptr);
        data[0] = 0xAB;
        CLDirtyPage(id, page, end);
    }
    std::vector<std::pair<int32_t, int32_t>> keys() const {
        std::vector<std::pair<int32_t, int32_t>> out;
        for (int32_t i = 0; i < blob_cache.used; ++i) {
            out.emplace_back(blob_cache.slots[i]->id, blob_cache.slots[i]->page);
        }
        return out;
    }
    size_t writes() const {
        size_t n = 0;
        for (const DiskCall& c : disk_.calls) n += c.op == 'W';
        return n;
    }

    FakeDisk disk_;
};

TEST_F(BlobPageCache, pages_sort_by_signed_id_then_page_and_page_minus_one_finds_a_blobs_first) {
    const std::pair<int32_t, int32_t> fetched[] = {{5, 2}, {1, 0}, {-2, 3}, {5, 0}, {INT32_MAX, 1}, {5, -7}};
    for (const auto& [id, page] : fetched) ASSERT_NE(fetch(id, page), nullptr);
    const std::vector<std::pair<int32_t, int32_t>> sorted = {
        {-2, 3}, {1, 0}, {5, -7}, {5, 0}, {5, 2}, {INT32_MAX, 1}};
    EXPECT_EQ(keys(), sorted);
    // Pages compare signed too: page -7 sorts before -1, so -1 finds 5's page 0.
    struct Case {
        int32_t id, page, slot;
    } cases[] = {{5, -1, 3}, {-2, -1, 0}, {3, -1, 2}, {5, 1, 4},
                 {INT32_MAX, -1, 5}, {INT32_MIN, 0, 0}, {6, 0, 5}, {1, -1, 1}};
    for (const Case& c : cases) EXPECT_EQ(find_slot(c.id, c.page), c.slot) << c.id << "/" << c.page;
    // Each fetch read its page once, at its byte offset.
    EXPECT_EQ(disk_.calls[0], (DiskCall{'R', 5, 2 * kBlobPageSize, kBlobPageSize}));
    EXPECT_EQ(disk_.calls.size(), 6u);
}

TEST_F(BlobPageCache, table_grows_by_16_and_shrinks_by_32_past_64_free_slots) {
    for (int32_t id = 1; id <= 97; ++id) ASSERT_NE(fetch(id, 0), nullptr);
    EXPECT_EQ(blob_cache.size, 112);
    EXPECT_EQ(blob_cache.in_use, 97 * kBlobPageCharge + 112 * kBlobSlotCharge);
    // Free slots pass 64 at 47 pages (112 - 47) and again at 15 (80 - 15).
    const std::pair<int32_t, int32_t> steps[] = {{48, 112}, {47, 80}, {16, 80}, {15, 48}, {0, 48}};
    int32_t id = 97;
    for (const auto& [until, size] : steps) {
        for (; id > until; --id) CLDropBlobPages(id);
        EXPECT_EQ(blob_cache.used, until);
        EXPECT_EQ(blob_cache.size, size) << "at " << until << " pages";
    }
    EXPECT_EQ(blob_cache.in_use, 48 * kBlobSlotCharge);
    EXPECT_EQ(writes(), 0u);
}

TEST_F(BlobPageCache, default_limit_keeps_127_pages_and_the_128th_fetch_drops_the_least_recent) {
    for (int32_t p = 0; p < 127; ++p) write_page(1, p, 100);
    EXPECT_EQ(blob_cache.used, 127);
    EXPECT_EQ(writes(), 0u);
    ASSERT_NE(fetch(1, 127), nullptr);
    EXPECT_EQ(blob_cache.used, 127);
    ASSERT_GE(disk_.calls.size(), 2u);
    const size_t n = disk_.calls.size();
    EXPECT_EQ(disk_.calls[n - 2], (DiskCall{'W', 1, 0, 100}));
    EXPECT_EQ(disk_.calls[n - 1], (DiskCall{'R', 1, 127 * kBlobPageSize, kBlobPageSize}));
    EXPECT_EQ(find_slot(1, -1), 0);
    EXPECT_EQ(blob_cache.slots[0]->page, 1);
    EXPECT_LT(blob_cache.in_use, blob_cache.limit);
    // A page used again is no longer the oldest: page 2 goes next, not page 1.
    ASSERT_NE(fetch(1, 1), nullptr);
    ASSERT_NE(fetch(1, 128), nullptr);
    EXPECT_EQ(disk_.calls[disk_.calls.size() - 2], (DiskCall{'W', 1, 2 * kBlobPageSize, 100}));
}

TEST_F(BlobPageCache, a_failed_load_removes_the_page_and_returns_its_code) {
    ASSERT_NE(fetch(2, 0), nullptr);
    disk_.failures[1] = -77690;
    int32_t error = 0;
    EXPECT_EQ(CLFetchBlobPage(2, 1, &error), nullptr);
    EXPECT_EQ(error, -77690);
    const std::vector<std::pair<int32_t, int32_t>> left = {{2, 0}};
    EXPECT_EQ(keys(), left);
    EXPECT_EQ(blob_cache.in_use, kBlobPageCharge + 16 * kBlobSlotCharge);
    ASSERT_NE(fetch(2, 1), nullptr);  // loads again
}

TEST_F(BlobPageCache, dirty_flush_and_drop_work_on_exactly_one_blob) {
    write_page(3, 2, 10);
    write_page(3, 0, 16384);
    write_page(4, 0, 5);
    write_page(2, 9, 7);
    ASSERT_NE(fetch(3, 1), nullptr);  // clean
    CLDirtyPage(3, 7, 50);            // not cached: nothing
    CLDirtyPage(3, 2, 4);             // shorter: the longer end stays
    disk_.calls.clear();
    disk_.failures[0] = kWriteFailed;
    EXPECT_EQ(CLFlushBlobPages(3), kWriteFailed);  // the first error, the rest still written
    const std::vector<DiskCall> flushed = {{'W', 3, 0, 16384}, {'W', 3, 2 * kBlobPageSize, 10}};
    EXPECT_EQ(disk_.calls, flushed);
    disk_.calls.clear();
    disk_.failures.clear();
    EXPECT_EQ(CLFlushBlobPages(3), 0);  // page 0 stayed dirty
    EXPECT_EQ(disk_.calls, (std::vector<DiskCall>{{'W', 3, 0, 16384}}));
    EXPECT_EQ(CLFlushBlobPages(9), 0);  // no pages
    CLDropBlobPages(3);
    const std::vector<std::pair<int32_t, int32_t>> left = {{2, 9}, {4, 0}};
    EXPECT_EQ(keys(), left);
    disk_.calls.clear();
    CLExitBlobCache();  // dirty pages of 2 and 4 are not written
    EXPECT_TRUE(disk_.calls.empty());
    EXPECT_EQ(blob_cache.used, 0);
}

TEST_F(BlobPageCache, a_failed_write_back_stops_the_purge_and_the_next_purge_runs) {
    write_page(1, 0, 20);
    write_page(1, 1, 30);
    disk_.failures[disk_.calls.size()] = -5;
    int32_t error = 0;
    EXPECT_EQ(CLPurgeBlobCache(blob_cache.in_use, &error), 0);
    EXPECT_EQ(error, -5);
    EXPECT_EQ(blob_cache.used, 2);
    EXPECT_EQ(blob_cache.slots[0]->dirty, 20);
    EXPECT_FALSE(blob_cache.purging);
    EXPECT_EQ(CLPurgeBlobCache(kBlobPageCharge, &error), kBlobPageCharge);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(disk_.written.count({1, 0}), 1u);
}

TEST_F(BlobPageCache, soft_allocation_cases) {
    // Under a limit below one page nothing can be freed: -10112.
    blob_cache.limit = 1000;
    int32_t error = 0;
    EXPECT_EQ(CLFetchBlobPage(1, 0, &error), nullptr);
    EXPECT_EQ(error, make_result(kOutOfMemory));
    blob_cache.limit = kBlobCacheDefaultLimit;

    // 16 dirty pages fill the table; a purge writes back the oldest and, inside that
    // write, another blob's page is fetched.
    for (int32_t p = 0; p < 16; ++p) write_page(1, p, 1);
    const int64_t full = blob_cache.in_use;
    ASSERT_EQ(full, 16 * kBlobPageCharge + 16 * kBlobSlotCharge);

    // Its page fits but the table's growth does not: the growth is made plainly,
    // beyond the limit, since the running purge frees nothing.
    blob_cache.limit = full + kBlobPageCharge + 10;
    bool nested_ok = false;
    disk_.on_write = [&] {
        int32_t nested = 0;
        nested_ok = CLFetchBlobPage(2, 0, &nested) != nullptr && nested == 0;
        EXPECT_GT(blob_cache.in_use, blob_cache.limit);
    };
    EXPECT_GT(CLPurgeBlobCache(1, &error), 0);
    EXPECT_TRUE(nested_ok);
    EXPECT_EQ(blob_cache.size, 32);

    // A page asked for while the purge writes back fails with -10112.
    write_page(1, 5, 1);
    blob_cache.limit = blob_cache.in_use + 100;
    int32_t nested_error = 0;
    disk_.on_write = [&] { EXPECT_EQ(CLFetchBlobPage(7, 0, &nested_error), nullptr); };
    CLPurgeBlobCache(1, &error);
    EXPECT_EQ(nested_error, make_result(kOutOfMemory));

    // Shrinking is hard: refused, the larger table stays.
    blob_cache.limit = 0;
    const int32_t size = blob_cache.size;
    while (blob_cache.used > 0) CLDropBlobPages(blob_cache.slots[0]->id);
    EXPECT_EQ(blob_cache.size, size);
}

TEST_F(BlobPageCache, a_key_that_appears_during_the_purge_of_its_allocation_is_refused) {
    for (int32_t p = 0; p < 127; ++p) write_page(1, p, 1);
    ASSERT_NE(fetch(9, 0), nullptr);  // 127 + 1 would not fit; this fetch purged one
    // The next fetch of 5/0 purges; inside the write-back 9's page goes and 5/0
    // itself is fetched, so the outer insert meets the key.
    disk_.on_write = [&] {
        CLDropBlobPages(9);
        int32_t nested = 0;
        EXPECT_NE(CLFetchBlobPage(5, 0, &nested), nullptr);
    };
    int32_t error = 0;
    EXPECT_EQ(CLFetchBlobPage(5, 0, &error), nullptr);
    EXPECT_EQ(error, make_result(kNoSuchFile));
    EXPECT_EQ(find_slot(5, 0), blob_cache.used - 1);
    EXPECT_EQ(blob_cache.slots[blob_cache.used - 1]->id, 5);
}

}  // namespace
}  // namespace qx::client
