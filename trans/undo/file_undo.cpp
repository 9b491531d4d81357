// Undo and redo of the file-operation records: create, remove, delete, undelete and
// rename (undo_redo.h). Each decides by what exists now and by the stamps, so running
// it again changes nothing (invariant 1).
#include "common/base/result_code.h"
#include "common/log/error_registry.h"
#include "trans/devices/device_manager.h"
#include "trans/files/system_files.h"
#include "trans/manager/transaction_manager.h"
#include "trans/ops/ops_support.h"
#include "trans/recovery/recovery.h"
#include "trans/sets/data_set.h"
#include "trans/undo/record_fields.h"
#include "trans/undo/undo_redo.h"

namespace qx {

namespace {

int failed(int32_t database, int recovery) {
    if (tm_global_error == 0) tm_global_error = kInternalError;
    return recovery ? check_restart(database) : 0;
}

// Reads the record; *skip when recovery passes over its database.
int read_record(const uint8_t* record, int32_t length, int recovery, FdbFields* fields,
                bool* skip) {
    *skip = false;
    if (!read_fdb_fields(record, length, fields)) return 0;
    *skip = recovery && !starting_db(fields->fdb.database);
    return 1;
}

// The stamp of a named file: 1 same as the record's, 0 missing or another, -1 failed.
int same_stamp(FileDescriptorBlock* fdb, uint32_t stamp) {
    uint32_t found = 0;
    const int state = named_file_stamp(fdb, &found);
    if (state <= 0) return state;
    return found == stamp ? 1 : 0;
}

}  // namespace

int undo_create(const uint8_t* record, int32_t length, int recovery) {
    FdbFields f{};
    bool skip = false;
    if (!read_record(record, length, recovery, &f, &skip)) return failed(0, recovery);
    if (skip) return 1;
    DataSet* set = get_set_by_name(&f.fdb);
    if (set == nullptr) return failed(f.fdb.database, recovery);
    undo_create_confirmed(set);
    FileDescriptorBlock fdb = f.fdb;
    uint32_t found = 0;
    const int state = named_file_stamp(&fdb, &found);
    if (state < 0) return failed(f.fdb.database, recovery);
    // A create cut short before its stamp reached the file left it without one (stamps
    // are never 0): the file is this create's, made exclusively after its record.
    if (state == 0 || (found != f.stamp && found != 0)) return 1;
    if (set->file != nullptr && !close_set_file(set, 1)) return failed(f.fdb.database, recovery);
    return delete_named_file(&fdb) == 0 ? 1 : failed(f.fdb.database, recovery);
}

int redo_create(const uint8_t* record, int32_t length, int recovery) {
    FdbFields f{};
    bool skip = false;
    if (!read_record(record, length, recovery, &f, &skip)) return failed(0, recovery);
    if (skip) return 1;
    FileDescriptorBlock fdb = f.fdb;
    if (named_file_exists(&fdb)) return 1;
    SystemFile file{f.fdb, nullptr, f.stamp};
    ResultCode code = create_system_file(&file);
    if (code == 0) {
        // The stamped head and the folder entry are durable before the create counts.
        code = dev_sync(file.file);
        if (code == 0) code = sync_file_folder(&file.fdb);
        const ResultCode closed = close_system_file(&file);
        if (code == 0) code = closed;
        if (code != 0) device_failure(&file.fdb, code, kOpCreate);
    } else {
        tm_global_error = static_cast<ResultCode>(qualify_device_error(code, kSystemIoError));
    }
    return code == 0 ? 1 : failed(f.fdb.database, recovery);
}

int undo_delete(const uint8_t* record, int32_t length, int recovery) {
    FdbFields f{};
    bool skip = false;
    if (!read_record(record, length, recovery, &f, &skip)) return failed(0, recovery);
    if (skip) return 1;
    FileDescriptorBlock deleted{};
    if (!named_fdb(f, &deleted)) return failed(f.fdb.database, recovery);
    const int same = same_stamp(&deleted, f.stamp);
    if (same < 0) return failed(f.fdb.database, recovery);
    if (same == 0) return 1;  // already back, or another file's name
    FileDescriptorBlock fdb = f.fdb;
    if (!close_known_set(&fdb) || delete_named_file(&fdb) != 0 ||
        rename_named_file(&deleted, f.fdb.name) != 0) {
        return failed(f.fdb.database, recovery);
    }
    return 1;
}

int redo_delete(const uint8_t* record, int32_t length, int recovery) {
    FdbFields f{};
    bool skip = false;
    if (!read_record(record, length, recovery, &f, &skip)) return failed(0, recovery);
    if (skip) return 1;
    DataSet* set = get_set_by_name(&f.fdb);
    if (set == nullptr) return failed(f.fdb.database, recovery);
    redo_delete_confirmed(set);
    FileDescriptorBlock fdb = f.fdb;
    const int same = same_stamp(&fdb, f.stamp);
    if (same < 0) return failed(f.fdb.database, recovery);
    if (same == 0) return 1;
    FileDescriptorBlock deleted{};
    if (!named_fdb(f, &deleted)) return failed(f.fdb.database, recovery);
    if (set->file != nullptr && !close_set_file(set, 1)) return failed(f.fdb.database, recovery);
    // As a redone rename: a deletion-name file of the same stamp means the delete was
    // done (the set-name file is what a redone create made again); another one goes.
    uint32_t found = 0;
    const int state = named_file_stamp(&deleted, &found);
    if (state < 0) return failed(f.fdb.database, recovery);
    ResultCode code = 0;
    if (state == 1 && found == f.stamp) {
        code = delete_named_file(&fdb);
    } else {
        if (state == 1) code = delete_named_file(&deleted);
        if (code == 0) code = rename_named_file(&fdb, f.name);
    }
    return code == 0 ? 1 : failed(f.fdb.database, recovery);
}

int undo_rename(const uint8_t* record, int32_t length, int recovery) {
    FdbFields f{};
    bool skip = false;
    if (!read_record(record, length, recovery, &f, &skip)) return failed(0, recovery);
    if (skip) return 1;
    FileDescriptorBlock renamed{};
    if (!named_fdb(f, &renamed)) return failed(f.fdb.database, recovery);
    const int same = same_stamp(&renamed, f.stamp);
    if (same < 0) return failed(f.fdb.database, recovery);
    if (same == 0) return 1;
    FileDescriptorBlock old = f.fdb;
    if (!close_known_set(&renamed) || !close_known_set(&old)) return failed(f.fdb.database, recovery);
    uint32_t old_stamp = 0;
    const int old_state = named_file_stamp(&old, &old_stamp);
    if (old_state < 0) return failed(f.fdb.database, recovery);
    ResultCode code = 0;
    if (old_state == 1 && old_stamp == f.stamp) {
        code = delete_named_file(&renamed);  // the rename had been undone already
    } else {
        if (old_state == 1) code = delete_named_file(&old);
        if (code == 0) code = rename_named_file(&renamed, f.fdb.name);
    }
    return code == 0 ? 1 : failed(f.fdb.database, recovery);
}

int redo_rename(const uint8_t* record, int32_t length, int recovery) {
    FdbFields f{};
    bool skip = false;
    if (!read_record(record, length, recovery, &f, &skip)) return failed(0, recovery);
    if (skip) return 1;
    FileDescriptorBlock renamed{};
    if (!named_fdb(f, &renamed)) return failed(f.fdb.database, recovery);
    FileDescriptorBlock old = f.fdb;
    const int same = same_stamp(&old, f.stamp);
    if (same < 0) return failed(f.fdb.database, recovery);
    if (same == 0) return 1;
    if (!close_known_set(&renamed) || !close_known_set(&old)) return failed(f.fdb.database, recovery);
    uint32_t new_stamp = 0;
    const int new_state = named_file_stamp(&renamed, &new_stamp);
    if (new_state < 0) return failed(f.fdb.database, recovery);
    ResultCode code = 0;
    if (new_state == 1 && new_stamp == f.stamp) {
        code = delete_named_file(&old);  // the rename had been done already
    } else {
        if (new_state == 1) code = delete_named_file(&renamed);
        if (code == 0) code = rename_named_file(&old, f.name);
    }
    return code == 0 ? 1 : failed(f.fdb.database, recovery);
}

}  // namespace qx
