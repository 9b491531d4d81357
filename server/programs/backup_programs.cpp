/*
 * Builds the command programs for database backup and restore, single-table backup and checkpoint,
 * and supplies steps that such programs execute. The builders append commands through a Build
 * chain, and the commands run in that order once the program is started. Steps share state through
 * a BackupTarget or RestoreRecord in the process's arena: one command fills in the database or
 * backup, and later ones read it by address. A step that reads or changes a system table works on
 * the program's accessor, so it must sit between the commands that open and close that table.
 */
#include "server/programs/backup_programs.h"

#include <strings.h>

#include <cstring>

#include "common/base/app_type.h"
#include "common/base/byte_order.h"
#include "common/base/codes.h"
#include "common/base/session_block.h"
#include "common/base/statement_header.h"
#include "datadic/access/system_rows.h"
#include "datadic/catalogue/catalogue.h"
#include "datadic/ddl/databases/databases.h"
#include "query/process/query_tables.h"
#include "query/process/server_process.h"
#include "server/admin/server_words.h"
#include "server/answers/error_answers.h"
#include "server/background/background_processes.h"
#include "server/connections/connection_info.h"
#include "server/connections/connection_services.h"
#include "server/programs/command_program.h"
#include "server/programs/index_creation.h"
#include "trans/backup/backup.h"
#include "trans/restore/restore.h"

namespace qx {
namespace {

namespace sb = session_block;
namespace sh = statement_header;

// Modes for the set locks: shared where a program only reads a system table or a table's files,
// exclusive where it is going to change the system table.
constexpr uint8_t kShared = 3;
constexpr uint8_t kExclusive = 5;
// Bits of the options argument of backup_database; options 3 asks for index files and replacement
// together.
constexpr int32_t kIndexFiles = 1;
constexpr int32_t kReplace = 2;
constexpr int16_t kUserLevel = 0;

// The Master's and a database's system tables, addressed by pointer in commands.
const int32_t kMaster = kMasterDatabaseId;
const int32_t kSysDatabasesTable = kSysDatabases;
// The id of SysTables is held in both signednesses because table_names_cmd takes a uint32_t
// pointer and global_obj_cmd an int32_t pointer. Static storage keeps the addresses valid until
// the commands run.
const uint32_t kSysTablesId = kSysTables;
const int32_t kSysTablesTable = kSysTables;

// No constructor runs on the memory, so T has to be a plain structure, and each caller must test
// for null.
template <typename T>
T* arena_new(ServerProcess* process) {
    return static_cast<T*>(arena_alloc(&process->arena, sizeof(T)));
}

// A chain of builders: each runs only while the ones before succeeded.
struct Build {
    ServerProcess* process;
    ResultCode code = 0;
    template <typename F>
    Build& then(F step) {
        // The step is called at once, while the program is being built; only the commands it
        // appends run later. Capturing a builder's locals by reference is therefore fine, but an
        // address handed to a command must outlive the builder.
        if (code == 0) code = step();
        return *this;
    }
};

// Locks a Master table's data and index files in the mode and closes both sets (the
// locks stay); `keep` leaves them open.
ResultCode lock_master_table(ServerProcess* process, int table, uint8_t mode, bool keep = false) {
    FileDescriptorBlock* data = nullptr;
    FileDescriptorBlock* index = nullptr;
    ResultCode code = table_desc(process, kMasterDatabaseId, table, &data, &index);
    if (code == 0) code = lock_sets(process, data, index, mode);
    if (code == 0 && !keep) code = close_sets(process);
    return code;
}

// The SysTables of the database the program finds at run time, locked in the mode and
// opened on the accessor (closed with 18 and the sets' close by the caller).
ResultCode open_systables(ServerProcess* process, int32_t* database, uint8_t mode) {
    FileDescriptorBlock* data = nullptr;
    FileDescriptorBlock* index = nullptr;
    // The database goes in by address because its number may still be unset at this point; an
    // earlier command of the same program fills it in before this one runs.
    ResultCode code = table_names_cmd(process, database, const_cast<uint32_t*>(&kSysTablesId), &data, &index);
    if (code == 0) code = lock_sets(process, data, index, mode);
    if (code == 0) code = global_obj_cmd(process, kCmdOpenTable, database, const_cast<int32_t*>(&kSysTablesTable));
    return code;
}

// The sets are kept open here because the table is opened on the accessor over them;
// close_table_and_sets is the matching end.
ResultCode open_sysdatabases(ServerProcess* process, uint8_t mode) {
    ResultCode code = lock_master_table(process, kSysDatabases, mode, true);
    if (code == 0)
        code = global_obj_cmd(process, kCmdOpenTable, const_cast<int32_t*>(&kMaster),
                              const_cast<int32_t*>(&kSysDatabasesTable));
    return code;
}

// Undoes the opening in reverse: the accessor's table first, then the file sets under it.
ResultCode close_table_and_sets(ServerProcess* process) {
    ResultCode code = nr_cmd(process, kCmdCloseTable);
    if (code == 0) code = close_sets(process);
    return code;
}

// Progress: one more set backed up.
ResultCode count_set(CommandProgram* program, void*) {
    // backup_file appends this step after the set's close, so a file counts only once it has been
    // copied, unlocked and closed.
    ++program->process->done;
    return 0;
}

// Progress: the sets to back up, counted from the database's SysTables once it is open
// (data files, and index files with the option).
ResultCode count_sets(CommandProgram* program, void* target) {
    const auto* t = static_cast<const BackupTarget*>(target);
    Result32 error = 0;
    dd::SystemTableAccessor* a = dd::init_systables(t->database, 0, &error);
    if (a == nullptr) return 0;  // only the figure is lost
    uint32_t files = 0;
    int32_t table = 0;
    char file_name[dd::kTableFileNameSize + 1] = {};
    while (dd::next_systable(a, &table, file_name, &error)) {
        // In a database backup the table field holds the files per table, 1 or 2, not a table id.
        // Ten rows with a file name give a total of 20 when index files are included; a row
        // without a name adds nothing.
        if (file_name[0] != '\0') files += static_cast<uint32_t>(t->table);
    }
    dd::exit_systables(a);
    program->process->done = 0;
    program->process->total = files;
    return 0;
}

// Backs up one file of a table (set A, shared), then unlocks, closes and counts it.
ResultCode backup_file(ServerProcess* process, FileDescriptorBlock* file, BackupTarget* target, uint32_t flags) {
    // The target must stay in the arena until the program ends, since the backup command holds the
    // addresses of its database and backup fields. The file descriptor is passed by value and must
    // already be known when this is called.
    return Build{process}
        .then([&] { return slock_cmd(process, kCmdLockSetA, file, kShared); })
        .then([&] { return backup_cmd(process, kCmdBackupSet, &target->database, &target->backup, nullptr, flags); })
        .then([&] { return nr_cmd(process, kCmdUnlockSetA); })
        .then([&] { return nr_cmd(process, kCmdCloseSetA); })
        .then([&] { return execute_cmd(process, count_set, nullptr); })
        .code;
}

// The program started, or the failure answered at once. 0.
ResultCode start_or_answer(ServerProcess* process, ResultCode built) {
    // Takes the result of building, so a build failure and a start failure share one path: the
    // program is dropped and the client gets the error. The return of 0 means the request has been
    // dealt with, not that it succeeded.
    if (built == 0) built = start_program_process(process);
    if (built != 0) {
        process->program = nullptr;
        prepare_error_answer(process, make_result(built));
        send_answer_to_client(process);
    }
    return 0;
}

// The process's or its connection's transaction.
bool in_user_transaction(const ServerProcess* process) {
    // Both places are checked because a transaction may be held by the connection while the
    // process itself has none.
    return process->transaction != kNoTransaction ||
           connection_user_transaction(process->connection) != kNoTransaction;
}

const ConnectionSessionBlock* session_of(const ServerProcess* process) {
    ConnectionSessionBlock* session = nullptr;
    if (ComInfo(static_cast<int32_t>(process->connection), &session, nullptr) != 0) return nullptr;
    return session;
}

// Appends a whole database backup as one transaction. The middle part is a loop: fetch the next
// table, back up its files, go back. The loop's exit leads to the commands that clear the backup
// marks and commit the backup. SysDatabases, SysPartitions, SysBackups and SysLogs are locked
// exclusively only after the loop, so the long copying phase holds just shared locks on
// SysDatabases.
ResultCode backup_program(ServerProcess* process, const char* name, const char* data, const char* index,
                          const char* blob, int32_t options, int32_t creator) {
    auto* target = arena_new<BackupTarget>(process);
    if (target == nullptr) return kServerNoMemory;
    // This field is read by count_sets only; the marks of a whole database are cleared by
    // kCmdClearBackupMarks, not through set_bup_done, which would take the value for a table id.
    target->table = (options & kIndexFiles) != 0 ? 2 : 1;  // files per table, for the progress
    FileDescriptorBlock* table_data = nullptr;
    FileDescriptorBlock* table_index = nullptr;
    ProgramCommand* loop = nullptr;
    const uint32_t flags = (options & kReplace) != 0 ? kBackupReplace : 0;
    Build b{process};
    b.then([&] { return prepare_program(process); })
        .then([&] { return nr_cmd(process, kCmdBegin); })
        .then([&] { return data != nullptr || index != nullptr ? lock_master_table(process, kSysDevices, kExclusive) : 0; })
        .then([&] { return lock_master_table(process, kSysDatabases, kShared, true); })
        .then([&] {
            return begin_bup_cmd(process, &target->database, &target->backup, const_cast<char*>(data),
                                 static_cast<uint32_t>(options & kIndexFiles), name, index, blob,
                                 static_cast<uint32_t>(creator));
        })
        .then([&] { return name_cmd(process, kCmdOpenDatabase, name); })
        .then([&] { return execute_cmd(process, count_sets, target); })
        .then([&] { return unlock_sets(process); })
        .then([&] { return close_sets(process); })
        .then([&] { return open_systables(process, &target->database, kShared); })
        .then([&] { return close_table_and_sets(process); })
        .then([&] { return next_tab_row_cmd(process, &target->database, &table_data, &table_index); })
        .then([&] {
            // Must be taken directly after next_tab_row_cmd, while that is still the last command.
            // Once backup_file has appended its commands, the go-to would jump back into the
            // middle of the loop and no further table would be fetched.
            loop = get_last_cmd(process);
            return backup_file(process, table_data, target, flags);
        })
        .then([&] { return (options & kIndexFiles) != 0 ? backup_file(process, table_index, target, flags) : 0; })
        .then([&] { return jump_cmd(process, kCmdGoTo, loop); })
        .then([&] { return open_systables(process, &target->database, kExclusive); })
        .then([&] {
            // The loop's exit: the first command after its go-to.
            ProgramCommand* c = loop;
            while (c->next != nullptr && c->opcode != kCmdGoTo) c = c->next;
            // This can be set only now: the commands of open_systables had to be appended first,
            // or the go-to would have no successor. When the tables run out, the program continues
            // with the exclusive lock on SysTables, skipping both the backups and the go-to.
            loop->target = c->next;
            return nr_cmd(process, kCmdClearBackupMarks);
        })
        .then([&] { return close_table_and_sets(process); })
        .then([&] { return lock_master_table(process, kSysDatabases, kExclusive); })
        .then([&] { return lock_master_table(process, kSysPartitions, kExclusive); })
        .then([&] { return lock_master_table(process, kSysBackups, kExclusive); })
        .then([&] { return lock_master_table(process, kSysLogs, kExclusive); })
        .then([&] { return nr_cmd(process, kCmdCloseDatabase); })
        .then([&] { return backup_cmd(process, kCmdCommitBackup, &target->database, &target->backup, nullptr, 0); })
        .then([&] { return nr_cmd(process, kCmdCommit); });
    return b.code;
}

// The order carries the data: bup_find_db turns the name into record->database, which the
// SysTables open and the restore command then read by address. bup_lock_db needs SysTables open on
// the accessor, so it stands between that open and its close. SysDatabases is locked shared for
// the lookup and exclusively only after the restore, when set_no_bup_db changes the row.
ResultCode restore_program(ServerProcess* process, RestoreRecord* record, const QuitRule* quit) {
    return Build{process}
        .then([&] { return prepare_program(process); })
        .then([&] { return nr_cmd(process, kCmdBegin); })
        .then([&] { return open_sysdatabases(process, kShared); })
        .then([&] { return execute_cmd(process, bup_find_db, record); })
        .then([&] { return close_table_and_sets(process); })
        .then([&] { return open_systables(process, &record->database, kExclusive); })
        .then([&] { return execute_cmd(process, bup_lock_db, record); })
        .then([&] { return close_table_and_sets(process); })
        .then([&] { return lock_master_table(process, kSysBackups, kShared); })
        .then([&] { return lock_master_table(process, kSysPartitions, kShared); })
        .then([&] { return lock_master_table(process, kSysLogs, kShared); })
        .then([&] {
            // The record and the quit rule must live until the restore has run, because the
            // command keeps pointing at them; backup and partial are copied now, so later changes
            // to them in the record have no effect here.
            return restore_cmd(process, &record->database, static_cast<uint32_t>(record->backup),
                               static_cast<uint32_t>(record->partial), const_cast<QuitRule*>(quit));
        })
        .then([&] { return open_sysdatabases(process, kExclusive); })
        .then([&] { return execute_cmd(process, set_no_bup_db, record); })
        .then([&] { return close_table_and_sets(process); })
        .then([&] { return nr_cmd(process, kCmdCheckpoint); })
        .then([&] { return nr_cmd(process, kCmdCommit); })
        .code;
}

// Unlike the whole-database program, this one needs target->database and target->table set before
// it is built, because table_desc takes them by value. Only target->backup is found at run time,
// by use_prev_bup, which must precede both backup_file calls. Clearing the table's mark and
// committing the backup belong to the same transaction as the copying.
ResultCode backup_table_program(ServerProcess* process, BackupTarget* target) {
    FileDescriptorBlock* data = nullptr;
    FileDescriptorBlock* index = nullptr;
    return Build{process}
        .then([&] { return prepare_program(process); })
        .then([&] { return nr_cmd(process, kCmdBegin); })
        .then([&] { return lock_master_table(process, kSysDatabases, kShared); })
        .then([&] { return lock_master_table(process, kSysBackups, kShared); })
        .then([&] { return lock_master_table(process, kSysPartitions, kShared); })
        .then([&] { return execute_cmd(process, use_prev_bup, target); })
        .then([&] { return table_desc(process, target->database, target->table, &data, &index); })
        .then([&] { return backup_file(process, data, target, kBackupTableFlags); })
        .then([&] { return backup_file(process, index, target, kBackupTableFlags); })
        .then([&] { return open_systables(process, &target->database, kExclusive); })
        .then([&] { return execute_cmd(process, set_bup_done, target); })
        .then([&] { return close_table_and_sets(process); })
        .then([&] { return backup_cmd(process, kCmdCommitBackup, &target->database, &target->backup, nullptr, 0); })
        .then([&] { return nr_cmd(process, kCmdCommit); })
        .code;
}

// Sets or clears key 58 of the table's SysTables row in the open accessor.
ResultCode mark_table(CommandProgram* program, int32_t table, int flag) {
    // Without an open table on the accessor there is nothing to scan; the step was placed outside
    // an open and close pair.
    if (program->accessor == nullptr) return kServerNotImplemented;
    Result32 error = 0;
    // The scan starts from the first row whatever an earlier step did with the accessor.
    dd::reset_position(program->accessor);
    while (dd::next_row(program->accessor, &error)) {
        if (dd::get_int_col(program->accessor, dd::kKeyId, &error) != table) continue;
        // The row is locked before it is changed, and a failed lock skips the update. The scan
        // ends at the first row with the id.
        error = dd::lock_row(program->accessor);
        if (error == 0) error = dd::update_systable(program->accessor, flag);
        return result_primary(error);
    }
    // Reached when no row matched; the answer is then whatever next_row left in error.
    return result_primary(error);
}

}  // namespace

ResultCode set_bup_pending(CommandProgram* program, void* table) {
    // A data server without a name of its own keeps no backups: nothing to mark.
    if (sql_what_am_i == kAppUnnamedDataServer) return 0;
    // The table id is read when the step runs, so the pointer given to execute_cmd must still be
    // valid then.
    return mark_table(program, *static_cast<int32_t*>(table), 1);
}

// The counterpart of set_bup_pending, run after the table's files have been copied. Its argument
// is a BackupTarget rather than a bare table id.
ResultCode set_bup_done(CommandProgram* program, void* target) {
    return mark_table(program, static_cast<BackupTarget*>(target)->table, 0);
}

// Appends to a program that is already prepared and has begun its transaction, as it adds neither
// command itself. It supplies the closing checkpoint and commit, so nothing that belongs to the
// transaction may be appended after it. The mark is set before the commit and so stands or falls
// with the work it describes.
ResultCode mark_backup_and_commit(ServerProcess* process, FileDescriptorBlock* systables_data,
                                  FileDescriptorBlock* systables_index, int32_t* database, int32_t* systables,
                                  int32_t* table) {
    ResultCode code = lock_sets(process, systables_data, systables_index, kExclusive);
    if (code == 0) code = global_obj_cmd(process, kCmdOpenTable, database, systables);
    if (code == 0) code = execute_cmd(process, set_bup_pending, table);
    if (code == 0) code = nr_cmd(process, kCmdCloseTable);
    if (code == 0) code = close_sets(process);
    if (code == 0) code = nr_cmd(process, kCmdCheckpoint);
    if (code == 0) code = nr_cmd(process, kCmdCommit);
    return code;
}

ResultCode use_prev_bup(CommandProgram* program, void* target) {
    auto* t = static_cast<BackupTarget*>(target);
    // Hands bup_use the address of the same backup field that the later backup commands point at,
    // under the running program's transaction.
    return bup_use(t->database, &t->backup, program->process->transaction);
}

ResultCode bup_find_db(CommandProgram* program, void* record) {
    auto* r = static_cast<RestoreRecord*>(record);
    if (program->accessor == nullptr) return kServerNotImplemented;
    // The whole name field is copied into a zeroed buffer, so kObjectNameSize must never be
    // smaller than RestoreRecord's name.
    char name[kObjectNameSize] = {};
    std::memcpy(name, r->name, sizeof r->name);
    r->database = 0;
    return result_primary(dd::find_sysdatabase(program->accessor, name, &r->database));
}

// Runs with the SysTables of the database being restored open on the accessor. A full restore is
// refused while any table has a backup pending; a partial restore skips that test. The database is
// then taken through x_use_database.
ResultCode bup_lock_db(CommandProgram* program, void* record) {
    const auto* r = static_cast<const RestoreRecord*>(record);
    if (program->accessor == nullptr) return kServerNotImplemented;
    if (r->partial == 0) {
        Result32 error = 0;
        dd::reset_position(program->accessor);
        while (dd::next_row(program->accessor, &error)) {
            if (dd::get_int_col(program->accessor, dd::kKeyBackupPending, &error) != 0) return kRestoreIncomplete;
        }
        // The loop ends both at the last row and on a failed read; error tells the two apart, and
        // a failed read must not pass as having no pending tables.
        if (error != 0) return result_primary(error);
    }
    return result_primary(dd::x_use_database(&r->database, nullptr));
}

ResultCode set_no_bup_db(CommandProgram* program, void* record) {
    auto* r = static_cast<RestoreRecord*>(record);
    if (program->accessor == nullptr) return kServerNotImplemented;
    char name[kObjectNameSize] = {};
    // The id found by bup_find_db is passed in a local copy, so the lookup cannot alter
    // record->database.
    int32_t id = r->database;
    Result32 error = dd::find_sysdatabase(program->accessor, name, &id);
    if (error != 0) return result_primary(error);
    // Sets the column in the row the lookup has just found; update_row then has to follow to store
    // it.
    dd::set_int_col(program->accessor, dd::kKeyFlag, 0);
    return result_primary(dd::update_row(program->accessor));
}

// The accessor must already stand on the wanted row. The target is written even when reading
// fails, so its value counts only if the result is 0.
ResultCode read_db_id(CommandProgram* program, void* database) {
    if (program->accessor == nullptr) return kServerNotImplemented;
    Result32 error = 0;
    *static_cast<int32_t*>(database) = dd::get_int_col(program->accessor, dd::kKeyId, &error);
    return result_primary(error);
}

// Hands the restore to a separate process and makes the program wait for it. Success is reported
// as kWaitAndRetry rather than 0, because the restore has only been started when this returns.
Result32 perform_restore(CommandProgram* program, void* database, uint32_t backup, uint8_t partial,
                         const void* quit) {
    int32_t number = static_cast<int32_t>(backup);
    ResultCode code = 0;
    const int32_t id = start_restore_db(program->process->transaction, *static_cast<int32_t*>(database), &number,
                                        partial, static_cast<const QuitRule*>(quit), &code);
    // An id of 0 means no process was started; if no code explains why, the answer is
    // kServerNoMemory, so the failure can never come back as 0.
    if (id == 0) return code != 0 ? code : kServerNoMemory;
    program->restore = id;  // its progress is the program's
    background::wait_process(id);
    return kWaitAndRetry;
}

// The checks run in a fixed order and the first refusal wins: no session, then an open
// transaction, then privilege. A refusal goes to the client through start_or_answer, so the caller
// sees 0 either way.
ResultCode backup_database(ServerProcess* process, const char* name, const char* data, const char* index,
                           const char* blob, int32_t options) {
    const ConnectionSessionBlock* session = session_of(process);
    ResultCode refused = 0;
    if (session == nullptr) {
        refused = kServerNotImplemented;
    } else if (in_user_transaction(process)) {
        refused = kUnsupportedInTransaction;
    } else if (static_cast<int16_t>(load_le16(session->bytes + sb::kPrivilege)) == kUserLevel) {
        // The level is read as a signed little-endian 16-bit value, and only level 0 is turned
        // away.
        refused = kCommandPrivilegeViolation;
    }
    if (refused == 0) {
        // The session pointer is known to be non-null here, because a missing session has already
        // set refused. The user id is passed on as the backup's creator.
        const auto creator = static_cast<int32_t>(load_le32(session->bytes + sb::kUserId));
        refused = backup_program(process, name, data, index, blob, options, creator);
    }
    return start_or_answer(process, refused);
}

// Only a failed administrator check is answered here. The later failures of this function are
// returned as codes without an answer, unlike in backup_database, so the caller has to deal with
// them.
ResultCode restore_database(ServerProcess* process, const char* name, int32_t backup, int partial,
                            const StopPoint* stop) {
    const Result32 administrator = sa_command(process);
    if (administrator != 0) {  // answered here: the code keeps its secondary
        prepare_error_answer(process, administrator);
        send_answer_to_client(process);
        return 0;
    }
    // The comparison ignores case, so master and MASTER also go to restore_server, which takes the
    // place of the record and program built below.
    if (name != nullptr && strcasecmp(name, "Master") == 0)
        return restore_server(nullptr, nullptr, nullptr, backup, partial, stop);
    if (in_user_transaction(process)) return kUnsupportedInTransaction;
    // Both go into the arena because the program's commands use them after this function has
    // returned.
    auto* record = arena_new<RestoreRecord>(process);
    auto* quit = arena_new<QuitRule>(process);
    if (record == nullptr || quit == nullptr) return kServerNoMemory;
    std::strncpy(record->name, name != nullptr ? name : "", sizeof record->name - 1);
    record->backup = backup;
    record->partial = partial;
    *quit = quit_rule(stop);
    ResultCode code = restore_program(process, record, quit);
    if (code == 0) code = start_program_process(process);
    // A half-built or unstarted program must not stay attached to the process.
    if (code != 0) process->program = nullptr;
    return code;
}

// A process without a transaction gets begin, checkpoint, commit. A process already in one gets
// the checkpoint alone, since a commit here would end a transaction that this request did not
// begin.
ResultCode server_checkpoint(ServerProcess* process) {
    const bool own = process->transaction == kNoTransaction;
    return start_or_answer(process, Build{process}
                                        .then([&] { return prepare_program(process); })
                                        .then([&] { return own ? nr_cmd(process, kCmdBegin) : 0; })
                                        .then([&] { return nr_cmd(process, kCmdCheckpoint); })
                                        .then([&] { return own ? nr_cmd(process, kCmdCommit) : 0; })
                                        .code);
}

// The request body holds two little-endian 32-bit values, the database at offset 0 and the table
// word at offset 4. The table word carries the object's kind as well as its id, so the kind is
// tested first and only the id goes into the target.
ResultCode do_backup_table(ServerProcess* process) {
    const uint8_t* request = process_request(process);
    const auto database = static_cast<int32_t>(load_le32(request + sh::kBody));
    const uint32_t table = load_le32(request + sh::kBody + 4);
    ResultCode refused = 0;
    if (in_user_transaction(process)) {
        refused = kUnsupportedInTransaction;
    } else if (object_kind(table) != kObjectKindTable) {
        refused = kUnknownTable;
    }
    // The access check is skipped once the request is refused, so a word that is not a table never
    // reaches it. Its failure is answered directly below because start_or_answer takes only a
    // primary code and would lose the secondary.
    Result32 access = refused == 0 ? index_table_access(process, database, table) : 0;
    if (refused == 0 && access != 0) {
        process->program = nullptr;
        prepare_error_answer(process, access);
        send_answer_to_client(process);
        return 0;
    }
    if (refused == 0) {
        auto* target = arena_new<BackupTarget>(process);
        if (target == nullptr) {
            refused = kServerNoMemory;
        } else {
            *target = BackupTarget{database, 0, static_cast<int32_t>(object_id(table))};
            refused = backup_table_program(process, target);
        }
    }
    return start_or_answer(process, refused);
}

}  // namespace qx
