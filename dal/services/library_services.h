// What the DAL runtime asks of the built-in library (a higher layer), reached through
// registration in the house shape.
//
// Defaults until registered: find_system_method knows no built-in function (null), so
// a NATIVE procedure body gets none.
#pragma once

#include "dal/procedures/shared_procedure.h"

namespace qx {

struct DalLibraryServices {
    // The built-in function that implements a NATIVE body of that name, or null.
    NativeFunction (*find_system_method)(const char* name) = nullptr;
};

// Register (copied; a null member keeps its default); unregister restores the defaults.
void register_dal_library_services(const DalLibraryServices& services);
void unregister_dal_library_services();

}  // namespace qx

namespace qx::vm {

NativeFunction find_system_method(const char* name);

}  // namespace qx::vm
