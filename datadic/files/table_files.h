// The files of a table: the descriptor of its pair (".dat" data file, ".ind" index
// file) and the operations that create, delete and copy the pair. A table's files
// live at its database's location; the descriptor names the file without extension.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "isam/descriptors/index_description.h"
#include "trans/files/file_descriptor.h"

namespace qx::dd {

inline constexpr size_t kTableFileNameSize = 9;  // 8 characters and a NUL

// Appends ".dat" (replacing a short extension) and sets the file type 0; 1, or 0 when
// the name does not fit.
int data_file_name(FileDescriptorBlock* fdb);
// The same with ".ind" and file type 1.
int index_file_name(FileDescriptorBlock* fdb);

// A table's descriptor with the given file name: database, group 0, purpose 0, the
// table number and the display name. 0, or -12237 for a file name that is not one
// path component ("/" inside, "." or "..").
ResultCode table_descriptor(FileDescriptorBlock* fdb, const char* file_name, int32_t database,
                            int32_t table, const char* display_name);

// The descriptor of a table's files. A system table gets its catalogue file name
// (empty for a virtual table) and "System." + its name; a user table needs the
// memory dictionary (hooks/dictionary_names.h), and without one the result is
// (table << 16) | -12237.
Result32 table_names(int32_t database, int32_t table, FileDescriptorBlock* fdb);

// The pair: IsCreat with the size units for both files, the record length as length
// and granule, the flags (index count, 0x100 for compressed records), the key
// descriptions, the index size units for both and the node parameter. 0 or the ISAM
// code, as are the other two; a pair of which a file exists already is 17.
ResultCode isam_create(const FileDescriptorBlock* fdb, uint16_t size_units, uint16_t record_length,
                       uint16_t flags, IndexDescription* keys, uint16_t index_units, uint16_t node);
ResultCode isam_delete(const FileDescriptorBlock* fdb);
ResultCode isam_copy(const FileDescriptorBlock* source, const FileDescriptorBlock* destination);

// Delete or copy a table's pair, described by table_names or, when that fails, by
// the given file name. Failures carry the table's secondary code.
Result32 delete_isam_table(int32_t database, int32_t table, const char* file_name);
Result32 copy_isam_table(int32_t source_database, int32_t destination_database, int32_t table,
                         const char* file_name);

}  // namespace qx::dd
