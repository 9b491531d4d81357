/*
 * Holds the process-wide table through which console sessions reach the call-level API. The table
 * starts with local functions that report failure, register_client_layer replaces them member by
 * member, and unregister_client_layer puts them back. Callers read it through client_layer and
 * need no null checks.
 */
#include "server/hooks/client_layer.h"

#include <cstdio>
#include <cstring>

#include "common/base/result_code.h"
#include "common/text/message_catalogue.h"

namespace qx {
namespace {

int32_t no_break(int32_t, int32_t) {
    return -1;
}
int32_t no_con_info(int32_t, int32_t*) {
    return -1;
}
// Serves CLEnd, CLExec and CLState, which share this signature and the same failing answer.
int32_t no_handle(int32_t) {
    return -1;
}
int32_t no_error(int32_t, int32_t* code, int32_t* secondary, char* item, char* position,
                 char* message) {
    // Every output is filled when its pointer is given, so a caller can print the error without
    // testing the result first.
    if (code != nullptr) *code = kFunctionNotImplemented;
    if (secondary != nullptr) *secondary = 0;
    if (item != nullptr) item[0] = '\0';
    if (position != nullptr) position[0] = '\0';
    if (message != nullptr) {
        std::snprintf(message, 256, "%s", error_text_or_default(kFunctionNotImplemented));
    }
    return -1;
}
int32_t no_item(int32_t, int32_t, int32_t*, int32_t*, int32_t*, void*) {
    return -1;
}
int32_t no_init(int32_t* handle, const char*, const char*, const char*, const char*) {
    if (handle != nullptr) *handle = 0;
    return -1;
}
int32_t no_send(int32_t, const char*, int32_t) {
    return -1;
}
int32_t no_send_item(int32_t, int32_t, int32_t, const void*) {
    return -1;
}

// Filled by position, so the order must follow the members of ClientLayerServices; functions of
// equal type could be swapped unnoticed.
constexpr ClientLayerServices kDefaults = {no_break,  no_con_info, no_handle, no_handle,
                                           no_error,  no_item,     no_init,   no_send,
                                           no_send_item, no_handle, catalogue_error_string};

ClientLayerServices current = kDefaults;

template <typename F>
void take(F& into, F given, F fallback) {
    into = given != nullptr ? given : fallback;
}

}  // namespace

void catalogue_error_string(int32_t code, int32_t, char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return;
    const char* text = get_error_message(static_cast<int16_t>(code));
    if (text == nullptr) text = "";
    // "%s" placeholders have nothing to fill them here.
    size_t out = 0;
    // Stops one byte short of size for the terminator. A "%" at the end of the text is copied as
    // it is, because the next character read is then the terminator.
    for (size_t i = 0; text[i] != '\0' && out + 1 < size; ++i) {
        if (text[i] == '%' && text[i + 1] == 's') {
            for (const char* q = "??"; *q != '\0' && out + 1 < size; ++q) buffer[out++] = *q;
            ++i;
            continue;
        }
        buffer[out++] = text[i];
    }
    buffer[out] = '\0';
}

// Replaces the whole table: a member left null goes back to its default and does not keep an
// earlier registration.
void register_client_layer(const ClientLayerServices& s) {
    take(current.CLBreak, s.CLBreak, kDefaults.CLBreak);
    take(current.CLConInfo, s.CLConInfo, kDefaults.CLConInfo);
    take(current.CLEnd, s.CLEnd, kDefaults.CLEnd);
    take(current.CLExec, s.CLExec, kDefaults.CLExec);
    take(current.CLGetErr, s.CLGetErr, kDefaults.CLGetErr);
    take(current.CLGetItem, s.CLGetItem, kDefaults.CLGetItem);
    take(current.CLInit, s.CLInit, kDefaults.CLInit);
    take(current.CLSend, s.CLSend, kDefaults.CLSend);
    take(current.CLSendItem, s.CLSendItem, kDefaults.CLSendItem);
    take(current.CLState, s.CLState, kDefaults.CLState);
    take(current.get_error_string, s.get_error_string, kDefaults.get_error_string);
}

void unregister_client_layer() {
    current = kDefaults;
}

const ClientLayerServices& client_layer() {
    // Refers to the live table, so a reference kept by a caller shows later registrations too.
    return current;
}

}  // namespace qx
