#include "dal/services/client_services.h"

namespace qx {

namespace {

Literal* no_column(const char*) {
    return nullptr;
}

constexpr DalClientServices kDefaults{no_column};

DalClientServices services = kDefaults;

}  // namespace

void register_dal_client_services(const DalClientServices& registered) {
    services = registered;
    if (services.current_cursor_column == nullptr) services.current_cursor_column = no_column;
}

void unregister_dal_client_services() {
    services = kDefaults;
}

Literal* current_cursor_column(const char* name) {
    return services.current_cursor_column(name);
}

}  // namespace qx
