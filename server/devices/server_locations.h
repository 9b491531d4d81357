// The rows of SysLocations and SysPartitions as the location manager takes them, and
// the declaring of partitions.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "datadic/access/accessor.h"

namespace qx {

// A SysLocations row: group (database, 0 all), file type, purpose, allocation,
// device, medium.
struct LocationRow {
    int32_t group;
    int type;
    int purpose;
    int16_t allocation;
    int32_t device;
    int32_t medium;
};

// A SysPartitions row.
struct PartitionRow {
    int32_t database;
    int32_t backup;  // 0 a current partition
    bool data;
    bool index;
    bool blob;
    int32_t device;
    int32_t medium;
    int16_t allocation;
};

// The texts of the rows and back; -1 for an unknown text.
const char* file_type_text(int type);
const char* purpose_text(int purpose);
const char* allocation_text(int allocation);
int file_type_of(const char* text);
int purpose_of(const char* text);
int allocation_of(const char* text);

Result32 load_location_row(dd::SystemTableAccessor* a, LocationRow* row);
// Group, types, device and medium columns of the row buffer (medium null for 0).
void write_location_columns(dd::SystemTableAccessor* a, const LocationRow& row);
// Inserts a row; comment "" when none.
Result32 new_syslocations_row(dd::SystemTableAccessor* a, int32_t id, const char* name, int32_t creator,
                              const LocationRow& row, const char* comment);
// Media and backup numbers: NULL and 0 alike.
Result32 load_partition(dd::SystemTableAccessor* a, PartitionRow* row);
void write_partition_columns(dd::SystemTableAccessor* a, const PartitionRow& row);

// A location for each flagged type, CurrentBackup for a backup partition; the first
// error stops.
Result32 declare_partition(const PartitionRow& row);
// The locations of all three types of the partition's database and purpose.
void undeclare_partition(const PartitionRow& row);

// load_db_locations of the transaction system: for `count` sorted (database, backup) pairs: their locations dropped (the Master's
// current ones kept), every SysPartitions row read (lock mode 3), the listed
// databases' partitions declared; the highest id read to *highest.
Result32 load_partition_locations(int32_t count, const int32_t* pairs, int32_t* highest);

}  // namespace qx
