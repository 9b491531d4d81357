// The process arena: where requests are served, zero fill and alignment, reset and
// close, and proc_alloc on the current ServerProcess.
#include "query/process/process_arena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "query/process/server_process.h"
#include "query/tree/node_allocator.h"
#include "query/tree/node_constructors.h"
#include "trans/hooks/server_services.h"

namespace qx {
namespace {

// Checks how the arena inside a ServerProcess hands out memory and takes it back. Small requests
// advance `used` through the fixed area, and large ones, or those that would nearly fill it,
// become heap blocks chained from `blocks`. No piece is freed alone: reset_arena and close_arena
// release the blocks together, and reset also zeroes the used area for the next statement. Each
// test runs between init_arena and close_arena on a process of its own.
class ProcessArenaTest : public ::testing::Test {
  protected:
    void SetUp() override { init_arena(arena()); }
    void TearDown() override { close_arena(arena()); }

    ProcessArena* arena() { return &process_->arena; }
    bool in_area(const void* p) const {
        const auto* b = static_cast<const uint8_t*>(p);
        return b >= process_->arena.area && b < process_->arena.area + kStatementAreaSize;
    }

    std::unique_ptr<ServerProcess> process_ = std::make_unique<ServerProcess>();
};

// A request goes to the area when it is at most 5120 bytes and `used` plus twice its size stays
// below 66560. The doubled size is the unrounded one: 66356 + 200 is 66556, which fits, and `used`
// then grows by 104, the size rounded up to 8.
TEST_F(ProcessArenaTest, small_requests_come_from_the_area_while_room_is_kept) {
    struct Case {
        uint32_t used_before;
        size_t n;
        bool from_area;
        uint32_t used_after;
    } cases[] = {
        {124, 0, true, 132},             // 0 counts as 4, rounded up to 8
        {124, 4, true, 132},
        {124, 9, true, 140},
        {124, 5120, true, 124 + 5120},
        {124, 5121, false, 124},         // always the heap
        {66560 - 2 * 100 - 1 + 1, 100, false, 66360},  // used + 2n reaches 66560
        {66560 - 2 * 100 - 4, 100, true, 66356 + 104},
        {66552, 0, false, 66552},        // 66552 + 8 is not below 66560
        {66548, 0, true, 66556},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.used_before << " + " << c.n);
        arena()->used = c.used_before;
        uint8_t* p = static_cast<uint8_t*>(arena_alloc(arena(), c.n));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(in_area(p), c.from_area);
        if (c.from_area) {
            // `used` starts counting at kStatementAreaStart, so that much is subtracted to get the
            // position in the area.
            EXPECT_EQ(p, arena()->area + (c.used_before - kStatementAreaStart));
        }
        EXPECT_EQ(arena()->used, c.used_after);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
        for (size_t i = 0; i < (c.n == 0 ? 4 : c.n); ++i) ASSERT_EQ(p[i], 0) << i;
    }
}

TEST_F(ProcessArenaTest, reset_zeroes_what_was_used_and_frees_the_heap_blocks) {
    auto* a = static_cast<uint8_t*>(arena_alloc(arena(), 300));
    auto* big = static_cast<uint8_t*>(arena_alloc(arena(), 10000));
    ASSERT_NE(big, nullptr);
    EXPECT_NE(arena()->blocks, nullptr);
    std::memset(a, 0xAB, 300);
    // Writing the last byte shows that the heap block has its full length.
    big[9999] = 1;
    reset_arena(arena());
    EXPECT_EQ(arena()->used, kStatementAreaStart);
    EXPECT_EQ(arena()->blocks, nullptr);
    // `a` may still be read because the area belongs to the process; `big` was released by the
    // reset and must not be touched.
    for (int i = 0; i < 300; ++i) ASSERT_EQ(a[i], 0);
    EXPECT_EQ(arena_alloc(arena(), 300), a);

    // A used size beyond the record is limited to it.
    arena()->used = 70000;
    reset_arena(arena());
    EXPECT_EQ(arena()->used, kStatementAreaStart);
}

TEST_F(ProcessArenaTest, close_frees_every_chained_block) {
    // Each size is above 5120, so five heap blocks are chained.
    for (int i = 0; i < 5; ++i) ASSERT_NE(arena_alloc(arena(), 6000 + i), nullptr);
    close_arena(arena());
    EXPECT_EQ(arena()->blocks, nullptr);
    close_arena(arena());  // nothing left: nothing done
}

// At namespace scope so that the hook below can return it without a capture.
ServerProcess* current = nullptr;

TEST_F(ProcessArenaTest, proc_alloc_serves_the_current_process_and_nodes_come_from_it) {
    EXPECT_EQ(proc_alloc(16), nullptr);  // no current process
    current = process_.get();
    ServerGlobalServices services;
    services.current_process = [] { return current; };
    register_server_global(services);
    set_new_node_func(proc_alloc, proc_free);

    void* p = proc_alloc(16);
    EXPECT_TRUE(in_area(p));
    BaseNode* node = new_base_rel(2, 0, 0);
    EXPECT_TRUE(in_area(node));
    EXPECT_EQ(node->object, 2);
    proc_free(node);  // nothing happens until the reset
    EXPECT_EQ(node->object, 2);

    // The hooks are removed while the process still exists, so nothing later allocates from it.
    set_new_node_func(nullptr, nullptr);
    unregister_server_global();
    current = nullptr;
}

}  // namespace
}  // namespace qx
