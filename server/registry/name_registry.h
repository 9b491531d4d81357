// The name registry: the data server's numbered objects (databases, their folders,
// backups, devices, media) mapped to their names and back.
//
// Entries and the item arrays of the directories live in the virtual-memory page
// store, so a large registry does not occupy the server heap; an operation pins the
// pages it reads and unpins them before it returns, so the registry may be swapped
// out between operations.
//
// Invariants:
// 1. Each of the two lists (by id key, by name key) holds directories of disjoint,
//    increasing key ranges; items within a directory are sorted by key.
// 2. Equal keys stay within one directory: a split never separates them.
// 3. An empty directory is removed from its list; an empty list is freed.
// 4. An entry is in both lists or in none.
// 5. An entry's data starts right after its name's NUL.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"

namespace qx {

inline constexpr int kRegistryNameMax = 1023;
inline constexpr int kDirectoryCapacity = 100;   // first capacity, and the growth step
inline constexpr int kDirectorySplitItems = 2000;

// Starts both lists and registers the lookups with the transaction system.
ResultCode dsdb_init();
// Frees everything and removes the registration.
void dsdb_exit();

namespace registry {

ResultCode dsdb_store(int kind, int32_t id, int32_t sub_id, const char* name, int32_t data_length,
                      const void* data);
ResultCode dsdb_store_id_name(int kind, int32_t id, int32_t sub_id, const char* name);
ResultCode dsdb_delete(int kind, int32_t id, int32_t sub_id);
// Finds by a non-empty name, else by (kind, id, sub-id) with missing values taken as
// 0; the first entry of the key whose kind equals and whose id, sub-id and name equal
// the given ones where given (0 or empty: any). Fills id, sub-id and name, copies the
// data up to *data_length (setting it to the copied size), or reports the data length
// when data is null. 1 when found, 0 otherwise.
int dsdb_load(int kind, int32_t* id, int32_t* sub_id, char* name, size_t name_size,
              int32_t* data_length, void* data, ResultCode* error);
ResultCode dsdb_get_name(int kind, int32_t id, int32_t sub_id, char* name, size_t size);
ResultCode dsdb_get_id(int kind, const char* name, int32_t* id, int32_t* sub_id);
ResultCode dsdb_delete_all();

// The two 28-bit hashes of a name (exposed for tests that need colliding names).
void name_hashes(const char* name, uint32_t* even, uint32_t* odd);
// Directories in the id and name lists (0 when a list does not exist).
int id_directories();
int name_directories();

}  // namespace registry
}  // namespace qx
