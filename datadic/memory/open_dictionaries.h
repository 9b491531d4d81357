// The dictionaries of the open databases, by database id: what find_memory_dd answers.
//
// The dictionary connections (datadic/connections/) keep the table of open databases
// and, while it is set up, answer first (find_open_dictionary). Dictionaries held
// outside any connection (a tool's or a test's loaded copy) may be entered in the
// small registry below, which never owns, copies or frees one: whoever enters a
// dictionary takes it out before freeing it.
// 1. The connections answer first; the registry only for what they do not know.
// 2. A database id is entered at most once; entering it again replaces its dictionary.
// 3. At most kMaxOpenDictionaries databases are entered at once.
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
