#include "dal/services/library_services.h"

namespace qx {

namespace {

NativeFunction no_method(const char*) {
    return nullptr;
}

constexpr DalLibraryServices kDefaults{no_method};

DalLibraryServices services = kDefaults;

}  // namespace

void register_dal_library_services(const DalLibraryServices& registered) {
    services = registered;
    if (services.find_system_method == nullptr) services.find_system_method = no_method;
}

void unregister_dal_library_services() {
    services = kDefaults;
}

}  // namespace qx

namespace qx::vm {

NativeFunction find_system_method(const char* name) {
    return services.find_system_method(name);
}

}  // namespace qx::vm
