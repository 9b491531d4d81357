// Compile-time symbol scopes: the slot numbers of the locals and parameters of a body
// compiled with a symbol table (a procedure in strict syntax, a method, a constructor
// or a static block). Without a table, names are resolved at run time (slot -1).
//
// Invariants:
// 1. A nested scope starts at its parent's next slot; when it closes, the parent's
//    count applies again, so sibling blocks share slots.
// 2. max_symbol_count is the largest slot count reached since the table was created:
//    the frame size the body needs.
// 3. Symbols of a scope are kept newest first; the innermost declaration of a name
//    hides the outer ones.
#pragma once

#include <cstdint>

#include "common/text/object_names.h"

namespace qx::compiler {

struct CompileSymbol {
    CompileSymbol* next;
    char name[kObjectNameSize];
    int32_t slot;
};

struct SymbolScope {
    SymbolScope* enclosing;  // none for the outermost
    int32_t next_slot;       // slots in use
    CompileSymbol* symbols;  // newest first
};

// Call-scope flags that the grammar collects for the frame.
inline constexpr uint32_t kScopeExecute = 0x01;
inline constexpr uint32_t kScopeUndeclare = 0x02;
inline constexpr uint32_t kScopeDataStatement = 0x04;
inline constexpr uint32_t kScopeReturning = 0x08;
inline constexpr uint32_t kScopeRemoteSetLocal = 0x10;
inline constexpr uint32_t kScopeClassType = 0x20;

extern SymbolScope* symbol_table;  // the innermost scope; none: no table
extern int32_t max_symbol_count;
extern uint32_t call_scope_flags;

// Each returns 1, or 0 when memory runs out (the caller reports -10112).
int cg_create_symbol_table();
int cg_push_symbol_table();
// Closes the innermost scope: *inner receives its next slot, *outer the new innermost
// scope's (0 when none is left). 0 when there is no scope.
int cg_pop_symbol_table(int32_t* inner, int32_t* outer);
void cg_discard_symbols();
// Without a table or a name nothing is added and 1 returned.
int cg_add_symbol(const char* name);
// In the innermost scope, or outward through the enclosing scopes when outward is set.
CompileSymbol* cg_find_symbol(const char* name, int outward);
// 1 with the innermost scope's next slot; -1 and 0 without a table.
int cg_get_local_count(int32_t* count);

}  // namespace qx::compiler
