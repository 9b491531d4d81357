// The walk's type stack and the helpers the walk's files share (invariant 2 of
// optimizer.h: popping an empty stack gives the unknown type).
#pragma once

#include <cstdint>

#include "dal/optimizer/optimizer.h"

namespace qx::vm {

// What the walk knows of the code it walks.
struct Walk {
    DalObject* class_object;  // null for top-level code
    Symbol* method;           // null for top-level code
    int rewrite_locals;
    bool static_method;
};

VmoType vmo_unknown();
VmoType vmo_basic(TypeWord word);
bool vmo_is_unknown(const VmoType& t);
// The type code of a known basic instance (INTEGER only with 4 bytes), else 0.
uint32_t vmo_basic_code(const VmoType& t);
void vmo_clear();
void vmo_push(const VmoType& t);
VmoType vmo_pop();
// Pops n; more than the stack holds clears it.
void vmo_pop_n(int64_t n);
// The stack cleared and one unknown standing for a value.
void vmo_cleared_value();
// A declared type as the stack holds it (a GENERIC one is unknown).
VmoType vmo_of(const DeclaredType& type, int32_t class_reference);

// Names of the current class and of globals: ops 24, 25, 29 without a local slot, 27,
// 65 and 66. False when the instruction was not one of the walk's name cases.
bool walk_name(const Walk& w, Instruction* i);
// Calls: ops 17, 18 and 19.
void walk_call_meth(const Walk& w, Instruction* i);
void walk_call_cons(Instruction* i);
void walk_call_func(const Walk& w, Instruction* i);
// The access index a global's rewrite uses: the one the running process's global holds
// already, so that code rewritten before keeps reaching it; else a new one
// (prepare_global_access).
uint32_t vmo_access_index(const char* name);
// -12147 unless 0x40 when the name is spelled in other letter case than declared ("$"
// names exempt); false after a report.
bool vmo_check_case(const char* used, const char* declared);

}  // namespace qx::vm
