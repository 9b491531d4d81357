/*
 * Implements the server procedures that add, alter and remove devices, locations and partitions.
 * Each one checks the caller, takes its parameters through a Reader and refuses leftovers, then
 * changes the row in the Master database and the matching entry of the device or location manager.
 * Adding and altering do both inside one server transaction, so an error from the manager also
 * rolls the row back. Removing commits the row's deletion first and touches the manager only after
 * that. The alter procedures use defaults such as -1, 2 or null for "no change".
 */
#include "server/devices/system_procedures.h"

#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/session_block.h"
#include "datadic/access/accessor.h"
#include "datadic/access/system_rows.h"
#include "datadic/catalogue/catalogue.h"
#include "datadic/ddl/databases/locations.h"
#include "datadic/ddl/object_ids.h"
#include "query/process/server_process.h"
#include "server/connections/connection_info.h"
#include "server/devices/server_devices.h"
#include "server/devices/server_locations.h"
#include "server/transactions/partition_ids.h"
#include "server/transactions/server_transactions.h"
#include "trans/backup/backup_rows.h"
#include "trans/devices/device_descriptor.h"
#include "trans/devices/device_manager.h"
#include "trans/files/file_descriptor.h"
#include "trans/files/location_manager.h"
#include "trans/hooks/server_services.h"

namespace qx {
namespace {

// The lock mode with which the procedures open the Master tables they write.
constexpr int kExclusive = 5;

// The parameters of one call with the ones a reader took.
struct Reader {
    // Texts handed out by the readers are the pointers held in these entries, so the entries must
    // stay in place until the procedure ends.
    ServerParameter* parameters;
    int count;
    // Set for an entry that a reader took or that is NULL. The size is fixed, so count must not
    // exceed kMaxProcedureParameters.
    bool used[kMaxProcedureParameters];
    // Once set, take finds nothing more and the readers give their defaults, so the first error is
    // the one unused_params returns.
    Result32 error;
};

Reader reader_of(ServerParameter* parameters, int count) {
    Reader r{parameters, count, {}, 0};
    // Such an entry counts as taken from the start: no reader sees it, so the default holds, and
    // unused_params does not report it.
    for (int i = 0; i < count; ++i) r.used[i] = parameters[i].code == 0;  // NULL values
    return r;
}

// Gives the first entry of the code that is not yet taken, and marks it. When a parameter is
// passed twice, the second entry stays unmarked and unused_params answers with an input error.
const ServerParameter* take(Reader* r, int code) {
    if (r->error != 0) return nullptr;
    for (int i = 0; i < r->count; ++i) {
        if (r->parameters[i].code == code && !r->used[i]) {
            r->used[i] = true;
            return &r->parameters[i];
        }
    }
    return nullptr;
}

// Text of a name or string; another kind is -12470, or absent when it may be null.
const char* text_param(Reader* r, int code, bool nullable) {
    const ServerParameter* p = take(r, code);
    if (p == nullptr) return nullptr;
    // A null result alone does not tell an absent parameter from one of the wrong kind; the error
    // set here does.
    if (p->text == nullptr && !nullable) r->error = make_result(kIllegalBinaryTypes);
    return p->text;
}

// Absent and wrong kinds both give the default, the latter with the error set. A procedure can
// therefore read its whole list and check once, in unused_params.
int32_t int_param(Reader* r, int code, int32_t value) {
    const ServerParameter* p = take(r, code);
    if (p == nullptr) return value;
    if (p->text != nullptr || p->binary != nullptr) {
        r->error = make_result(kIllegalBinaryTypes);
        return value;
    }
    return p->integer;
}

// A parameter word among `words` (its index), an integer keeps the default; else -12470.
template <size_t N>
int word_param(Reader* r, int code, int value, const int (&words)[N]) {
    const ServerParameter* p = take(r, code);
    if (p == nullptr || (p->text == nullptr && p->binary == nullptr)) return value;
    for (size_t i = 0; i < N; ++i) {
        // The index is the code. The blob word is third in kFileTypeWords, so it gives 2, which is
        // also the place of "Blob" among the file type texts.
        if (words[i] == p->word) return static_cast<int>(i);
    }
    r->error = make_result(kIllegalBinaryTypes);
    return value;
}

// -12468 for a parameter no reader took.
Result32 unused_params(Reader* r) {
    // Has to follow the last reader call, since a parameter not yet read would count as unknown.
    if (r->error != 0) return r->error;
    for (int i = 0; i < r->count; ++i) {
        if (!r->used[i]) return make_result(kProcedureInputError);
    }
    return 0;
}

// The order of these tables is fixed by their use: word_param returns the position, and the
// procedures pass it on as file type, purpose or allocation.
constexpr int kFileTypeWords[] = {kWordData, kWordIndex, kWordBlob, kWordLog, kWordRestart, kWordVm};
constexpr int kPurposeWords[] = {kWordCurrentStorage, kWordFutureStorage, kWordCurrentBackup, kWordFutureBackup};
constexpr int kAllocationWords[] = {kWordAuto, kWordManual, kWordDefault};
// The leading 0 fills place 0, so that 1 and 2 pick "FileSystem" and "RawDevice" below. The fourth
// text has no word here, so sp_add_device cannot choose it.
constexpr int kDeviceTypeWords[] = {0, kWordFile, kWordRaw};
constexpr const char* kDeviceTypes[] = {"", "FileSystem", "RawDevice", "QX_FileSystem"};

// The caller's privilege level and user id.
struct Caller {
    // Stays 0 when the connection has no session, which caller_of refuses.
    int16_t level = 0;
    int32_t user = 0;
};

Result32 caller_of(ServerProcess* process, Caller* caller) {
    ConnectionSessionBlock* session = nullptr;
    const Result32 error = ComInfo(static_cast<int32_t>(process->connection), &session, nullptr);
    if (error != 0) return error;
    if (session != nullptr) {
        // The session block holds its numbers in little-endian order, so they are read through the
        // byte-order helpers and not by a cast.
        caller->level = static_cast<int16_t>(load_le16(session->bytes + session_block::kPrivilege));
        caller->user = static_cast<int32_t>(load_le32(session->bytes + session_block::kUserId));
    }
    // One test covers both a missing session and a session whose level is 0.
    return caller->level != 0 ? 0 : make_result(kCommandPrivilegeViolation);
}

// The row of the id in the table, positioned and locked; 0 when not there.
int find_by_id(dd::SystemTableAccessor* a, int32_t id, Result32* error) {
    // The rows are compared one by one from the first. A failed lock also answers 0, but leaves
    // *error set, by which open_by_id tells it from a missing row.
    for (int found = first_row(a, error); found == 1; found = next_row(a, error)) {
        if (get_int_col(a, dd::kKeyId, error) == id && *error == 0) {
            *error = lock_row(a);
            return *error == 0 ? 1 : 0;
        }
    }
    return 0;
}

// A server transaction around `work`; the rows' changes commit or roll back with it.
template <typename Work>
Result32 in_transaction(ServerProcess* process, Work work) {
    // The work does not run when the transaction cannot begin, so it may rely on being inside one.
    const ResultCode begun = begin_server_trans_for(process);
    if (begun != 0) return make_result(begun);
    Result32 error = work();
    // The transaction ends with the primary code of the work's error. An error from ending it is
    // reported only if the work succeeded, so the first cause is not covered up.
    const ResultCode ended = end_server_trans_for(process, result_primary(error));
    if (error == 0 && ended != 0) error = make_result(ended);
    return error;
}

// The Master table opened exclusively on the locked row of `id`, read by `load`; null with
// the error (`missing` when there is no such row).
template <typename Load>
dd::SystemTableAccessor* open_by_id(int32_t table, int32_t id, ResultCode missing, Result32* error, Load load) {
    dd::SystemTableAccessor* a = dd::init_table(kMasterDatabaseId, table, kExclusive, error);
    if (a == nullptr) return nullptr;
    // The || makes load run only on a row that was found and locked. A lock or read error keeps
    // its own code; `missing` is used when there is no other error. On failure the table is closed
    // here, on success the caller must close it.
    if (find_by_id(a, id, error) != 1 || (*error = load(a)) != 0) {
        dd::exit_table(a);
        if (*error == 0) *error = make_result(missing);
        return nullptr;
    }
    return a;
}

// For updates and deletions that need nothing from the old row.
Result32 load_nothing(dd::SystemTableAccessor*) { return 0; }

// Rewrites the locked row of `id`: `load` reads it, `change` sets the new columns.
template <typename Load, typename Change>
Result32 update_by_id(int32_t table, int32_t id, ResultCode missing, Load load, Change change) {
    // No transaction is begun here or in insert_row: the callers put the row and the manager's
    // change into one. remove_by_id differs and begins its own.
    Result32 e = 0;
    dd::SystemTableAccessor* a = open_by_id(table, id, missing, &e, load);
    if (a == nullptr) return e;
    // Runs after load, so it can build on what load stored. Columns it does not set are left as
    // they are in the row buffer, on which sp_alter_device relies.
    change(a);
    e = dd::update_row(a);
    dd::exit_table(a);
    return e;
}

// A new row of the Master table written by `write` (which stores it).
template <typename Write>
Result32 insert_row(int32_t table, Write write) {
    Result32 e = 0;
    dd::SystemTableAccessor* a = dd::init_table(kMasterDatabaseId, table, kExclusive, &e);
    if (a == nullptr) return e;
    // The table is closed whether or not the row was stored, and the error of write is passed on.
    e = write(a);
    dd::exit_table(a);
    return e;
}

// Deletes the row of `id` in a server transaction; `load` reads it first.
template <typename Load>
Result32 remove_by_id(ServerProcess* process, int32_t table, int32_t id, ResultCode missing, Load load) {
    return in_transaction(process, [&]() -> Result32 {
        Result32 e = 0;
        // load sees the row before it is deleted. Location and partition removal use this to keep
        // the old values, which they need after the commit.
        dd::SystemTableAccessor* a = open_by_id(table, id, missing, &e, load);
        if (a == nullptr) return e;
        e = dd::delete_row(a);
        dd::exit_table(a);
        return e;
    });
}

// A procedure's start: the caller's check, then the reader of its parameters.
Result32 start_procedure(ServerProcess* process, ServerParameter* parameters, int count, Caller* caller,
                         Reader* r) {
    const Result32 error = caller_of(process, caller);
    // Filled only for an accepted caller; otherwise the reader stays as the procedure set it up
    // and the procedure returns.
    if (error == 0) *r = reader_of(parameters, count);
    return error;
}

// The caller's check and the one ID parameter of a REMOVE.
Result32 read_id_only(ServerProcess* process, ServerParameter* parameters, int count, int32_t* id) {
    Caller caller;
    Reader r{};
    const Result32 error = start_procedure(process, parameters, count, &caller, &r);
    if (error != 0) return error;
    *id = int_param(&r, kWordId, 0);
    // An absent ID leaves 0 as the id to look for; a parameter other than ID is an input error.
    return unused_params(&r);
}

void set_null_text(dd::SystemTableAccessor* a, int key, const char* text) {
    // A null text becomes a marked column, which keeps it apart from a text that was given but is
    // empty.
    if (text != nullptr) set_str_col(a, key, text);
    else set_mark_col(a, key, 1);
}

}  // namespace

Result32 sp_add_device(ServerProcess* process, ServerParameter* parameters, int count) {
    Caller caller;
    Reader r{};
    Result32 error = start_procedure(process, parameters, count, &caller, &r);
    if (error != 0) return error;
    const char* name = text_param(&r, kWordName, false);
    // Without further parameters the device is a file system, neither remote nor read-only, with
    // random access on.
    const int type = word_param(&r, kWordType, kDeviceFileSystem, kDeviceTypeWords);
    const int32_t remote = int_param(&r, kWordRemote, 0);
    const int32_t read_only = int_param(&r, kWordReadOnly, 0);
    const int32_t random = int_param(&r, kWordRandom, 1);
    const int32_t usable = int_param(&r, kWordUse, 0);
    const char* access = text_param(&r, kWordAccess, true);
    const char* path = text_param(&r, kWordPath, false);
    error = unused_params(&r);
    if (error != 0) return error;
    if (name == nullptr || name[0] == '\0') return make_result(kProcedureInputError);
    error = check_device_path(path);
    if (error != 0) return error;
    // Comes after the parameter and path checks, so a caller of another level gets the error of a
    // malformed call first.
    if (caller.level != 1) return make_result(kCommandPrivilegeViolation, kSaRequired);
    int32_t known = 0;
    int32_t sub = 0;
    // Looked up before the transaction, so a name already registered ends the call before a new id
    // is asked for.
    if (dsdb_get_id(kNameDevice, name, &known, &sub) == 0 && known != 0) {
        return make_result(kObjectExists);
    }
    // A rollback takes back the row but not the mount. This records that the mount has to be
    // undone separately.
    bool mounted = false;
    int32_t id = 0;
    error = in_transaction(process, [&]() -> Result32 {
        Result32 e = dd::dbID_new_ID(kMasterDatabaseId, dd::kDeviceCounter, &id);
        if (e != 0) return e;
        e = insert_row(kSysDevices, [&](dd::SystemTableAccessor* a) {
            dd::clear_row(a);
            dd::set_int_col(a, dd::kKeyId, id);
            dd::set_str_col(a, dd::kKeyName, name);
            dd::set_int_col(a, dd::kKeyUserId, caller.user);
            dd::stamp_col(a, dd::kKeyCreated);
            dd::set_str_col(a, 28, kDeviceTypes[type]);
            dd::set_int_col(a, 29, remote != 0 ? 1 : 0);
            dd::set_int_col(a, 7, read_only != 0 ? 1 : 0);
            dd::set_int_col(a, 30, random != 0 ? 1 : 0);
            // Column 31 goes with the remote flag: 0 for a remote device, marked for a local one.
            // sp_alter_device keeps the same pairing.
            if (remote != 0) dd::set_int_col(a, 31, 0);
            else dd::set_mark_col(a, 31, 1);
            dd::set_mark_col(a, 32, 1);
            // Stored through the setter that turns 0 into NULL, so USE 0 and an absent USE leave
            // the same row.
            dd::set_null_int_col(a, 33, usable);
            dd::set_mark_col(a, 34, 1);
            set_null_text(a, 35, access);
            dd::set_str_col(a, 36, path);
            return dd::new_row(a);
        });
        if (e != 0) return e;
        // The row is written first and the mount uses the same type text, flags and path, so the
        // two agree. Available and used space start at 0.
        e = mount_server_device(id, name, kDeviceTypes[type], read_only, remote, random, 0,
                                static_cast<uint32_t>(usable), 0, access, path);
        if (e != 0) return e;
        mounted = true;
        // A failure here comes after the mount: the row rolls back with the transaction and the
        // unmount below does the rest.
        e = make_result(dev_access(id, 0, ""));
        return e;
    });
    // Reached with the device mounted when dev_access or the commit failed. After an earlier
    // failure mounted is still false and there is nothing to unmount.
    if (error != 0 && mounted) dd::unmount_ds_device(id);
    return error;
}

Result32 sp_alter_device(ServerProcess* process, ServerParameter* parameters, int count) {
    Caller caller;
    Reader r{};
    Result32 error = start_procedure(process, parameters, count, &caller, &r);
    if (error != 0) return error;
    const int32_t id = int_param(&r, kWordId, 0);
    const char* name = text_param(&r, kWordName, true);
    // The flags use 2 for "absent", because the row change and merge_flag accept only 0 and 1 as
    // new values. USE takes -1, as 0 is a value of its own there.
    const int32_t remote = int_param(&r, kWordRemote, 2);
    const int32_t read_only = int_param(&r, kWordReadOnly, 2);
    const int32_t random = int_param(&r, kWordRandom, 2);
    const int32_t usable = int_param(&r, kWordUse, -1);
    const char* access = text_param(&r, kWordAccess, true);
    const char* path = text_param(&r, kWordPath, true);
    error = unused_params(&r);
    if (error != 0) return error;
    if (path != nullptr) {
        error = check_device_path(path);
        if (error != 0) return error;
        // Level 1 is asked for only when a path is given; the other changes need no more than the
        // check at the start.
        if (caller.level != 1) return make_result(kCommandPrivilegeViolation, kSaRequired);
    }
    return in_transaction(process, [&]() -> Result32 {
        const auto change = [&](dd::SystemTableAccessor* a) {
            if (name != nullptr) dd::set_str_col(a, dd::kKeyName, name);
            if (remote == 0 || remote == 1) {
                dd::set_int_col(a, 29, remote);
                if (remote != 0) dd::set_int_col(a, 31, 0);
                else dd::set_mark_col(a, 31, 1);
            }
            if (read_only == 0 || read_only == 1) dd::set_int_col(a, 7, read_only);
            if (random == 0 || random == 1) dd::set_int_col(a, 30, random);
            if (usable >= 0) dd::set_null_int_col(a, 33, usable);
            if (access != nullptr) dd::set_str_col(a, 35, access);
            if (path != nullptr) dd::set_str_col(a, 36, path);
        };
        // The row comes first: an unknown id ends with kDeviceNotFound before the descriptor is
        // touched, and an error from alter_server_device still rolls the row back.
        const Result32 e = update_by_id(kSysDevices, id, kDeviceNotFound, load_nothing, change);
        if (e != 0) return e;
        // The null type and the two -1 leave type, available and used space as they are in the
        // current descriptor. The remaining arguments carry their "no change" values through
        // unaltered.
        return alter_server_device(id, name, nullptr, read_only, remote, random, -1, usable, -1, access, path);
    });
}

Result32 sp_remove_device(ServerProcess* process, ServerParameter* parameters, int count) {
    int32_t id = 0;
    Result32 error = read_id_only(process, parameters, count, &id);
    if (error != 0) return error;
    // Both tests come before the transaction, so a device in use keeps its row as well as its
    // mount.
    if (device_in_use(id, 0) != 0 || in_use_device(id) != 0) return make_result(kObjectInUse);
    error = remove_by_id(process, kSysDevices, id, kDeviceNotFound, load_nothing);
    // Only after the deletion has committed. Unmounting earlier would leave a row without a
    // mounted device if the deletion failed.
    if (error == 0) drop_ds_device(id);
    return error;
}

Result32 sp_add_location(ServerProcess* process, ServerParameter* parameters, int count) {
    Caller caller;
    Reader r{};
    Result32 error = start_procedure(process, parameters, count, &caller, &r);
    if (error != 0) return error;
    const char* name = text_param(&r, kWordName, false);
    const int32_t group = int_param(&r, kWordGroup, 0);
    const int type = word_param(&r, kWordType, kFileData, kFileTypeWords);
    const int purpose = word_param(&r, kWordPurpose, kCurrentStorage, kPurposeWords);
    const int allocation = word_param(&r, kWordAllocation, kAllocAutomatic, kAllocationWords);
    const int32_t device = int_param(&r, kWordDevice, 0);
    const int32_t medium = int_param(&r, kWordMedia, 0);
    const char* comment = text_param(&r, kWordComment, true);
    error = unused_params(&r);
    if (error != 0) return error;
    // These two are in the word table because its positions are the codes, but a location row is
    // not made for them. sp_alter_location refuses them as well.
    if (type == kFileRestart || type == kFileVm) return make_result(kIllegalBinaryTypes);
    // Checked ahead of the transaction, so an unknown device costs neither a new id nor a row.
    if (describe_device(device) == nullptr) return make_result(kDeviceNotFound);
    return in_transaction(process, [&]() -> Result32 {
        int32_t id = 0;
        Result32 e = dd::dbID_new_ID(kMasterDatabaseId, dd::kLocationCounter, &id);
        if (e != 0) return e;
        e = insert_row(kSysLocations, [&](dd::SystemTableAccessor* a) {
            // The braces fill LocationRow in the order of its fields, with allocation before
            // device. add_location below takes its arguments in another order, with allocation
            // last.
            return new_syslocations_row(a, id, name, caller.user,
                                        {group, type, purpose, static_cast<int16_t>(allocation), device, medium},
                                        comment);
        });
        if (e != 0) return e;
        // The 0 is the backup number: locations made here belong to no backup, whatever their
        // purpose. An error rolls back the row just inserted.
        return make_result(add_location(group, 0, purpose, type, device, medium, static_cast<int16_t>(allocation)));
    });
}

Result32 sp_alter_location(ServerProcess* process, ServerParameter* parameters, int count) {
    Caller caller;
    Reader r{};
    Result32 error = start_procedure(process, parameters, count, &caller, &r);
    if (error != 0) return error;
    const int32_t id = int_param(&r, kWordId, 0);
    const char* name = text_param(&r, kWordName, true);
    // -1 marks an absent value, since 0 has a meaning of its own: group 0 is all databases, medium
    // 0 is none. A negative argument therefore changes nothing either.
    const int32_t group = int_param(&r, kWordGroup, -1);
    const int32_t device = int_param(&r, kWordDevice, -1);
    const int32_t medium = int_param(&r, kWordMedia, -1);
    const int type = word_param(&r, kWordType, -1, kFileTypeWords);
    const int purpose = word_param(&r, kWordPurpose, -1, kPurposeWords);
    const int allocation = word_param(&r, kWordAllocation, -1, kAllocationWords);
    const char* comment = text_param(&r, kWordComment, true);
    error = unused_params(&r);
    if (error != 0) return error;
    if (type == kFileRestart || type == kFileVm) return make_result(kIllegalBinaryTypes);
    // An absent device is -1 and skips the lookup; the one already in the row stays.
    if (device >= 0 && describe_device(device) == nullptr) return make_result(kDeviceNotFound);
    return in_transaction(process, [&]() -> Result32 {
        // The row as it was read is kept beside the merged one: it names the location to drop and
        // serves to restore it.
        LocationRow old{};
        LocationRow row{};
        Result32 e = update_by_id(
            kSysLocations, id, kLocationNotFound,
            [&](dd::SystemTableAccessor* t) { return load_location_row(t, &old); },
            [&](dd::SystemTableAccessor* a) {
                // By now load has filled the old values. A row with group 5 and device 2, altered
                // with device 3 alone, becomes group 5 and device 3.
                row = old;
                if (group >= 0) row.group = group;
                if (device >= 0) row.device = device;
                if (medium >= 0) row.medium = medium;
                if (type >= 0) row.type = type;
                if (purpose >= 0) row.purpose = purpose;
                if (allocation >= 0) row.allocation = static_cast<int16_t>(allocation);
                if (name != nullptr) dd::set_str_col(a, dd::kKeyName, name);
                if (comment != nullptr) dd::set_str_col(a, 12, comment);
                // All location columns are written again, changed or not, from the merged row.
                write_location_columns(a, row);
            });
        if (e != 0) return e;
        // The stored row already has the new values, so the location to drop is named by the old
        // ones.
        drop_location(old.group, 0, old.purpose, old.type, old.device, old.medium);
        e = make_result(add_location(row.group, 0, row.purpose, row.type, row.device, row.medium, row.allocation));
        // The error rolls the row back to its old values, so the old location is added again to
        // match. The error returned stays that of the failed add.
        if (e != 0) add_location(old.group, 0, old.purpose, old.type, old.device, old.medium, old.allocation);
        return e;
    });
}

Result32 sp_remove_location(ServerProcess* process, ServerParameter* parameters, int count) {
    int32_t id = 0;
    Result32 error = read_id_only(process, parameters, count, &id);
    if (error != 0) return error;
    LocationRow old{};
    error = remove_by_id(process, kSysLocations, id, kLocationNotFound,
                         [&](dd::SystemTableAccessor* t) { return load_location_row(t, &old); });
    // The row is gone by now, so the values come from the copy that load made before the deletion.
    // After a failed deletion the location stays.
    if (error == 0) drop_location(old.group, 0, old.purpose, old.type, old.device, old.medium);
    return error;
}

Result32 sp_add_partition(ServerProcess* process, ServerParameter* parameters, int count) {
    Caller caller;
    Reader r{};
    Result32 error = start_procedure(process, parameters, count, &caller, &r);
    if (error != 0) return error;
    PartitionRow row{};
    row.database = int_param(&r, kWordDatabase, 0);
    row.backup = int_param(&r, kWordBackup, 0);
    row.device = int_param(&r, kWordDevice, 0);
    row.medium = int_param(&r, kWordMedia, 0);
    // The three flags default to 1, so a partition added without them serves data, index and blob
    // alike.
    row.data = int_param(&r, kWordData, 1) != 0;
    row.index = int_param(&r, kWordIndex, 1) != 0;
    row.blob = int_param(&r, kWordBlob, 1) != 0;
    row.allocation = static_cast<int16_t>(word_param(&r, kWordAllocation, kAllocAutomatic, kAllocationWords));
    error = unused_params(&r);
    if (error != 0) return error;
    if (describe_device(row.device) == nullptr) return make_result(kDeviceNotFound);
    return in_transaction(process, [&]() -> Result32 {
        char name[kObjectNameSize] = {};
        char path[dd::kDatabasePathSize] = {};
        // A copy, since find_database takes the number by pointer; the row keeps what the caller
        // gave. Only the result counts here, the other outputs are not used again.
        int32_t database = row.database;
        int32_t flag = 0;
        Result32 e = dd::find_database(name, &database, path, &flag);
        if (e != 0) return e;
        // Backup 0 means a current partition, so there is no backup to look for. Another number
        // must be known for this database, or the call ends before a row is written.
        if (row.backup != 0) {
            int32_t number = row.backup;
            BackupDescription description{};
            e = make_result(find_backup(row.database, &number, &description));
            if (e != 0) return e;
        }
        const int32_t id = next_database_location_id(&e);
        if (e != 0) return e;
        e = insert_row(kSysPartitions, [&](dd::SystemTableAccessor* a) {
            return dd::new_partition(a, id, row.database, row.backup, row.data, row.index, row.blob, row.device,
                                     row.medium, row.allocation);
        });
        if (e != 0) return e;
        e = declare_partition(row);
        // With data and index declared and blob refused, two locations are left over. They are
        // dropped here, because the rollback removes only the row.
        if (e != 0) undeclare_partition(row);
        return e;
    });
}

Result32 sp_alter_partition(ServerProcess* process, ServerParameter* parameters, int count) {
    Caller caller;
    Reader r{};
    Result32 error = start_procedure(process, parameters, count, &caller, &r);
    if (error != 0) return error;
    const int32_t id = int_param(&r, kWordId, 0);
    const int32_t database = int_param(&r, kWordDatabase, -1);
    const int32_t backup = int_param(&r, kWordBackup, -1);
    const int32_t device = int_param(&r, kWordDevice, -1);
    const int32_t medium = int_param(&r, kWordMedia, -1);
    // As with the device flags, 2 means "keep"; the numbers use -1, because 0 is a valid backup or
    // medium.
    const int32_t data = int_param(&r, kWordData, 2);
    const int32_t index = int_param(&r, kWordIndex, 2);
    const int32_t blob = int_param(&r, kWordBlob, 2);
    const int allocation = word_param(&r, kWordAllocation, -1, kAllocationWords);
    error = unused_params(&r);
    if (error != 0) return error;
    if (device >= 0 && describe_device(device) == nullptr) return make_result(kDeviceNotFound);
    return in_transaction(process, [&]() -> Result32 {
        PartitionRow old{};
        PartitionRow row{};
        Result32 e = update_by_id(
            kSysPartitions, id, kLocationNotFound, [&](dd::SystemTableAccessor* t) { return load_partition(t, &old); },
            [&](dd::SystemTableAccessor* a) {
                // Starts from the old row, so the fields not given survive.
                // write_partition_columns then stores the whole merged row.
                row = old;
                if (database >= 0) row.database = database;
                if (backup >= 0) row.backup = backup;
                if (device >= 0) row.device = device;
                if (medium >= 0) row.medium = medium;
                if (data == 0 || data == 1) row.data = data != 0;
                if (index == 0 || index == 1) row.index = index != 0;
                if (blob == 0 || blob == 1) row.blob = blob != 0;
                if (allocation >= 0) row.allocation = static_cast<int16_t>(allocation);
                write_partition_columns(a, row);
            });
        if (e != 0) return e;
        // Has to use the old row: if the backup number goes from 0 to 7, the old locations are
        // under CurrentStorage of backup 0 and the new ones under CurrentBackup of backup 7.
        undeclare_partition(old);
        e = declare_partition(row);
        if (e != 0) {
            // Order matters. What was declared of the new row goes first, then the old set
            // returns; with the same database and backup in both rows, the other order would drop
            // the restored locations again.
            undeclare_partition(row);
            // Its result is not looked at, so the caller sees the error that stopped the change.
            declare_partition(old);
        }
        return e;
    });
}

Result32 sp_remove_partition(ServerProcess* process, ServerParameter* parameters, int count) {
    int32_t id = 0;
    Result32 error = read_id_only(process, parameters, count, &id);
    if (error != 0) return error;
    PartitionRow old{};
    error = remove_by_id(process, kSysPartitions, id, kLocationNotFound,
                         [&](dd::SystemTableAccessor* t) { return load_partition(t, &old); });
    // The database and backup number come from the copy made before the deletion; they are what
    // undeclare_partition needs to find the locations.
    if (error == 0) undeclare_partition(old);
    return error;
}

}  // namespace qx
