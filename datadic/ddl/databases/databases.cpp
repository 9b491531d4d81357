/*
 * Creates, mounts, unmounts and drops databases for the user of the current request, each
 * operation in one server transaction. CREATE and MOUNT pass through new_database and
 * declare_and_run, which takes an id, declares locations and names, runs the step that differs and
 * ends the transaction; after a failure it also withdraws what a rollback does not reach. DROP and
 * UNMOUNT share remove_database, which deletes dictionary rows and table files inside the
 * transaction and turns to folders, names and locations only after the commit. The row helpers,
 * such as mount_database and insert_user, begin no transaction themselves and rely on their
 * caller's.
 */
#include "datadic/ddl/databases/databases.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/base/byte_order.h"
#include "common/base/crash_point.h"
#include "common/base/session_block.h"
#include "common/log/protocol_log.h"
#include "common/text/object_names.h"
#include "datadic/access/system_rows.h"
#include "datadic/cache/table_cache.h"
#include "datadic/catalogue/catalogue.h"
#include "datadic/catalogue/catalogue_row.h"
#include "datadic/connections/connection_records.h"
#include "datadic/connections/privilege_words.h"
#include "datadic/ddl/databases/creation_marks.h"
#include "datadic/ddl/databases/file_systems.h"
#include "datadic/ddl/databases/locations.h"
#include "datadic/ddl/dictionary_request.h"
#include "datadic/ddl/object_ids.h"
#include "datadic/ddl/users/logins.h"
#include "datadic/ddl/users/user_rows.h"
#include "datadic/files/table_files.h"
#include "datadic/memory/dictionary_tables.h"
#include "datadic/memory/load/dictionary_load.h"
#include "trans/files/file_descriptor.h"
#include "trans/files/location_manager.h"
#include "trans/hooks/server_services.h"
#include "trans/log/log_writer.h"
#include "trans/manager/transaction_manager.h"
#include "trans/recovery/checkpoints.h"
#include "trans/recovery/recovery.h"
#include "trans/sets/data_set.h"

namespace qx::dd {
namespace {

namespace sb = session_block;

constexpr int kObjectsTouchedColumn = 6;
constexpr int kRecoverAsMounted = 2;
constexpr int32_t kNoDevices[3] = {0, 0, 0};

// The one failure armed at a time; kStepNone means that none is.
struct Failure {
    CreateStep step = kStepNone;
    Result32 code = 0;
    int nth = 1;
};
Failure& failure() {
    static Failure f;
    return f;
}
// The injected code of the step, else 0; table copies count down to their n-th.
Result32 injected(CreateStep step) {
    Failure& f = failure();
    if (f.step != step) return 0;
    // With nth 3 the first two copies count down to 2 and 1 and pass, and the third reaches 0 and
    // fails. The slot is cleared as it fires, so a second attempt at the same step goes through.
    if (step == kStepTableCopy && --f.nth > 0) return 0;
    const Result32 code = f.code;
    f = Failure{};
    return code;
}

// Who runs the operation, from the session of the current request.
struct Admin {
    const ConnectionSessionBlock* session = nullptr;
    int16_t level = 0;
    int32_t user_id = 0;
    char user_name[kObjectNameSize] = {};
    char login_name[kObjectNameSize] = {};
    char stored_form[12] = {};
    ServerProcess* process = nullptr;
};

// The source must hold at least size - 1 bytes, as no terminator is looked for: a field of 12
// takes 11 bytes and a zero.
void copy_text(char* to, const uint8_t* from, size_t size) {
    std::memcpy(to, from, size - 1);
    to[size - 1] = '\0';
}

// Invariant 1: level 0 refused.
Result32 begin_admin(Admin* a) {
    const DictionaryRequest* request = current_dictionary_request();
    if (request == nullptr || request->session == nullptr) return make_result(kServerNotImplemented);
    a->session = request->session;
    const uint8_t* s = a->session->bytes;
    a->level = static_cast<int16_t>(load_le16(s + sb::kPrivilege));
    a->user_id = static_cast<int32_t>(load_le32(s + sb::kUserId));
    copy_text(a->user_name, s + sb::kUserName, sizeof a->user_name);
    copy_text(a->login_name, s + sb::kLoginName, sizeof a->login_name);
    copy_text(a->stored_form, s + sb::kStoredPassword, sizeof a->stored_form);
    a->process = current_server_process();
    if (a->level == kLevelNone) return make_result(kCommandPrivilegeViolation);
    return 0;
}

// A null or empty path counts as not given, and one given path is enough to require the
// administrator level. The form is checked first, so a malformed path gives kOperationNotAllowed
// whatever the level.
Result32 check_locations(const Admin& a, const char* const paths[3]) {
    bool any = false;
    for (int i = 0; i < 3; ++i) {
        if (paths[i] == nullptr || paths[i][0] == '\0') continue;
        any = true;
        if (!good_location_path(paths[i])) return make_result(kOperationNotAllowed);
    }
    if (any && a.level != kLevelAdministrator) return make_result(kCommandPrivilegeViolation, kSaRequired);
    return 0;
}

// DROP and UNMOUNT: level 1, or the DBA byte in that database.
Result32 check_drop_rights(const Admin& a, int32_t database) {
    if (a.level == kLevelAdministrator) return 0;
    char login[kObjectNameSize];
    std::memcpy(login, a.login_name, sizeof login);
    uint32_t privileges = 0;
    // One bit of the DBA byte is enough: 0x00010000 passes, 0x01000000 alone does not. A failed
    // access is answered like a missing right, and its own code is not passed on.
    const Result32 access = ds_access_database(database, login, a.stored_form, a.session, nullptr, &privileges);
    if (access == 0 && (privileges & kDbaByte) != 0) return 0;
    return make_result(kCommandPrivilegeViolation, kDbaRequired);
}

TransactionHandle process_transaction(ServerProcess* process) {
    return static_cast<TransactionHandle>(server_process_field(process, kSpTransaction));
}

// Commits on success, rolls back otherwise (invariant 2); the step's result stays whole.
Result32 end_transaction(ServerProcess* process, Result32 error) {
    // A failure of the commit itself becomes the result only when the step had succeeded;
    // declare_and_run then cleans up as it does after a failed step.
    const ResultCode ended = end_server_trans(process, result_primary(error));
    return error != 0 ? error : make_result(ended);
}

Result32 checkpoint(ServerProcess* process) {
    return make_result(rm_checkpoint(process_transaction(process), 1));
}

Result32 copy_model_tables(int32_t database) {
    for (int t = 1; t <= kModelSystemTables; ++t) {
        const char* file = catalogue_table(t)->file_name;
        // Tables without a file are skipped before the injection is asked, so they do not count
        // towards its n-th copy.
        if (file[0] == '\0') continue;
        Result32 error = injected(kStepTableCopy);
        if (error == 0) error = copy_isam_table(kModelDatabaseId, database, t, file);
        if (error != 0) return error;
    }
    return 0;
}

// Deletes the files of every user table of the database, as its SysTables rows name
// them (read first: the scan is closed before any table goes). A table whose files
// cannot be deleted (a damaged one) keeps them, logged, and the drop goes on.
Result32 delete_user_tables(int32_t database) {
    Result32 error = 0;
    SystemTableAccessor* tables = init_systables(database, 0, &error);
    if (tables == nullptr) return error;
    std::vector<std::pair<int32_t, std::string>> files;
    int32_t id = 0;
    char file[kTableFileNameSize] = {};
    while (next_systable(tables, &id, file, &error) == 1) {
        // Lower ids are the system tables, which delete_system_tables takes from the catalogue
        // instead.
        if (id > kModelSystemTables && file[0] != '\0') files.emplace_back(id, file);
    }
    exit_systables(tables);
    // A scan that broke off deletes nothing, since its list may be incomplete.
    if (error != 0) return error;
    for (const auto& [table, name] : files) {
        forget_table(database, table);
        const Result32 deleted = delete_isam_table(database, table, name.c_str());
        if (deleted != 0) {
            LogFormat(kLogWarning, "DROP DATABASE: files of table %d not deleted (%d)\n", static_cast<int>(table),
                      static_cast<int>(result_primary(deleted)));
        }
    }
    return 0;
}

// Deletes every system table of the database with a file, SysTables last.
Result32 delete_system_tables(int32_t database) {
    for (int t = 1; t <= kModelSystemTables; ++t) {
        const char* file = catalogue_table(t)->file_name;
        if (t == kSysTables || file[0] == '\0') continue;
        // Unlike a user table, a system table that cannot be deleted stops the drop, and the
        // caller rolls back.
        const Result32 error = delete_isam_table(database, t, file);
        if (error != 0) return error;
    }
    return delete_isam_table(database, kSysTables, catalogue_table(kSysTables)->file_name);
}

Result32 create_database(const Admin& a, int32_t database, const char* name, MadeFolders* made) {
    // The SysDatabases row comes first, so a name already taken is refused before any folder is
    // touched.
    Result32 error = mount_database(database, name, a.user_id, a.user_name, true);
    // Leftovers are cleared before the new folders are made; a mark found afterwards would take
    // the new folders with it.
    if (error == 0) error = clear_undone_creation(database, name);
    const CreateStep folders[3] = {kStepDataFolder, kStepIndexFolder, kStepBlobFolder};
    for (int kind = 0; kind < 3 && error == 0; ++kind) {
        error = injected(folders[kind]);
        if (error == 0) error = create_file_systems(kModelDatabaseId, database, kind, made);
    }
    if (error == 0) {
        // Set before the write, because mark_creation can fail with one folder already marked and
        // that mark has to go too. The marks precede the table copies, so a crash during copying
        // leaves folders that can be recognised.
        made->marked = true;
        error = mark_creation(database);
    }
    if (error == 0) error = copy_model_tables(database);
    // The built-in user gets no row: it enters every database at level 1 without one.
    if (error == 0 && a.user_id > kSystemUserId) {
        error = injected(kStepUser);
        if (error == 0) error = insert_user(database, a.login_name, a.user_name, a.stored_form);
    }
    if (error == 0) error = injected(kStepDates);
    // This works on the new database's own SysObjects, so it has to follow the copying of the
    // model's tables.
    if (error == 0) error = update_object_dates(database);
    return error;
}

// Names and locations of a new id (CREATE and MOUNT), then the step.
template <typename Step>
Result32 declare_and_run(const Admin& a, const char* name, const char* const paths[3], Step step) {
    Result32 error = make_result(begin_server_trans(a.process));
    if (error != 0) return error;
    int32_t database = 0;
    int32_t devices[3] = {0, 0, 0};
    bool locations = false;
    bool names = false;
    MadeFolders made;
    // The id stays 0 when none could be taken, and the clean-up below then has nothing to discard.
    error = dbID_new_ID(kMasterDatabaseId, kDatabaseCounter, &database);
    if (error == 0) {
        error = injected(kStepLocations);
        if (error == 0) error = dd::declare_locations(database, 0, kCurrentStorage, paths[0], paths[1], paths[2], devices, a.user_id);
        // Set even when the declaration failed, so that undeclare_locations runs after a partial
        // one as well. Names are withdrawn only if their declaration succeeded.
        locations = true;
    }
    if (error == 0) {
        error = injected(kStepRegistry);
        if (error == 0) error = make_result(dd::declare_names(database, name, name));
        names = error == 0;
    }
    if (error == 0) error = step(database, &made);
    error = end_transaction(a.process, error);
    // The marks outlive the transaction on purpose. A crash before the commit leaves them for the
    // next CREATE to act on; a crash just after it leaves a mark whose database has a row, and
    // then the mark alone is removed. They have to go while the locations are still declared,
    // because their folders are looked up from the database id.
    if (made.marked) unmark_creation(database);
    // A failed commit comes here as well as a failed step. Folders, names and locations are not
    // undone by the rollback, so they are withdrawn by hand in the reverse order of their making.
    if (error != 0) {
        if (database != 0) rm_discard(database);
        remove_made(made);  // invariant 3
        if (names) dd::undeclare_names(database);
        if (locations) dd::undeclare_locations(database, 0, kCurrentStorage, devices);
    }
    return error;
}

}  // namespace

// Arms a failure for the next operation that reaches the step, replacing one still waiting;
// kStepNone disarms it. nth matters for kStepTableCopy alone, where values below 1 act like 1.
void set_create_failure(CreateStep step, Result32 code, int nth) {
    failure() = Failure{step, code, nth};
}

bool good_database_name(const char* name) {
    if (name == nullptr) return false;
    // The search for the end stops at kObjectNameSize, so an unterminated text is refused as too
    // long and not read further.
    const size_t n = strnlen(name, kObjectNameSize);
    if (n == 0 || n > kObjectNameMax) return false;
    // The name has to be one plain path component: "a/b", "." and ".." are refused, while "a..b"
    // passes.
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
    return std::memchr(name, '/', n) == nullptr;
}

bool good_location_path(const char* path) {
    if (path == nullptr || path[0] != '/') return false;
    if (strnlen(path, 1024) > 1023) return false;
    // Goes component by component, a run of slashes counting as one. "/data/../x" is refused at
    // its second component; "/data/..x" passes, as that component has three characters, and so
    // does a trailing slash, which only gives an empty component.
    for (const char* p = path; *p != '\0';) {
        while (*p == '/') ++p;
        const char* end = p;
        while (*end != '\0' && *end != '/') ++end;
        if (end - p == 2 && p[0] == '.' && p[1] == '.') return false;
        p = end;
    }
    return true;
}

// A given id takes precedence and the name is then ignored; with neither, no entry matches. An
// entry with user id 0 or without a slot does not count as open.
Result32 x_use_database(const int32_t* database, const char* name) {
    const DictionaryConnections& c = dd_connections();
    if (c.open_databases == nullptr) return 0;
    for (int i = 0; i < c.max_open_databases; ++i) {
        const OpenDatabaseEntry& e = c.open_databases[i];
        if (e.user_id == 0 || e.slot == nullptr) continue;
        const bool same = database != nullptr ? e.slot->database_id == *database
                                              : name != nullptr && objname_cmp(e.slot->name, name) == 0;
        if (same) return make_result(kDatabaseInUse);
    }
    return 0;
}

Result32 mount_database(int32_t database, const char* name, int32_t user_id, const char* user_name,
                        bool create) {
    Result32 error = injected(kStepSysDatabases);
    if (error != 0) return error;
    SystemTableAccessor* a = init_sysdatabases(5, &error);
    if (a == nullptr) return error;
    char found_name[kObjectNameSize] = {};
    std::strncpy(found_name, name, kObjectNameMax);
    int32_t found = 0;
    error = find_sysdatabase(a, found_name, &found);
    // Finding the name is the failure here. kUnknownDatabase is the one result that lets the row
    // be inserted; other errors are returned as they are.
    if (error == 0) {
        error = make_result(kDatabaseExists);
    } else if (result_primary(error) == kUnknownDatabase) {
        error = new_sysdatabase(a, database, name, create, user_id, user_name);
    }
    exit_sysdatabases(a);
    if (error == 0) error = injected(kStepSysPartitions);
    if (error == 0) error = dd::store_db_locations(database, 0, kCurrentStorage);
    if (error == 0) error = make_result(rm_recover(database, kRecoverAsMounted));
    if (error == 0 && !create) {
        // MOUNT builds the dictionary once and throws it away, to learn before the commit whether
        // the files hold one that loads. CREATE leaves this out because its system tables are
        // copied only after this call.
        MemoryDictionary check{};
        error = dd_build_memory_dictionary(&check, database);
        if (error == 0) {
            dd_release_system_tables(&check);
            dd_free_cseq(&check);
            dic_free(&check);
        }
    }
    return error;
}

Result32 unmount_database(const char* name, int32_t* database) {
    if (objname_cmp(name, "Master") == 0) return make_result(kDatabaseInUse);
    Result32 error = x_use_database(nullptr, name);
    if (error != 0) return error;
    SystemTableAccessor* a = init_sysdatabases(5, &error);
    if (a == nullptr) return error;
    char found_name[kObjectNameSize] = {};
    std::strncpy(found_name, name, kObjectNameMax);
    int32_t id = 0;
    error = find_sysdatabase(a, found_name, &id);
    // Open databases are asked twice, by the given name before the search and by the id of the row
    // found, both before the row is deleted.
    if (error == 0) error = x_use_database(&id, nullptr);
    if (error == 0) error = delete_row(a);
    exit_sysdatabases(a);
    // The caller's id is set only once the row is deleted; after a refusal it keeps its old value.
    if (error != 0) return error;
    *database = id;
    // SysBackups rows of the database, in key order from its id.
    SystemTableAccessor* backups = init_table(kMasterDatabaseId, kSysBackups, 5, &error);
    if (backups == nullptr) return error;
    for (int row = first_row(backups, &error); row == 1; row = next_row(backups, &error)) {
        // Rows of other databases are passed over. A row of this one is locked before it is
        // deleted, and a failure of either ends the scan and is returned, leaving the rollback to
        // the caller.
        if (get_int_col(backups, 13, &error) != id) continue;
        error = lock_row(backups);
        if (error == 0) error = delete_row(backups);
        if (error != 0) break;
    }
    exit_table(backups);
    if (error != 0) return error;
    SystemTableAccessor* partitions = init_table(kMasterDatabaseId, kSysPartitions, 5, &error);
    if (partitions == nullptr) return error;
    for (int row = first_row(partitions, &error); row == 1; row = next_row(partitions, &error)) {
        if (get_int_col(partitions, kPartitionDatabase, &error) != id) continue;
        error = lock_row(partitions);
        if (error == 0) error = delete_row(partitions);
        if (error != 0) break;
    }
    exit_table(partitions);
    return error;
}

// Adds the creator to the new database as a DBA with the resource flag, under an id drawn from
// that database's own SysVariables. The system tables must therefore have been copied already.
Result32 insert_user(int32_t database, const char* login_name, const char* user_name,
                     const char* stored_form) {
    Result32 error = 0;
    SystemTableAccessor* users = init_table(database, kSysUsers, 5, &error);
    if (users == nullptr) return error;
    SystemTableAccessor* variables = init_table(database, kSysVariables, 5, &error);
    UserRow row;
    if (variables != nullptr) error = new_ID(variables, kUserCounter, &row.id, false);
    if (variables != nullptr && error == 0) {
        std::strncpy(row.login_name, login_name, kObjectNameMax);
        std::strncpy(row.user_name, user_name, kObjectNameMax);
        row.password_length = strnlen(stored_form, kStoredFormSize - 1);
        std::memcpy(row.password, stored_form, row.password_length);
        std::memcpy(row.kind, kKindDba, sizeof kKindDba);
        row.flag_word = 1;
        row.resource = true;
        row.abort_time = kDefaultAbortTime;
        fill_user_row(users, row);
        CatalogueRow r;
        // The row is bound to the accessor's buffer after fill_user_row has filled it, so the
        // stamp lands in the bytes that new_row stores.
        bind_catalogue_row(&r, kSysUsers, table_row_buffer(users));
        put_stamp(&r, kLastAccessColumn);
        error = new_row(users);
    }
    exit_table(variables);
    exit_table(users);
    return error;
}

Result32 update_object_dates(int32_t database) {
    Result32 error = 0;
    SystemTableAccessor* a = init_table(database, kSysObjects, 5, &error);
    if (a == nullptr) return make_result(result_primary(error), kSysObjectsError);
    CatalogueRow r;
    // Bound once for the whole scan: the accessor's buffer is shared, so the stamp goes into the
    // row just fetched, which update_row then writes back.
    bind_catalogue_row(&r, kSysObjects, table_row_buffer(a));
    for (int row = first_row(a, &error); row == 1; row = next_row(a, &error)) {
        error = lock_row(a);
        if (error == 0) {
            put_stamp(&r, kObjectsTouchedColumn);
            error = update_row(a);
        }
        if (error != 0) break;
    }
    exit_table(a);
    // Reaching the end of the index is the normal way out of the loop and counts as success. Other
    // errors keep their primary code and are paired with kSysObjectsError.
    if (result_primary(error) == kEndOfIndex) error = 0;
    return error == 0 ? 0 : make_result(result_primary(error), kSysObjectsError);
}

Result32 do_set_bup_pending(int32_t database) {
    Result32 error = 0;
    SystemTableAccessor* a = init_systables(database, 5, &error);
    if (a == nullptr) return error;
    // When is_table_ro answers anything but 0, no row is changed and the result is still success.
    if (is_table_ro(a) == 0) {
        int32_t table = 0;
        char file[16];
        while (error == 0 && next_systable(a, &table, file, &error) == 1) error = update_systable(a, 1);
    }
    exit_systables(a);
    return error;
}

namespace {

// CREATE and MOUNT: the refusals of invariant 1, then the step under a new id.
template <typename Step>
Result32 new_database(const char* name, const char* data_path, const char* index_path,
                      const char* blob_path, Step step) {
    Admin a;
    Result32 error = begin_admin(&a);
    if (error != 0) return error;
    // The refusals here and above come before begin_server_trans, so they leave no transaction
    // open and nothing to undo.
    if (!good_database_name(name)) return make_result(kOperationNotAllowed);
    const char* const paths[3] = {data_path, index_path, blob_path};
    error = check_locations(a, paths);
    if (error != 0) return error;
    // The step runs to its end inside this call, which is why it may hold the local Admin by
    // reference.
    return declare_and_run(a, name, paths, [&](int32_t database, MadeFolders* made) { return step(a, database, made); });
}

}  // namespace

Result32 dd_create_database(const char* name, const char* data_path, const char* index_path,
                            const char* blob_path) {
    return new_database(name, data_path, index_path, blob_path,
                        [&](const Admin& a, int32_t database, MadeFolders* made) {
                            Result32 step = create_database(a, database, name, made);
                            if (step == 0) step = injected(kStepCheckpoint);
                            // The checkpoint belongs to the still open transaction. The crash
                            // point after it is reached only when everything but the commit has
                            // succeeded: a crash there leaves folders, table copies and marks
                            // beside a row that was never committed, which is the state
                            // clear_undone_creation deals with.
                            if (step == 0) step = checkpoint(a.process);
                            if (step == 0) QX_CRASH_POINT("datadic.create_database.before_commit");
                            return step;
                        });
}

Result32 dd_mount_database(const char* name, const char* data_path, const char* index_path,
                           const char* blob_path) {
    return new_database(name, data_path, index_path, blob_path, [&](const Admin& a, int32_t database, MadeFolders*) {
        // The folders existed before, so none is recorded as made, and a failed MOUNT gives
        // remove_made nothing to delete.
        Result32 step = mount_database(database, name, a.user_id, a.user_name, false);
        if (step == 0) step = do_set_bup_pending(database);
        return step;
    });
}

namespace {

// DROP (with its files) and UNMOUNT (files kept).
Result32 remove_database(const char* name, bool drop) {
    Admin a;
    Result32 error = begin_admin(&a);
    if (error != 0) return error;
    if (!good_database_name(name)) return make_result(kOperationNotAllowed);
    // Refused before a transaction is begun; unmount_database repeats the test for those who call
    // it directly.
    if (objname_cmp(name, "Master") == 0) return make_result(kDatabaseInUse);
    error = make_result(begin_server_trans(a.process));
    if (error != 0) return error;
    char found[kObjectNameSize] = {};
    std::strncpy(found, name, kObjectNameMax);
    int32_t id = 0;
    char path[kDatabasePathSize];
    int32_t flag = 0;
    // The id is needed before the rights can be judged, because a DBA's right is looked up in that
    // very database.
    error = find_database(found, &id, path, &flag);
    if (error == 0) error = check_drop_rights(a, id);
    int32_t database = 0;
    // The rows go before the files, so a database in use is refused while its files are still
    // untouched.
    if (error == 0) error = unmount_database(name, &database);
    // Tables the open-table cache holds of the database are closed before their files go.
    if (error == 0) error = close_all_dd_tables(database);
    // User tables go before system tables: their file names are read from SysTables, which
    // delete_system_tables removes.
    if (error == 0 && drop) error = delete_user_tables(database);
    if (error == 0 && drop) error = delete_system_tables(database);
    if (error == 0 && drop) error = checkpoint(a.process);
    error = end_transaction(a.process, error);
    // After this return the operation is committed, and later failures no longer change the
    // result.
    if (error != 0) return error;
    if (drop) {
        // The deleted tables' files go once the commit record is on disk: it is written
        // now, so that they are gone before their folders and locations are.
        flush_log_buffers();
        // Invariant 4: the drop is committed; what cannot be deleted stays and is logged.
        for (int kind : {2, 1, 0}) {
            // Kind 2 goes first and kind 0 last, the reverse of the order in which create_database
            // makes them. A failure does not keep the next kind from being tried.
            const Result32 deleted = delete_file_systems(database, kind);
            if (deleted != 0) {
                LogFormat(kLogWarning, "DROP DATABASE %s: files of kind %d not deleted (%d)\n", name, kind,
                          static_cast<int>(result_primary(deleted)));
            }
        }
    } else {
        // The files live on after UNMOUNT, so the flush has to come before rm_discard below.
        rm_flush_db(database);
    }
    // The marks are removed before the locations are undeclared, since their folders are found
    // through the database id. DROP needs no such step, having already passed its folders to
    // delete_file_systems.
    if (!drop) unmark_creation(database);
    rm_discard(database);
    dd::undeclare_names(database);
    dd::undeclare_locations(database, 0, kCurrentStorage, kNoDevices);
    if (!drop) db_not_recovered(database);
    return 0;
}

}  // namespace

Result32 dd_drop_database(const char* name) {
    return remove_database(name, true);
}

Result32 dd_unmount_database(const char* name) {
    return remove_database(name, false);
}

}  // namespace qx::dd
