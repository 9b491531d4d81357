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

}  // namespace qx::vm
