/*
 * Decides how long a start wait lasts; only builds with QX_TEST_HOOKS consult the environment.
 */
#include "common/process/start_waits.h"

#include <cstdlib>

namespace qx {

uint32_t start_wait_ms(uint32_t milliseconds) {
    return test_shortened_ms(kStartWaitVariable, milliseconds);
}

uint32_t test_shortened_ms([[maybe_unused]] const char* variable, uint32_t milliseconds) {
#if defined(QX_TEST_HOOKS) && QX_TEST_HOOKS
    const char* given = std::getenv(variable);
    if (given != nullptr && given[0] != '\0') {
        char* end = nullptr;
        const unsigned long limit = std::strtoul(given, &end, 10);
        // Only a plain number that shortens counts: for 3000, "200" gives 200, while "5000" and
        // "20x" keep 3000.
        if (*end == '\0' && limit < milliseconds) return static_cast<uint32_t>(limit);
    }
#endif
    return milliseconds;
}

}  // namespace qx
