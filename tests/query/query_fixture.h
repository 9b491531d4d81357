// Fixture of the query-tree tests: a temporary installation, the value engine's
// default formats, and a NodeAllocator that counts its nodes, so that a test ends
// with every node it built given back. It can be told to fail a chosen allocation.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/base/calc_error.h"
#include "query/tree/node_allocator.h"
#include "tests/support/temp_install.h"
#include "values/conversion_control.h"

namespace qx::test {

struct CountedNodes {
    static inline int64_t live = 0;
    static inline int64_t calls = 0;
    static inline size_t last_size = 0;
    static inline int64_t fail_at = -1;  // the call (counted from 0) that fails

    static void* allocate(size_t size) {
        if (calls++ == fail_at) return nullptr;
        last_size = size;
        ++live;
        return std::malloc(size);
    }
    static void release(void* node) {
        --live;
        std::free(node);
    }
};

class QueryTreeTest : public TempInstallTest {
  protected:
    void SetUp() override {
        cc = ConversionControl{};
        set_conversion_control_dflts(&cc);
        calc_error = 0;
        CountedNodes::live = 0;
        CountedNodes::calls = 0;
        CountedNodes::fail_at = -1;
        set_new_node_func(CountedNodes::allocate, CountedNodes::release);
    }
    void TearDown() override {
        set_new_node_func(nullptr, nullptr);
        EXPECT_EQ(CountedNodes::live, 0) << "nodes not given back";
    }
};

}  // namespace qx::test
