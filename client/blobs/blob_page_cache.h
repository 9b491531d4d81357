// The process-wide page cache of client blobs: pages of 16384 bytes found by (blob id,
// page number), loaded with CLDiskReadBlob and written back with CLDiskWriteBlob of the
// blob store, its memory counted against the limit of item 235 (kItemBlobCacheSize).
#pragma once

#include <cstdint>

namespace qx::client {

inline constexpr uint32_t kBlobPageSize = 16384;
// What one page counts against the limit (its record), and one table slot.
inline constexpr int64_t kBlobPageCharge = 16404;
inline constexpr int64_t kBlobSlotCharge = 4;
inline constexpr int32_t kBlobCacheDefaultLimit = 0x200000;

// Page transfer of the cache: (blob id, byte offset, length, bytes); 0 or a 32-bit
// result. The cache uses the blob store's CLDiskReadBlob and CLDiskWriteBlob unless a
// test installs its own disk.
using BlobDiskTransfer = int32_t (*)(int32_t id, uint32_t offset, uint32_t length, void* bytes);
struct BlobDisk {
    BlobDiskTransfer read;
    BlobDiskTransfer write;
};
// Null puts the blob store back.
void set_blob_cache_disk(const BlobDisk* disk);

void CLInitBlobCache();
void CLExitBlobCache();
// The page's 16384 data bytes, loaded when missing; null with the error.
uint8_t* CLFetchBlobPage(int32_t id, int32_t page, int32_t* error);
void CLDirtyPage(int32_t id, int32_t page, uint32_t end);
int32_t CLFlushBlobPages(int32_t id);
void CLDropBlobPages(int32_t id);
// Bytes freed; 0 with *error when a write-back failed.
int64_t CLPurgeBlobCache(int64_t amount, int32_t* error);

}  // namespace qx::client
