/*
 * Wraps the environment store's calls; creating counts as success only for kEnvCreated.
 */
#include "tests/comms/local_env.h"

#include "common/settings/environment_file.h"

namespace qx::test {

bool create_local_env() {
    return QXInitEnv(nullptr, 2, 0, nullptr, nullptr) == kEnvCreated;
}

void drop_local_env() {
    DeInitEnv();
}

}  // namespace qx::test
