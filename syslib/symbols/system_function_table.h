// The rows of the system functions: name, declared result type and native function, in
// the order they are declared. Each family's functions join their table at their place
// in the order as the family is built; a table ends with a row whose name is null.
//
// Declared result types: 0 none (a procedure), 0x7 VARCHAR, 0xB BOOLEAN, 0x11 the type
// of the string argument, 0x1F GENERIC, 0x400D INTEGER, 0x800A TIMESTAMP, 0x800E FLOAT,
// 0x3 VARBIN, 0x100B BOOLEAN of 1 byte, 0x40013 LONGBIN.
#pragma once

#include <cstdint>

#include "dal/procedures/shared_procedure.h"
#include "values/type_word.h"

namespace qx::syslib {

struct SystemFunctionRow {
    const char* name;
    TypeWord result;
    NativeFunction function;
};

// Functions 1 to 64, declared for every program.
extern const SystemFunctionRow kSystemFunctions[];
// The remote console's functions, declared for the console programs only.
extern const SystemFunctionRow kConsoleFunctions[];
// The environment functions.
extern const SystemFunctionRow kEnvironmentFunctions[];

}  // namespace qx::syslib
