// Names of blob files: eight lower-case hexadecimal digits of the blob id and
// ".bin" (permanent) or ".tmp" (temporary).
#pragma once

#include <cstdint>

#include "trans/files/file_descriptor.h"

namespace qx {

// Names the file and sets the descriptor's object id to the blob id.
void set_blob_name(FileDescriptorBlock* fdb, int temporary, uint32_t blob_id);
// 1 with the flag and id when the name is exactly such a name, else 0.
int get_blob_name(const char* name, int* temporary, uint32_t* blob_id);

}  // namespace qx
