// What the files of the restart file share: the state record `res_db` and the helpers
// of the writer, the reader and the open.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "trans/files/file_descriptor.h"
#include "trans/restart/restart_cache.h"

namespace qx {

struct DeviceFile;

struct RestartCopy {
    FileDescriptorBlock fdb;  // "RESTART.SQL", file type 4, purpose 0 or 2
    DeviceFile* file;         // null while not open
};

struct RestartState {
    bool open;
    bool delete_on_close;
    RestartCopy copy[2];
    RestartCache cache;
    int64_t append;  // end of the last record
    int32_t last_length;
    int64_t last_start;
    // The record being built.
    uint8_t* write_buffer;
    int32_t write_capacity;
    int32_t write_used;
    int32_t list_head;  // position in the buffer of an open list, -1 none
    // Reading.
    int reading;  // the copy last read, -1 none
    int64_t record_start;
    int32_t record_length;
    int32_t item;  // offset of the next item inside the record
    // The read buffer: a window of the copy being read; it survives a close.
    int64_t read_position;
    int32_t read_valid;
    int32_t read_capacity;
    uint8_t* read_buffer;
};

extern RestartState* res_db;

// Registers the last device failure against the copy; kRestartFileIoError.
ResultCode restart_io_error(int copy);
// Registers a malformed record or item of the copy at (position, bytes);
// kRestartFileCorrupted.
ResultCode restart_corrupt(int copy, int64_t position, int64_t bytes);
// A window of the copy at the position into the read buffer: the bytes, with *length
// lowered to what the file holds; null with last_error on failure.
const uint8_t* restart_read(int copy, int64_t position, int32_t* length);
void drop_read_buffer();
// Checks the items of a record against the layout of its kind (restart_format.h),
// without side effects; 0 or kRestartFileCorrupted (the offset inside the record in
// *at).
ResultCode validate_record(const uint8_t* record, int32_t length, int32_t* at);
// Reads every record of an open copy into the cache (emptied first): 1 with the end
// of its last whole record and, when the file's end cuts the record after it (a torn
// append), that record's position in *torn (else -1); 0 with last_error.
int scan_restart_copy(int copy, RestartCache* cache, RestartEnd* end, int64_t* torn);
// Forces the copy's file to disk (invariant 4); 0 or the device code.
ResultCode sync_copy(int copy);

}  // namespace qx
