// Blob transfer: moving blob bytes between client blobs and a data server's blobs in
// parts of at most 40000 bytes (BlobPartRequest, common/base/blob_part_layout.h), sent
// with NetSend outside the request queue while the process waits by give_up_time.
//
// A reference (values/blob_reference.h) marks a copy that runs by the copy bit
// (0x0010 of the kind), the client blob it fills or empties (u32 at 24) and the bytes
// already moved (u32 at 28), so that a copy spread over several statement runs resumes
// where it stopped. Results are 32-bit; the class (1 client, 2 transport, 3 answer)
// goes to *error_class.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"

namespace qx {
struct DalProcess;
struct DatabaseAlias;
}

namespace qx::client {

inline constexpr uint32_t kBlobPartBytes = 40000;
// Client blobs up to this size travel inside their statement.
inline constexpr uint32_t kBlobInlineBytes = 32000;

Result32 sync_read_blob_part(const uint8_t* reference, uint32_t offset, uint32_t* length,
                             uint8_t* buffer, int16_t* error_class);
Result32 sync_write_clblob_part(DatabaseAlias* alias, uint8_t* reference, uint32_t offset,
                                uint32_t n, int16_t* error_class);
Result32 sync_make_client_blob(uint8_t* reference, int16_t* error_class);
Result32 sync_make_server_blob(DatabaseAlias* alias, uint8_t* reference, int16_t* error_class);
// One step for one blob value embedded in the running statement; 1 when nothing is
// left to move, 0 after a step or an error (raised, and its code in *error).
int send_big_blobs_to_server(DatabaseAlias* alias, Result32* error);

// One part of a client-to-server copy or of a server-to-client copy (the steps of
// send_big_blobs_to_server and of the two sync_make functions); *done set when the
// reference's kind changed.
Result32 server_blob_step(DatabaseAlias* alias, uint8_t* reference, bool* done,
                          int16_t* error_class);
Result32 client_blob_step(uint8_t* reference, uint8_t* buffer, bool* done, int16_t* error_class);

}  // namespace qx::client
