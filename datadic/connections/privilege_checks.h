// The checks every holder of a dictionary makes against an open database's entry: the
// data server on its entries, the DAL and the SQL client on their copies. The entry's
// list is read in the form it travels in (privilege_words.h, invariant 1).
//
// 1. The creator of an object, and an entry whose command word has a non-zero DBA
//    byte, hold every right on it.
// 2. The list is searched linearly, first entry of the object wins.
// 3. Without an entry every check refuses and every answer is empty.
// 4. A refusal is -551 (or -12099 for columns) low with `missing_priv(wanted, held)`
//    high.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "datadic/connections/connection_records.h"
#include "datadic/connections/privilege_words.h"

namespace qx::dd {

// The message code of the first privilege in `wanted` and not in `held`: SELECT
// -12079, INSERT -12080, UPDATE -12077, DELETE -12078, REFERENCES -12076, EXECUTE 0,
// any grant option -12075; none 0.
int16_t missing_priv(uint32_t wanted, uint32_t held);

// 0 when the entry's user holds every bit of *wanted on the object (a column number
// when not 0); *wanted 0 asks for the bits, returned there (-1 for all). Invariant 3.
Result32 dd_check_access(const OpenDatabaseEntry* entry, uint32_t object_word, int16_t column,
                         uint32_t* wanted);
// The user's bits on the object: -1 with *has_all 1 for the creator or a DBA, else the
// list entry's bits and, when not all, every column entry's. Both 0 for no object.
void dd_any_access(const OpenDatabaseEntry* entry, uint32_t object_word, int* has_all,
                   uint32_t* privileges);
// The bytes of the entry's command privilege word (byte i holds bits 8i..8i+7); zeros
// without an entry. Always 0.
ResultCode dd_command_privileges(const OpenDatabaseEntry* entry, uint8_t privileges[4]);

// The entry's list as a bounded view.
PrivilegeListView privilege_list_of(const OpenDatabaseEntry* entry);
// Whether the entry's user created the object, which the dictionary holds; *found
// whether it does.
bool created_by_user(const OpenDatabaseEntry* entry, uint32_t object_word, bool* found);

}  // namespace qx::dd
