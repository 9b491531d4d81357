// Declaring, finding and undeclaring run-time symbols by name.
//
// Scope rules:
// 1. Names are searched from the top frame down to the scope frame (the nearest frame
//    of kind 1 or 2; kind 0 is transparent): named locals of call and block frames
//    (kind 1), then the globals. Callers' frames below the scope are never searched.
// 2. A symbol declared without the GLOBAL modifier becomes a named local when the
//    scope frame is a call or block frame; top-level code (kind 2) declares globals.
// 3. A global declared again replaces the old one and takes over its access index;
//    a system global (kSymbolSystem) is never replaced (-12486).
// 4. Inside a call or block frame the attributes of the frame's owner ("this") are in
//    scope after the named locals; in a CLASS body the members of the class under
//    declaration are, and a declaration there joins the class.
#pragma once

#include <cstdint>

#include "dal/literals/literal_lists.h"
#include "dal/symbols/symbol.h"

namespace qx {

// Where find_symbol found a name.
inline constexpr int kFoundGlobal = 1;
inline constexpr int kFoundClassUnderDeclaration = 2;
inline constexpr int kFoundLocal = 3;
inline constexpr int kFoundStaticOfClass = 4;      // a static attribute of a class owner
inline constexpr int kFoundStaticOfArray = 5;      // of an array owner's class
inline constexpr int kFoundAttributeOfArray = 6;
inline constexpr int kFoundStaticOfOwner = 7;      // of the owner's class
inline constexpr int kFoundAttributeOfOwner = 8;

}  // namespace qx

namespace qx::vm {

// Declares the symbol (rules 2 and 3); the symbol, or null after an error (the
// symbol freed).
Symbol* declare_symbol(int global, Symbol* symbol);
// A data symbol of the type with the initial value (consumed), declared; GLOBAL in
// the flags declares a global.
Symbol* declare_data_symbol(const char* name, uint16_t flags, const DeclaredType* type,
                            Literal* value);
// The same as a named local in slot `slot` of the top frame (a negative slot: the slot
// of that name, or a new one).
Symbol* declare_local_data_symbol(const char* name, uint16_t flags, const DeclaredType* type,
                                  Literal* value, int32_t slot);
Symbol* declare_int_4_symbol(const char* name, uint16_t flags, int32_t n);
// Removes a named local of the scope frame, else an attribute of the class under
// declaration (only with force, else -12414), else a global: without force a final
// one raises -16014 and a system one -12486. An unknown name is ignored. 1, or 0 after
// an error.
int undeclare_symbol(const char* name, int force);

// Rules 1 and 4; *owner (the instance an attribute acts on: where 6 and 8) and *where
// when given.
Symbol* find_symbol(int global_only, const char* name, Literal** owner, int* where);
// The named local of that name in the frames of the current scope, or null.
Symbol* find_stack_symbol(const char* name);
// A code symbol: a named local of the scope frame; a static method of an owner that
// is a class; a method of the owner's class (*owner the owner unless it is static); a
// static method of the class under declaration (a non-static one raises -16016 and
// finds nothing); else a global.
Symbol* find_method(int global_only, const char* name, LiteralListNode* arguments,
                    Literal** owner);
// The value of a named variable (get_symbol_data with check; not counted for the
// caller); -10004 when there is none.
Literal* use_symbol(const char* name);

}  // namespace qx::vm
