// qxenv: writes and deletes items of a program's own EnvironmentFile through the
// runtime's environment functions, creating the file under the installation home when
// missing.
//
//   qxenv <program kind> <id>=<text> | -<id> ...
//
// "<id>=<text>" writes the item, "-<id>" deletes it (an item that is not there is no
// failure). The installation scripts use it to lay out an installation and to bring an
// existing one up to date. Exit status 0 when every argument was carried out, 1 otherwise.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/base/app_type.h"
#include "common/base/result_code.h"
#include "common/memory/system_heap.h"
#include "common/settings/environment_file.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: qxenv <program kind> <id>=<text> | -<id> ...\n");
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
        const bool remove = argv[i][0] == '-';
        const char* number = remove ? argv[i] + 1 : argv[i];
        const char* equals = std::strchr(number, '=');
        char* end = nullptr;
        long id = std::strtol(number, &end, 10);
        const bool well_formed = remove ? *number != '\0' && *end == '\0' : equals != nullptr && end == equals;
        if (!well_formed || end == number || id <= 0 || id > 32767) {
            std::fprintf(stderr, "qxenv: expected <id>=<text> or -<id>: '%s'\n", argv[i]);
            status = 1;
            continue;
        }
        r = remove ? qx::IDDelEnv(static_cast<int16_t>(id)) : qx::IDPutEnv(static_cast<int16_t>(id), equals + 1);
        if (qx::result_failed(r)) {
            std::fprintf(stderr, "qxenv: item %ld not %s (%d)\n", id, remove ? "deleted" : "written",
                         qx::result_primary(r));
            status = 1;
        }
    }
    qx::DeInitEnv();
    return status;
}
