// Attributes reached through an object value (ops 27 load_object and 32 set_object)
// and the visibility rules they keep; the method calls keep like rules of their own
// (dal/vm/opcodes/method_ops.cpp).
//
// Rules:
// 1. The caller is the owner ("this") of the scope frame, if it has one; the caller's
//    class is the class its literal is typed with.
// 2. Through a class object: a static attribute of that class acts on the class; a
//    non-static one only when the class is the caller's class or one of its ancestors,
//    and then on the caller's object (a private one: -16029); otherwise the class
//    object is taken as an instance.
// 3. Through an instance: the attribute of the class its literal is typed with (an
//    array's own class); a static one acts on the class; an unknown one raises -16019.
// 4. On every path a protected or private attribute is reached only on the caller's
//    own instance, and a static one only by a caller without an instance (a static
//    method); else -16028 or -16029.
// 5. A store inside a CLASS body, without a caller, to a non-static attribute of the
//    class under declaration sets the attribute's initial value.
#pragma once

#include "values/literal.h"

namespace qx {

struct Symbol;

}  // namespace qx

namespace qx::vm {

struct MemberAccess {
    Symbol* attribute;
    Literal* instance;  // the object literal acted on; null for the class itself
};

// Resolves the named attribute of the object literal (not consumed) under rules 1-5;
// 1, or 0 after an error.
int resolve_attribute(Literal* object, const char* name, bool store, MemberAccess* access);
// The caller (rule 1): the scope frame's owner literal, or null.
Literal* caller_owner();

}  // namespace qx::vm
