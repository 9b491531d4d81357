// The cache of system variables in the running process (DalProcess::system and the two
// cursor symbols): the machine and the SQL client update them through it on every
// statement instead of looking them up by name.
//
// Rules:
// 1. Values reached through their bytes ($colcnt, $rowsaffected, $errorctl) are made
//    the process's own first (copy on write), so updates in place touch no other
//    holder, the clone's copy least of all.
// 2. The cache is cleared before a process's symbols are dropped.
#pragma once

#include "values/literal.h"

namespace qx::syslib {

void setup_system_pointers();
void set_null_system_pointers();
// The literal slot of the running process's global of that name, or null; the literal
// in it, or null.
Literal** get_pointer_to_literal(const char* name);
Literal* get_literal_pointer(const char* name);

}  // namespace qx::syslib
