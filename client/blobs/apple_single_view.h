// The AppleSingle view of a mapped host file (blob flag 0x40): the file read as an
// AppleSingle stream (header, resource fork from the AppleDouble side file, data fork)
// and AppleSingle streams written into it parsed into the file's forks.
#pragma once

#include <cstdint>

#include "client/blobs/blob_store_state.h"

namespace qx::client {

inline constexpr uint32_t kAppleHeaderSize = 278;

// Builds the view of a blob in mode 1 (header, resource fork, data fork); mode 2.
int32_t create_as_map(ClientBlob* blob);
// Page transfer of a blob in mode 1 or 2.
int32_t read_as_stream(ClientBlob* blob, uint32_t offset, uint32_t length, void* buffer);
int32_t write_as_stream(ClientBlob* blob, uint32_t offset, uint32_t length, const void* bytes);
// Sets the properties that arrived in a written stream; clears the pending flag.
int32_t flush_as_properties(ClientBlob* blob);
// The first write into a view, at its start: the stream is written anew (the view read
// so far and its cached pages go); what the written bytes begin with decides at
// write-back whether they are an AppleSingle stream or the file's data (rule 4).
void restart_as_stream(ClientBlob* blob);
// Whether the view's stream is being written anew (read as zeros, sized by the writes).
bool stream_written_anew(const ClientBlob* blob);

}  // namespace qx::client
