// What the files of the blob store share: ids, the error of a failed file operation,
// and the test for a missing file.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "trans/files/file_descriptor.h"

namespace qx {

// Sets the id start value (clock seconds of 1997-01-01 00:00 plus the tick) and the
// counter (the tick).
void init_blob_ids();
// The next id to try: the seconds since the start value in bits 0-18 and the
// counter, which advances with every call, in bits 19-31.
uint32_t next_blob_id();

// The failure of a file operation on the blob file as the store reports it: the
// device manager's last failure (else the code) registered against the file, then
// qualified as -10108.
ResultCode blob_file_error(ResultCode code, int operation, const FileDescriptorBlock* fdb);
// Whether a failure (a code or a registered id) is the host's "file not found".
bool blob_file_missing(ResultCode code);

// Opens the temporary or permanent file of the blob, without any fallback.
ResultCode open_blob_name(SystemFile* file, int32_t database, int temporary, uint32_t blob_id);

}  // namespace qx
