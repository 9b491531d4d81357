// The system functions at their places in the declaration order.
#include "syslib/symbols/system_function_table.h"

#include "syslib/cursors/cursor_functions.h"
#include "syslib/console/console_functions.h"
#include "syslib/environment/environment_functions.h"
#include "syslib/environment/error_string.h"
#include "syslib/files/file_functions.h"
#include "syslib/format/format_function.h"
#include "syslib/mail/mail_functions.h"
#include "syslib/process/process_functions.h"
#include "syslib/strings/string_functions.h"

namespace qx::syslib {

namespace {

// A result of 0 makes declare_system_code_symbol build no output list, so the function is declared
// as a procedure without a result.
constexpr TypeWord kNone = 0;
constexpr TypeWord kVarbin = 0x3;
constexpr TypeWord kVarchar = 0x7;
// Differs from kBoolean1 only by 0x1000, the length of 1 byte; the two are not interchangeable in
// the rows.
constexpr TypeWord kBoolean = 0xB;
// No fixed type: the result takes the type of the string argument, as the rows of $substr, $left
// and $right need.
constexpr TypeWord kOfStringArgument = 0x11;
// For functions whose result type depends on the call. $typeof is one: it answers an INTEGER
// number for a plain value but a VARCHAR name for an array or an object.
constexpr TypeWord kGeneric = 0x1F;
constexpr TypeWord kInteger = 0x400D;
constexpr TypeWord kBoolean1 = 0x100B;
constexpr TypeWord kTimestamp = 0x800A;
constexpr TypeWord kFloat = 0x800E;
constexpr TypeWord kLongbin = 0x40013;

}  // namespace

// The position of a row is its place in the declaration order, $substr being 1 and $root 64, so a
// row inserted in the middle moves the ones after it. declare_system_functions walks the rows
// until it meets a null name; without the last row it would run past the table. The result type
// must agree with what the native function returns: $len and $scale build four-byte integers and
// are declared INTEGER.
const SystemFunctionRow kSystemFunctions[] = {
    {"$substr", kOfStringArgument, substr},
    {"$locate", kInteger, locate},
    {"$left", kOfStringArgument, left},
    {"$right", kOfStringArgument, right},
    {"$trim", kVarchar, trim},
    {"$ltrim", kVarchar, ltrim},
    {"$rtrim", kVarchar, rtrim},
    {"$like", kBoolean, dal_like},
    {"$tolower", kVarchar, to_lower},
    {"$toupper", kVarchar, to_upper},
    {"$typeof", kGeneric, cl1_typeof},
    {"$len", kInteger, len},
    {"$scale", kInteger, scale},
    {"$format", kVarchar, format},
    {"$colmetadata", kVarchar, colmetadata},
    {"$collen", kInteger, collen},
    {"$colname", kVarchar, colname},
    {"$colplaces", kInteger, colplaces},
    {"$cols", kInteger, cols},
    {"$coltype", kInteger, coltype},
    {"$colwidth", kInteger, colwidth},
    {"$rows", kInteger, rows},
    {"$updaterow", kNone, updaterow},
    {"$insertrow", kNone, insertrow},
    {"$deleterow", kNone, deleterow},
    {"$currentrow", kInteger, currentrow},
    {"$hidecols", kNone, hidecols},
    {"$input", kGeneric, qxt_input},
    {"$now", kTimestamp, now},
    {"$yield", kNone, yield},
    {"$exists", kBoolean1, exists},
    {"$syscall", kInteger, dal_execute},
    {"$sendmail", kNone, dal_mail},
    {"$pop3login", kNone, dal_pop3_login},
    // Declared BOOLEAN so that the collector's answer reaches the program.
    {"$collectgarbage", kBoolean, dal_collect_garbage},
    {"$optimize", kNone, dal_optimize},
    {"$getblobid", kInteger, getblobid},
    {"$openreadonly", kInteger, dal_open_file_ro},
    {"$open", kInteger, dal_open_file_rw},
    {"$close", kNone, dal_close_file},
    {"$create", kNone, dal_create_file},
    {"$delete", kNone, dal_delete_file},
    {"$rename", kNone, dal_rename_file},
    {"$readline", kVarchar, readline},
    {"$writeline", kNone, writeline},
    {"$write", kNone, dal_write},
    {"$read", kVarbin, dal_read},
    {"$geteof", kInteger, dal_geteof},
    {"$seteof", kNone, dal_seteof},
    {"$map", kLongbin, dal_map},
    {"$readfile", kLongbin, dal_readfile},
    {"$writefile", kNone, dal_writefile},
    {"$execfileexists", kBoolean1, dal_exec_file_exists},
    {"$fileexists", kBoolean1, dal_file_exists},
    {"$filestamp", kInteger, dal_file_stamp},
    {"$filemodified", kTimestamp, dal_file_mod_time},
    {"$filecreated", kTimestamp, dal_file_create_time},
    {"$getcwd", kVarchar, dal_getcwd},
    {"$listdir", kGeneric, dal_listdir},
    {"$mkdir", kNone, dal_mkdir},
    {"$rmdir", kNone, dal_rmdir},
    {"$hash", kInteger, dal_hash},
    {"$random", kInteger, dal_random},
    {"$root", kFloat, dal_sqrt},
    {nullptr, 0, nullptr},
};

// Kept apart from the main table because declare_system_symbols declares these rows only when
// console_program holds. They come between the main functions and the environment functions, so in
// other programs the environment functions follow the main table directly. The row with the null
// name ends the walk here too.
const SystemFunctionRow kConsoleFunctions[] = {
    {"$ConsoleError", kVarchar, dal_ConsoleError},
    {"$ConsoleWrite", kInteger, dal_ConsoleWrite},
    {"$ConsoleRead", kVarchar, dal_ConsoleRead},
    {"$ConsoleDisconnect", kNone, dal_ConsoleDisconnect},
    {"$ConsoleRequest", kNone, dal_ConsoleRequest},
    {"$ConsoleConnect", kInteger, dal_ConsoleConnect},
    {nullptr, 0, nullptr},
};

// Declared in every program, after the other tables. $putenv is the one procedure among them; the
// other rows answer a VARCHAR. A new row goes before the null name, since rows behind it are not
// reached.
const SystemFunctionRow kEnvironmentFunctions[] = {
    {"$envfilelocate", kVarchar, dal_locate_env_files},
    {"$envinfo", kVarchar, dal_env_info},
    {"$envname", kVarchar, dal_env_name},
    {"$envlist", kVarchar, dal_env_list},
    {"$errorstring", kVarchar, errorstring},
    {"$getenv", kVarchar, dal_get_env},
    {"$putenv", kNone, dal_put_env},
    {nullptr, 0, nullptr},
};

}  // namespace qx::syslib
