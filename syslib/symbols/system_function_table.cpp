// The system functions built so far, at their places in the declaration order. Still
// to join: $input 28 to $optimize 36, $getblobid 37, $random 63 and $root 64; the
// console functions; $envfilelocate, $envinfo, $envname, $envlist, $getenv and $putenv.
#include "syslib/symbols/system_function_table.h"

#include "syslib/cursors/cursor_functions.h"
#include "syslib/environment/error_string.h"
#include "syslib/files/file_functions.h"
#include "syslib/format/format_function.h"
#include "syslib/strings/string_functions.h"

namespace qx::syslib {

namespace {

constexpr TypeWord kNone = 0;
constexpr TypeWord kVarbin = 0x3;
constexpr TypeWord kVarchar = 0x7;
constexpr TypeWord kBoolean = 0xB;
constexpr TypeWord kOfStringArgument = 0x11;
constexpr TypeWord kGeneric = 0x1F;
constexpr TypeWord kInteger = 0x400D;
constexpr TypeWord kBoolean1 = 0x100B;
constexpr TypeWord kTimestamp = 0x800A;
constexpr TypeWord kLongbin = 0x40013;

}  // namespace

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
    {nullptr, 0, nullptr},
};

const SystemFunctionRow kConsoleFunctions[] = {
    {nullptr, 0, nullptr},
};

const SystemFunctionRow kEnvironmentFunctions[] = {
    {"$errorstring", kVarchar, errorstring},
    {nullptr, 0, nullptr},
};

}  // namespace qx::syslib
