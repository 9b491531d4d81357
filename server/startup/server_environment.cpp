/*
 * Opens and closes the environment file and holds the brand text, with two flags that record
 * whether the file was opened here or found open, so that ds_exit_environment closes it only in
 * the first case.
 */
#include "server/startup/server_environment.h"

#include <cstdio>

#include "common/hooks/settings_access.h"
#include "common/memory/system_heap.h"
#include "common/settings/environment_file.h"

namespace qx {
namespace {

bool was_open = false;
bool opened = false;
char brand[kBrandSize] = "Quarlinde";

}  // namespace

Result32 ds_init_environment(int kind, int flags) {
    Result32 result = QXInitEnv(nullptr, kind, flags, system_malloc, system_free);
    if (result_primary(result) == kEnvAlreadySet) {
        was_open = true;
        return 0;
    }
    if (result_failed(result)) return result;
    was_open = false;
    opened = true;
    return 0;
}

void ds_exit_environment() {
    if (opened && !was_open) DeInitEnv();
    // With both flags cleared, a second exit does nothing.
    opened = false;
    was_open = false;
}

const char* my_brand() {
    return brand;
}

void read_my_brand() {
    if (!setting_text(kItemServerBrand, brand, sizeof brand)) {
        std::snprintf(brand, sizeof brand, "%s", kDefaultBrand);
    }
}

void reset_my_brand() {
    std::snprintf(brand, sizeof brand, "%s", kDefaultBrand);
}

}  // namespace qx
