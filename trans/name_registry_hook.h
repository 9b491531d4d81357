// Registration point for the data server's name registry, which the transaction
// system asks for folder, backup, database, device and medium names. Until the
// registry registers (and after unregister_name_registry), every name is unknown:
// both calls answer kUnknownDatabaseObject with an empty name or id 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"

namespace qx {

enum NameKind : int {
    kNameDatabase = 0,        // database name by database id
    kNameDatabaseFolder = 1,  // folder of the database by database id
    kNameBackup = 2,          // backup name by database id and backup number
    kNameDevice = 3,          // device name by device id
    kNameMedium = 4,          // medium name by device id and medium number
};

struct NameRegistryServices {
    // 0 with the name, or an error with an empty name.
    ResultCode (*get_name)(int kind, int32_t id, int32_t sub_id, char* name, size_t size);
    // 0 with the id (and sub-id), or an error with id 0.
    ResultCode (*get_id)(int kind, const char* name, int32_t* id, int32_t* sub_id);
};

void register_name_registry(const NameRegistryServices& services);
void unregister_name_registry();

ResultCode dsdb_get_name(int kind, int32_t id, int32_t sub_id, char* name, size_t size);
ResultCode dsdb_get_id(int kind, const char* name, int32_t* id, int32_t* sub_id);

}  // namespace qx
