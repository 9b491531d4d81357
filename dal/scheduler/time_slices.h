// Running a DAL process for a time budget: slices cut by the timer (or by tick
// checks), waits for a data server through the SQL client, suspensions with a resume
// callback, and the starts of a process.
//
// States (dal/process/dal_process.h):
//   0 idle --start_running--> 1 running --pause_process--> 2 waiting
//   2 --receive completion (SQL client)--> 3 answer ready --process_result--> 1
//   1 --suspend_process--> 4 suspended --resume callback--> 1
//   any --terminate_process / abort_process / reset--> 0
//
// Rules:
// 1. A slice loads the process's formats into cc and runs from its saved instruction
//    until yield_execution is set or its deadline passes; the saved instruction is
//    stored back and the interpreter context is as before afterwards.
// 2. A slice inside a slice (an output callback or a bridge running another process)
//    leaves the outer slice its deadline: on leaving it re-arms the timer for the rest
//    of the outer deadline, or sets yield_execution when that has passed; otherwise
//    the outer yield_execution is kept.
// 3. Deadlines and ticks are compared signed, so the 32-bit tick count may wrap.
// 4. Without run flag 0x04 execute_process goes on, extending the deadline by whole
//    budgets, until the process ends, blocks, or stops for output (0x01) or while
//    waiting (0x02); with 0x04 it returns at the first deadline.
// 5. The slices of one execute_process share one arming of the timer while their
//    deadline stays (a process that waits for each answer runs a slice per request);
//    the timer is disarmed when the run returns, unless a timed slice encloses it.
#pragma once

#include <cstdint>

namespace qx {

struct DalProcess;

inline constexpr uint32_t kPlentyOfTime = 100;   // ms a budget must still hold
inline constexpr uint32_t kBlockBudget = 120000;  // run to block
inline constexpr uint32_t kHourBudget = 3600000;  // run to completion, buffered runs
inline constexpr uint32_t kDayBudget = 86400000;  // the function bridge

}  // namespace qx

namespace qx::vm {

// One slice of the process up to the deadline tick (rules 1-3).
void inter_run_process(DalProcess* process, uint32_t deadline);
// Runs current.process for the budget (rule 4); the caller inspects the state.
void execute_process(uint32_t budget_ms);
// One run without time limit; 1 when the process ended (it was aborted), else 0.
int fast_run_process(DalProcess* process);
// The saved instruction becomes the first of the top frame's code, the state 1; 0
// when there is no frame.
int start_running();
// Makes the process current and pushes its pending API program, started; 0 only when
// the push fails.
int cl_execute(DalProcess* process);
// Called while a process waits for a data server; there is nothing else to run.
void run_any_process();

}  // namespace qx::vm
