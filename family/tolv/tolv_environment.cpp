/*
 * Wraps the environment store's open and close calls, turning any non-zero open result into false.
 */
#include "family/tolv/tolv_environment.h"

#include "common/settings/environment_file.h"

namespace tolv {

bool open_environment() {
    return qx::QXInitEnv(nullptr, 1, 0, nullptr, nullptr) == 0;
}

void close_environment() {
    qx::DeInitEnv();
}

}  // namespace tolv
