// Virtual-machine speed: DAL loops over top-level INTEGER and VARCHAR globals, run by
// the dispatch loop as the compiler emits them (generic operators, names resolved at
// run time), against the same loops as module-level Python 3.
//   sum:    FOR (i = 0; i < 1000000; i++) s = s + i % 7;
//   string: 'x' appended to a VARCHAR[1000] 100000 times, emptied every 1000.
//   call:   a procedure returning n * 2 + 1 called a million times (Python: a def).
//   print:  PRINT i; 100000 times to a callback that discards the values (Python:
//           print to a discarded stream).
// The optimised rows run the sum and call loops after the optimiser, as the embedding
// API's compile with its optimise bit leaves them (top-level code in this bare
// process), and the sum loop once more inside a method with fast locals: a session of
// the runtime declares the class, optimises it as $optimize does, and runs the call of
// the method compiled by _QXICompile with the optimise bit. Goals: the sum loops at
// most Python's time, the call loop at most 1.5 times it.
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

#include "bench/support/python_peer.h"
#include "bench/support/report.h"
#include "bench/support/timing.h"

#include "dal/api/api_entry.h"
#include "dal/api/call_level_api.h"
#include "dal/api/embedding_api.h"
#include "dal/classes/class_record.h"
#include "dal/compiler/framework.h"
#include "dal/lexer/reserved_words.h"
#include "dal/literals/literal_constants.h"
#include "dal/optimizer/optimizer.h"
#include "dal/procedures/shared_procedure.h"
#include "dal/process/dal_process.h"
#include "dal/process/process_lifecycle.h"
#include "dal/program/program.h"
#include "dal/symbols/symbol_directory.h"
#include "dal/vm/call_frames.h"
#include "dal/vm/dispatch.h"
#include "dal/vm/value_stack.h"
#include "syslib/install/system_library.h"
#include "values/conversion_control.h"

extern char** environ;

namespace {

struct Loop {
    const char* name;
    const char* dal;
    const char* python;  // prints the median nanoseconds per iteration
    int64_t iterations;
    bool optimized = false;  // top-level code and the methods of its classes optimised
    double goal = 1.0;       // the ratio to Python to stay at or below
};

const char kSumPython[] =
    "import time\n"
    "r = []\n"
    "for rep in range(5):\n"
    "    t = time.thread_time_ns()\n"
    "    s = 0\n"
    "    for i in range(1000000):\n"
    "        s = s + i % 7\n"
    "    r.append((time.thread_time_ns() - t) / 1000000)\n"
    "r.sort()\n"
    "print(r[len(r) // 2])\n";

const char kCallPython[] =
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
    "print(r[len(r) // 2])\n";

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
    {"PRINT i to a discarding callback", "INTEGER i; FOR (i = 0; i < 100000; i++) PRINT i;",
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
    {"optimised: sum of i % 7, INTEGER globals",
     "INTEGER i, s = 0; FOR (i = 0; i < 1000000; i++) s = s + i % 7;", kSumPython, 1000000, true},
    {"optimised: call of a procedure returning n * 2 + 1",
     "PROCEDURE f(n) RETURNS INTEGER; { RETURN n * 2 + 1; } INTEGER i, s = 0; FOR (i = 0; i < "
     "1000000; i++) s = s + f(i) % 7;",
     kCallPython, 1000000, true, 1.5},
};

// The class of the method row, declared by a session, and the timed program.
const char kSumClass[] =
    "CLASS Summer { INTEGER sum() { INTEGER i, s := 0; FOR (i := 0; i < 1000000; i++) "
    "s := s + i % 7; RETURN s; } } PRINT 1;";
const char kSumCall[] = "Summer b := NEW Summer(); PRINT b:sum();";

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

// Runs the text in the session to its end, its output read and dropped; its error.
int32_t run_text(int32_t h, const char* text) {
    if (qx::_CLSend(h, text, -1) != 0 || qx::_CLExec(h) != 0) return -1;
    int32_t r = 0;
    while (r == 0 || r == qx::kClNullItem) {
        char buffer[64];
        int32_t type = qx::kClAnyType, length = 32, scale = 0, flags = 0;
        r = qx::_CLGetItem(h, -1, &type, &length, &scale, &flags, buffer);
    }
    return r == qx::kClDone ? 0 : r;
}

// Whether the optimiser dropped the push of locals of Summer's sum.
bool fast_locals(int32_t h) {
    const qx::DalProcess* p = qx::api::session_of(h);
    const qx::Symbol* symbol = qx::vm::find_global_symbol(p->globals, "Summer");
    if (symbol == nullptr || symbol->value == nullptr || !qx::literal_is_object(symbol->value))
        return false;
    const qx::ClassRecord* record = qx::class_record(qx::literal_object(symbol->value));
    for (uint32_t i = 0; record != nullptr && i < record->method_count; ++i) {
        const qx::Symbol* m = record->methods[i];
        if (m != nullptr && m->procedure != nullptr && qx::objname_cmp(m->name, "sum") == 0)
            return m->procedure->code->first != nullptr &&
                   m->procedure->code->first->op != qx::kOpPushLocals;
    }
    return false;
}

// The sum loop inside a method with fast locals; nanoseconds per iteration, or -1 with
// a note.
double method_row() {
    using qx::bench::Report;
    qx::syslib::install_system_library();
    int32_t h = 0;
    if (qx::_CLInit(&h, "", nullptr, nullptr, "") != 0) {
        Report::note("method row: _CLInit failed");
        return -1;
    }
    double ns = -1;
    uint32_t word = qx::kQxiOptimize;
    const bool declared = run_text(h, kSumClass) == 0;
    const qx::InterpreterContext saved = qx::current;
    qx::current = qx::InterpreterContext{};
    qx::current.process = qx::api::session_of(h);
    const bool optimised = declared && qx::vm::optimize_loaded_code(0) == 1;
    qx::current = saved;
    if (optimised)
        Report::note(std::string("method row: fast locals ") + (fast_locals(h) ? "yes" : "NO"));
    if (!optimised) {
        Report::note("method row: the class was not declared and optimised");
    } else if (qx::_QXICompile(&word, kSumCall, "bench", 1) != 0 ||
               qx::_QXIOutput(h, 0, discard_output) != 0) {
        Report::note("method row: the call was not compiled");
    } else {
        int32_t result = qx::_QXIRun(h, static_cast<int32_t>(word), -1);
        qx::bench::Contender ours{"dal",
                                  [&] { result = qx::_QXIRun(h, static_cast<int32_t>(word), -1); }};
        ns = qx::bench::time_interleaved({ours}, 1000000, 5)[0];
        if (result != -2) {
            Report::note("method row: the run failed with " + std::to_string(result));
            ns = -1;
        }
        qx::_QXIRelease(static_cast<int32_t>(word));
    }
    qx::_CLEnd(h);
    return ns;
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
        if (loop.optimized &&
            qx::vm::optimize_executable_code("[API]", program->first_instruction, 0) != 1) {
            Report::note("optimiser error " + std::to_string(qx::current.process->result.error));
            qx::free_program(program);
            status = 1;
            continue;
        }
        const int64_t instructions = run(program, true);
        if (qx::current.process->result.error != 0) {
            Report::note(std::string("run error ") +
                         std::to_string(qx::current.process->result.error));
            qx::free_program(program);
            status = 1;
            continue;
        }
        qx::bench::Contender ours{"dal", [&] { run(program, false); }};
        const double ns = qx::bench::time_interleaved({ours}, loop.iterations, 5)[0];
        const double per_instruction =
            ns * static_cast<double>(loop.iterations) / static_cast<double>(instructions);
        char line[160];
        std::snprintf(line, sizeof line,
                      "%s: %.1f instructions per iteration, %.1f million per second", loop.name,
                      static_cast<double>(instructions) / static_cast<double>(loop.iterations),
                      1000.0 / per_instruction);
        Report::note(line);
        const double python = qx::bench::python_figure(loop.python);
        if (python < 0) {
            Report::note(std::string("python3 not available: row without peer (") + loop.name +
                         ")");
            report.add(
                {"DAL virtual machine", std::string(loop.name) + ", per iteration", ns, "", 0, 0});
        } else {
            report.add({"DAL virtual machine", std::string(loop.name) + ", per iteration", ns,
                        "Python 3 module level", python, loop.goal});
        }
        qx::free_program(program);
    }
    qx::free_current_process();
    qx::exit_literal_contants();
    const char kMethodRow[] = "optimised: sum of i % 7, INTEGER locals of a method";
    if (argc <= 1 || std::string(kMethodRow).find(argv[1]) != std::string::npos) {
        const double ns = method_row();
        if (ns < 0) {
            status = 1;
        } else {
            const double python = qx::bench::python_figure(kSumPython);
            report.add({"DAL virtual machine", std::string(kMethodRow) + ", per iteration", ns,
                        python < 0 ? "" : "Python 3 module level", python < 0 ? 0 : python,
                        python < 0 ? 0 : 1.0});
        }
    }
    return report.finish() != 0 ? 1 : status;
}
