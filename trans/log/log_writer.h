// Writing the records of the write-ahead log into the buffers of the log slots, and
// flushing the buffers to the files.
//
// Invariants:
// 1. A log file ends with 0xA3A3 right after its last flushed record: every flush
//    writes the buffer and the end mark in one write at the buffer start, then
//    forces it to disk; a failed flush writes the end mark alone there. The file
//    grows by zero-filled chunks of 65536 bytes (grow_by_chunk), so most flushes
//    overwrite bytes it already has; nothing past the end mark is read. Only zeros
//    follow the end mark of a log that is written to: a log is continued only after
//    end_log_file made zero whatever a crash left behind its end, so a sector of a
//    flush that never reached the disk reads as zeros (log_reader.h, record_torn).
// 2. A failed write or fsync is never retried nor taken as success: the manager
//    crashes with kLogFileIoError, as the primary code of the registered device
//    error (file, host error) when there is one, and the buffer's bytes count as lost.
// 3. A transaction's identity (+12 of each of its records) is the position of its own
//    first record, taken when that record is placed (after any set record, flush or
//    checkpoint the placing needed); +16 chains back to -1.
// 4. A transaction's records all go to the file of its log slot, chosen at its first
//    record; a set's set record precedes the set's first record in each file.
// 5. Writers never flush to answer a commit: log_end only places the record; the
//    group commit (group_commit.h) writes it and answers.
// 6. Transaction records end at or below kTransactionRecordLimit (else
//    kLogOverwritten); commit and abort records use the room above.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "common/time/date_time.h"
#include "trans/files/file_descriptor.h"

namespace qx {

struct DeviceFile;
struct TransactionSlot;

// What the log needs to know of a data set to write records about it.
struct LogSetInfo {
    uint32_t stamp;
    int32_t database;
    uint8_t logging_off;   // grows of such sets write nothing
    int32_t position[2];   // its set record in each log slot's file, -1 none
    FileDescriptorBlock fdb;
};

// The data sets answer them (ops/set_log_facts.cpp). The set's facts, or
// kInternalError for an unknown set id.
ResultCode set_log_info(uint32_t set, LogSetInfo* info);
// Records the set record's position for the slot (-1 forgets it) and enters the set in
// the log's list of sets.
ResultCode set_log_position(uint32_t set, int slot, int32_t position);

// Each writer returns 1, or 0 with tm_global_error set.
int log_begin(TransactionSlot* t, uint32_t value);
int log_update(uint16_t type, TransactionSlot* t, uint32_t set, uint32_t address,
               const uint8_t* old_image, const uint8_t* new_image, int32_t length,
               int32_t* position, int32_t* needed);
int log_grow(TransactionSlot* t, uint32_t set, uint32_t new_size);
int log_user(TransactionSlot* t, uint32_t kind, int32_t length, const void* data);
int log_fdb(TransactionSlot* t, uint16_t type, int32_t link, const char* name, uint32_t set,
            uint32_t stamp, int deletion_kind);
int log_set(int slot, uint32_t set, int32_t* needed);
// *stamp (when given) gets the header's time stamp.
int log_header(int slot, DateTime* stamp = nullptr);
// The checkpoint's position, or -1. With `out` given the Master files are not flushed
// first; *out receives the position.
int32_t log_chkpnt(int slot, int32_t start, const int32_t* list, int count, int32_t* out);
int log_end(TransactionSlot* t, uint16_t type);

// 0, or kLogFileIoError after crashing the manager (invariant 2). Forces to disk
// the bytes written earlier for a sync that runs apart (write_log) too.
ResultCode flush_log(int slot);
// Writes the buffer and the end mark as flush_log does, without forcing them: the
// bytes count as written (buffer_start) but on disk only once a sync that began after
// this write ends (log_synced, or any flush_log of the slot). 0, or kLogFileIoError
// after crashing the manager.
ResultCode write_log(int slot);
// A sync of the slot's file (restart id and log number as when it began) that began
// when `end` bytes were written ended with the host's error (0: success): the bytes
// before `end` are on disk, or the manager crashes. 1 when it concerned the slot's
// open file, else 0.
int log_synced(int slot, int32_t restart_id, int32_t log_number, int32_t end, int host_error);
// The idle flush: flushes every slot holding bytes, answers the due commit waiters;
// how many slots it flushed.
int flush_log_buffers();
// At a crash: writes the buffer of a slot holding a commit; the end mark alone when
// that fails.
void dump_log(int slot);
// Ends the log file at the position: the end mark there (with `mark`) and zeros over
// anything but zeros behind it up to the file's size (a torn or dropped tail, the
// buffer of a failed flush), forced to disk when anything was written. 0, or
// kLogFileIoError with the device error registered against the file.
ResultCode end_log_file(DeviceFile* file, const FileDescriptorBlock* fdb, int32_t at, bool mark);
// Grows the file to the next multiple of 65536 bytes when position + length crosses
// one, writing zeros behind position + length (every flush does so before its write);
// 0 or kLogFileIoError after crashing the manager.
ResultCode grow_by_chunk(int slot, int32_t position, int32_t length);

}  // namespace qx
