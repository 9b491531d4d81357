// The cache's record, for the cache itself and for the tests that look inside it.
#pragma once

#include <cstdint>

#include "client/blobs/blob_page_cache.h"

namespace qx::client {

struct BlobPage {
    int32_t id;
    int32_t page;            // byte offset / 16384
    uint16_t dirty;          // bytes from the page start to write back; 0 clean
    uint16_t locks;          // kept, never used
    BlobPage* next;          // ring: the next more recently used (after the most
    BlobPage* prev;          // recent comes the least recently used)
    uint8_t data[kBlobPageSize];
};

struct BlobCacheState {
    BlobPage** slots = nullptr;  // sorted by (id, page), signed
    int32_t used = 0;
    int32_t size = 0;
    BlobPage* recent = nullptr;  // most recently used; its `next` is the least
    int64_t in_use = 0;          // bytes charged: pages and table slots
    int64_t limit = kBlobCacheDefaultLimit;
    int32_t last_error = 0;
    bool purging = false;        // the purge guard
};

extern BlobCacheState blob_cache;

// The slot of (id, page), or where it would be inserted; page -1 gives the blob's
// first slot.
int32_t find_slot(int32_t id, int32_t page);

}  // namespace qx::client
