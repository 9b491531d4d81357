// A user's PrivilegeList: built from SysUsers, SysMembers, SysPrivileges and
// SysColumnPrivs and appended to an OPEN DATABASE answer.
//
// 1. The grantees are the user, its groups (SysMembers) and "public", which reaches
//    every user.
// 2. Records follow the order in which their objects are first met: SysPrivileges in
//    key order (type text, id), then SysColumnPrivs; privileges and grant options of
//    every row add up. Column entries follow in column order; past 255 an object's
//    further columns are left out (they read as not granted).
// 3. The list is written as it travels (privilege_words.h): size 4 + 12 x records +
//    the sum of 4 + 8 x entries, column lists after the records at offsets from the
//    list's start.
// 4. Every allocation is given back on every path; a failure leaves the answer as it
//    was.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"
#include "datadic/ddl/privileges/privilege_rows.h"

namespace qx::dd {

// An answer being composed: bytes from dic_memory_alloc, `length` used.
struct AnswerHolder {
    uint8_t* bytes = nullptr;
    size_t length = 0;
};

// A list built by build_privilege_list, from dic_memory_alloc (null when empty).
struct PrivilegeListBytes {
    uint8_t* bytes = nullptr;
    size_t length = 0;
};
void free_privilege_list(PrivilegeListBytes* list);

// The list of the user (by login name, case ignored; the id when no row names it).
// 0, kDictionaryNoMemory, or kPrivilegeReadError with the ISAM code high.
Result32 build_privilege_list(PrivilegeTables* tables, const char* login_name, int32_t user_id,
                              PrivilegeListBytes* list);

// Appends the user's list to the answer (after the block's arrays) and sets the
// header's privilege-list length. Codes as build_privilege_list.
Result32 dd_load_object_priv(AnswerHolder* answer, PrivilegeTables* tables, const char* login_name,
                             int32_t user_id);

// The command word of a user as OPEN DATABASE gives it: DBA and resource for kind
// "DBA", resource for the user's flag or a group's; SysUsers read by id. 0 or the
// read error; a user the table lacks has none.
Result32 user_command_word(PrivilegeTables* tables, int32_t user_id, uint32_t* word);

}  // namespace qx::dd
