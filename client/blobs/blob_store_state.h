// The blob store's records, for its files and the tests that look inside.
#pragma once

#include <cstdint>

#include "common/files/file_api.h"

namespace qx::client {

inline constexpr int kBlobHandleSlots = 32;
inline constexpr int kBlobFileData = 0;
inline constexpr int kBlobFileResource = 1;

// Stream modes.
inline constexpr uint8_t kBlobPlain = 0;
inline constexpr uint8_t kBlobViewPending = 1;
inline constexpr uint8_t kBlobViewBuilt = 2;

// A region of an AppleSingle stream.
inline constexpr uint8_t kRegionMemory = 0;
inline constexpr uint8_t kRegionResource = 1;
inline constexpr uint8_t kRegionData = 2;
inline constexpr int kMostRegions = 6;
inline constexpr uint32_t kMostMemoryRegion = 65536;

struct StreamRegion {
    uint8_t source;
    int64_t offset;         // in the stream
    int64_t length;
    int64_t source_offset;  // in its file
    uint8_t* memory;        // source 0
};

struct StreamMap {
    int64_t length = 0;
    bool side_file_needed = false;
    int count = 0;
    StreamRegion regions[kMostRegions] = {};
};

struct ClientBlob {
    int32_t id = 0;  // slot + 1; 0 a free slot
    int32_t refs = 0;
    int16_t file[2] = {-1, -1};  // handle slots: data file, resource fork
    uint8_t flags = 0;
    uint8_t mode = kBlobPlain;
    char* path = nullptr;  // host file; none: the temporary file
    bool size_not_reset = false;
    // The AppleSingle view: written since it was mapped; its stream written anew from
    // the start (reads give zeros until the written stream decides what it is).
    bool view_written = false;
    bool view_rewritten = false;
    int64_t size = 0;  // plain: the size; a stream written anew: its end so far
    StreamMap map;
    int64_t resource_offset = 0;  // of the fork in its side file
    bool properties_pending = false;
    int32_t next = 0;  // ring by use (ids, 0 none): the next more recently used;
    int32_t prev = 0;  // after the most recent comes the least recently used
};

struct BlobStoreState {
    BlobStoreState() {
        for (FileHandle& h : handles) h = -1;
    }
    ClientBlob* table = nullptr;
    int32_t size = 0;
    int32_t used = 0;
    int32_t last_given = 0;  // slot handed out last
    int32_t recent = 0;      // most recently used blob's id; its `next` is the least
    FileHandle handles[kBlobHandleSlots];
    int handles_in_use = 0;
    int most_handles = kBlobHandleSlots;
    char folder[kMaxPath] = {};
};

extern BlobStoreState blob_store;

// The blob of the id, made most recently used; null for unknown ids.
ClientBlob* get_blob(int32_t id);

// File access (blob_files.cpp). 0 or a 32-bit result through cl_io_error.
int32_t open_blob_file(ClientBlob* blob, int which);
void close_blob_files(ClientBlob* blob);
int32_t flush_blob_file(ClientBlob* blob);
int32_t read_blob_file(ClientBlob* blob, int which, int64_t offset, uint32_t length, void* buffer);
int32_t write_blob_file(ClientBlob* blob, int which, int64_t offset, uint32_t length,
                        const void* bytes);
int32_t blob_file_size(ClientBlob* blob, int which, int64_t* size);
int32_t truncate_blob_file(ClientBlob* blob, int which);
// The path of the blob's temporary file; false when it does not fit.
bool temporary_path(int32_t id, char* out, size_t size);

}  // namespace qx::client
