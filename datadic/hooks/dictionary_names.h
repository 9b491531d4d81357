// The registration point through which the lookups of datadic/ reach the memory
// dictionary (memory/, a library above this one): the descriptor of a user table's
// files and the ObjectWord of an object by owner and name, both from the database's
// loaded dictionary. Unregistered, no database has a dictionary.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "trans/files/file_descriptor.h"

namespace qx::dd {

struct DictionaryNames {
    // The descriptor of a table of the database's dictionary: 0; (table << 16) |
    // -12237 when the database has no dictionary; -12237 when it holds no such table.
    Result32 (*table_names)(int32_t database, int32_t table, FileDescriptorBlock* fdb) = nullptr;
    // The ObjectWord of (owner, name) in the database's dictionary: 0, or -12034 when
    // there is no dictionary or no such object.
    Result32 (*find_object)(int32_t database, const char* owner, const char* name,
                            uint32_t* object) = nullptr;
};

void register_dictionary_names(const DictionaryNames& names);
void unregister_dictionary_names();
// The registered lookups; null while none are.
const DictionaryNames* dictionary_names();

}  // namespace qx::dd
