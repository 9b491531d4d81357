/*
 * Keeps a growable array of data sets ordered by the low 16 bits of their ids, so that one binary
 * search serves lookup, insertion and removal. The header and its entries share one allocation,
 * which may move when an add grows it; add_set therefore takes the address of the caller's
 * directory pointer. An entry pointer from find_set must not be kept across an add or a removal,
 * because entries shift.
 */
#include <cstring>

#include "common/log/protocol_log.h"
#include "common/memory/server_memory.h"
#include "trans/ehash.h"

namespace qx {

namespace {

constexpr uint16_t kSetDirStep = 10;

size_t set_dir_size(int capacity) {
    return sizeof(SetDirectory) + static_cast<size_t>(capacity) * sizeof(SetDirectoryEntry);
}

// Position of the entry with the id (*found = 1), else the insertion point.
int locate(SetDirectory* directory, uint32_t set_id, int* found) {
    SetDirectoryEntry* entries = set_dir_entries(directory);
    uint16_t low16 = static_cast<uint16_t>(set_id);
    int low = 0;
    int high = directory->count;
    while (low < high) {
        int middle = (low + high) / 2;
        uint16_t here = static_cast<uint16_t>(entries[middle].set_id);
        if (here < low16) {
            low = middle + 1;
        } else {
            // Equal low bits also move the upper bound, so the search ends at the first entry of a
            // run that shares them.
            high = middle;
        }
    }
    // Ids sharing the low 16 bits lie side by side; a match needs all 32.
    for (int i = low; i < directory->count; ++i) {
        if (static_cast<uint16_t>(entries[i].set_id) != low16) {
            break;
        }
        // With 0x10005 and 0x20005 stored in that order, a search for 0x20005 passes the first and
        // matches the second.
        if (entries[i].set_id == set_id) {
            *found = 1;
            return i;
        }
    }
    *found = 0;
    return low;
}

}  // namespace

SetDirectory* create_set_dir() {
    auto* directory = static_cast<SetDirectory*>(sql_malloc(set_dir_size(kSetDirStep)));
    if (directory != nullptr) {
        directory->capacity = kSetDirStep;
        directory->count = 0;
    }
    return directory;
}

void drop_set_dir(SetDirectory* directory) {
    if (directory != nullptr) {
        sql_free(directory);
    }
}

SetDirectoryEntry* find_set(SetDirectory* directory, uint32_t set_id) {
    int found = 0;
    int at = locate(directory, set_id, &found);
    return found ? &set_dir_entries(directory)[at] : nullptr;
}

int add_set(SetDirectory** place, DataSet* set, uint32_t set_id) {
    SetDirectory* directory = *place;
    int found = 0;
    int at = locate(directory, set_id, &found);
    if (found) {
        // A known id counts as success, and its entry keeps the set it already had.
        return 1;
    }
    if (directory->count >= directory->capacity) {
        // Capacities are multiples of 10, so 65530 is the largest: one more step gives 65540,
        // above 65535, and the add fails.
        if (directory->capacity + kSetDirStep > UINT16_MAX) {
            return 0;
        }
        auto* grown = static_cast<SetDirectory*>(
            sql_realloc(directory, set_dir_size(directory->capacity + kSetDirStep)));
        if (grown == nullptr) {
            return 0;
        }
        grown->capacity = static_cast<uint16_t>(grown->capacity + kSetDirStep);
        *place = directory = grown;
    }
    // Taken after the growth, since the entries may have moved with the block.
    SetDirectoryEntry* entries = set_dir_entries(directory);
    std::memmove(&entries[at + 1], &entries[at],
                 static_cast<size_t>(directory->count - at) * sizeof(SetDirectoryEntry));
    // The object directory comes with the first object lock (trans/locks).
    entries[at] = SetDirectoryEntry{nullptr, set, set_id};
    ++directory->count;
    return 1;
}

void del_set(SetDirectoryEntry* out, SetDirectory* directory, uint32_t set_id) {
    int found = 0;
    int at = locate(directory, set_id, &found);
    if (!found) {
        LogFormat(kLogError, ": Bad set id:  (%d,%d), file %s, line %d\n",
                  static_cast<int>(set_id >> 16), static_cast<int>(set_id & 0xFFFF), __FILE__,
                  __LINE__);
        // An unknown id leaves *out as the caller had it.
        return;
    }
    SetDirectoryEntry* entries = set_dir_entries(directory);
    if (out != nullptr) {
        *out = entries[at];
    }
    std::memmove(&entries[at], &entries[at + 1],
                 static_cast<size_t>(directory->count - at - 1) * sizeof(SetDirectoryEntry));
    --directory->count;
}

}  // namespace qx
