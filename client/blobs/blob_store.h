// The client blob store: numbered byte streams of the DAL processes, kept in temporary
// files of the process's own folder under "binary" or bound to host files, read and
// written through the page cache (blob_page_cache.h).
#pragma once

#include <cstdint>

#include "common/base/result_code.h"

namespace qx::client {

// Open flags of a blob.
inline constexpr uint8_t kBlobCreate = 0x01;
inline constexpr uint8_t kBlobRead = 0x02;
inline constexpr uint8_t kBlobWrite = 0x04;
inline constexpr uint8_t kBlobReadWriteIfWritable = 0x08;
inline constexpr uint8_t kBlobEmpty = 0x10;
inline constexpr uint8_t kBlobAppleSingle = 0x40;
inline constexpr uint8_t kNewBlobFlags = kBlobCreate | kBlobRead | kBlobReadWriteIfWritable;

// -12154 with secondary -2: the page functions' unknown id.
inline constexpr int32_t kUnknownBlobResult = make_result(kNoSuchFile, -2);

// 0, or the code of the per-process folder that could not be made.
int32_t CLInitBlobManager();
void CLExitBlobManager();
int32_t CLNewBlob(int16_t* error);
// The path passes to the blob (sql_malloc'd); on failure it is freed.
int32_t CLMapBlob(int32_t id, char* path, uint8_t flags);
int32_t CLBlobSize(int32_t id, uint32_t* size);
int32_t CLFlushBlob(int32_t id);
void* CLReferenceBlob(int32_t id);
void CLDeRefBlob(int32_t id);
int32_t CLWriteBlob(int32_t id, uint32_t offset, uint32_t length, const void* bytes);
int32_t CLReadBlob(int32_t id, uint32_t offset, uint32_t length, void* buffer);
int32_t CLDiskReadBlob(int32_t id, uint32_t offset, uint32_t length, void* buffer);
int32_t CLDiskWriteBlob(int32_t id, uint32_t offset, uint32_t length, void* bytes);

// The folder of this process's temporary blob files ("" before CLInitBlobManager).
const char* blob_temporary_folder();
// "A0000000.tmp" with the id in base 32 in characters 1 to 7 (13 bytes with the NUL).
void blob_temporary_name(char* out, int32_t id);

}  // namespace qx::client
