// The deferred-deletion queue's pages: fixed records of the virtual-memory page store
// (common/memory/page_store.h), chained by their handles. They live only in this
// process's memory (and its swap file), never in a database file.
//
// Page (1832 bytes):  0 i32 handle of the next page, 0 none
//                     4 u16 entries in use (at most 24), 6 two bytes zero
//                     8 24 entries of 76 bytes
// Entry (76 bytes):   0 i32 transaction handle, 255 none
//                     4 64-byte BlobReference as the row held it
//                    68 i32 database id, 0 when the database was cleared
//                    72 u32 tick at which it was queued, never 0
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/memory/page_store.h"
#include "values/blob_reference.h"

namespace qx {

inline constexpr int kQueueEntriesPerPage = 24;

struct BlobQueueEntry {
    uint32_t transaction;
    BlobReference reference;
    int32_t database;
    uint32_t tick;
};
static_assert(sizeof(BlobQueueEntry) == 76);
static_assert(offsetof(BlobQueueEntry, reference) == 4);
static_assert(offsetof(BlobQueueEntry, database) == 68);
static_assert(offsetof(BlobQueueEntry, tick) == 72);

struct BlobQueuePage {
    VirtualMemoryHandle next;
    uint16_t count;
    uint8_t reserved[2];
    BlobQueueEntry entries[kQueueEntriesPerPage];
};
static_assert(sizeof(BlobQueuePage) == 1832);
static_assert(offsetof(BlobQueuePage, entries) == 8);

}  // namespace qx
