// Virtual-machine speed: DAL loops over top-level INTEGER and VARCHAR globals, run by
// the dispatch loop as the compiler emits them (generic operators, names resolved at
// run time), against the same loops as module-level Python 3.
//   sum:    FOR (i = 0; i < 1000000; i++) s = s + i % 7;
//   string: 'x' appended to a VARCHAR[1000] 100000 times, emptied every 1000.
//   call:   a procedure returning n * 2 + 1 called a million times (Python: a def).
//   print:  PRINT i; 100000 times to a callback that discards the values (Python:
//           print to a discarded stream).
// An argument keeps only the loops whose name contains it.
// The figures are nanoseconds per loop iteration; the instructions per second of ours
// are printed beside them. Python runs in a child process (posix_spawnp, no shell)
// and times itself in thread CPU time like the benchmark support; without python3 its
// rows are skipped with a message.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "bench/support/report.h"
#include "bench/support/timing.h"

#include "dal/compiler/framework.h"
#include "dal/literals/literal_constants.h"
#include "dal/lexer/reserved_words.h"
#include "dal/process/dal_process.h"
#include "dal/process/process_lifecycle.h"
#include "dal/program/program.h"
#include "dal/vm/call_frames.h"
#include "dal/vm/dispatch.h"
#include "dal/vm/value_stack.h"
#include "values/conversion_control.h"

extern char** environ;

namespace {

struct Loop {
    const char* name;
    const char* dal;
    const char* python;  // prints the median nanoseconds per iteration
    int64_t iterations;
};

const Loop kLoops[] = {
    {"sum of i % 7, INTEGER globals",
     "INTEGER i, s = 0; FOR (i = 0; i < 1000000; i++) s = s + i % 7;",
     "import time\n"
     "r = []\n"
     "for rep in range(5):\n"
     "    t = time.thread_time_ns()\n"
     "    s = 0\n"
     "    for i in range(1000000):\n"
     "        s = s + i % 7\n"
     "    r.append((time.thread_time_ns() - t) / 1000000)\n"
     "r.sort()\n"
     "print(r[len(r) // 2])\n",
     1000000},
    {"append 'x' to VARCHAR[1000], emptied every 1000",
     "VARCHAR[1000] w = ''; INTEGER k, j; FOR (k = 0; k < 100; k++) { w = ''; FOR (j = 0; j < "
     "1000; j++) w = w + 'x'; }",
     "import time\n"
     "r = []\n"
     "for rep in range(5):\n"
     "    t = time.thread_time_ns()\n"
     "    for k in range(100):\n"
     "        w = ''\n"
     "        for j in range(1000):\n"
     "            w = w + 'x'\n"
     "    r.append((time.thread_time_ns() - t) / 100000)\n"
     "r.sort()\n"
     "print(r[len(r) // 2])\n",
     100000},
    {"call of a procedure returning n * 2 + 1",
     "PROCEDURE f(n) RETURNS INTEGER; { RETURN n * 2 + 1; } INTEGER i, s = 0; FOR (i = 0; i < "
     "1000000; i++) s = s + f(i) % 7;",
     "import time\n"
     "def f(n):\n"
     "    return n * 2 + 1\n"
     "r = []\n"
     "for rep in range(5):\n"
     "    t = time.thread_time_ns()\n"
     "    s = 0\n"
     "    for i in range(1000000):\n"
     "        s = s + f(i) % 7\n"
     "    r.append((time.thread_time_ns() - t) / 1000000)\n"
     "r.sort()\n"
     "print(r[len(r) // 2])\n",
     1000000},
    {"PRINT i to a discarding callback",
     "INTEGER i; FOR (i = 0; i < 100000; i++) PRINT i;",
     "import os, time\n"
     "out = open(os.devnull, 'w')\n"
     "r = []\n"
     "for rep in range(5):\n"
     "    t = time.thread_time_ns()\n"
     "    for i in range(100000):\n"
     "        print(i, file=out)\n"
     "    r.append((time.thread_time_ns() - t) / 100000)\n"
     "r.sort()\n"
     "print(r[len(r) // 2])\n",
     100000},
};

// The client's callback of the print loop: takes every value and keeps nothing.
int discard_output(uint32_t, int32_t, uint32_t length, int32_t, uint32_t, const uint8_t* data,
                   int32_t) {
    qx::bench::keep(data);
    qx::bench::keep(length);
    return 0;
}

qx::Program* compile(const char* text) {
    qx::Program* program = qx::create_program("[API]", -1, 0);
    qx::send_text(nullptr, program, text, -1, 0);
    if (qx::compile_program(qx::current.process, program, 0) != 1) {
        qx::bench::Report::note(std::string("compile error ") +
                                std::to_string(qx::current.process->result.error));
        qx::free_program(program);
        return nullptr;
    }
    return program;
}

// Runs the program to its end in a top-level frame; the instructions executed when
// counting (one handler call at a time, as dispatch does), else 0.
int64_t run(const qx::Program* program, bool count) {
    qx::DalProcess* p = qx::current.process;
    qx::vm::push_symbol_stack(nullptr, nullptr, 0, nullptr, qx::kFrameTopLevel, 0, nullptr, 0);
    p->state = qx::kProcessRunning;
    p->output_callback = discard_output;
    qx::current.instruction = program->first_instruction;
    int64_t executed = 0;
    while (p->state != qx::kProcessIdle && qx::current.instruction != nullptr) {
        qx::vm::yield_execution = 0;
        if (!count) {
            qx::vm::dispatch();
            continue;
        }
        qx::Instruction* next = qx::current.instruction;
        while (next != nullptr && !qx::vm::yield_execution) {
            qx::current.instruction = next;
            next = qx::vm::int_cmd[next->op]();
            ++executed;
        }
        qx::current.instruction = next;
    }
    qx::vm::empty_value_stack();
    while (qx::vm::pop_symbol_stack(nullptr) != 0) continue;
    return executed;
}

// Python's nanoseconds per iteration, or a negative value when it could not run.
double python_figure(const char* script) {
    int out[2];
    if (pipe(out) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char arg0[] = "python3";
    char arg1[] = "-c";
    std::string body = script;
    char* argv[] = {arg0, arg1, body.data(), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "python3", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buffer[256];
    ssize_t n = 0;
    while (spawned == 0 && (n = read(out[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    if (spawned != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.empty()) return -1;
    return std::stod(text);
}

}  // namespace

int main(int argc, char** argv) {
    using qx::bench::Report;
    Report report;
    qx::init_lex();
    qx::set_conversion_control_dflts(&qx::cc);
    qx::vm::init_interpreter();
    if (qx::init_literal_contants() != 0) return 1;
    if (qx::create_current_process(0) != 0) return 1;
    int status = 0;
    for (const Loop& loop : kLoops) {
        if (argc > 1 && std::string(loop.name).find(argv[1]) == std::string::npos) continue;
        qx::Program* program = compile(loop.dal);
        if (program == nullptr) {
            status = 1;
            continue;
        }
        const int64_t instructions = run(program, true);
        if (qx::current.process->result.error != 0) {
            Report::note(std::string("run error ") + std::to_string(qx::current.process->result.error));
            qx::free_program(program);
            status = 1;
            continue;
        }
        qx::bench::Contender ours{"dal", [&] { run(program, false); }};
        const double ns = qx::bench::time_interleaved({ours}, loop.iterations, 5)[0];
        const double per_instruction = ns * static_cast<double>(loop.iterations) /
                                       static_cast<double>(instructions);
        char line[160];
        std::snprintf(line, sizeof line, "%s: %.1f instructions per iteration, %.1f million per second",
                      loop.name, static_cast<double>(instructions) / static_cast<double>(loop.iterations),
                      1000.0 / per_instruction);
        Report::note(line);
        const double python = python_figure(loop.python);
        if (python < 0) {
            Report::note(std::string("python3 not available: row without peer (") + loop.name + ")");
            report.add({"DAL virtual machine", std::string(loop.name) + ", per iteration", ns, "", 0, 0});
        } else {
            report.add({"DAL virtual machine", std::string(loop.name) + ", per iteration", ns,
                        "Python 3 module level", python, 1.0});
        }
        qx::free_program(program);
    }
    qx::free_current_process();
    qx::exit_literal_contants();
    return report.finish() != 0 ? 1 : status;
}
