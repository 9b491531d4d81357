// The name table of the library's class hooks: Cursor's five natives (bound to the
// SQL client's hooks), then the Socket class's.
#pragma once

#include "dal/classes/class_record.h"

namespace qx::syslib {

// The hook of that name ("$initialize_cursor", ...), or null.
SystemHook system_hook(const char* name);

}  // namespace qx::syslib
