/*
 * Answers every runtime-server and cursor hook with nothing, zero, null or empty text, and keeps
 * no state, so the calls need no order.
 */
#include "common/hooks/absent_services.h"

namespace qx {

int am_i_runtime() {
    return 0;
}
int init_runtime_server() {
    return 0;
}
int restart_runtime_server() {
    return 0;
}
void exit_runtime_server() {}
void service_runtime_server() {}
void set_runtime_cwd(const char*) {}

void runtime_cwd(char* buffer, size_t size) {
    // With size 0 not even the terminator fits.
    if (size > 0) buffer[0] = '\0';
}

void free_all_da_cursors() {}
void free_da_cursor(void*) {}
void check_da_cursors() {}
void* create_da_cursor(void*) {
    return nullptr;
}
int32_t find_da_cursor(void*) {
    return 0;
}

}  // namespace qx
