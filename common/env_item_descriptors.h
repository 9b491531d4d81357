// Names and documentation of the numbered environment items, for DAL programs.
//
// The table documents items only: every reader of an item passes its own default to
// IDGetValue/IDGetEnvDef, and the defaults here never take effect.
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

}  // namespace qx
