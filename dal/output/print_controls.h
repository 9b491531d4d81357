// Print controls: per output type (Cl1Type 1 to 27, entry 0 unused) how a printed
// value goes out. Memory only; kept in the process.
//   kind 1  as it is
//   kind 2  converted to the target type
//   kind 4  passed to a user procedure (counted, with its object) that returns the
//           value to print
//   kind 8  converted to text (VARCHAR); NULL prints "$NULL"
// Defaults (printctl_0): LONGCHAR, LONGBIN and CURSOR (14, 15, 16) kind 1, every other
// type kind 8.
#pragma once

#include <cstdint>

#include "values/literal.h"

namespace qx {

struct DalProcess;
struct SharedProcedure;

inline constexpr uint32_t kPrintAsIs = 1;
inline constexpr uint32_t kPrintConvert = 2;
inline constexpr uint32_t kPrintProcedure = 4;
inline constexpr uint32_t kPrintText = 8;
inline constexpr int kPrintControls = 28;

struct PrintControl {
    uint32_t kind;
    TypeWord target;             // kinds 2 and 8
    SharedProcedure* procedure;  // kind 4, counted
    Literal* object;             // kind 4, counted, or null
};

// The text a NULL value prints as under kind 8.
inline constexpr char kNullText[] = "$NULL";

}  // namespace qx

namespace qx::vm {

// The defaults, releasing the procedures and objects of kind-4 entries.
void printctl_0(DalProcess* process);
// Releases the kind-4 entries' procedures and objects (the process goes).
void release_print_controls(DalProcess* process);
// Copies every entry, counting procedures and objects.
void copy_printctl(const DalProcess* from, DalProcess* to);
// PRINTCTL n = v of the running process: n 1 to 27; a procedure (a code symbol, or
// null) that is executable, has a body, takes one parameter of the type of n (or a
// generic one) and returns one value makes the entry kind 4; else v 0 gives kind 8,
// v = n kind 1, another v in 1 to 27 kind 2 to that type. 1, or 0 after raising the
// error (-12393, -12488, -10114, -10018, -12421, -10019).
int set_printctl(int32_t n, int32_t v, void* procedure);
// The statements (StatementCodes 78 and 77).
int p_printctl_stat();
int p_errorctl_stat();
// ERRORCTL switch n := v (0 or 1): 1 $errorctl and control flag 0x01; 2, 3, 4, 5 run
// flags 0x10, 0x80, 0x40, 0x20. 1, or -1 for another n.
int set_error_control(int32_t n, int32_t v, void* unused);
// The previous value of the switch after setting it (-1 for another n).
int reset_error_control(int32_t n, int32_t v);
// ERRORCTL 0: switches 1, 2 and 3 cleared; 4 and 5 keep their values.
void errorctl_0();

}  // namespace qx::vm
