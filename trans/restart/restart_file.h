// The restart file "RESTART.SQL": the transaction system's own journal of which logs
// exist and where, where their last checkpoints are, which databases were recovered
// or dropped and which backups exist. It is kept twice (duplexed) on two devices when
// two are available; the layout is in restart_format.h, the summary in memory in
// restart_cache.h.
//
// Invariants:
// 1. A record goes to copy 0 and is forced to disk, then to copy 1 and is forced to
//    disk; only then does the event that caused it go on. Each append writes the
//    record and the end mark 0xA3A3 after it in one write.
// 2. At open each copy is read to its last whole record; a torn final record is
//    dropped (0xA3A3 written at its start and synced). A copy whose records are a
//    prefix of the other's is completed from it (bytes copied, end mark, synced).
//    Whole records that differ, neither copy a prefix of the other: -12664.
// 3. A copy is only ever made whole: it is built as "RESTART.TMP" in its folder,
//    synced, renamed to "RESTART.SQL" and the folder synced. A leftover "RESTART.TMP"
//    is deleted at open.
// 4. Syncs of the restart file are forced whatever the host driver's fsync switch
//    says; copies are created 0600 in folders 0700.
// 5. Lengths read from the file (records, items, lists, entries, names) are checked
//    against the record and the file before use; nothing outside a buffer is read.
//
// States: closed --res_db_open--> open --res_db_close--> closed. A crashed manager
// closes it too; delete-on-close removes both copies (a cold start that did not
// complete, or after res_db_delete).
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "common/time/date_time.h"

namespace qx {

struct DbList;
struct FileDescriptorBlock;

inline constexpr int kRestartCopies = 2;
inline constexpr int kCopyBeingRead = 2;  // "copy 2": the copy currently being read
inline constexpr int32_t kFirstRestartSystemDevice = 10;
inline constexpr int kRestartCandidates = 4;
inline constexpr char kRestartTempName[] = "RESTART.TMP";

// The code of the last failure of this module.
extern ResultCode last_error;

// ---- Life ------------------------------------------------------------------------
// 0 or kTransNoMemory.
ResultCode db_res_init();
void db_res_exit();
// *cold on entry: a cold start is allowed; on return: a cold start took place. The
// extra locations are two further folders (either may be null or empty).
ResultCode res_db_open(int* cold, const char* const* extra);
int res_db_is_open();
ResultCode res_db_devices(int32_t* device0, int32_t* device1);
// A copy open on the device is reopened on a system device of its own on the same
// folder, so that the device may be mounted elsewhere; 0 or kRestartFileIoError.
ResultCode res_db_leave_device(int32_t device);
void res_db_delete();
void res_db_close();
// The restart file as the log manager's start opens it: its memory, then the copies.
// The locations are items 506 and 507 (read again here) and the two further folders;
// *created: a cold start took place (cold allowed it).
ResultCode open_restart_file(int cold, int* created, const char* const* locations);

// The restart file lacks records a log shows it held (a torn append loses at most its
// last record): one level-1 line naming the log and what it shows, and
// kRestartFileCorrupted registered against the restart file at its end.
ResultCode res_db_behind_log(const char* log_name, const char* shows);

// ---- Events: each writes one record and updates the cache; 0 or a code ------------
ResultCode res_db_crash();
// The activation record carries the log header's time stamp when one is given (the
// log's identity, log/log_identity.h), else the time of writing.
ResultCode res_db_activate_log(const FileDescriptorBlock* log, DateTime* when, const DateTime* stamp = nullptr);
ResultCode res_db_archive_log(const FileDescriptorBlock* log, DateTime* when);
ResultCode res_db_delete_log(const FileDescriptorBlock* log);
ResultCode res_db_checkpoint(int32_t restart_id, int32_t log_number, int32_t position);
// Nothing for an empty list. A read-only device (30) on copies checked at open counts
// as success.
ResultCode res_db_recovered(const DbList* list);
ResultCode res_db_dropped(int32_t database);
ResultCode res_db_backup(int32_t database, int32_t backup_number, const uint8_t* description);

// ---- Writing a record: begin_record, item writers, commit_record -----------------
// Each returns 1, or 0 with last_error.
int begin_record(uint16_t kind);
int store_log(int32_t restart_id, int32_t log_number);
int store_fdb(const FileDescriptorBlock* fdb);
int store_offset(uint32_t position);
int store_backup(int32_t database, int32_t backup_number, const uint8_t* description);
int store_db(int32_t database);
int store_db_list(const DbList* list);
// Item 0x1005 and the list 0x2001 of the location's devices, with the extra device
// added when it is not 0 and not listed.
int store_devices(int32_t database, int32_t group, int purpose, int type, int32_t extra_device,
                  int32_t extra_medium);
// Writes the buffered record to every open copy (invariant 1); the time stamp.
// The record's time stamp is *stamp when given, else now; *when gets it.
int commit_record(DateTime* when, const DateTime* stamp = nullptr);

// ---- Reading: first_record / next_record, then the item loaders in order ---------
// The head of the record (its whole bytes follow it), or null: at the end with
// last_error 0, else the error.
const uint8_t* first_record(int copy);
const uint8_t* next_record(int copy);
const uint8_t* read_record(int copy, int64_t position);
// The position and length of the record last read.
int64_t current_record_position();
int32_t current_record_length();
int load_log(int32_t* restart_id, int32_t* log_number);
// The descriptor, and the device and location names it carries cut to 31 characters
// (buffers of kRestartNameSize bytes, either may be null).
inline constexpr int kRestartNameSize = 32;
int load_fdb(FileDescriptorBlock* fdb, char* device_name, char* location_name);
int load_offset(uint32_t* position);
int load_backup(int32_t* database, int32_t* backup_number, uint8_t* description);
int load_db(int32_t* database);
int load_db_list(DbList** list);
// Item 0x1005 and its devices: mounts each described device as a temporary one
// (DataServerRoot is device 1), adds the locations, and gives the descriptor the
// device and medium of the entry that matches the names.
int load_devices(FileDescriptorBlock* fdb, const char* device_name, const char* location_name);

// The copy records are read from when kCopyBeingRead is asked for.
int restart_copy_being_read();
// Whether the copy is open.
int restart_copy_open(int copy);

}  // namespace qx
