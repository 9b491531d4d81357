// The class statements that run when the declaring program runs: CLASS (op 10), the
// methods and constructors of its body (ops 12 and 13) and the end of the body
// (op 61), with the making and completing of a class.
//
// Rules:
// 1. Classes are declared only by a program run at top level: code whose scope frame
//    was pushed with call mode 2 (the API program, the initialise file, a top-level
//    executable; what they EXECUTE runs in their scope). Code whose scope frame is a
//    call or a block (a procedure or method body, a STATIC block), or that has no
//    top-level frame under it, raises -10114.
// 2. The class being declared lives in the nearest frame that runs code (push_class)
//    until its body ends; the members declared meanwhile join it.
// 3. A forward declaration ("CLASS name;") makes an incomplete class; the full
//    declaration with the same flags and super class completes that same object, any
//    other re-declaration of it raises -16031.
// 4. In the clone, the first classes named Object and Class, and Array while there is
//    none (or a class extending the current one), become the session's system classes
//    when their bodies end; the bootstrap declares Object first (two raw classes, the
//    second the class of the first and of itself), then Class, which is that second
//    object named.
#pragma once

#include <cstdint>

#include "dal/objects/dal_object.h"

namespace qx {

struct Instruction;

}  // namespace qx

namespace qx::vm {

// CLASS name [EXTENDS super] followed by the body or ";" (the instruction's token list
// current). 1, or 0 after an error (the body is then passed over).
int oo_declare_class_stat(uint16_t flags);
// A method or constructor of the class being declared (the header's token list
// current); nothing after an error.
void oo_declare_method_stat(uint16_t flags, Instruction* instruction);
void oo_declare_contructor_stat(uint16_t flags, Instruction* instruction);

// Rule 2: whether the running code can take a class, and taking it (counted) or
// completing it.
int can_push_class();
int push_class(DalObject* class_object);
void pop_class();

// A new class object named so, of the super class (rule 4 during the bootstrap), with
// the super's members unless forward: the class with the caller's reference, or null
// after an error.
DalObject* extend_class(DalObject* super, const char* name, int abstract, int forward);
// The end of a body: flags, the abstract checks (-16027, -16026), the initialize,
// finalize and clone methods (dummies where missing), and rule 4. 1, or 0 after an
// error.
int complete_definition(DalObject* class_object);
// The class under declaration of the running code, or null.
DalObject* class_under_declaration();

}  // namespace qx::vm
