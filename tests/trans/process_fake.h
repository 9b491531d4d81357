// Background processes for the transaction system's tests: a small table of processes
// with one task each, run one step per execute_processes call, as the data server's
// would (start function at the first turn, a task step per turn, a task result other
// than 0 ends the process, the end function at the end).
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "common/base/result_code.h"
#include "trans/hooks/server_services.h"

namespace qx::test {

class FakeProcesses {
  public:
    FakeProcesses() {
        state() = State{};
        BackgroundProcessServices services;
        services.create_process = create;
        services.start_process = start;
        services.kill_process = kill;
        services.process_context = context;
        services.add_task = add;
        services.execute_processes = execute;
        register_background_processes(services);
    }
    ~FakeProcesses() {
        for (Process& p : state().processes) delete[] p.block;
        state() = State{};
        unregister_background_processes();
    }
    FakeProcesses(const FakeProcesses&) = delete;
    FakeProcesses& operator=(const FakeProcesses&) = delete;

    // Processes alive (created and not ended).
    static int alive() {
        int n = 0;
        for (const Process& p : state().processes) n += p.block != nullptr;
        return n;
    }
    static int kind_of(int32_t id) {
        for (const Process& p : state().processes) {
            if (p.block != nullptr && p.id == id) return p.kind;
        }
        return 0;
    }
    // Runs turns until no process is left or the limit is reached; the turns run.
    static int run(int limit = 1000) {
        int turns = 0;
        while (alive() > 0 && turns < limit) {
            execute();
            ++turns;
        }
        return turns;
    }

  private:
    struct Process {
        int32_t id;
        int kind;
        uint8_t* block;
        ProcessStartFn start;
        ProcessStartFn end;
        ProcessTaskFn task;
        bool started;
        bool first_turn_done;
        bool ending;
        int32_t word;
    };
    struct State {
        std::vector<Process> processes;
        int32_t next_id = 0x10001;
        int32_t executing = 0;
    };
    static State& state() {
        static State value;
        return value;
    }
    static Process* find(int32_t id) {
        for (Process& p : state().processes) {
            if (p.block != nullptr && p.id == id) return &p;
        }
        return nullptr;
    }
    static void* create(int kind, int32_t data_size, int32_t, ProcessStartFn start_fn, ProcessStartFn end_fn,
                        void** data, int32_t, ResultCode* error) {
        Process p{};
        p.id = state().next_id++;
        p.kind = kind;
        p.block = new uint8_t[8 + static_cast<size_t>(data_size)]();
        std::memcpy(p.block, &p.id, 4);
        p.start = start_fn;
        p.end = end_fn;
        state().processes.push_back(p);
        if (data != nullptr) *data = p.block + 8;
        *error = kOk;
        return p.block;
    }
    static ResultCode start(int32_t id) {
        Process* p = find(id);
        if (p == nullptr) return kBadCursorId;
        p->started = true;
        return kOk;
    }
    static ResultCode kill(int32_t id) {
        Process* p = find(id);
        if (p == nullptr || p->ending) return p == nullptr ? kBadCursorId : kOk;
        p->ending = true;
        uint8_t* block = p->block;
        if (p->end != nullptr) {
            p->word = 0xFFFF;
            p->end(block, &p->word);
        }
        p = find(id);
        if (p != nullptr) {
            delete[] p->block;
            p->block = nullptr;
        }
        return kOk;
    }
    static void* context(int32_t id, ResultCode* error) {
        Process* p = find(id);
        if (error != nullptr) *error = p != nullptr ? kOk : kBadCursorId;
        return p != nullptr ? p->block : nullptr;
    }
    static void* add(int32_t, ProcessTaskFn function, ResultCode* error) {
        Process* p = find(state().executing);
        if (p == nullptr) {
            *error = kBadCursorId;
            return nullptr;
        }
        p->task = function;
        *error = kOk;
        static uint8_t task_data[16];
        return task_data;
    }
    static int execute() {
        std::vector<int32_t> ids;
        for (const Process& p : state().processes) {
            if (p.block != nullptr && p.started) ids.push_back(p.id);
        }
        for (int32_t id : ids) {
            Process* p = find(id);
            if (p == nullptr) continue;
            state().executing = id;
            if (!p->first_turn_done) {
                p->first_turn_done = true;
                p->word = 0;
                if (p->start != nullptr) p->start(p->block, &p->word);
            } else if (p->task != nullptr) {
                const int next = p->task(p->block, nullptr);
                if (next != 0 && find(id) != nullptr) kill(id);
            } else {
                kill(id);
            }
            state().executing = 0;
        }
        return static_cast<int>(ids.size());
    }
};

}  // namespace qx::test
