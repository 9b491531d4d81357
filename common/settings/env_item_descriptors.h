// Names and documentation of the numbered environment items, for DAL programs.
//
// The table documents items only: every reader of an item passes its own default
// (setting_value of hooks/settings_access.h, IDGetEnvDef), and the defaults here never
// take effect. The items the system's layers read have typed keys in setting_items.h.
#pragma once

#include <cstdint>

namespace qx {

// Program kinds of the descriptor table (bits of a programs mask).
inline constexpr int kEnvVirtualMachine = 1;
inline constexpr int kEnvDatabaseServer = 2;
inline constexpr int kEnvApplicationServer = 8;
inline constexpr int kEnvGateway = 16;
inline constexpr int kEnvGlobal = 32;
inline constexpr int kEnvClusterManager = 64;

// Value kinds of a descriptor.
inline constexpr int16_t kEnvKindText = 1;
inline constexpr int16_t kEnvKindNumber = 2;
inline constexpr int16_t kEnvKindDescribeControl = 100;
inline constexpr int16_t kEnvKindTimestampControl = 101;

struct EnvVarDescriptor {
    int16_t id;
    int16_t kind;      // 1 text, 2 number, 100 and 101 special controls
    int16_t programs;  // mask of program-kind bits that use the item
    const char* title;
    const char* short_help;    // may be null
    const char* long_help;     // may be null
    const char* text_default;  // may be null
    int32_t number_default;
};

// The row with `id` (null for none), adjusted to `program_kind`'s defaults. The row is
// process-wide and keeps the values of the last kind asked for.
const EnvVarDescriptor* GetEnvInfo(int16_t id, int program_kind);
// The row at `index` (0 .. count-1), adjusted the same way; null outside.
const EnvVarDescriptor* GetEnvInfoAt(int index, int program_kind);
// Number of rows.
int GetEnvInfoCount();

// The bit of the program kind named `name` (any case), 0 for none.
int env_file_type(const char* name);
// The name of program-kind `bit`, null for none.
const char* env_file_type_name(int bit);

// An enumeration of the items in the descriptor table (env_item_table.inc) and the
// items stored in the local environment file, for a programs mask (caller-owned).
struct EnvEnumeration {
    int32_t mask;           // program-kind bits to report
    int32_t skip_negative;  // items with negative ids are not reported
    int32_t table_only;     // with skip_negative: stored items are not read
    int32_t next_row;
    int32_t row_count;
    int32_t next_stored;
    int32_t stored_count;
};

// Starts an enumeration (mask and flags set by the caller). Unless both flags are set
// the local environment file is held open and locked until the enumeration ends, so
// callers must end it on every path (EnumEnvNext returning 0, or EnumEnvDone).
void EnumEnvVars(EnvEnumeration* enumeration);
// The next id in ascending order: 1 with *id set, or 0 at the end (which ends it).
int EnumEnvNext(EnvEnumeration* enumeration, int16_t* id);
void EnumEnvDone(EnvEnumeration* enumeration);

// One environment or preference file found by find_env_files.
struct EnvFileFound {
    int32_t program_kind;  // bit of the program kind
    int32_t scope;         // 1 local places, 2 installation home
    char name[60];
    char folder[300];
};

inline constexpr int kEnvFilesMax = 34;

// Looks for the environment files of every program kind; fills up to kEnvFilesMax
// records and returns their number.
int find_env_files(EnvFileFound* results);

}  // namespace qx
