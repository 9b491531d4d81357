#include "bench/support/session_text.h"

#include <cstdio>

#include "dal/api/call_level_api.h"

namespace qx::bench {

namespace {

void print_error(int32_t handle, const char* program) {
    int32_t error = 0;
    int32_t secondary = 0;
    char item1[kClItemTextSize];
    char item2[kClItemTextSize];
    char details[kClDetailsSize];
    _CLGetErr(handle, &error, &secondary, item1, item2, details);
    std::fprintf(stderr, "%s: %d/%d %s\n", program, error, secondary, details);
}

}  // namespace

bool run_session_text(int32_t handle, const std::string& text, const char* program, int64_t* items,
                      std::string* last) {
    if (items != nullptr) *items = 0;
    if (_CLSend(handle, text.c_str(), -1) != 0 || _CLExec(handle) != 0) {
        std::fprintf(stderr, "%s: the text did not start: %s\n", program, text.c_str());
        print_error(handle, program);
        return false;
    }
    char buffer[256];
    for (;;) {
        int32_t type = kClAnyType;
        int32_t length = sizeof buffer - 2;
        int32_t scale = 0;
        int32_t flags = 0;
        const int32_t r = _CLGetItem(handle, -1, &type, &length, &scale, &flags, buffer);
        if (r == kClDone) return true;
        if (r != 0 && r != kClNullItem) {
            print_error(handle, program);
            return false;
        }
        if (items != nullptr) ++*items;
        if (last != nullptr) last->assign(buffer, r == 0 ? static_cast<size_t>(length) : 0);
    }
}

}  // namespace qx::bench
