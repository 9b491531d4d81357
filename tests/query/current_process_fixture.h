// The query-tree fixture (nodes counted and given back) with a current ServerProcess
// whose arena serves proc_alloc: what the projection pass and evaluation allocate
// lives there until the test ends.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "query/process/server_process.h"
#include "tests/query/query_fixture.h"
#include "trans/hooks/server_services.h"

namespace qx::test {

class CurrentProcessTest : public QueryTreeTest {
  public:
    static inline ServerProcess* current = nullptr;

  protected:
    void SetUp() override {
        QueryTreeTest::SetUp();
        init_arena(&process_->arena);
        current = process_.get();
        ServerGlobalServices global;
        global.current_process = [] { return current; };
        register_server_global(global);
    }
    void TearDown() override {
        unregister_server_global();
        current = nullptr;
        close_arena(&process_->arena);
        QueryTreeTest::TearDown();
    }

    std::unique_ptr<ServerProcess> process_ = std::make_unique<ServerProcess>();
};

}  // namespace qx::test
