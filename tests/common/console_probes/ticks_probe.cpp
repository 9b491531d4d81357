// Prints get_ticks() at its first call and then for about 300 ms of calls.
#include <cstdio>

#include "common/process/ticks_and_wait.h"

int main() {
    uint32_t first = qx::get_ticks();
    std::printf("%u\n", first);
    for (int i = 0; i < 30; ++i) {
        qx::go_to_sleep(10);
        std::printf("%u\n", qx::get_ticks());
    }
    return 0;
}
