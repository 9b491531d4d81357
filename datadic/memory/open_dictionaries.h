// The dictionaries of the open databases, by database id: what find_memory_dd answers.
//
// The dictionary connections (datadic/connections/, a higher layer) keep the table of
// open databases and register the finder that answers from it. Dictionaries held
// outside any connection (a tool's or a test's loaded copy) may be entered in the
// small registry below, which never owns, copies or frees one: whoever enters a
// dictionary takes it out before freeing it.
// 1. The registered finder answers first; the registry only for what it does not know.
// 2. A database id is entered at most once; entering it again replaces its dictionary.
// 3. At most kMaxOpenDictionaries databases are entered at once.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "datadic/memory/dictionary_block.h"

namespace qx::dd {

inline constexpr int kMaxOpenDictionaries = 20;

// The dictionary of an open database as the connections know it, or null.
using OpenDictionaryFinder = MemoryDictionary* (*)(int32_t database);
// Null takes the finder out.
void register_open_dictionary_finder(OpenDictionaryFinder finder);

// 0, or kTooManyOpenDatabases (kServerNotInitialized for no dictionary) with the
// registry unchanged.
ResultCode enter_open_dictionary(int32_t database, MemoryDictionary* dictionary);
// Takes the database out; nothing when it is not entered.
void leave_open_dictionary(int32_t database);
// The MemoryDictionary of an open database, or null.
MemoryDictionary* find_memory_dd(int32_t database);

}  // namespace qx::dd
