// Fuzz target: a settings file of any content, installed as the program's own file and
// then read, enumerated, written and trimmed through the item calls.
#include <cstdint>
#include <cstring>
#include <string>

#include "common/base/result_code.h"
#include "common/settings/environment_file.h"
#include "tests/common/fuzz/fuzz_home.h"

using namespace qx;

namespace {

bool ok(int32_t result) {
    return result_primary(result) >= 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::fuzz_root();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzz::write_input("db/setup/qxds.env", data, size)) return 0;
    if (!ok(QXInitEnv(nullptr, 1, 0, nullptr, nullptr))) return 0;
    char buffer[4096];
    int count = 0;
    // The enumeration holds the file open, as OpenEnv callers do; the rest opens it per call.
    const bool held = ok(OpenEnv());
    if (ok(GetEnvCnt(&count))) {
        for (int n = 1; n <= count && n <= 64; ++n) {
            int16_t id = 0;
            if (ok(NrGetID(n, &id))) IDGetEnv(id, buffer, sizeof buffer);
            NrGetEnv(n, buffer, sizeof buffer);
        }
    }
    if (held) CloseEnv();
    // A short item, one of several blocks, a deletion, and the reads after them.
    const std::string long_text(300, 'x');
    IDPutEnv(301, "abc");
    IDPutEnv(302, long_text.c_str());
    IDGetEnv(301, buffer, 2);
    IDDelEnv(301);
    IDPutEnv(302, "d");
    IDGetEnv(302, buffer, sizeof buffer);
    IDGetValue(303, 0);
    DeInitEnv();
    return 0;
}
