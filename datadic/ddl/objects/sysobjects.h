// SysObjects rows: every named object of a database (table, view, domain, default,
// rule, key, index, variable) has one, keyed by (type text, id).
//
// 1. The type text of an ObjectWord is the ObjectType text of its lowest kind bit
//    (object_type_index, connections/privilege_words.h); a word without kind bits has
//    none.
// 2. The id of a new object comes from its kind's counter in the statement's
//    transaction (dd_new_ID): ids are unique per counter only.
// 3. Every failure on SysObjects carries -12547 high, on SysColumns -12543 high; a
//    missing row is the ISAM code of the failed read with that code.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "datadic/memory/dictionary_block.h"

namespace qx::dd {

// The counter of a kind (kDomainCounter ... kRuleCounter), 0 for a kind without one.
int32_t counter_of_kind(uint32_t kind);

// Takes the id from the counter (dd_new_ID), returns it in *id and inserts the row:
// type text, the id, owner and name (each at most 31 characters), creator id and the
// date and time now. 0, the counter's failure (-12534 high) or the insert's (-12547).
Result32 dd_create_sysobject(const MemoryDictionary* dictionary, const char* type_text, int32_t counter,
                             const char* owner, const char* name, int32_t creator, int32_t* id);
// Reads the row (type text, id) with a row lock and deletes it. A missing row or any
// ISAM failure: the ISAM code with -12547 high.
Result32 dd_drop_sysobject(const MemoryDictionary* dictionary, const char* type_text, int32_t id);
// Inserts a row for a given id, through open_table (lock mode 5) with a 220-byte row
// buffer of its own (none: -12592).
Result32 create_sysobject(int32_t database, const char* type_text, const char* owner, const char* name,
                          int32_t creator, int32_t id);

// Grants die with their object: every SysPrivileges and SysColumnPrivs row naming the
// object (type text and id) is deleted, in the caller's transaction. 0 or the failure
// with its table's code high.
Result32 dd_drop_object_grants(int32_t database, uint32_t word);

// The (type text, id) key of SysObjects, and of the first two columns of SysColumns,
// SysPrivileges and SysColumnPrivs.
struct ObjectKey {
    uint8_t bytes[10] = {};
};
ObjectKey object_key(const char* type_text, int32_t id);

}  // namespace qx::dd
