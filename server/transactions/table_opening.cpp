// OPEN TABLE: the request's checks and the program that locks the table's files, or
// replaces them by copies for an import.
#include "server/transactions/table_opening.h"

#include "common/base/byte_order.h"
#include "common/base/codes.h"
#include "datadic/catalogue/catalogue.h"
#include "datadic/connections/dictionary_lookups.h"
#include "datadic/connections/privilege_checks.h"
#include "datadic/ddl/users/logins.h"
#include "query/process/query_tables.h"
#include "query/process/server_process.h"
#include "server/answers/error_answers.h"
#include "server/programs/command_program.h"

namespace qx {

namespace {

namespace body = open_table_body;

// Modes as open_table_lock_mode returns them. Neither is 0, because do_open_table takes a mode of
// 0 to mean that the request names no known lock.
constexpr uint8_t kSharedLock = 3;
constexpr uint8_t kExclusiveLock = 5;
// Any one of the three bits is enough: user_rights tests this mask for a non-zero overlap, not for
// a full match.
constexpr uint32_t kModifyingRights = dd::kPrivInsert | dd::kPrivUpdate | dd::kPrivDelete;

// What the program works on; lives in the process's arena with the program.
struct OpenTarget {
    // The forget command of import_steps is given the addresses of both fields, so they must
    // outlive do_open_table, which returns while the program may still have to run. A local
    // variable would not do.
    int32_t database;
    int32_t table;
};

// For requests that end before any program is built. Once build_program may have run, the answer
// is left to start_or_answer instead.
void answer_now(ServerProcess* process, Result32 result) {
    prepare_no_data_answer(process, result);
    send_answer_to_client(process);
}

// The rights of a client's user on a user table, as the client checks them: SELECT
// to read, INSERT, UPDATE or DELETE to change rows; EXCLUSIVE and IMPORT only for
// the creator or a DBA.
Result32 user_rights(const dd::OpenDatabaseEntry* entry, uint32_t table, uint8_t sharing,
                     uint8_t access) {
    // Two results come back: whether the user has everything on the table, and otherwise the mask
    // of single rights held. The first settles the matter for any mode.
    int has_all = 0;
    uint32_t held = 0;
    dd::dd_any_access(entry, table, &has_all, &held);
    if (has_all != 0) return 0;
    // Tested before the single rights, since no combination of them is enough here. A user holding
    // SELECT, INSERT, UPDATE and DELETE but not everything is still refused EXCLUSIVE or IMPORT.
    if (sharing == kSharingExclusive || access == kAccessImport) {
        return make_result(kCommandPrivilegeViolation, kDbaOrCreatorRequired);
    }
    // Reading needs SELECT itself. A user with only INSERT is refused READONLY but accepted for
    // UPDATE below.
    if (access == kAccessReadOnly) {
        return (held & dd::kPrivSelect) != 0
                   ? 0
                   : make_result(kObjectPrivilegeViolation, kSelectPrivilegeRequired);
    }
    // Any access other than READONLY and IMPORT ends here. The refusal carries no second code,
    // unlike the two above, as no single right is the missing one.
    return (held & kModifyingRights) != 0 ? 0 : make_result(kObjectPrivilegeViolation);
}

// Locks the file with the mode as set A and closes the set: the lock stays.
ResultCode lock_and_close(ServerProcess* process, FileDescriptorBlock* file, uint8_t mode) {
    // Set A is opened with the lock and closed again, so the next call can use it for another
    // file. The first failure is returned and nothing more is added to the program.
    ResultCode code = slock_cmd(process, kCmdLockSetA, file, mode);
    if (code == 0) code = nr_cmd(process, kCmdCloseSetA);
    return code;
}

// A temporary copy's descriptor of the file, created under an exclusive lock.
ResultCode created_temporary(ServerProcess* process, FileDescriptorBlock* file,
                             FileDescriptorBlock** made) {
    // create_tmp_cmd gives back the new descriptor in *made, and the lock below needs it, so this
    // must come first.
    ResultCode code = create_tmp_cmd(process, file, made);
    if (code == 0) code = slock_cmd(process, kCmdLockSetA, *made, kExclusiveLock);
    if (code == 0) code = nr_cmd(process, kCmdCreateSetA);
    if (code == 0) code = nr_cmd(process, kCmdCloseSetA);
    return code;
}

// Builds the import in a fixed order: create the copies, lock and copy the originals, rename the
// originals away, rename the copies into their place, and delete the originals at commit. Each
// step is added only if all before it succeeded, so the first error code is the one returned.
ResultCode import_steps(ServerProcess* process, OpenTarget* target, FileDescriptorBlock* data,
                        FileDescriptorBlock* index) {
    FileDescriptorBlock* data_copy = nullptr;
    FileDescriptorBlock* index_copy = nullptr;
    FileDescriptorBlock* old_data = nullptr;
    FileDescriptorBlock* old_index = nullptr;
    // Both copies exist before sets A and B are opened on the originals, because created_temporary
    // uses and closes set A itself.
    ResultCode code = created_temporary(process, data, &data_copy);
    if (code == 0) code = created_temporary(process, index, &index_copy);
    // Opens data as set A and index as set B under exclusive locks, so nobody changes the files
    // between the copying and the renaming.
    if (code == 0) code = lock_sets(process, data, index, kExclusiveLock);
    if (code == 0) code = fdp_cmd(process, kCmdCopySetA, data_copy);
    if (code == 0) code = nr_cmd(process, kCmdLoggingOffA);
    // Sequential access is asked for on the data set alone; the index set gets no such command.
    if (code == 0) code = nr_cmd(process, kCmdSequentialA);
    if (code == 0) code = fdp_cmd(process, kCmdCopySetB, index_copy);
    if (code == 0) code = nr_cmd(process, kCmdLoggingOffB);
    if (code == 0) code = close_sets(process);
    // These two descriptors only supply names for the originals to be renamed to. No create
    // command follows, unlike in created_temporary, so the names are still free when the renames
    // run.
    if (code == 0) code = create_tmp_cmd(process, data, &old_data);
    if (code == 0) code = create_tmp_cmd(process, index, &old_index);
    // The open-table cache holds the sets of the files renamed away: the next
    // statements must open the copies.
    if (code == 0)
        code = global_obj_cmd(process, kCmdForgetTable, &target->database, &target->table);
    // The originals must leave first: the copies take over exactly the names that data and index
    // hold until then. With the pairs swapped, each copy would be renamed onto an existing file.
    if (code == 0) code = fdp2_cmd(process, kCmdRename, data, old_data);
    if (code == 0) code = fdp2_cmd(process, kCmdRename, index, old_index);
    if (code == 0) code = fdp2_cmd(process, kCmdRename, data_copy, data);
    if (code == 0) code = fdp2_cmd(process, kCmdRename, index_copy, index);
    // The originals are locked again under their new names before they are marked for deletion.
    if (code == 0) code = lock_sets(process, old_data, old_index, kExclusiveLock);
    if (code == 0) code = close_sets(process);
    if (code == 0) code = fdp2_cmd(process, kCmdDeleteAtCommit, old_data, old_index);
    return code;
}

// Expects a mode of 3 or 5, as do_open_table has already answered mode 0. It only builds the
// program; start_or_answer receives the resulting code.
ResultCode build_program(ServerProcess* process, OpenTarget* target, uint8_t mode, uint8_t access) {
    FileDescriptorBlock* data = nullptr;
    FileDescriptorBlock* index = nullptr;
    ResultCode code = prepare_program(process);
    if (code == 0) code = table_desc(process, target->database, target->table, &data, &index);
    if (code != 0) return code;
    // The mode is not passed on: IMPORT yields 5 in open_table_lock_mode, and import_steps asks
    // for exclusive locks itself.
    if (access == kAccessImport) return import_steps(process, target, data, index);
    // A shared lock in a process with kProcRowLocking covers the data file alone. Mode 3 without
    // the flag, and mode 5 with or without it, lock the index first and then the data.
    if (mode != kSharedLock || (process->flags & kProcRowLocking) == 0)
        code = lock_and_close(process, index, mode);
    if (code == 0) code = lock_and_close(process, data, mode);
    return code;
}

}  // namespace

// The exclusive test must come first, because a request can match both. SHARED with UPDATE (2, 2)
// gives 5, SHARED with READONLY (2, 1) gives 3, EXCLUSIVE with READONLY (3, 1) gives 5, and (0, 0)
// gives 0.
uint8_t open_table_lock_mode(uint8_t sharing, uint8_t access) {
    if (sharing == kSharingExclusive || access == kAccessUpdate || access == kAccessImport)
        return kExclusiveLock;
    if (sharing == kSharingShared || access == kAccessReadOnly) return kSharedLock;
    return 0;
}

Result32 open_table_access(ServerProcess* process, int32_t database, uint32_t table,
                           uint8_t lock_mode) {
    auto* connection = static_cast<DictionaryConnection*>(process->dictionary_connection);
    dd::OpenDatabaseEntry* entry = nullptr;
    // A process without a dictionary connection gets the same answer as one that has not opened
    // this database.
    if (connection == nullptr ||
        dd::dd_resolve_database(connection, &entry, nullptr, database) != kOk) {
        return kDatabaseNotOpen;
    }
    if (object_kind(table) != kObjectKindTable) return kUnknownTable;
    const bool administrator = connection->privilege_level == dd::kLevelAdministrator;
    // System tables are settled completely here: neither the existence check nor the user's rights
    // below are applied to them.
    if (is_system_table(database, static_cast<int>(object_id(table)))) {
        // An exclusive lock on a system table would stop every other login's work.
        if (lock_mode != kSharedLock && !administrator)
            return make_result(kCommandPrivilegeViolation, kSaRequired);
        return 0;
    }
    bool found = false;
    dd::created_by_user(entry, table, &found);
    if (!found) return kUnknownTable;
    // The rights are checked only for connections marked with client_rights. For others, and for
    // an administrator, an existing table is enough.
    if (!connection->client_rights || administrator) return 0;
    // Sharing and access are read from the request again, so the caller must have checked that its
    // length reaches body::kEnd, as do_open_table does.
    const uint8_t* request = process_request(process);
    return user_rights(entry, table, request[body::kSharing], request[body::kAccess]);
}

ResultCode do_open_table(ServerProcess* process) {
    const uint8_t* request = process_request(process);
    if (process->transaction == kNoTransaction) {
        answer_now(process, 0);
        return 0;
    }
    // The body starts at byte 48 and its last field is at offset 10, so a length below 59 would
    // leave the modes outside the request. This must precede the reads below.
    if (load_le32(request + statement_header::kLength) < body::kEnd) {
        answer_now(process, kQueryStructureBad);
        return 0;
    }
    const uint8_t access = request[body::kAccess];
    const uint8_t mode = open_table_lock_mode(request[body::kSharing], access);
    if (mode == 0) {
        answer_now(process, 0);
        return 0;
    }
    const auto database = static_cast<int32_t>(load_le32(request + body::kDatabase));
    const uint32_t table = load_le32(request + body::kTable);
    Result32 refused = open_table_access(process, database, table, mode);
    // Nothing is allocated for a refused request, and a null target below therefore means lack of
    // memory only when refused is still 0.
    auto* target = refused == 0
                       ? static_cast<OpenTarget*>(arena_alloc(&process->arena, sizeof(OpenTarget)))
                       : nullptr;
    if (refused == 0 && target == nullptr) refused = kServerNoMemory;
    if (refused == 0) {
        target->database = database;
        // The request's table word also carries the object kind, which open_table_access has
        // checked; the program needs the bare id.
        target->table = static_cast<int32_t>(object_id(table));
        refused = build_program(process, target, mode, access);
    }
    // Refusals, build errors and a finished program all meet here: a non-zero code is answered,
    // while 0 starts the program.
    start_or_answer(process, refused, false);
    return 0;
}

}  // namespace qx
