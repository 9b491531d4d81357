// The two log slots of the write-ahead log and the state every part of the log shares.
// A file's slot is its log number & 1; at most two files are open, the active one
// receiving new transactions and the previous one the records of transactions that
// began in it.
#pragma once

#include <cstdint>

#include "trans/files/file_descriptor.h"

namespace qx {

struct DeviceFile;

struct LogSlot {
    int32_t restart_id;         // 0: slot not in use
    int32_t log_number;
    int16_t reader;             // reader slot of the file, -1 none
    DeviceFile* file;           // the open file (the reader's)
    FileDescriptorBlock fdb;
    uint8_t coding;             // 1 NodeImage, 0 ImageDelta (older file continued)
    uint8_t backoff;            // checkpoint back-off counter
    uint8_t master;             // a Master set changed in this file, not yet flushed
    uint8_t master_changed;     // such a change since the last checkpoint record
    int32_t open_transactions;  // transactions with records here that have not ended
    int32_t buffer_start;       // file position of the buffer = bytes written; -1 unknown
    int32_t last_record;        // -1 none
    int32_t last_checkpoint;    // -1 none
    int32_t last_change;        // the last record changing sets or the user log; -1 none
    int32_t cut;                // this log's checkpoint of the last cut (log_cuts.h); -1 none
    uint32_t flush_timer;       // tick of the first commit waiting in the buffer; 0 none
    int32_t buffered;           // bytes in the buffer
    int32_t buffer_size;        // room for records (item 501); 2 more for the end mark
    uint8_t* buffer;
    // Written bytes not yet forced to disk (log_sync.h): then only those before
    // synced_end are on disk, else all before buffer_start.
    uint8_t sync_pending;
    int32_t synced_end;
};

inline constexpr int kLogSlots = 2;
// Positions stay signed 32-bit: the service switches and closes logs by this size,
// and transaction records never end beyond kTransactionRecordLimit.
inline constexpr int32_t kLogSwitchLimit = 0x7F000000;
inline constexpr int32_t kTransactionRecordLimit = 0x7FF00000;

extern LogSlot* log_file;  // [kLogSlots], from rm_init
extern int active_log;     // -1 until a log is activated
extern bool cold_started;

inline bool slot_in_use(int slot) {
    return log_file != nullptr && slot >= 0 && slot < kLogSlots && log_file[slot].restart_id != 0;
}
inline int32_t slot_end(const LogSlot& slot) {
    return slot.buffer_start + slot.buffered;
}
// The bytes of the file on disk (-1 unknown).
inline int32_t durable_end(const LogSlot& slot) {
    return slot.sync_pending ? slot.synced_end : slot.buffer_start;
}

}  // namespace qx
