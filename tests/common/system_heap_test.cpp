#include "common/memory/system_heap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace qx {
namespace {

TEST(SystemHeap, grow_zeroes_the_added_bytes_and_keeps_the_old_ones) {
    void* array = nullptr;
    ASSERT_EQ(system_grow(&array, 0, 16), 1);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(static_cast<uint8_t*>(array)[i], 0);
    std::memset(array, 0xAB, 16);
    ASSERT_EQ(system_grow(&array, 16, 4096), 1);
    auto* bytes = static_cast<uint8_t*>(array);
    EXPECT_EQ(bytes[15], 0xAB);
    EXPECT_EQ(bytes[16], 0);
    EXPECT_EQ(bytes[16 + 4095], 0);
    system_free(array);
}

TEST(SystemHeap, grow_refuses_an_overflowing_size_and_keeps_the_array) {
    void* array = system_malloc(8);
    void* before = array;
    EXPECT_EQ(system_grow(&array, 8, SIZE_MAX - 4), 0);
    EXPECT_EQ(array, before);
    EXPECT_EQ(system_getsize(array), -1);
    system_free(array);
}

void* refuse_large(size_t size) {
    return size >= 4096 ? nullptr : std::malloc(size);
}

TEST(SystemHeap, a_request_the_allocator_refuses_is_noted_until_the_scope_ends) {
    {
        ScopedSystemHeap heap({.allocate = refuse_large});
        void* small = system_malloc(64);
        ASSERT_NE(small, nullptr) << "the seam's allocator serves";
        system_free(small);
        EXPECT_EQ(system_malloc(5000), nullptr);
        EXPECT_EQ(system_heap_last_failure(), 5000);
        void* zeroed = system_calloc(2, 4096);
        ASSERT_NE(zeroed, nullptr) << "an entry not given stays the host's";
        system_free(zeroed);
    }
    void* large = system_malloc(5000);
    EXPECT_NE(large, nullptr) << "the host's allocator is back";
    system_free(large);
}

}  // namespace
}  // namespace qx
