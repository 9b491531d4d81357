/*
 * Checks the system heap's growing, its refusal of sizes that cannot be served, its replaceable
 * allocator and its huge-page advice. The first tests look at returned blocks and result codes; a
 * scoped replacement of the allocator provokes a failure without using up memory. The last test
 * asks the kernel, through /proc/self/smaps, which addresses really carry the advice.
 */
#include "common/memory/system_heap.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace qx {
namespace {

TEST(SystemHeap, grow_zeroes_the_added_bytes_and_keeps_the_old_ones) {
    void* array = nullptr;
    // The last argument is the number of bytes to add, not the new total, and a null array of 0
    // bytes is simply allocated.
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
    // 8 + (SIZE_MAX - 4) wraps round to 3, so an unchecked sum would shrink the array instead of
    // growing it. After the refusal the caller still owns the old block and frees it.
    EXPECT_EQ(system_grow(&array, 8, SIZE_MAX - 4), 0);
    EXPECT_EQ(array, before);
    EXPECT_EQ(system_getsize(array), -1);
    system_free(array);
}

// Small requests come from std::malloc, so the host's free can release them.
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
        // 2 * 4096 bytes is beyond what refuse_large serves, so success shows that system_calloc
        // does not go through the allocate entry.
        void* zeroed = system_calloc(2, 4096);
        ASSERT_NE(zeroed, nullptr) << "an entry not given stays the host's";
        system_free(zeroed);
    }
    void* large = system_malloc(5000);
    EXPECT_NE(large, nullptr) << "the host's allocator is back";
    system_free(large);
}

// Whether the mapping holding the address carries the huge-page advice ("hg" among
// its VmFlags in /proc/self/smaps); *start and *end are the mapping's bounds.
bool huge_advised(uintptr_t address, uintptr_t* start, uintptr_t* end) {
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        uintptr_t low = 0, high = 0;
        // A mapping's header begins "low-high " in hex and has its first space before its first
        // colon; attribute lines such as "VmFlags:" have the colon first.
        if (std::sscanf(line.c_str(), "%lx-%lx ", &low, &high) == 2 && line.find(':') > line.find(' ')) {
            // The upper bound is exclusive. A mapping's VmFlags line follows its header, so inside
            // still holds when that line is reached.
            inside = low <= address && address < high;
            if (inside) *start = low, *end = high;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return line.find(" hg") != std::string::npos;
        }
    }
    return false;
}

TEST(SystemHeap, huge_page_advice_covers_the_whole_huge_pages_inside_a_block_and_nothing_else) {
    if (!std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled")) GTEST_SKIP() << "no huge pages on this host";
    constexpr uintptr_t kHuge = uintptr_t{1} << 21;
    constexpr size_t kMapped = 16 * kHuge;
    void* mapped = ::mmap(nullptr, kMapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    // mmap aligns to small pages only, so the base is rounded up to a 2 MiB boundary. That costs
    // less than one of the 16 huge pages, and the cases stay within 12 of them.
    const auto base = (reinterpret_cast<uintptr_t>(mapped) + kHuge - 1) & ~(kHuge - 1);
    // The start of the advice is rounded up and its end down. The first block runs from 4096 to 4
    // * kHuge + 4224, which leaves kHuge up to 4 * kHuge.
    struct Case {
        const char* what;
        uintptr_t offset;  // of the block from a huge-page boundary
        size_t bytes;
        uintptr_t advised_from, advised_to;  // offsets; equal: nothing advised
    } cases[] = {
        {"a grow block starting past a boundary", 4096, 4 * kHuge + 128, kHuge, 4 * kHuge},
        {"an aligned block", 6 * kHuge, 2 * kHuge, 6 * kHuge, 8 * kHuge},
        {"a block under one huge page", 9 * kHuge + 64, kHuge, 0, 0},
        {"a block crossing one boundary only", 11 * kHuge - 8192, kHuge, 0, 0},
    };
    // Advice stays in force after its case, so the blocks lie apart: they neither overlap nor let
    // two advised ranges join into one mapping.
    for (const Case& c : cases) {
        system_advise_huge(reinterpret_cast<void*>(base + c.offset), c.bytes);
        uintptr_t start = 0, end = 0;
        if (c.advised_from == c.advised_to) {
            EXPECT_FALSE(huge_advised(base + c.offset, &start, &end)) << c.what;
            EXPECT_FALSE(huge_advised(base + c.offset + c.bytes - 1, &start, &end)) << c.what;
            continue;
        }
        ASSERT_TRUE(huge_advised(base + c.advised_from, &start, &end)) << c.what;
        // The kernel splits a mapping where its flags differ, so the bounds found are those of the
        // advice itself.
        EXPECT_EQ(start, base + c.advised_from) << c.what;
        EXPECT_EQ(end, base + c.advised_to) << c.what;
        if (c.offset < c.advised_from) {
            EXPECT_FALSE(huge_advised(base + c.offset, &start, &end)) << c.what << ": the bytes before";
        }
        EXPECT_FALSE(huge_advised(base + c.advised_to, &start, &end)) << c.what << ": the bytes after";
    }
    ::munmap(mapped, kMapped);
}

}  // namespace
}  // namespace qx
