/*
 * Finds the in-memory dictionary of a database id, asking the connections first once they are
 * initialised and then a small fixed array. Entering and leaving change that array alone, and
 * entry_of is the one search they share with the lookup.
 */
#include "datadic/memory/open_dictionaries.h"

#include "datadic/connections/connection_records.h"
#include "datadic/connections/dictionary_connection.h"

namespace qx::dd {
namespace {

struct OpenDictionary {
    int32_t database = 0;  // 0: free
    MemoryDictionary* dictionary = nullptr;
};

OpenDictionary open_dictionaries[kMaxOpenDictionaries];

OpenDictionary* entry_of(int32_t database) {
    for (OpenDictionary& entry : open_dictionaries) {
        // Free entries hold id 0, so without the pointer test a search for database 0 would match
        // one.
        if (entry.dictionary != nullptr && entry.database == database) return &entry;
    }
    return nullptr;
}

}  // namespace

ResultCode enter_open_dictionary(int32_t database, MemoryDictionary* dictionary) {
    if (dictionary == nullptr) return kServerNotInitialized;
    OpenDictionary* entry = entry_of(database);
    // Skipped when the database already has an entry, which is then overwritten in place.
    for (int i = 0; entry == nullptr && i < kMaxOpenDictionaries; ++i) {
        if (open_dictionaries[i].dictionary == nullptr) entry = &open_dictionaries[i];
    }
    if (entry == nullptr) return kTooManyOpenDatabases;
    *entry = OpenDictionary{database, dictionary};
    return kOk;
}

void leave_open_dictionary(int32_t database) {
    if (OpenDictionary* entry = entry_of(database)) *entry = OpenDictionary{};
}

MemoryDictionary* find_memory_dd(int32_t database) {
    if (dd_connections().initialised) {
        if (MemoryDictionary* found = find_open_dictionary(database)) return found;
    }
    const OpenDictionary* entry = entry_of(database);
    return entry != nullptr ? entry->dictionary : nullptr;
}

}  // namespace qx::dd
