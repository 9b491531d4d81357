// Statement executors of the SQL client taken over by a benchmark: while a probe is in
// place, the chosen slots of the client's executor table call the benchmark's own
// function, which may call the client's executor of the slot; the table is the
// client's again when the probe ends. Install the SQL client first.
#pragma once

#include <initializer_list>
#include <utility>

#include "dal/vm/statement_executors.h"

namespace qx::bench {

class ExecutorProbe {
  public:
    // Pairs of (statement code, executor).
    explicit ExecutorProbe(std::initializer_list<std::pair<int, vm::StatementExecutor>> slots);
    ~ExecutorProbe();
    ExecutorProbe(const ExecutorProbe&) = delete;
    ExecutorProbe& operator=(const ExecutorProbe&) = delete;

    // The client's own executor of the code (null when it has none).
    static vm::StatementExecutor client_executor(int code);
};

}  // namespace qx::bench
