// The commands of a program, one function per opcode in a table of 49 entries.
#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/codes.h"
#include "common/base/server_answer.h"
#include "common/base/statement_header.h"
#include "datadic/access/accessor.h"
#include "datadic/access/system_rows.h"
#include "datadic/cache/table_cache.h"
#include "datadic/connections/open_databases.h"
#include "datadic/files/table_files.h"
#include "query/process/query_tables.h"
#include "query/process/server_process.h"
#include "server/background/background_processes.h"
#include "server/connections/connection_services.h"
#include "server/programs/backup_programs.h"
#include "server/programs/command_program.h"
#include "server/programs/index_creation.h"
#include "server/programs/reorg_table.h"
#include "trans/backup/backup.h"
#include "trans/files/system_files.h"
#include "trans/hooks/server_services.h"
#include "trans/locks/lock_manager.h"
#include "trans/ops/recoverable_sets.h"
#include "trans/recovery/checkpoints.h"
#include "trans/sets/data_set.h"

namespace qx {

namespace {

constexpr int kDatabaseNameKind = 0;

using Command = Result32 (*)(CommandProgram* program, ProgramCommand* command, ProgramCommand** next);

void* id_as_data(int32_t id) {
    return reinterpret_cast<void*>(static_cast<intptr_t>(id));
}

// Read afresh by each command, because the begin and commit commands change the process's
// transaction while the program runs.
TransactionHandle transaction_of(const CommandProgram* program) {
    return program->process->transaction;
}

FileDescriptorBlock* first_descriptor(const ProgramCommand* command) {
    return static_cast<FileDescriptorBlock*>(command->first);
}

// Waits for a started process: -12890, or the start's failure.
Result32 wait_for(int32_t id, ResultCode code) {
    // An id of 0 means no process was started; if the start gave no code either, the failure is
    // reported as lack of memory.
    if (id == 0) return code != 0 ? code : kServerNoMemory;
    background::wait_process(id);
    // Despite the name nothing is retried: perform_command moves to the next command before it
    // sleeps, so whatever wakes the program must mean that the awaited work is finished.
    return kWaitAndRetry;
}

Result32 lock_set(CommandProgram* program, ProgramCommand* command, uint32_t* set) {
    // The set is opened by the first lock command on the slot; a later one takes its lock on the
    // same open set and ignores its descriptor.
    if (*set == kNoSet) {
        const ResultCode code = rm_open(first_descriptor(command), set);
        if (code != 0) {
            *set = kNoSet;
            return code;
        }
    }
    // The process id and transaction_manager_done are handed over so that a lock granted later can
    // wake the program, and a refused one end it.
    const Result32 result = sql_lock_set(transaction_of(program), *set, static_cast<SetLockMode>(command->mode),
                                         id_as_data(program->process_id), transaction_manager_done);
    // A primary code of 0 or above counts as locked and becomes 0, because perform_command takes
    // any other value for a wait or a failure. Negative results pass unchanged, kWaitAndRetry
    // among them.
    if (result_primary(result) >= 0) return 0;
    return result;
}

Result32 close_set(uint32_t* set) {
    if (*set != kNoSet) rm_close(*set);
    *set = kNoSet;
    return 0;
}

// Unlocking leaves the set open and its id in the slot; closing is a separate command.
Result32 unlock_one(CommandProgram* program, uint32_t set) {
    if (transaction_of(program) != kNoTransaction && set != kNoSet) unlock_set(transaction_of(program), set);
    return 0;
}

Result32 lock_a(CommandProgram* p, ProgramCommand* c, ProgramCommand**) { return lock_set(p, c, &p->set_a); }
Result32 close_a(CommandProgram* p, ProgramCommand*, ProgramCommand**) { return close_set(&p->set_a); }
Result32 unlock_a(CommandProgram* p, ProgramCommand*, ProgramCommand**) { return unlock_one(p, p->set_a); }
Result32 lock_b(CommandProgram* p, ProgramCommand* c, ProgramCommand**) { return lock_set(p, c, &p->set_b); }
Result32 close_b(CommandProgram* p, ProgramCommand*, ProgramCommand**) { return close_set(&p->set_b); }
Result32 unlock_b(CommandProgram* p, ProgramCommand*, ProgramCommand**) { return unlock_one(p, p->set_b); }

// Fills a table's data and index descriptors from its file name.
Result32 fill_table_files(int32_t database, int32_t table, const char* file_name, FileDescriptorBlock* data,
                          FileDescriptorBlock* index) {
    const ResultCode code = dd::table_descriptor(data, file_name, database, table, "");
    if (code != 0) return code;
    *index = *data;
    // Both descriptors start from the same base name, so the copy has to be made before this call
    // changes one of them.
    dd::data_file_name(data);
    dd::index_file_name(index);
    return 0;
}

// One run delivers one table. The scan's position stays in the program's accessor between runs, so
// a jump back to this command fetches the next table; when there is none left, control goes to the
// target. The loop's body must not use open_table or close_table, which take over the same
// accessor.
Result32 next_table(CommandProgram* p, ProgramCommand* c, ProgramCommand** next) {
    const int32_t database = *static_cast<int32_t*>(c->first);
    Result32 error = 0;
    if (p->accessor == nullptr) {
        p->accessor = dd::init_systables(database, 0, &error);
        if (p->accessor == nullptr) error = error != 0 ? error : kServerNoMemory;
    }
    while (error == 0) {
        int32_t table = 0;
        char file_name[dd::kTableFileNameSize + 1] = {};
        if (!dd::next_systable(p->accessor, &table, file_name, &error)) break;
        // A row without a file name has no descriptors to fill and is passed over.
        if (file_name[0] == '\0') continue;
        c->value = static_cast<uint32_t>(table);
        return fill_table_files(database, table, file_name, static_cast<FileDescriptorBlock*>(c->out),
                                static_cast<FileDescriptorBlock*>(c->out2));
    }
    if (p->accessor != nullptr) dd::exit_systables(p->accessor);
    p->accessor = nullptr;
    *next = c->target;
    return 0;
}

Result32 backup_set(CommandProgram* p, ProgramCommand* c, ProgramCommand**) {
    ResultCode code = 0;
    const int32_t id = start_backup_set(p->process, *static_cast<int32_t*>(c->first),
                                        *static_cast<int32_t*>(c->data), 0, p->set_a,
                                        static_cast<int32_t>(c->value), &code);
    // No process and no failure means there is nothing to wait for. This must be caught before
    // wait_for, which would turn the same pair into kServerNoMemory.
    if (id == 0 && code == 0) return 0;
    return wait_for(id, code);
}

Result32 find_database(CommandProgram* p, ProgramCommand* c, ProgramCommand**) {
    // Searches through the accessor that open_table left, so that command must have run before.
    if (p->accessor == nullptr) return kServerNotImplemented;
    int32_t id = 0;
    const Result32 result = dd::find_sysdatabase(p->accessor, c->name, &id);
    if (result == 0 && c->out != nullptr) *static_cast<int32_t*>(c->out) = id;
    return result;
}

// A null target ends the program without an error, since perform_command takes a null current
// command as its end.
Result32 go_to(CommandProgram*, ProgramCommand* c, ProgramCommand** next) {
    *next = c->target;
    return 0;
}

// The begun backup, aborted when the program's process ends before it committed.
struct BackupResource {
    int32_t database;
    int32_t backup;
    bool committed;
};

void abort_backup(void* data) {
    auto* resource = static_cast<BackupResource*>(data);
    if (!resource->committed) bup_abort(resource->database, resource->backup, kTransactionAborted);
}

Result32 begin_backup(CommandProgram* p, ProgramCommand* c, ProgramCommand**) {
    auto* database = static_cast<int32_t*>(c->out);
    auto* backup = static_cast<int32_t*>(c->out2);
    ResultCode code = bup_begin(c->name, database, backup, transaction_of(p), static_cast<int32_t>(c->value),
                                static_cast<const char*>(c->first), static_cast<const char*>(c->second),
                                static_cast<const char*>(c->data), c->mode);
    if (code != 0) return code;
    auto* resource = static_cast<BackupResource*>(
        background::create_resource(sizeof(BackupResource), abort_backup, &code));
    if (resource == nullptr) {
        // Without the resource nothing would abort the backup at the process's end, so it is
        // undone here.
        bup_abort(*database, *backup, code);
        return code;
    }
    *resource = BackupResource{*database, *backup, false};
    p->backup = resource;
    return 0;
}

// The transaction comes from the first source that has one: the process itself, then the
// connection's user transaction, then a new one begun with the limits in the request.
Result32 do_begin_trn_cmd(CommandProgram* p, ProgramCommand*, ProgramCommand**) {
    ServerProcess* process = p->process;
    if (process->transaction == kNoTransaction) {
        const uint32_t user = connection_user_transaction(process->connection);
        if (user != kNoTransaction) {
            // kProcOwnTransaction is not set for the user's transaction, so the program's commit
            // and a normal end leave it open.
            process->transaction = user;
        } else {
            const uint8_t* request = process_request(process);
            TransactionHandle handle = kNoTransaction;
            const ResultCode code =
                tm_begin(&handle, reinterpret_cast<void*>(static_cast<uintptr_t>(process->cursor_handle)),
                         static_cast<int32_t>(load_le32(request + statement_header::kLockWaitLimit)),
                         static_cast<int32_t>(load_le32(request + statement_header::kTimeLimit)));
            if (code != 0) return code;
            process->transaction = handle;
            process->flags |= kProcOwnTransaction;
        }
    }
    // The previous signal is saved once. A second save would store the program's own signal as the
    // previous one, and the transaction would keep it after the program has ended.
    if (!p->signal_taken) {
        tm_get_user_signal(process->transaction, &p->saved_signal.data, &p->saved_signal.fn);
        p->signal_taken = true;
    }
    tm_set_user_signal(process->transaction, id_as_data(p->process_id), transaction_manager_done);
    return 0;
}

Result32 commit_transaction(CommandProgram* p, ProgramCommand*, ProgramCommand**) {
    ServerProcess* process = p->process;
    if (!(process->flags & kProcOwnTransaction) || process->transaction == kNoTransaction) return 0;
    const TransactionHandle handle = process->transaction;
    // The old signal goes back while the handle is still valid, before tm_commit ends the
    // transaction.
    if (p->signal_taken) tm_set_user_signal(handle, p->saved_signal.data, p->saved_signal.fn);
    p->signal_taken = false;
    // Handle and flag are cleared before the commit, so that even after a failed one
    // finish_transaction doesn't end the same transaction again.
    process->transaction = kNoTransaction;
    process->flags &= static_cast<uint8_t>(~kProcOwnTransaction);
    const ResultCode code = tm_commit(handle);
    if (code == 0) process->commit_lsn = tm_last_commit_lsn;
    return code;
}

Result32 commit_backup(CommandProgram* p, ProgramCommand* c, ProgramCommand**) {
    const int32_t database = *static_cast<int32_t*>(c->first);
    const int32_t backup = *static_cast<int32_t*>(c->data);
    const ResultCode code = bup_commit(database, backup);
    auto* begun = static_cast<BackupResource*>(p->backup);
    // The resource is marked just when both ids match the begun backup. After a failed commit it
    // stays unmarked and the backup is aborted when the process ends.
    if (code == 0 && begun != nullptr && begun->database == database && begun->backup == backup) {
        begun->committed = true;
    }
    return code;
}

Result32 open_table(CommandProgram* p, ProgramCommand* c, ProgramCommand**) {
    Result32 error = 0;
    // The program has one accessor, so a table still open is closed before the new one replaces
    // it.
    if (p->accessor != nullptr) dd::exit_table(p->accessor);
    p->accessor = dd::init_table(*static_cast<int32_t*>(c->first), *static_cast<int32_t*>(c->second), 0, &error);
    if (p->accessor == nullptr) return error != 0 ? error : kServerNoMemory;
    return 0;
}

Result32 close_table(CommandProgram* p, ProgramCommand*, ProgramCommand**) {
    if (p->accessor != nullptr) dd::exit_table(p->accessor);
    p->accessor = nullptr;
    return 0;
}

// Needs the accessor of open_table and visits that table's rows within one command. Rows whose
// mark reads 0 are passed over without a lock; the others are locked first and then updated.
Result32 clear_backup_marks(CommandProgram* p, ProgramCommand*, ProgramCommand**) {
    if (p->accessor == nullptr) return kServerNotImplemented;
    Result32 error = 0;
    while (dd::next_row(p->accessor, &error)) {
        if (dd::get_int_col(p->accessor, dd::kKeyBackupPending, &error) == 0 || error != 0) continue;
        error = dd::lock_row(p->accessor);
        if (error == 0) error = dd::update_systable(p->accessor, 0);
        if (error != 0) return error;
    }
    return error;
}

Result32 copy_set(CommandProgram* p, ProgramCommand* c, uint32_t set) {
    ResultCode code = 0;
    const int32_t id = start_copy_set(transaction_of(p), set, first_descriptor(c), &code);
    return wait_for(id, code);
}

Result32 copy_a(CommandProgram* p, ProgramCommand* c, ProgramCommand**) { return copy_set(p, c, p->set_a); }
Result32 copy_b(CommandProgram* p, ProgramCommand* c, ProgramCommand**) { return copy_set(p, c, p->set_b); }
// The slot must hold an open set, so a lock command has to come first; the delete belongs to the
// program's transaction.
Result32 delete_a(CommandProgram* p, ProgramCommand*, ProgramCommand**) { return rm_delete(transaction_of(p), p->set_a); }
Result32 delete_b(CommandProgram* p, ProgramCommand*, ProgramCommand**) { return rm_delete(transaction_of(p), p->set_b); }

Result32 find_table(CommandProgram*, ProgramCommand* c, ProgramCommand**) {
    uint32_t word = 0;
    const Result32 result = dd::find_object(*static_cast<int32_t*>(c->first), c->owner, c->name, &word);
    if (result != 0) return result;
    // An object of that name but of another kind is reported as an unknown table, and out stays
    // unwritten.
    if (object_kind(word) != kObjectKindTable) return kUnknownTable;
    *static_cast<uint32_t*>(c->out) = word;
    return 0;
}

// Fills the descriptor that create_tmp_cmd handed out. Copying at run time picks up what earlier
// commands wrote to the source; then the copy gets a file name of its own.
Result32 temp_descriptor(CommandProgram*, ProgramCommand* c, ProgramCommand**) {
    auto* made = static_cast<FileDescriptorBlock*>(c->out);
    *made = *first_descriptor(c);
    return unique_file_name(made);
}

Result32 rename_set(CommandProgram* p, ProgramCommand* c, ProgramCommand**) {
    return rm_rename(transaction_of(p), first_descriptor(c), static_cast<FileDescriptorBlock*>(c->second)->name);
}

Result32 create_a(CommandProgram* p, ProgramCommand*, ProgramCommand**) {
    const ResultCode code = rm_create(transaction_of(p), p->set_a);
    if (code == 0) rm_close_fd(p->set_a);
    return code;
}

Result32 create_index(CommandProgram* p, ProgramCommand* c, ProgramCommand**) {
    const ResultCode code = pro_start_create_index(p->process, server_done, first_descriptor(c),
                                                   static_cast<FileDescriptorBlock*>(c->second));
    // A started index creation reports through server_done, not transaction_manager_done, so a
    // successful start has to become a wait here.
    return code == 0 ? kWaitAndRetry : code;
}

Result32 checkpoint(CommandProgram* p, ProgramCommand*, ProgramCommand**) {
    const ResultCode code = rm_checkpoint(transaction_of(p), 0);
    // 0 goes on at once and a failure is passed up; with kWaitAndRetry the program waits for the
    // checkpoint process, and a process id of 0 then becomes kServerNoMemory.
    if (code != kWaitAndRetry) return code;
    return wait_for(checkpoint_process(), 0);
}

Result32 logging(uint32_t set, int on) {
    return rm_set_logging(set, on);
}

Result32 logging_on_a(CommandProgram* p, ProgramCommand*, ProgramCommand**) { return logging(p->set_a, 1); }
Result32 logging_off_a(CommandProgram* p, ProgramCommand*, ProgramCommand**) { return logging(p->set_a, 0); }
Result32 logging_on_b(CommandProgram* p, ProgramCommand*, ProgramCommand**) { return logging(p->set_b, 1); }
Result32 logging_off_b(CommandProgram* p, ProgramCommand*, ProgramCommand**) { return logging(p->set_b, 0); }

Result32 forget(CommandProgram*, ProgramCommand* c, ProgramCommand**) {
    const int uses = dd::forget_table(*static_cast<int32_t*>(c->first), *static_cast<int32_t*>(c->second));
    // Any remaining use is refused: with 2 uses the result is kObjectInUse, and the command after
    // this one does not run unless that code is tolerated.
    return uses == 0 ? 0 : kObjectInUse;
}

Result32 dictionary_update(CommandProgram* p, ProgramCommand*, ProgramCommand**) {
    const Result32 code = do_dic_update_cmd(p->process);
    // The dictionary's answer carries the new object's id, with which a client that
    // keeps its own copy of the dictionary (over TCP) patches it: it is the program's.
    const ServerProcess* process = p->process;
    // The length test guards the read of the type byte, which lies at index kType and so needs at
    // least kType + 1 bytes.
    if (code == 0 && process->answer != nullptr && process->answer_length > server_answer::kType &&
        process->answer[server_answer::kType] == server_answer::kResDd) {
        // Keeps program_process_done from replacing this answer with an empty one.
        p->answered = true;
    }
    return code;
}

Result32 sequential_a(CommandProgram* p, ProgramCommand*, ProgramCommand**) {
    return rm_set_cache_mode(p->set_a, 1);
}

// Command 46's record: the set of the descriptor, taken when the command runs (a rename
// later in the program changes its name, not its id). At commit, while the committing
// transaction still holds its lock, the set gets logging on and normal caching; after
// a rollback the same when the set is still known under the name it had.
struct CachingCompletion {
    // Must stay the first member: the callback gets a pointer to the record and casts it to the
    // whole structure.
    CompletionRecord record;
    uint32_t set;
    FileDescriptorBlock descriptor;
};

// Called when the transaction ends, not as a command, so it works from the record alone and uses
// no program state.
ResultCode set_normal_caching(CompletionRecord* record, int flag) {
    auto* completion = reinterpret_cast<CachingCompletion*>(record);
    const DataSet* set = find_set_by_id(completion->set);
    if (set == nullptr) return 0;
    // A flag of 0 means commit, where a held lock, a primary code above 0, proves the set is still
    // the one meant. Otherwise the whole name field is compared, bytes after the terminator
    // included.
    const bool same = flag == 0 ? result_primary(set_lock(record->handle, completion->set)) > 0
                                : std::memcmp(set->fdb.name, completion->descriptor.name, sizeof set->fdb.name) == 0;
    if (!same) return 0;
    rm_set_logging(completion->set, 1);
    rm_set_cache_mode(completion->set, 0);
    return 0;
}

Result32 caching_at_commit(CommandProgram* p, ProgramCommand* c, ProgramCommand**) {
    auto* completion = static_cast<CachingCompletion*>(arena_alloc(&p->process->arena, sizeof(CachingCompletion)));
    if (completion == nullptr) return kServerNoMemory;
    completion->descriptor = *first_descriptor(c);
    ResultCode code = rm_open(&completion->descriptor, &completion->set);
    if (code != 0) return code;
    rm_close(completion->set);  // known while the program's lock holds it
    completion->record.handle = transaction_of(p);
    completion->record.callback = set_normal_caching;
    return tm_register_completion(&completion->record);
}

Result32 table_file_names(CommandProgram*, ProgramCommand* c, ProgramCommand**) {
    const int32_t database = *static_cast<int32_t*>(c->first);
    auto* data = static_cast<FileDescriptorBlock*>(c->out);
    const Result32 result = dd::table_names(database, static_cast<int32_t>(*static_cast<uint32_t*>(c->second)), data);
    if (result != 0) return result;
    auto* index = static_cast<FileDescriptorBlock*>(c->out2);
    *index = *data;
    dd::data_file_name(data);
    dd::index_file_name(index);
    return 0;
}

Result32 call(CommandProgram* p, ProgramCommand* c, ProgramCommand**) {
    return c->function != nullptr ? c->function(p, c->data) : 0;
}

Result32 open_database(CommandProgram* p, ProgramCommand* c, ProgramCommand**) {
    int32_t id = 0;
    int32_t sub_id = 0;
    ResultCode code = dsdb_get_id(kDatabaseNameKind, c->name, &id, &sub_id);
    // The lookup can succeed without finding the name; an id of 0 is turned into an error here.
    if (code == 0 && id == 0) code = kUnknownDatabase;
    if (code != 0) return code;
    const Result32 result = dd::dd_open_database(
        static_cast<DictionaryConnection*>(p->process->dictionary_connection), c->name, id);
    // Recorded after a successful open, so the end of the program doesn't close a database that
    // was not opened.
    if (result == 0) p->database = id;
    return result;
}

Result32 close_database(CommandProgram* p, ProgramCommand*, ProgramCommand**) {
    ResultCode code = 0;
    if (p->database != 0) {
        code = dd::dd_close_database(static_cast<DictionaryConnection*>(p->process->dictionary_connection),
                                     p->database);
    }
    // Cleared even when the close failed, so the end of the program doesn't try it again.
    p->database = 0;
    return code;
}

Result32 restore(CommandProgram* p, ProgramCommand* c, ProgramCommand**) {
    return perform_restore(p, c->first, c->value, c->mode, c->second);
}

// The 49 opcodes; null performs nothing.
constexpr Command kCommands[kOpcodeCount] = {
    lock_a, close_a, unlock_a, lock_b, close_b, unlock_b,        // 0-5
    next_table, backup_set, find_database, nullptr, go_to,      // 6-10
    begin_backup, do_begin_trn_cmd, commit_transaction,         // 11-13
    commit_backup, nullptr, nullptr, open_table, close_table,   // 14-18
    clear_backup_marks, nullptr, copy_a, copy_b, delete_a,      // 19-23
    delete_b, find_table, nullptr, temp_descriptor,             // 24-27
    reorganise_cmd, rename_set, create_a, nullptr, create_index,  // 28-32
    checkpoint, logging_on_a, logging_off_a, logging_on_b,      // 33-36
    logging_off_b, forget, dictionary_update, nullptr,          // 37-40
    sequential_a, delete_at_commit_cmd, table_file_names, restore,  // 41-44
    call, caching_at_commit, open_database, close_database,     // 45-48
};

}  // namespace

Result32 perform_opcode(CommandProgram* program, ProgramCommand* command, ProgramCommand** next) {
    // The bound is tested first, as the opcode indexes the table. With 49 entries, opcode 49 and
    // above and the empty ones, such as 9 or 15, count as done and the program goes on.
    if (command->opcode >= kOpcodeCount || kCommands[command->opcode] == nullptr) return 0;
    return kCommands[command->opcode](program, command, next);
}

}  // namespace qx
