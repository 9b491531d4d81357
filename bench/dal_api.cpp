// The call-level API end to end: DAL text sent with _CLSend, started with _CLExec and
// its output read with _CLGetItem, as a console session drives it.
//   loop:     FOR (i = 0; i < n; i++) s = i - s; with n = 10^7 (a subtraction and a
//             comparison per iteration), against the same loop in module-level Python 3
//   print:    10^5 PRINT items read one by one, against Python printing to a discarded
//             stream
//   sessions: _CLInit/_CLEnd pairs while another session keeps the runtime, and cold
//             pairs that start and stop the runtime each time
//   compile:  the compile and run of a program of 10^4 lines
// Prints iterations, items, sessions and lines per second. The loop's target is
// Python's speed; the printing row has none: each item is a slice of its own (the
// process stops when output is ready, and the slice arms and disarms its timer). Python runs in a child process
// (posix_spawnp, no shell) and times itself in thread CPU time; without python3 its rows
// are skipped with a message.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/support/report.h"
#include "bench/support/python_peer.h"
#include "bench/support/timing.h"
#include "dal/api/call_level_api.h"
#include "syslib/install/system_library.h"

extern char** environ;

namespace {

using qx::bench::Report;

constexpr int64_t kLoopIterations = 10000000;
constexpr int64_t kPrintItems = 100000;
constexpr int64_t kSessionPairs = 1000;
constexpr int64_t kProgramLines = 10000;

// s = i - s stays within INTEGER (a sum of i would leave it: -12126)
const char kLoopText[] = "INTEGER i, s = 0; FOR (i = 0; i < 10000000; i++) s = i - s; PRINT s;";
const char kPrintText[] = "INTEGER i; FOR (i = 0; i < 100000; i++) PRINT i;";

const char kLoopPython[] =
    "import time\n"
    "r = []\n"
    "for rep in range(3):\n"
    "    t = time.thread_time_ns()\n"
    "    s = 0\n"
    "    for i in range(10000000):\n"
    "        s = i - s\n"
    "    r.append((time.thread_time_ns() - t) / 10000000)\n"
    "r.sort()\n"
    "print(r[len(r) // 2])\n";

const char kPrintPython[] =
    "import os, time\n"
    "out = open(os.devnull, 'w')\n"
    "r = []\n"
    "for rep in range(5):\n"
    "    t = time.thread_time_ns()\n"
    "    for i in range(100000):\n"
    "        print(i, file=out)\n"
    "    r.append((time.thread_time_ns() - t) / 100000)\n"
    "r.sort()\n"
    "print(r[len(r) // 2])\n";

// Sends the text, starts it and reads every item; the number of items, -1 on error.
int64_t run(int32_t h, const std::string& text) {
    if (qx::_CLSend(h, text.c_str(), static_cast<int32_t>(text.size())) != 0 || qx::_CLExec(h) != 0) return -1;
    std::vector<char> buffer(1024);
    int64_t items = 0;
    for (;;) {
        int32_t type = qx::kClAnyType;
        int32_t length = 1000;
        int32_t scale = 0;
        int32_t flags = 0;
        const int32_t r = qx::_CLGetItem(h, -1, &type, &length, &scale, &flags, buffer.data());
        if (r == 0 || r == qx::kClNullItem) {
            ++items;
            continue;
        }
        return r == qx::kClDone ? items : -1;
    }
}

std::string generated_program() {
    std::string text = "INTEGER s = 0;\n";
    for (int64_t line = 1; line < kProgramLines; ++line)
        text += line % 2 == 0 ? "s = s + " + std::to_string(line) + ";\n" : "IF (s > 0) s = s - 1;\n";
    return text;
}

void note_rate(const char* what, double ns, const char* unit) {
    char line[160];
    std::snprintf(line, sizeof line, "%s: %.0f %s per second", what, 1e9 / ns, unit);
    Report::note(line);
}

}  // namespace

int main() {
    Report report;
    qx::syslib::install_system_library();
    int32_t h = 0;
    if (qx::_CLInit(&h, "", nullptr, nullptr, "") != 0) {
        Report::note("_CLInit failed");
        return 1;
    }
    int status = 0;

    qx::bench::Contender loop{"loop", [&] {
                                  if (run(h, kLoopText) != 1) status = 1;
                              }};
    const double loop_ns = qx::bench::time_interleaved({loop}, kLoopIterations, 3)[0];
    note_rate("loop of subtractions and comparisons", loop_ns, "iterations");
    const double loop_python = qx::bench::python_figure(kLoopPython);

    qx::bench::Contender print{"print", [&] {
                                   if (run(h, kPrintText) != kPrintItems) status = 1;
                               }};
    const double print_ns = qx::bench::time_interleaved({print}, kPrintItems, 5)[0];
    note_rate("PRINT items read with _CLGetItem", print_ns, "items");
    const double print_python = qx::bench::python_figure(kPrintPython);

    qx::bench::Contender warm{"sessions", [&] {
                                  for (int64_t i = 0; i < kSessionPairs; ++i) {
                                      int32_t other = 0;
                                      if (qx::_CLInit(&other, "", nullptr, nullptr, "") != 0) status = 1;
                                      qx::_CLEnd(other);
                                  }
                              }};
    const double warm_ns = qx::bench::time_interleaved({warm}, kSessionPairs, 3)[0];
    note_rate("_CLInit/_CLEnd pairs beside a session", warm_ns, "sessions");

    const std::string program = generated_program();
    qx::bench::Contender compile{"compile", [&] {
                                     if (run(h, program) != 0) status = 1;
                                 }};
    const double compile_ns = qx::bench::time_interleaved({compile}, kProgramLines, 3)[0];
    note_rate("compile and run of a 10^4-line program", compile_ns, "lines");

    qx::_CLEnd(h);
    qx::bench::Contender cold{"cold", [&] {
                                  for (int64_t i = 0; i < kSessionPairs; ++i) {
                                      int32_t only = 0;
                                      if (qx::_CLInit(&only, "", nullptr, nullptr, "") != 0) status = 1;
                                      qx::_CLEnd(only);
                                  }
                              }};
    const double cold_ns = qx::bench::time_interleaved({cold}, kSessionPairs, 3)[0];
    note_rate("_CLInit/_CLEnd pairs starting the runtime", cold_ns, "sessions");

    const std::string routine = "DAL call-level API";
    if (loop_python < 0 || print_python < 0) Report::note("python3 not available: rows without peer");
    if (loop_python < 0)
        report.add({routine, "FOR loop s = i - s, per iteration", loop_ns, "", 0, 0});
    else
        report.add({routine, "FOR loop s = i - s, per iteration", loop_ns, "Python 3 module level", loop_python, 1.0});
    if (print_python < 0)
        report.add({routine, "PRINT item read with _CLGetItem", print_ns, "", 0, 0});
    else
        report.add({routine, "PRINT item read with _CLGetItem", print_ns, "Python 3 print to devnull", print_python,
                    0});
    report.add({routine, "_CLInit/_CLEnd pair beside a session", warm_ns, "", 0, 0});
    report.add({routine, "_CLInit/_CLEnd pair starting the runtime", cold_ns, "", 0, 0});
    report.add({routine, "compile and run, per line of 10^4", compile_ns, "", 0, 0});
    if (status != 0) Report::note("a run failed");
    return report.finish() != 0 ? 1 : status;
}
