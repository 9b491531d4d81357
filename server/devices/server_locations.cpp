/*
 * Translates SysLocations and SysPartitions rows between their columns and the codes the location
 * manager takes, and declares partitions to it. Loading and writing mirror each other over the
 * accessor's row buffer: texts pass through fixed tables whose positions are the codes, and NULL
 * media or backup numbers become 0 and back. A partition row stands for up to three locations, one
 * for each flagged file type, which are declared and dropped as a set. At loading time the sets of
 * the listed databases are dropped and then rebuilt from the table.
 */
#include "server/devices/server_locations.h"

#include <strings.h>

#include "datadic/access/system_rows.h"
#include "datadic/catalogue/catalogue.h"
#include "datadic/ddl/databases/locations.h"
#include "trans/files/file_descriptor.h"
#include "trans/files/location_manager.h"

namespace qx {
namespace {

// The position of a text is its code, in all three tables, so their order must match the
// constants. The limits 6, 4 and 3 in the lookup functions below repeat the lengths and must
// follow a change.
constexpr const char* kFileTypeTexts[] = {"Data", "Index", "Blob", "Log", "Restart", "VM"};
constexpr const char* kPurposeTexts[] = {"CurrentStorage", "FutureStorage", "CurrentBackup", "FutureBackup"};
constexpr const char* kAllocationTexts[] = {"Automatic", "Manual", "Default"};
// The types a partition can hold, in the order of the flags in declare_partition.
constexpr int kFileTypes[3] = {kFileData, kFileIndex, kFileBlob};

enum LocationColumn : int {
    kLocationComment = 12, kLocationAllocation = 22, kLocationDevice = 23, kLocationMedium = 24,
    kLocationGroup = 25, kLocationFileType = 26, kLocationPurpose = 27,
};

template <size_t N>
int text_code(const char* const (&texts)[N], dd::SystemTableAccessor* a, int key, Result32* error) {
    char text[32] = {};
    const Result32 e = dd::get_str_col(a, key, text, sizeof text);
    // Keeps the first error, so a failure in an earlier column is not replaced by one from this
    // column.
    if (e != 0 && *error == 0) *error = e;
    for (size_t i = 0; i < N; ++i) {
        if (strcasecmp(texts[i], text) == 0) return static_cast<int>(i);
    }
    return -1;
}

template <size_t N>
const char* text_at(const char* const (&texts)[N], int code) {
    // The sign is tested before the cast, because -1 would become a huge index. A code without a
    // text gives "".
    return code >= 0 && static_cast<size_t>(code) < N ? texts[code] : "";
}

// The purpose follows from the backup number alone: 0 gives CurrentStorage, 7 gives CurrentBackup.
// Declaring and dropping both ask here, so they agree on it.
int purpose_of_backup(int32_t backup) {
    return backup != 0 ? kCurrentBackup : kCurrentStorage;
}

}  // namespace

const char* file_type_text(int type) { return text_at(kFileTypeTexts, type); }
const char* purpose_text(int purpose) { return text_at(kPurposeTexts, purpose); }
const char* allocation_text(int allocation) { return text_at(kAllocationTexts, allocation); }

// The text must not be null, as strcasecmp reads it directly. Case is ignored, so "blob" gives 2.
int file_type_of(const char* text) {
    for (int i = 0; i < 6; ++i) if (strcasecmp(kFileTypeTexts[i], text) == 0) return i;
    return -1;
}
int purpose_of(const char* text) {
    for (int i = 0; i < 4; ++i) if (strcasecmp(kPurposeTexts[i], text) == 0) return i;
    return -1;
}
int allocation_of(const char* text) {
    for (int i = 0; i < 3; ++i) if (strcasecmp(kAllocationTexts[i], text) == 0) return i;
    return -1;
}

Result32 load_location_row(dd::SystemTableAccessor* a, LocationRow* row) {
    Result32 error = 0;
    row->group = dd::get_int_col(a, kLocationGroup, &error);
    row->type = text_code(kFileTypeTexts, a, kLocationFileType, &error);
    row->purpose = text_code(kPurposeTexts, a, kLocationPurpose, &error);
    row->allocation = static_cast<int16_t>(text_code(kAllocationTexts, a, kLocationAllocation, &error));
    row->device = dd::get_int_col(a, kLocationDevice, &error);
    // The medium may be NULL, so its error goes to a variable of its own and ends as 0 instead of
    // failing the load.
    Result32 medium_error = 0;
    row->medium = dd::get_int_col(a, kLocationMedium, &medium_error);
    if (medium_error != 0) row->medium = 0;
    // An unknown allocation text falls back to automatic, while an unknown type or purpose stays
    // -1 in the row.
    if (row->allocation < 0) row->allocation = kAllocAutomatic;
    return error;
}

void write_location_columns(dd::SystemTableAccessor* a, const LocationRow& row) {
    dd::set_int_col(a, kLocationGroup, row.group);
    dd::set_str_col(a, kLocationFileType, file_type_text(row.type));
    dd::set_str_col(a, kLocationPurpose, purpose_text(row.purpose));
    dd::set_str_col(a, kLocationAllocation, allocation_text(row.allocation));
    dd::set_int_col(a, kLocationDevice, row.device);
    dd::set_null_int_col(a, kLocationMedium, row.medium);
}

Result32 new_syslocations_row(dd::SystemTableAccessor* a, int32_t id, const char* name, int32_t creator,
                              const LocationRow& row, const char* comment) {
    // Emptied first, so that nothing from an earlier row stays in columns not set below.
    dd::clear_row(a);
    dd::set_int_col(a, dd::kKeyId, id);
    dd::set_str_col(a, dd::kKeyName, name);
    dd::set_int_col(a, dd::kKeyUserId, creator);
    dd::stamp_col(a, dd::kKeyCreated);
    write_location_columns(a, row);
    dd::set_str_col(a, kLocationComment, comment != nullptr ? comment : "");
    return dd::new_row(a);
}

Result32 load_partition(dd::SystemTableAccessor* a, PartitionRow* row) {
    Result32 error = 0;
    Result32 null_error = 0;
    row->database = dd::get_int_col(a, dd::kPartitionDatabase, &error);
    row->backup = dd::get_int_col(a, dd::kPartitionBackup, &null_error);
    if (null_error != 0) row->backup = 0;
    row->data = dd::get_int_col(a, dd::kPartitionData, &error) != 0;
    row->index = dd::get_int_col(a, dd::kPartitionIndex, &error) != 0;
    row->blob = dd::get_int_col(a, dd::kPartitionBlob, &error) != 0;
    row->allocation = static_cast<int16_t>(text_code(kAllocationTexts, a, dd::kPartitionAllocation, &error));
    if (row->allocation < 0) row->allocation = kAllocAutomatic;
    row->device = dd::get_int_col(a, dd::kPartitionDevice, &error);
    // Reset, so that a NULL backup is not taken for a NULL medium as well.
    null_error = 0;
    row->medium = dd::get_int_col(a, dd::kPartitionMedium, &null_error);
    if (null_error != 0) row->medium = 0;
    return error;
}

void write_partition_columns(dd::SystemTableAccessor* a, const PartitionRow& row) {
    dd::set_int_col(a, dd::kPartitionDatabase, row.database);
    dd::set_null_int_col(a, dd::kPartitionBackup, row.backup);
    dd::set_int_col(a, dd::kPartitionData, row.data ? 1 : 0);
    dd::set_int_col(a, dd::kPartitionIndex, row.index ? 1 : 0);
    dd::set_int_col(a, dd::kPartitionBlob, row.blob ? 1 : 0);
    dd::set_str_col(a, dd::kPartitionAllocation, allocation_text(row.allocation));
    dd::set_int_col(a, dd::kPartitionDevice, row.device);
    dd::set_null_int_col(a, dd::kPartitionMedium, row.medium);
}

Result32 declare_partition(const PartitionRow& row) {
    const bool flagged[3] = {row.data, row.index, row.blob};
    for (int i = 0; i < 3; ++i) {
        if (!flagged[i]) continue;
        const ResultCode code = add_location(row.database, row.backup, purpose_of_backup(row.backup), kFileTypes[i],
                                             row.device, row.medium, row.allocation);
        // Types declared before the failing one stay declared; a caller that has to undo them runs
        // undeclare_partition.
        if (code != 0) return make_result(code);
    }
    return 0;
}

void undeclare_partition(const PartitionRow& row) {
    // Goes through the three types whatever the flags say, so it also clears up after a
    // declare_partition that stopped halfway.
    for (int type : kFileTypes) drop_locations(row.database, row.backup, purpose_of_backup(row.backup), type);
}

Result32 load_partition_locations(int32_t count, const int32_t* pairs, int32_t* highest) {
    *highest = 0;
    for (int32_t i = 0; i < count; ++i) {
        // The array is flat: {5, 0, 5, 7} with count 2 means the current partitions of database 5
        // and those of its backup 7.
        const int32_t database = pairs[2 * i];
        const int32_t backup = pairs[2 * i + 1];
        if (database == kMasterDatabaseId && backup == 0) continue;
        for (int type : kFileTypes) drop_locations(database, backup, purpose_of_backup(backup), type);
    }
    Result32 error = 0;
    dd::SystemTableAccessor* a = dd::init_table(kMasterDatabaseId, kSysPartitions, 3, &error);
    if (a == nullptr) return error;
    for (int found = dd::first_row(a, &error); found == 1 && error == 0; found = dd::next_row(a, &error)) {
        const int32_t id = dd::get_int_col(a, dd::kPartitionId, &error);
        if (error != 0) break;
        // Taken before the row is matched against the list, so ids of unlisted databases count
        // too. After an error it holds the highest id read up to then.
        if (id > *highest) *highest = id;
        PartitionRow row{};
        error = load_partition(a, &row);
        if (error != 0) break;
        bool listed = false;
        for (int32_t i = 0; i < count && !listed; ++i) listed = pairs[2 * i] == row.database;
        if (listed) error = declare_partition(row);
    }
    // The end of the table and an error in a row both lead here, so the table is closed in one
    // place.
    dd::exit_table(a);
    return error;
}

}  // namespace qx
