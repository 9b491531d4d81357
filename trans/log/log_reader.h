// Reading log files: a table of 16 reader slots, each holding one file locked shared
// or exclusively and a buffer with a window of the file. A reader linked to a log slot
// sees records still in the writer's buffer.
//
// Rules:
// 1. A record is accepted only with 0xA1A1, a known type, a length that is a multiple
//    of 4, at least 28 (132 for the header), lying inside the file, the window and the
//    buffer, and 0xA2A2 at its end; else kLogFileCorrupted, registered with the
//    position and length. Nothing outside a buffer is ever read.
// 2. 0xA3A3 where a record would start is the end of the log (error 0, end flag when
//    the reader's own buffer was used); so is a read of fewer than 12 bytes.
// 3. A linked reader never reads the file at or past the writer's buffer start: those
//    positions come from the writer's buffer (valid until its next flush).
// 4. Readers never crash the transaction manager; callers decide.
// 5. Bytes of a window from the end mark on may be stale (the file grows by zeroed
//    chunks and later flushes overwrite them): forward reading takes the end of the log
//    or a bad record only from a fresh read of the file at that position.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "trans/files/file_descriptor.h"

namespace qx {

struct DeviceFile;

inline constexpr int kLogReaders = 16;
inline constexpr int kLockShared = 1;
inline constexpr int kLockExclusive = 2;
inline constexpr int32_t kBackwardLoad = 4096;

struct LogReader {
    uint8_t in_use;
    uint8_t end_reached;
    uint8_t mode;
    uint16_t count;
    int linked;  // log slot, -1 none
    FileDescriptorBlock fdb;
    DeviceFile* file;
    int32_t window_start;  // -1 empty
    int32_t window_end;
    int32_t buffer_size;
    uint8_t* buffer;
};

extern LogReader* local_log;
// File reads made by readers (their own buffers and callers' buffers), for tests.
extern uint64_t log_reader_file_reads;

ResultCode seq_init();
void seq_exit();
// The reader index, or kObjectLocked / kTooManyLogFiles.
int seq_lock_log(const FileDescriptorBlock* fdb, int mode);
ResultCode seq_unlock_log(int reader);
ResultCode seq_open_log(int reader, int32_t size);
ResultCode seq_close_log(int reader);
const FileDescriptorBlock* seq_get_info(int reader, DeviceFile** file);
void seq_set_info(int reader, int log_slot);
int seq_eof_log(int reader);
int64_t seq_log_size(int reader);

// The record at position (forward), or null: at the end with *error 0, else the error.
const uint8_t* seq_read_log(int reader, int32_t position, ResultCode* error);
// One record copied into the caller's buffer (also from the writer's buffer): 0,
// kEndOfData at the end of the log, or the error.
ResultCode rnd_read_log(int reader, int32_t position, void* buffer, int32_t size);
// Backward reading along a chain; position -1 ends the reading (end flag, no error).
const uint8_t* rev_read_log(int reader, int32_t position, ResultCode* error);

const uint8_t* seq_log_read_header(int reader, ResultCode* error);
// 1 when the bytes hold a whole log file header (marks, type, length, previous field,
// magic, trailer), with the restart id and log number it names; else 0.
int log_header_identity(const uint8_t* header, int64_t size, int32_t* restart_id, int32_t* log_number);
// 0 when the file's header names the reader's log (its descriptor's database and
// group); kFileNotFound when a whole header names another log (a file of the same
// name left by another log: it counts as missing); else the read or framing failure.
ResultCode seq_log_check_identity(int reader);
ResultCode seq_log_write_header(int reader, const uint8_t* header);
ResultCode seq_log_contains_backup(int reader, int32_t database, int32_t backup, int32_t device,
                                   int32_t medium);

// Checks the framing of a record of `available` bytes at the given file position
// (rule 1); 0 or kLogFileCorrupted.
ResultCode check_record_framing(const uint8_t* record, int64_t available);

// Sectors of the last flush that never reached the disk hold what was there before:
// zeros, as nothing but zeros follows a log's end mark (log_writer.h, invariant 1). A
// record of the current image coding never holds a whole 512-byte sector of zeros
// (its runs hold no 64 zero words in a row, image_coding.h rule 5, and deflate takes
// any run of zeros; other records are short or hold no such data), so a framed record
// at the position that covers one is torn. The older coding stores words as they
// are: its records are never judged so.
inline constexpr int32_t kLogSector = 512;
bool record_torn(const uint8_t* record, int32_t position, int coding);

}  // namespace qx
