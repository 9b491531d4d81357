// BACKUP DATABASE, RESTORE DATABASE, BACKUP TABLE and SERVER CHECKPOINT as command
// programs, and the callbacks command 45 runs for them over the rows of the Master's
// and the database's system tables.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "server/restart/restart.h"

namespace qx {

struct ServerProcess;
struct CommandProgram;
struct FileDescriptorBlock;

// The record of a RESTORE DATABASE program: 44 bytes.
struct RestoreRecord {
    char name[32];
    int32_t database;
    int32_t backup;
    int32_t partial;
};
static_assert(sizeof(RestoreRecord) == 44);

// A program's database, backup and table: the data of BACKUP TABLE's callbacks.
struct BackupTarget {
    int32_t database;
    int32_t backup;
    int32_t table;
};

// BACKUP DATABASE; options bit 0 index files too, bit 1 REPLACE. 0: the program
// started, or the refusal answered.
ResultCode backup_database(ServerProcess* process, const char* name, const char* data, const char* index,
                           const char* blob, int32_t options);
// RESTORE DATABASE: the server administrator only, checked before "Master" is
// recognised (its refusal answered here, 0). 0 when started, else the error (the
// caller answers it).
ResultCode restore_database(ServerProcess* process, const char* name, int32_t backup, int partial,
                            const StopPoint* stop);
// SERVER CHECKPOINT (after sa_command). 0: started, or the failure answered.
ResultCode server_checkpoint(ServerProcess* process);
// BACKUP_TABLE (body: database id, table object word). 0: started, or the refusal
// answered.
ResultCode do_backup_table(ServerProcess* process);

// The callbacks, data as named.
ResultCode use_prev_bup(CommandProgram* program, void* target);      // BackupTarget
ResultCode set_bup_done(CommandProgram* program, void* target);      // BackupTarget
ResultCode bup_find_db(CommandProgram* program, void* record);       // RestoreRecord
ResultCode bup_lock_db(CommandProgram* program, void* record);       // RestoreRecord
ResultCode set_no_bup_db(CommandProgram* program, void* record);     // RestoreRecord
ResultCode read_db_id(CommandProgram* program, void* database);      // int32_t
// The backup mark of the table (int32_t table id) in the open SysTables accessor.
ResultCode set_bup_pending(CommandProgram* program, void* table);

// The closing steps of a program that changed a table's files: the database's SysTables
// locked (5) and opened, the table's backup mark set, closed; a checkpoint and the
// commit. The operands live as long as the program.
ResultCode mark_backup_and_commit(ServerProcess* process, FileDescriptorBlock* systables_data,
                                  FileDescriptorBlock* systables_index, int32_t* database, int32_t* systables,
                                  int32_t* table);

// Command 44: the restore of the command's database from its backup up to the stop
// point, waited for.
Result32 perform_restore(CommandProgram* program, void* database, uint32_t backup, uint8_t partial,
                         const void* quit);

}  // namespace qx
