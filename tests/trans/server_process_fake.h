// The data server's processes as the transaction system sees them, for the tests: plain
// records with the fields of ServerProcessField, handles (index + 1), the current process
// and its time-slice deadline, contexts of their own, and the server transactions
// (begin_server_trans, end_server_trans). Signals of transactions begun for a process
// are counted per process (its wake-ups).
#pragma once

#include <cstdint>
#include <deque>
#include <map>

#include "common/base/result_code.h"
#include "trans/hooks/server_services.h"
#include "trans/manager/transaction_manager.h"

namespace qx::test {

// A process record of the tests; the transaction system sees it as an opaque
// ServerProcess.
struct FakeProcess {
    int64_t fields[11];
    uint32_t handle;
    int wakeups;
    ResultCode last_signal;
};
inline FakeProcess* fake_of(const ServerProcess* p) {
    return reinterpret_cast<FakeProcess*>(const_cast<ServerProcess*>(p));
}
inline ServerProcess* as_process(FakeProcess* p) {
    return reinterpret_cast<ServerProcess*>(p);
}

class FakeServerProcesses {
  public:
    using Locate = ResultCode (*)(int32_t, int32_t, FileDescriptorBlock*, int32_t*);

    explicit FakeServerProcesses(Locate locate = nullptr)
        : admin_({.begin_server_trans = &begin_server, .end_server_trans = &end_server, .locate_online_log = locate}) {
        state() = State{};
        state().locate = locate;
    }
    ~FakeServerProcesses() { state() = State{}; }
    FakeServerProcesses(const FakeServerProcesses&) = delete;
    FakeServerProcesses& operator=(const FakeServerProcesses&) = delete;

    // A new process with no transactions, unlimited waits and no abort time.
    static ServerProcess* make() {
        State& s = state();
        s.all.emplace_back();
        FakeProcess* p = &s.all.back();
        for (int64_t& f : p->fields) f = 0;
        p->fields[kSpTransaction] = p->fields[kSpOtherTransaction] = p->fields[kSpUndoTransaction] = kNoTransaction;
        p->fields[kSpWaitTime] = -1;
        p->fields[kSpAbortTime] = -1;
        p->handle = static_cast<uint32_t>(s.all.size());
        p->wakeups = 0;
        p->last_signal = 0;
        return as_process(p);
    }
    static void set_current(ServerProcess* p) { state().current = p; }
    static void set_deadline(bool has, uint32_t tick) {
        state().has_deadline = has;
        state().deadline = tick;
    }
    static int64_t field(const ServerProcess* p, ServerProcessField f) { return fake_of(p)->fields[f]; }
    static TransactionHandle transaction(const ServerProcess* p, ServerProcessField f = kSpTransaction) {
        return static_cast<TransactionHandle>(fake_of(p)->fields[f]);
    }
    static int wakeups(const ServerProcess* p) { return fake_of(p)->wakeups; }
    // The TransactionSignal the tests give tm_init: a transaction's signal wakes its process.
    static void signal(void* data, ResultCode code) {
        ServerProcess* p = by_handle(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data)));
        if (p == nullptr) return;
        ++fake_of(p)->wakeups;
        fake_of(p)->last_signal = code;
    }
    // Server transactions fail with this code from the next begin on (0: none).
    static void fail_begin(ResultCode code) { state().begin_failure = code; }

  private:
    struct State {
        std::deque<FakeProcess> all;
        ServerProcess* current = nullptr;
        bool has_deadline = false;
        uint32_t deadline = 0;
        Locate locate = nullptr;
        ResultCode begin_failure = 0;
    };
    static State& state() {
        static State value;
        return value;
    }
    static ServerProcess* by_handle(uint32_t handle) {
        State& s = state();
        return handle >= 1 && handle <= s.all.size() ? as_process(&s.all[handle - 1]) : nullptr;
    }
    static ResultCode begin_server(ServerProcess* process) {
        FakeProcess* p = fake_of(process);
        if (handle_slot(static_cast<TransactionHandle>(p->fields[kSpTransaction])) != kNoTransactionSlot) return kOk;
        if (state().begin_failure != 0) return state().begin_failure;
        TransactionHandle t = kNoTransaction;
        const ResultCode code = tm_begin(&t, reinterpret_cast<void*>(uintptr_t{p->handle}), 0, 3600);
        if (code == 0) p->fields[kSpTransaction] = t;
        return code;
    }
    static ResultCode end_server(ServerProcess* process, ResultCode code) {
        FakeProcess* p = fake_of(process);
        const TransactionHandle t = static_cast<TransactionHandle>(p->fields[kSpTransaction]);
        p->fields[kSpTransaction] = kNoTransaction;
        if (handle_slot(t) == kNoTransactionSlot) return code;
        if (code != 0) {
            tm_rollback(t);
            return code;
        }
        return tm_commit(t);
    }

    ScopedServerProcesses processes_{
        {.cursor_to_process = &by_handle,
         .process_to_cursor = [](const ServerProcess* p) { return fake_of(p)->handle; },
         .alloc_context = [] { return make(); },
         .free_context = [](ServerProcess*) {},
         .get_field = [](const ServerProcess* p, ServerProcessField f) { return fake_of(p)->fields[f]; },
         .set_field = [](ServerProcess* p, ServerProcessField f, int64_t v) { fake_of(p)->fields[f] = v; }}};
    ScopedServerGlobal global_{{.current_process = [] { return state().current; },
                                .set_current_process = [](ServerProcess* p) { state().current = p; },
                                .slice_deadline = [](uint32_t* tick) {
                                    *tick = state().deadline;
                                    return state().has_deadline;
                                }}};
    ScopedServerAdmin admin_;
};

}  // namespace qx::test
