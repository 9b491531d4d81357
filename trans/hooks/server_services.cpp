#include "trans/hooks/name_registry_hook.h"

namespace qx {

namespace {
NameRegistryServices registered{};
}

void register_name_registry(const NameRegistryServices& services) {
    registered = services;
}

void unregister_name_registry() {
    registered = NameRegistryServices{};
}

ResultCode dsdb_get_name(int kind, int32_t id, int32_t sub_id, char* name, size_t size) {
    if (size > 0) {
        name[0] = '\0';
    }
    if (registered.get_name == nullptr) {
        return kUnknownDatabaseObject;
    }
    ResultCode code = registered.get_name(kind, id, sub_id, name, size);
    if (code != 0 && size > 0) {
        name[0] = '\0';
    }
    return code;
}

ResultCode dsdb_get_id(int kind, const char* name, int32_t* id, int32_t* sub_id) {
    *id = 0;
    if (sub_id != nullptr) {
        *sub_id = 0;
    }
    if (registered.get_id == nullptr) {
        return kUnknownDatabaseObject;
    }
    ResultCode code = registered.get_id(kind, name, id, sub_id);
    if (code != 0) {
        *id = 0;
    }
    return code;
}

}  // namespace qx
