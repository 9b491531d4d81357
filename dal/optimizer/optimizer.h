// The code optimiser: one walk over a compiled instruction list that simulates the
// types on the value stack and rewrites generic instructions in place into the
// specialised ones when it can prove what they will find (local slots, typed
// INTEGER, VARCHAR and BOOLEAN operators, BOOLEAN branches, VARCHAR prints, returns
// without conversion, built-in calls), reporting the type errors it sees on the way.
//
// Invariants:
// 1. A rewrite is made only after every check for it has passed; code stays valid
//    (generic and correct) wherever the walk stops.
// 2. The type stack holds, from the last point where it was cleared, exactly the
//    values pushed since: an operation whose effect on the value stack is not known
//    for certain clears it (and pushes unknowns for what it leaves). Popping an empty
//    stack gives the unknown type, so an uncertain value never allows a rewrite.
// 3. Every jump target clears the type stack (control may join there), besides the
//    clears of the walk's table.
// 4. Code that any frame of any process runs is never rewritten: such a method is
//    skipped and not marked, a later run picks it up.
// 5. A method is walked once (SharedCode::optimized), and only by the process that
//    compiled it first.
#pragma once

#include <cstdint>

#include "values/literal.h"

namespace qx {

struct DalObject;
struct Instruction;
struct Symbol;

// Option bits (not codes): a set bit suppresses the report of the code named.
inline constexpr uint32_t kVmoNoReturnMismatch = 0x01;    // kReturnTypeMismatch
inline constexpr uint32_t kVmoNoMethodPrototype = 0x02;   // kMethodPrototypeNotFound on objects
inline constexpr uint32_t kVmoNoCallPrototype = 0x04;     // kMethodPrototypeNotFound on names
inline constexpr uint32_t kVmoNoBooleanRequired = 0x08;   // kBooleanRequired
inline constexpr uint32_t kVmoNoUnknownAttribute = 0x10;  // kUnknownAttribute
inline constexpr uint32_t kVmoNoSuchSymbol = 0x20;        // kNoSuchSymbol
inline constexpr uint32_t kVmoNoCaseMismatch = 0x40;      // kCaseMismatch

// One entry of the type stack: the unknown type is kind 1 with type word 0.
struct VmoType {
    int32_t class_reference;  // 1: the value is a class object, not an instance
    DeclaredType type;
};

inline constexpr size_t kVmoNameSize = 40;

// The optimiser's one record (it is not re-entrant).
struct VmoState {
    uint32_t options;
    int32_t error;  // set by the first report; the walk stops
    char name[kVmoNameSize];
    uint16_t line;
    int32_t local_count;
    DeclaredType* local_types;  // not counted: the walk runs no DAL code
    int32_t stack_capacity;
    int32_t depth;
    VmoType* stack;
};

extern VmoState vmo;

}  // namespace qx

namespace qx::vm {

// Top-level code: no class, no method, no local rewriting. 1 when nothing was reported.
int optimize_executable_code(const char* name, Instruction* first, uint32_t options);
// Every method of every class held by a global of the running process; stops at the
// first report (0).
int optimize_loaded_code(uint32_t options);
int optimize_class(DalObject* class_object);
int optimize_method(DalObject* class_object, Symbol* method);
int optimize_symbol(Symbol* symbol);
// The walk; 1 when nothing was reported.
int optimize_code(DalObject* class_object, Symbol* method, Instruction* first, int rewrite_locals);

// A report of the walk: suppressed by its option bit (0: always reported); else
// recorded as a class-1 error with the optimiser's name and line, raised, and the walk
// stopped.
void vmo_report(int16_t code, const char* item, uint32_t bit);

// Whether a frame of any process (the clone included) runs the code (invariant 4).
bool code_is_running(const void* code, bool procedure);

}  // namespace qx::vm
