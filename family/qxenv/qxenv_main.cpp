// qxenv: writes items of a program's own EnvironmentFile through the runtime's
// environment functions, creating the file under the installation home when missing.
//
//   qxenv <program kind> <id>=<text> ...
//
// The installation scripts use it to lay out a new installation. Exit status 0 when
// every item was written, 1 otherwise.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/base/app_type.h"
#include "common/base/result_code.h"
#include "common/memory/system_heap.h"
#include "common/settings/environment_file.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: qxenv <program kind> <id>=<text> ...\n");
        return 1;
    }
    long kind = std::strtol(argv[1], nullptr, 10);
    if (kind <= 0 || kind > 255) {
        std::fprintf(stderr, "qxenv: bad program kind '%s'\n", argv[1]);
        return 1;
    }
    qx::sql_what_am_i = static_cast<uint8_t>(kind);
    qx::Result32 r = qx::QXInitEnv(nullptr, 3, 0, qx::system_malloc, qx::system_free);
    if (qx::result_failed(r)) {
        std::fprintf(stderr, "qxenv: cannot open the environment file (%d)\n",
                     qx::result_primary(r));
        return 1;
    }
    int status = 0;
    for (int i = 2; i < argc; ++i) {
        const char* equals = std::strchr(argv[i], '=');
        char* end = nullptr;
        long id = std::strtol(argv[i], &end, 10);
        if (equals == nullptr || end != equals || id <= 0 || id > 32767) {
            std::fprintf(stderr, "qxenv: expected <id>=<text>: '%s'\n", argv[i]);
            status = 1;
            continue;
        }
        r = qx::IDPutEnv(static_cast<int16_t>(id), equals + 1);
        if (qx::result_failed(r)) {
            std::fprintf(stderr, "qxenv: item %ld not written (%d)\n", id, qx::result_primary(r));
            status = 1;
        }
    }
    qx::DeInitEnv();
    return status;
}
