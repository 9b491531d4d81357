/*
 * Exercises the paged memory store over a fake swap file and fake settings. A handle from VM_Alloc
 * is turned into a pointer by VM_Deref, which also pins the page in memory. VM_SetPageSwappable
 * gives the page free again and says whether it was changed, and from then on it may be dropped
 * and read back later. The store, the fake file and the registrations are global, so each test has
 * to leave them cleared for the next.
 */
#include "common/memory/page_store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/settings/environment_file.h"
#include "tests/common/memory_test_support.h"

namespace qx {
namespace {

using test::FakeSettings;
using test::FakeSwap;

class PageStoreTest : public ::testing::Test {
  protected:
    void SetUp() override { FakeSwap::install(); }
    // The store is shut down while its swap backend is still registered, because VM_Terminate has
    // to remove the file through it.
    void TearDown() override {
        VM_Terminate();
        test::clear_memory_registrations();
    }
};

TEST_F(PageStoreTest, allocations_take_granules_from_the_end_of_a_page) {
    // A handle is the page number times 65536 plus the offset. Granules of 2048 bytes are taken
    // from the end: 65536 - 2048 = 63488, then 61440. Pages count from 1, which leaves 0 free to
    // mean failure.
    EXPECT_EQ(VM_Alloc(1), (1u << 16) | 63488);
    EXPECT_EQ(FakeSwap::creations, 1);
    EXPECT_EQ(static_cast<int64_t>(FakeSwap::file.size()), kSwapStep);
    EXPECT_EQ(VM_Alloc(2048), (1u << 16) | 61440);
    VirtualMemoryHandle whole = VM_Alloc(65536);
    EXPECT_EQ(whole, 2u << 16);
    for (int32_t size : {0, 65537, -1}) {
        EXPECT_EQ(VM_Alloc(size), 0u) << size;
        EXPECT_EQ(VM_Error(), kVmNoMemory) << size;
    }
    EXPECT_EQ(VM_Deref(0), nullptr);
    EXPECT_EQ(VM_Error(), kVmPageNotFound);
    EXPECT_EQ(VM_Deref(9u << 16), nullptr);
    EXPECT_EQ(VM_SetPageSwappable(9u << 16, 0), kVmPageNotFound);
    // One below 0x40000, the smallest limit used by these tests.
    EXPECT_EQ(VM_SetSize(0x3FFFF), kParameterOutOfRange);
    VM_Free(whole);
    EXPECT_EQ(VM_Page(whole)->memory, nullptr);  // released at once
    // The freed page number is used again, so an old handle can come to name new data.
    EXPECT_EQ(VM_Alloc(65536), whole);
    VM_Terminate();
    EXPECT_FALSE(FakeSwap::present);
}

TEST_F(PageStoreTest, twelve_pages_round_trip_through_the_swap_file) {
    // 0x40000 is room for four pages of 65536 bytes, so twelve pages cannot stay in memory
    // together. With fewer than four resident at the end, at least nine must have been written.
    FakeSettings::install({{kItemVmLimit, 0x40000}});
    VirtualMemoryHandle handles[12];
    for (int i = 0; i < 12; ++i) {
        handles[i] = VM_Alloc(65536);
        ASSERT_NE(handles[i], 0u) << i << " error " << VM_Error();
        auto* bytes = static_cast<uint8_t*>(VM_Deref(handles[i]));
        ASSERT_NE(bytes, nullptr) << i;
        for (int b = 0; b < 65536; b += 512) {
            // The value depends on both page and position, so a page read back from the wrong
            // place in the file is noticed.
            bytes[b] = static_cast<uint8_t>(i * 7 + b / 512);
        }
        // The 1 says that the page was changed; without it the store could drop the page without
        // saving it.
        ASSERT_EQ(VM_SetPageSwappable(handles[i], 1), 0);
    }
    VirtualMemoryStatistics stats = VM_Statistics();
    EXPECT_EQ(stats.limit, 0x40000);
    EXPECT_LT(stats.resident, 0x40000);
    EXPECT_GE(stats.pages_written, 9u);
    for (int i = 11; i >= 0; --i) {
        auto* bytes = static_cast<uint8_t*>(VM_Deref(handles[i]));
        ASSERT_NE(bytes, nullptr) << i;
        for (int b = 0; b < 65536; b += 512) {
            ASSERT_EQ(bytes[b], static_cast<uint8_t>(i * 7 + b / 512)) << i << " at " << b;
        }
        // Gives the page free as unchanged. Leaving it pinned would fill the limit after a few
        // rounds and block the remaining pages.
        VM_SetPageSwappable(handles[i], 0);
    }
    const auto size = static_cast<int64_t>(FakeSwap::file.size());
    EXPECT_EQ(size % kSwapStep, 0);
    EXPECT_GE(size, 12 * 65536);
    EXPECT_EQ(VM_Statistics().swap_size, size);
}

TEST_F(PageStoreTest, pinned_pages_survive_purge_and_clean_pages_are_not_rewritten) {
    VirtualMemoryHandle a = VM_Alloc(100);
    VirtualMemoryHandle b = VM_Alloc(65536);
    auto* pinned = static_cast<char*>(VM_Deref(a));
    std::strcpy(pinned, "pinned");
    // The result is the number of bytes released. The page of a is pinned by VM_Deref above, while
    // b was never dereferenced and can go.
    EXPECT_EQ(VM_Purge(1 << 30), 65536);  // only b's page goes
    EXPECT_NE(VM_Page(a)->memory, nullptr);
    EXPECT_EQ(VM_SetPageSwappable(b, 0), kVmPageNotResident);
    VM_SetPageSwappable(a, 1);
    uint32_t written = VM_Statistics().pages_written;
    EXPECT_EQ(VM_Purge(65536), 65536);
    EXPECT_EQ(VM_Statistics().pages_written, written + 1);
    EXPECT_STREQ(static_cast<char*>(VM_Deref(a)), "pinned");
    VM_SetPageSwappable(a, 0);
    // Since its last write the page has merely been read, so dropping it needs no new write and
    // the counter must stand still.
    written = VM_Statistics().pages_written;
    VM_Purge(1 << 30);
    EXPECT_EQ(VM_Statistics().pages_written, written);  // on swap and clean
    EXPECT_STREQ(static_cast<char*>(VM_Deref(a)), "pinned");
    VM_SetPageSwappable(a, 0);
}

// Forty pages are 2621440 bytes, more than 0x200000. After 38 are freed the file is much too large
// for the two left, and a service pass that is not busy replaces it with a small new one.
TEST_F(PageStoreTest, service_shrinks_an_oversized_swap_file_and_keeps_the_data) {
    FakeSettings::install({{kItemVmLimit, 0x40000}});
    VirtualMemoryHandle handles[40];
    for (int i = 0; i < 40; ++i) {
        handles[i] = VM_Alloc(65536);
        ASSERT_NE(handles[i], 0u) << i;
        auto* bytes = static_cast<uint8_t*>(VM_Deref(handles[i]));
        std::memset(bytes, i + 1, 65536);
        VM_SetPageSwappable(handles[i], 1);
    }
    VM_Purge(1 << 30);
    EXPECT_GT(static_cast<int64_t>(FakeSwap::file.size()), 0x200000);
    for (int i = 2; i < 40; ++i) {
        VM_Free(handles[i]);
    }
    EXPECT_EQ(VM_Service(1, 1000), 1);  // busy pass: nothing happens
    EXPECT_GT(VM_Statistics().swap_size, 0x200000);
    EXPECT_EQ(FakeSwap::creations, 1);
    EXPECT_EQ(VM_Service(0, 1000), 0);
    EXPECT_EQ(FakeSwap::creations, 2);  // a fresh file
    EXPECT_EQ(VM_Statistics().swap_size, kSwapStep);
    EXPECT_EQ(static_cast<int64_t>(FakeSwap::file.size()), kSwapStep);
    // The two pages kept hold the bytes 1 and 2 throughout, so their first and last bytes show
    // whether they survived the change of file.
    for (int i = 0; i < 2; ++i) {
        auto* bytes = static_cast<uint8_t*>(VM_Deref(handles[i]));
        ASSERT_NE(bytes, nullptr);
        EXPECT_EQ(bytes[0], i + 1);
        EXPECT_EQ(bytes[65535], i + 1);
        VM_SetPageSwappable(handles[i], 0);
    }
    // The pages were given free as unchanged, yet must be written again, since their copies went
    // with the old file.
    VM_Purge(1 << 30);  // written anew to the fresh file
    auto* bytes = static_cast<uint8_t*>(VM_Deref(handles[1]));
    EXPECT_EQ(bytes[4096], 2);
    VM_SetPageSwappable(handles[1], 0);
    EXPECT_EQ(VM_Service(0, 1000 + 299999), 0);  // next pass not due yet
    EXPECT_EQ(FakeSwap::creations, 2);
}

TEST_F(PageStoreTest, the_limit_is_item_310_and_a_new_limit_is_stored_before_it_applies) {
    struct Case {
        int32_t stored;
        int64_t limit;
    };
    // The second stored value is one below the minimum, so it is ignored in favour of the default.
    const Case cases[] = {{0x50000, 0x50000}, {0x3FFFF, kVmDefaultLimit}};
    for (const Case& c : cases) {
        FakeSettings::install({{kItemVmLimit, c.stored}});
        ASSERT_EQ(VM_Init(), 0);
        EXPECT_EQ(VM_Statistics().limit, c.limit) << c.stored;
        // The limit is read when the store starts, so it has to be shut down before the next
        // stored value can take effect.
        VM_Terminate();
    }
    ASSERT_EQ(VM_Init(), 0);
    EXPECT_EQ(VM_SetSize(0x60000), kOk);
    EXPECT_EQ(FakeSettings::writes, (std::vector<std::pair<int, int32_t>>{{310, 0x60000}}));
    EXPECT_EQ(VM_Statistics().limit, 0x60000);
    // Without registered settings or a settings file the new limit cannot be stored.
    unregister_settings_access();
    EXPECT_EQ(VM_SetSize(0x70000), kEnvNotSet);
    // Storing failed, so the limit in force must still be the old one; otherwise it would differ
    // from the settings after a restart.
    EXPECT_EQ(VM_Statistics().limit, 0x60000);
}

TEST(PageStoreBackend, init_without_a_backend_fails_and_exits_without_init_do_nothing) {
    VM_Terminate();
    ScopedSwapFileBackend keep;
    unregister_swap_file_backend();
    EXPECT_EQ(VM_Init(), kVmNoBackend);
    // VM_Alloc starts the store by itself, as the other tests rely on, so without a backend it too
    // can give no memory.
    EXPECT_EQ(VM_Alloc(10), 0u);
}

}  // namespace
}  // namespace qx
