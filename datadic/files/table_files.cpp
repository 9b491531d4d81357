/*
 * Builds the file descriptors of a table and runs the ISAM operations on its pair of files. A
 * descriptor is kept without an extension until pair_of copies it into a data and an index
 * descriptor, so one value serves to create, delete and copy. The calls by table number first go
 * through describe, which asks table_names and can fall back on the caller's file name, and they
 * add the table to an ISAM code that reports a failure.
 */
#include "datadic/files/table_files.h"

#include <cstring>

#include "common/files/paths.h"
#include "common/text/strings.h"
#include "datadic/access/table_errors.h"
#include "datadic/catalogue/catalogue.h"
#include "datadic/memory/dictionary_tables.h"
#include "isam/table/table_ops.h"

namespace qx::dd {
namespace {

int with_extension(FileDescriptorBlock* fdb, const char* extension, FileType type) {
    // The type is set only once the extension fits, so a name that is too long leaves it as it
    // was.
    if (add_extension(fdb->name, sizeof fdb->name, extension) == 0) return 0;
    fdb->type = type;
    return 1;
}

// A file name stays inside its database's folder: one path component.
bool is_plain_file_name(const char* name) {
    return std::strchr(name, '/') == nullptr && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

// The pair of descriptors of a table's descriptor.
bool pair_of(const FileDescriptorBlock* fdb, FileDescriptorBlock* data, FileDescriptorBlock* index) {
    *data = *fdb;
    *index = *fdb;
    return data_file_name(data) == 1 && index_file_name(index) == 1;
}

// The descriptor of table_names, or one made from the file name when that fails.
Result32 describe(int32_t database, int32_t table, const char* file_name, FileDescriptorBlock* fdb) {
    // A failure of table_names is dropped when a file name is given, and the descriptor is then
    // built from that name with an empty display name. Without a file name the answer is
    // kUnknownTable for the table.
    if (table_names(database, table, fdb) == 0) return 0;
    if (file_name == nullptr) return table_error(table, kUnknownTable);
    return make_result(table_descriptor(fdb, file_name, database, table, ""));
}

}  // namespace

int data_file_name(FileDescriptorBlock* fdb) {
    return with_extension(fdb, ".dat", kFileData);
}

int index_file_name(FileDescriptorBlock* fdb) {
    return with_extension(fdb, ".ind", kFileIndex);
}

ResultCode table_descriptor(FileDescriptorBlock* fdb, const char* file_name, int32_t database,
                            int32_t table, const char* display_name) {
    // Tested before set_fdb, so a refused name leaves *fdb untouched. An empty name passes, which
    // the virtual system tables need.
    if (!is_plain_file_name(file_name)) return kUnknownTable;
    set_fdb(fdb, file_name, database, 0, kCurrentStorage, kFileData);
    fdb->object_id = static_cast<uint32_t>(table);
    max_strcpy(sizeof fdb->description, fdb->description, display_name);
    return 0;
}

Result32 table_names(int32_t database, int32_t table, FileDescriptorBlock* fdb) {
    if (!is_system_table(database, table)) {
        // User tables are known to the memory dictionary only.
        return user_table_names(database, table, fdb);
    }
    char display[kFdbDescriptionSize];
    max_strcpy(sizeof display, display, "System.");
    // Table numbers start at 1 and both arrays at 0, so table 1 takes entry 0; is_system_table
    // must have accepted the number before.
    max_strcat(sizeof display, display, sys_tab_name[table - 1]);
    return make_result(table_descriptor(fdb, sp_name[table - 1], database, table, display));
}

ResultCode isam_create(const FileDescriptorBlock* fdb, uint16_t size_units, uint16_t record_length,
                       uint16_t flags, IndexDescription* keys, uint16_t index_units, uint16_t node) {
    FileDescriptorBlock data;
    FileDescriptorBlock index;
    if (!pair_of(fdb, &data, &index)) return kUnknownTable;
    if (IsCreat(&data, &index, size_units, size_units, record_length, record_length, flags, keys,
                index_units, index_units, node) == 1)
        return 0;
    return isam_code();
}

ResultCode isam_delete(const FileDescriptorBlock* fdb) {
    FileDescriptorBlock data;
    FileDescriptorBlock index;
    if (!pair_of(fdb, &data, &index)) return kUnknownTable;
    return IsErase(&data, &index) == 1 ? 0 : isam_code();
}

ResultCode isam_copy(const FileDescriptorBlock* source, const FileDescriptorBlock* destination) {
    FileDescriptorBlock data;
    FileDescriptorBlock index;
    FileDescriptorBlock data_copy;
    FileDescriptorBlock index_copy;
    if (!pair_of(source, &data, &index) || !pair_of(destination, &data_copy, &index_copy)) return kUnknownTable;
    return IsCopy(&data, &index, &data_copy, &index_copy) == 1 ? 0 : isam_code();
}

Result32 delete_isam_table(int32_t database, int32_t table, const char* file_name) {
    FileDescriptorBlock fdb;
    const Result32 described = describe(database, table, file_name, &fdb);
    // A failed description is returned as it is, while an ISAM code gets the table added.
    if (described != 0) return described;
    const ResultCode code = isam_delete(&fdb);
    return code == 0 ? 0 : table_error(table, code);
}

Result32 copy_isam_table(int32_t source_database, int32_t destination_database, int32_t table,
                         const char* file_name) {
    FileDescriptorBlock source;
    const Result32 described = describe(source_database, table, file_name, &source);
    if (described != 0) return described;
    FileDescriptorBlock destination = source;
    // Only the database differs, so the copy keeps the file name and the table number and goes to
    // the other database's location.
    destination.database = destination_database;
    const ResultCode code = isam_copy(&source, &destination);
    return code == 0 ? 0 : table_error(table, code);
}

}  // namespace qx::dd
