// The system symbols every DAL process sees: the system functions, the session values,
// the integer, boolean and varchar variables the SQL client steers by, the format
// variables and the type constants. They are declared once, in the clone, in one fixed
// order; every session starts with copies and caches direct references to the
// variables the machine and the SQL client update (system_pointers.h).
//
// Flag words (kSystem*): 0x0106 a global system symbol (undeclaring raises -12486);
// + 0x1000 read-only (assigning raises -12489, undeclaring -16014); + 0x2000 final, a
// value read as it is. Code symbols carry 0x1306.
#pragma once

#include <cstdint>

#include "common/settings/setting_items.h"
#include "dal/symbols/symbol.h"
#include "syslib/symbols/system_function_table.h"

namespace qx::syslib {

inline constexpr uint16_t kSystemSymbol = 0x0106;
inline constexpr uint16_t kSystemReadOnly = 0x1000;
inline constexpr uint16_t kSystemFinal = 0x2000;
inline constexpr uint16_t kSystemConstant = kSystemSymbol | kSystemReadOnly | kSystemFinal;
inline constexpr uint16_t kSystemCode = 0x1306;

inline constexpr char kBuiltInSource[] = "<Built-in>";
inline constexpr char kVersionText[] = "Quarlinde 4.0.39 (";
inline constexpr long kVersionNumber = 4039;

// 1 when every symbol was declared, 0 at the first failure (its error raised). Runs
// in the running process (the clone).
int declare_system_symbols();

// The rows of a table, up to its end row; 1, or 0 at the first failure.
int declare_system_functions(const SystemFunctionRow* rows);
// A code symbol of the built-in function with one declared result of the type (none
// for 0). 1, or 0 after the error (the procedure deleted).
int declare_system_code_symbol(const char* name, TypeWord result, NativeFunction function);
// A data symbol of the flags, type and value (consumed) with the setter attached,
// declared global when the flags say so; null after the error.
Symbol* declare_system_data_symbol(const char* name, uint16_t flags, const DeclaredType* type,
                                   Literal* value, AssignHook setter);
Symbol* declare_system_generic_var(const char* name);
// A variable of the session's Cursor class (flags 0x106); the symbol that exists
// already when there is one.
Symbol* declare_system_cursor(const char* name);
// An INTEGER of flags 0x0106 | extra holding value, NULL when value < 1 with
// null_below_one, else when value < 0.
Symbol* declare_system_int_4_var(const char* name, int null_below_one, int32_t value,
                                 uint16_t extra_flags);
// A BOOLEAN (0 false, 1 true, 2 maybe); constant gives flags 0x3106.
Symbol* declare_system_bool_var(const char* name, uint8_t value, int constant);
// A VARCHAR of the item's text (300 bytes read), or of the default when the item
// cannot be read; null after -10112.
Literal* get_env_varchar(TextItem item, const char* default_text);
// A VARCHAR variable of the item's text, NULL when empty and null_if_empty is set.
Symbol* declare_system_vch_var(const char* name, TextItem item, int null_if_empty);

}  // namespace qx::syslib
