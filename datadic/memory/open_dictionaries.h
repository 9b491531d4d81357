// The dictionaries of the open databases, by database id: what find_memory_dd answers.
//
// A minimal registry until the dictionary connections keep their table of open
// databases: whoever loads a database's dictionary enters it here and takes it out
// before freeing it. The registry never owns, copies or frees a dictionary.
// 1. A database id is entered at most once; entering it again replaces its dictionary.
// 2. At most kMaxOpenDictionaries databases are entered at once.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "datadic/memory/dictionary_block.h"

namespace qx::dd {

inline constexpr int kMaxOpenDictionaries = 20;

// 0, or kTooManyOpenDatabases (kServerNotInitialized for no dictionary) with the
// registry unchanged.
ResultCode enter_open_dictionary(int32_t database, MemoryDictionary* dictionary);
// Takes the database out; nothing when it is not entered.
void leave_open_dictionary(int32_t database);
// The MemoryDictionary of an open database, or null.
MemoryDictionary* find_memory_dd(int32_t database);

}  // namespace qx::dd
