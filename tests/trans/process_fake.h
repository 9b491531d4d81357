// Background processes for the transaction system's tests, run as the data server's
// runner runs them: the start function at the first turn, then one step of the
// current task per turn (0 keeps it, a task number selects it, anything else ends the
// process), the end function when the process ends, waiters woken by the end of the
// process they wait for (and ended with it when it failed: its result at byte 6 of
// the block), sleeping processes woken by wake_process. Results of ended processes
// stay known to the tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "common/base/result_code.h"
#include "trans/hooks/server_services.h"

namespace qx::test {

class FakeProcesses {
  public:
    FakeProcesses() { state() = State{}; }
    ~FakeProcesses() {
        for (Process& p : state().processes) release(p);
        state() = State{};
    }
    FakeProcesses(const FakeProcesses&) = delete;
    FakeProcesses& operator=(const FakeProcesses&) = delete;

    // Processes alive (created and not ended).
    static int alive() {
        int n = 0;
        for (const Process& p : state().processes) n += p.block != nullptr && !p.dead;
        return n;
    }
    static int alive_of_kind(int kind) {
        int n = 0;
        for (const Process& p : state().processes) n += p.block != nullptr && !p.dead && p.kind == kind;
        return n;
    }
    static int kind_of(int32_t id) {
        for (const Process& p : state().processes) {
            if (p.block != nullptr && !p.dead && p.id == id) return p.kind;
        }
        return 0;
    }
    // The result an ended process left; -1 while it lives or when unknown.
    static int32_t result_of(int32_t id) {
        auto it = state().results.find(id);
        return it == state().results.end() ? -1 : it->second;
    }
    // The task steps a process took (its first turn, which only starts it, not counted).
    static int steps_of(int32_t id) {
        auto it = state().steps.find(id);
        return it == state().steps.end() ? 0 : it->second;
    }
    // Runs turns until no process is ready or the limit is reached; the turns run.
    static int run(int limit = 100000) {
        int turns = 0;
        while (turns < limit && execute() > 0) ++turns;
        return turns;
    }

  private:
    static constexpr int kCreated = 1;
    static constexpr int kReady = 2;
    static constexpr int kSleeping = 3;
    struct Process {
        int32_t id;
        int kind;
        uint8_t* block;
        ProcessStartFn start;
        ProcessStartFn end;
        std::vector<ProcessTaskFn> tasks;
        int current;  // task index + 1, 0 none
        int state;
        bool first_turn_done;
        bool ending;
        int32_t awaited;
        int32_t word;
        uint8_t* task_data;  // 16 bytes of its own, so that it keeps its place
        bool dead;           // ended during its own step: freed when the step returns
    };
    struct State {
        std::vector<Process> processes;
        std::map<int32_t, int32_t> results;
        std::map<int32_t, int> steps;
        int32_t next_id = 0x10001;
        int32_t executing = 0;
        int32_t stepping = 0;
    };
    static State& state() {
        static State value;
        return value;
    }
    static void release(Process& p) {
        delete[] p.block;
        delete[] p.task_data;
        p.block = nullptr;
        p.task_data = nullptr;
    }
    static Process* find(int32_t id) {
        for (Process& p : state().processes) {
            if (p.block != nullptr && !p.dead && p.id == id) return &p;
        }
        return nullptr;
    }
    // Ends the process's life: freed now, or after its own step.
    static void bury(int32_t id) {
        for (Process& p : state().processes) {
            if (p.block == nullptr || p.id != id) continue;
            if (id == state().stepping) {
                p.dead = true;
            } else {
                release(p);
            }
        }
    }
    static void* create(int kind, int32_t data_size, int32_t extra, ProcessStartFn start_fn, ProcessStartFn end_fn,
                        void** data, int32_t, ResultCode* error) {
        Process p{};
        p.id = state().next_id++;
        p.kind = kind;
        p.block = new uint8_t[kProcessBlockHeader + static_cast<size_t>(data_size) + static_cast<size_t>(extra)]();
        std::memcpy(p.block, &p.id, 4);
        const uint16_t kind16 = static_cast<uint16_t>(kind);
        std::memcpy(p.block + 4, &kind16, 2);
        p.start = start_fn;
        p.end = end_fn;
        p.state = kCreated;
        p.task_data = new uint8_t[16]();
        state().processes.push_back(p);
        if (data != nullptr) *data = state().processes.back().block + kProcessBlockHeader;
        *error = kOk;
        return state().processes.back().block;
    }
    static ResultCode start(int32_t id) {
        Process* p = find(id);
        if (p == nullptr) return kBadCursorId;
        if (p->state == kCreated) p->state = kReady;
        return kOk;
    }
    static ResultCode kill(int32_t id) {
        Process* p = find(id);
        if (p == nullptr) return kBadCursorId;
        if (p->ending) return kOk;
        p->ending = true;
        if (p->state != kCreated && p->end != nullptr) {
            const int32_t saved = state().executing;
            state().executing = id;
            p->word = 0xFFFF;
            p->end(p->block, &p->word);
            state().executing = saved;
            p = find(id);
        }
        const int16_t result = process_block_result(p->block);
        state().results[id] = result;
        std::vector<int32_t> waiters;
        for (const Process& w : state().processes) {
            if (w.block != nullptr && !w.dead && w.state == kSleeping && w.awaited == id) waiters.push_back(w.id);
        }
        bury(id);
        for (int32_t w : waiters) {
            Process* waiter = find(w);
            if (waiter == nullptr || waiter->awaited != id) continue;
            waiter->awaited = 0;
            process_block_result(waiter->block) = result;
            if (result != 0) {
                kill(w);
            } else {
                waiter->state = kReady;
            }
        }
        return kOk;
    }
    static ResultCode wake(int32_t id) {
        Process* p = find(id);
        if (p == nullptr) return kBadCursorId;
        if (p->state == kSleeping) {
            p->state = kReady;
            p->awaited = 0;
        }
        return kOk;
    }
    static ResultCode sleep() {
        Process* p = find(state().executing);
        if (p == nullptr) return kBadCursorId;
        if (p->state == kReady) p->state = kSleeping;
        return kOk;
    }
    static ResultCode wait(int32_t id) {
        Process* p = find(state().executing);
        if (p == nullptr || find(id) == nullptr || id == p->id) return kBadCursorId;
        p->awaited = id;
        if (p->state == kReady) p->state = kSleeping;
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
        p->tasks.push_back(function);
        if (p->current == 0) p->current = 1;
        *error = kOk;
        const int32_t number = static_cast<int32_t>(p->tasks.size());
        std::memcpy(p->task_data, &number, 4);
        return p->task_data;
    }
    static ResultCode set_task_number(int number) {
        Process* p = find(state().executing);
        if (p == nullptr) return kBadCursorId;
        p->current = number >= 1 && number <= static_cast<int>(p->tasks.size()) ? number : 0;
        return kOk;
    }
    // One turn of every ready process; the processes ready afterwards.
    static int execute() {
        std::vector<int32_t> ids;
        for (const Process& p : state().processes) {
            if (p.block != nullptr && !p.dead && p.state == kReady) ids.push_back(p.id);
        }
        for (int32_t id : ids) {
            Process* p = find(id);
            if (p == nullptr || p->state != kReady) continue;
            state().executing = id;
            state().stepping = id;
            if (!p->first_turn_done) {
                p->first_turn_done = true;
                p->word = 0;
                const int first = p->start != nullptr ? p->start(p->block, &p->word) : 0;
                p = find(id);
                if (p != nullptr && first != 0) p->current = first;
            } else if (p->current >= 1 && p->current <= static_cast<int>(p->tasks.size())) {
                ++state().steps[id];
                const int next = p->tasks[static_cast<size_t>(p->current - 1)](p->block, p->task_data);
                p = find(id);
                if (p != nullptr && next != 0) {
                    if (next >= 1 && next <= static_cast<int>(p->tasks.size())) {
                        p->current = next;
                    } else {
                        kill(id);
                    }
                }
            } else {
                kill(id);
            }
            state().executing = 0;
            state().stepping = 0;
            for (Process& dead : state().processes) {
                if (dead.block != nullptr && dead.dead) release(dead);
            }
        }
        int ready = 0;
        for (const Process& p : state().processes) ready += p.block != nullptr && !p.dead && p.state == kReady;
        return ready;
    }

    ScopedBackgroundProcesses scope_{{.create_process = create,
                                      .start_process = start,
                                      .kill_process = kill,
                                      .wake_process = wake,
                                      .sleep_process = sleep,
                                      .wait_process = wait,
                                      .process_context = context,
                                      .add_task = add,
                                      .set_task = set_task_number,
                                      .execute_processes = execute}};
};

}  // namespace qx::test
