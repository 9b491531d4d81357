// What the recoverable set operations share: resolving their handle and set id the
// one way the operations do, registering file and block failures as -10108 with their
// details, and syncing the folder of a file after its entry changed.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "trans/files/file_descriptor.h"
#include "trans/manager/transaction_manager.h"

namespace qx {

struct DataSet;

// The source name bad set ids are logged with.
inline constexpr const char kOpsSource[] = "trans/recmgr";

// The live transaction of a handle (touched), or null with *code: the handle's
// resolution, or rm_down_error for the slot byte 255 while the manager is down. With
// allow_none the slot byte 255 gives null with *code 0 while the manager is up.
TransactionSlot* op_transaction(TransactionHandle handle, bool allow_none, ResultCode* code);
// The set of an id, or null after logging the id as bad and crashing the manager with
// -12861 (tm_global_error too).
DataSet* op_set(uint32_t set_id, int line);
// -12861 for a bad id (op_set failed).
inline constexpr ResultCode kBadSetIdCode = kInternalError;

// -10108 registered for the block with the system code (30 read-only, 27 too large);
// the registered id, also tm_global_error.
ResultCode block_error(DataSet* set, int operation, int64_t address, int64_t length,
                       int system_code);
// 1 when the block lies inside 32-bit file positions; else block_error with 27.
bool block_in_range(DataSet* set, uint32_t address, uint32_t length, ResultCode* code);
// The location manager's last failure (else the code) registered for the file and
// qualified as -10108; also tm_global_error.
ResultCode location_failure(const FileDescriptorBlock* fdb, ResultCode code, int operation);
// The device manager's last failure (else the code) registered for the file and
// qualified as -10108; also tm_global_error.
ResultCode device_failure(const FileDescriptorBlock* fdb, ResultCode code, int operation);
// Makes a rename or delete in the file's folder durable; 0 or the failure.
ResultCode sync_file_folder(const FileDescriptorBlock* fdb);

// While a backup record is written, the set's descriptor in the log's table carries
// the backup number in place of its group; kNoSetId ends it (set_log_facts.cpp).
void describe_backup(uint32_t set_id, int32_t backup_number);

// Files named by descriptors (the descriptor learns the device the file was found on).
// Whether the file exists on a device its descriptor may use.
bool named_file_exists(FileDescriptorBlock* fdb);
// 1 with *stamp when the file exists, 0 when it does not, -1 on failure (-10108 in
// tm_global_error). A set holding the file open answers from its own stamp.
int named_file_stamp(FileDescriptorBlock* fdb, uint32_t* stamp);
// Closes the file of the set known under the descriptor's identity, if open; 1 or 0.
int close_known_set(const FileDescriptorBlock* fdb);
// Deletes the file (a missing one is success) and syncs its folder; 0 or -10108.
ResultCode delete_named_file(FileDescriptorBlock* fdb);
// Renames the file to the plain name and syncs its folder; 0 or -10108.
ResultCode rename_named_file(FileDescriptorBlock* fdb, const char* new_name);

}  // namespace qx
