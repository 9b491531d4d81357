/*
 * Sends one text through the call-level API and drains its result item by item into a fixed
 * buffer, counting the items and keeping the last. A failure at the start or midway goes through
 * one lambda, which asks the handle for its error and prints it, and the run ends with false.
 */
#include "bench/support/session_text.h"

#include <cstdio>

#include "dal/api/call_level_api.h"

namespace qx::bench {

bool run_session_text(int32_t handle, const std::string& text, const char* program, int64_t* items,
                      std::string* last) {
    if (items != nullptr) *items = 0;
    auto report_error = [&](const char* what) {
        int32_t error = 0;
        int32_t secondary = 0;
        char item1[kClItemTextSize];
        char item2[kClItemTextSize];
        char details[kClDetailsSize];
        _CLGetErr(handle, &error, &secondary, item1, item2, details);
        std::fprintf(stderr, "%s: %s%d %s\n", program, what, error, details);
    };
    if (_CLSend(handle, text.c_str(), -1) != 0 || _CLExec(handle) != 0) {
        report_error("the text did not start: ");
        std::fprintf(stderr, "%s: %s\n", program, text.c_str());
        return false;
    }
    char buffer[256];
    for (;;) {
        // Set anew for each item: length goes in as the room offered, 254 bytes, and comes back as
        // the size that assign uses below.
        int32_t type = kClAnyType;
        int32_t length = sizeof buffer - 2;
        int32_t scale = 0;
        int32_t flags = 0;
        const int32_t r = _CLGetItem(handle, -1, &type, &length, &scale, &flags, buffer);
        if (r == kClDone) return true;
        if (r != 0 && r != kClNullItem) {
            report_error("");
            return false;
        }
        if (items != nullptr) ++*items;
        if (last != nullptr) last->assign(buffer, r == 0 ? static_cast<size_t>(length) : 0);
    }
}

}  // namespace qx::bench
