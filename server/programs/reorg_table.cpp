// The REORG_TABLE program, commands 28 and 42 and the program's callbacks.
#include "server/programs/reorg_table.h"

#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/codes.h"
#include "common/base/statement_header.h"
#include "common/memory/server_memory.h"
#include "datadic/access/accessor.h"
#include "datadic/access/system_rows.h"
#include "datadic/catalogue/catalogue.h"
#include "datadic/connections/dictionary_lookups.h"
#include "datadic/files/table_files.h"
#include "query/process/query_tables.h"
#include "query/process/server_process.h"
#include "server/answers/error_answers.h"
#include "server/processes/process_closing.h"
#include "server/programs/backup_programs.h"
#include "server/programs/index_creation.h"
#include "server/programs/reorg_process.h"
#include "trans/hooks/server_services.h"
#include "trans/ops/recoverable_sets.h"
#include "trans/sets/data_set.h"

namespace qx {

namespace {

namespace sh = statement_header;

constexpr uint8_t kShared = 3;
constexpr uint8_t kExclusive = 5;
constexpr int16_t kNoSuchFile = 2;
constexpr int32_t kMasterId = 1;
constexpr int32_t kSysTablesNumber = 7;
constexpr int kDatabaseNameKind = 0;

// The statement body from byte 48: database name, owner, table name, the client's flag.
namespace reorg_body {
inline constexpr size_t kDatabaseName = sh::kBody;
inline constexpr size_t kOwner = sh::kBody + 32;
inline constexpr size_t kTable = sh::kBody + 64;
inline constexpr size_t kFlag = sh::kBody + 96;
inline constexpr size_t kEnd = kFlag + 4;
}  // namespace reorg_body

// What the program works on; ids and words found while it runs.
struct ReorgTarget {
    int32_t master;
    int32_t sysdatabases;
    int32_t systables;
    int32_t database;
    uint32_t table_word;
    uint32_t table_id;  // for command 43
    int32_t table;      // for commands 38 and 45
    FileDescriptorBlock* data;
    FileDescriptorBlock* index;
    FileDescriptorBlock* new_data;
    FileDescriptorBlock* new_index;
    char name[kObjectNameSize];
    char owner[kObjectNameSize];
    char table_name[kObjectNameSize];
};

void copy_field(char* to, const uint8_t* from) {
    std::memcpy(to, from, kObjectNameSize - 1);
    to[kObjectNameSize - 1] = '\0';
}

// The checks before a program is built: 0 with the target's names and database, or
// the refusal.
Result32 check_request(ServerProcess* process, ReorgTarget* target) {
    const uint8_t* request = process_request(process);
    if (load_le32(request + sh::kLength) < reorg_body::kEnd) return kQueryStructureBad;
    if (process->transaction != kNoTransaction) return kUnsupportedInTransaction;
    copy_field(target->name, request + reorg_body::kDatabaseName);
    copy_field(target->owner, request + reorg_body::kOwner);
    copy_field(target->table_name, request + reorg_body::kTable);
    // The client's flag says whether it checked the user's rights: ignored, the
    // rights are checked here.
    int32_t id = 0;
    int32_t sub_id = 0;
    if (std::strcmp(target->name, "Master") == 0) {
        id = kMasterId;
    } else if (dsdb_get_id(kDatabaseNameKind, target->name, &id, &sub_id) != 0 || id == 0) {
        return kDatabaseNotOpen;
    }
    auto* connection = static_cast<DictionaryConnection*>(process->dictionary_connection);
    dd::OpenDatabaseEntry* entry = nullptr;
    if (connection == nullptr || dd::dd_resolve_database(connection, &entry, nullptr, id) != 0) return kDatabaseNotOpen;
    uint32_t word = 0;
    if (dd::dd_resolve_object(entry, &word, target->owner, target->table_name) != 0 ||
        object_kind(word) != kObjectKindTable) {
        return kUnknownTable;
    }
    target->database = id;
    return index_table_access(process, id, word);
}

ResultCode database_id_steps(ServerProcess* process, ReorgTarget* target) {
    if (target->database == kMasterId) return 0;
    FileDescriptorBlock* data = nullptr;
    FileDescriptorBlock* index = nullptr;
    ResultCode code = table_desc(process, kMasterId, kSysDatabases, &data, &index);
    if (code == 0) code = lock_sets(process, data, index, kShared);
    if (code == 0) code = global_obj_cmd(process, kCmdOpenTable, &target->master, &target->sysdatabases);
    if (code == 0) code = name_cmd(process, kCmdFindDatabase, target->name);
    if (code == 0) code = execute_cmd(process, read_db_id, &target->database);
    if (code == 0) code = nr_cmd(process, kCmdCloseTable);
    if (code == 0) code = unlock_sets(process);
    if (code == 0) code = close_sets(process);
    return code;
}

// The found table's word as ids.
ResultCode note_table(CommandProgram*, void* data) {
    auto* target = static_cast<ReorgTarget*>(data);
    target->table_id = object_id(target->table_word);
    target->table = static_cast<int32_t>(target->table_id);
    return 0;
}

ResultCode build_program(ServerProcess* process, ReorgTarget* target) {
    FileDescriptorBlock* systables_data = nullptr;
    FileDescriptorBlock* systables_index = nullptr;
    ResultCode code = prepare_program(process);
    if (code == 0) code = nr_cmd(process, kCmdBegin);
    if (code == 0) code = database_id_steps(process, target);
    if (code == 0) code = find_obj_cmd(process, &target->database, target->owner, target->table_name, &target->table_word);
    if (code == 0) code = execute_cmd(process, note_table, target);
    if (code == 0) code = table_names_cmd(process, &target->database, &target->table_id, &target->data, &target->index);
    if (code == 0) code = lock_sets(process, target->data, target->index, kExclusive);
    if (code == 0) code = close_sets(process);
    // The new files: written without logging, read ahead as they are made.
    if (code == 0) code = create_tmp_cmd(process, target->data, &target->new_data);
    if (code == 0) code = create_tmp_cmd(process, target->index, &target->new_index);
    if (code == 0) code = lock_sets(process, target->new_data, target->new_index, kExclusive);
    if (code == 0) code = nr_cmd(process, kCmdLoggingOffA);
    if (code == 0) code = nr_cmd(process, kCmdLoggingOffB);
    if (code == 0) code = nr_cmd(process, kCmdSequentialA);
    if (code == 0) code = fdp_cmd(process, kCmdNormalCachingAtCommit, target->new_data);
    if (code == 0) code = fdp_cmd(process, kCmdNormalCachingAtCommit, target->new_index);
    if (code == 0) code = reorg_tab(process, target->data, target->new_data, target, 0);
    if (code == 0) code = nr_cmd(process, kCmdLoggingOnA);
    if (code == 0) code = nr_cmd(process, kCmdLoggingOnB);
    if (code == 0) code = close_sets(process);
    // The old files go, the new ones take their names.
    if (code == 0) code = lock_sets(process, target->data, target->index, kExclusive);
    if (code == 0) code = nr_cmd(process, kCmdDeleteSetA);
    if (code == 0) code = nr_cmd(process, kCmdDeleteSetB);
    if (code == 0) set_ignore_error(get_last_cmd(process), kNoSuchFile);
    if (code == 0) code = close_sets(process);
    if (code == 0) code = global_obj_cmd(process, kCmdForgetTable, &target->database, &target->table);
    if (code == 0) code = fdp2_cmd(process, kCmdRename, target->new_data, target->data);
    if (code == 0) code = fdp2_cmd(process, kCmdRename, target->new_index, target->index);
    if (code == 0) code = table_desc(process, target->database, kSysTablesNumber, &systables_data, &systables_index);
    if (code == 0) {
        code = mark_backup_and_commit(process, systables_data, systables_index, &target->database, &target->systables,
                                      &target->table);
    }
    return code;
}

// Command 42's record: at commit the sets of both descriptors are deleted in the
// committing transaction, then the sets of the table's own names are written and
// synced (they may have run without logging) and get logging on and normal caching;
// at rollback only the latter. The record outlives the statement that registered it
// (an OPEN TABLE's transaction ends with a later statement): it comes from the server
// heap and is freed when called.
struct DeleteCompletion {
    CompletionRecord record;
    int32_t database;
    FileDescriptorBlock data;
    FileDescriptorBlock index;
};

ResultCode delete_set(TransactionHandle handle, const FileDescriptorBlock* descriptor) {
    uint32_t set = kNoSet;
    if (rm_open(descriptor, &set) != 0) return 0;
    const ResultCode code = rm_delete(handle, set);
    rm_close(set);
    return code;
}

// The set of the table's file of that name: with `durable` its pages written and its
// file synced first.
ResultCode normal_caching(FileDescriptorBlock descriptor, int (*name)(FileDescriptorBlock*),
                          bool durable) {
    name(&descriptor);
    uint32_t set = kNoSet;
    if (rm_open(&descriptor, &set) != 0) return 0;
    ResultCode code = durable ? rm_flush(set) : 0;
    if (code == 0 && durable) code = rm_sync_set(set);
    rm_set_logging(set, 1);
    rm_set_cache_mode(set, 0);
    rm_close(set);
    return code;
}

// Flag 0: the transaction commits; otherwise it ended without committing.
ResultCode do_delete_tab(CompletionRecord* record, int flag) {
    auto* completion = reinterpret_cast<DeleteCompletion*>(record);
    const bool commit = flag == 0;
    ResultCode code = commit ? delete_set(record->handle, &completion->data) : 0;
    if (code == 0 && commit) code = delete_set(record->handle, &completion->index);
    if (code == 0) code = normal_caching(completion->data, dd::data_file_name, commit);
    if (code == 0) code = normal_caching(completion->index, dd::index_file_name, commit);
    sql_free(completion);
    return commit ? code : 0;
}

}  // namespace

Result32 reorganise_cmd(CommandProgram* p, ProgramCommand* c, ProgramCommand**) {
    const auto* target = static_cast<const ReorgTarget*>(c->data);
    if (target == nullptr) return kServerNotImplemented;
    const ResultCode code = pro_start_reorg(p->process, server_done, target->data, target->index, target->new_data,
                                            target->new_index, target->database, target->table);
    return code == 0 ? kWaitAndRetry : code;
}

Result32 delete_at_commit_cmd(CommandProgram* p, ProgramCommand* c, ProgramCommand**) {
    auto* completion = static_cast<DeleteCompletion*>(sql_calloc(1, sizeof(DeleteCompletion)));
    if (completion == nullptr) return kServerNoMemory;
    completion->record.handle = p->process->transaction;
    completion->record.callback = do_delete_tab;
    completion->database = c->data != nullptr ? *static_cast<int32_t*>(c->data) : p->database;
    completion->data = *static_cast<FileDescriptorBlock*>(c->first);
    completion->index = *static_cast<FileDescriptorBlock*>(c->second);
    const ResultCode code = tm_register_completion(&completion->record);
    if (code != 0) sql_free(completion);
    return code;
}

ResultCode do_reorg_table(ServerProcess* process) {
    auto* target = static_cast<ReorgTarget*>(arena_alloc(&process->arena, sizeof(ReorgTarget)));
    Result32 refused = target == nullptr ? kServerNoMemory : 0;
    if (refused == 0) {
        target->master = kMasterId;
        target->sysdatabases = kSysDatabases;
        target->systables = kSysTablesNumber;
        refused = check_request(process, target);
    }
    if (refused == 0) refused = build_program(process, target);
    start_or_answer(process, refused, false);
    return 0;
}

}  // namespace qx
