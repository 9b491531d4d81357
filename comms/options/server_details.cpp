/*
 * Builds the option buffer and chooses the protocol for reaching a server. get_server_details puts
 * the caller's options into a buffer from the request's allocator, answers at once when the server
 * is this process, and otherwise searches connect.def. The search calls take_file_options, which
 * enlarges the buffer and adds the file's options; a Filling carries the request and the buffer
 * between the two. The protocol reaches the request only when the call succeeds.
 */
#include "comms/options/server_details.h"

#include "common/base/app_type.h"
#include "common/base/result_code.h"
#include "common/text/case_compare.h"
#include "common/text/strings.h"
#include "comms/hooks/data_server_net.h"
#include "comms/options/connect_def.h"
#include "comms/options/connection_options.h"

namespace qx {
namespace {

// A name field of the request as a text (the field need not hold a NUL).
struct FieldText {
    explicit FieldText(const char (&field)[32]) {
        size_t length = strnlen(field, sizeof field);
        for (size_t i = 0; i < length; ++i) text[i] = field[i];
        text[length] = '\0';
    }
    // One byte more than the field, so that a name filling all 32 still gets its NUL.
    char text[33];
};

struct Filling {
    ServerDetailsRequest* request;
    const char* options;
    char* buffer;
};

// Grows the buffer for both option texts and fills it in the order asked for.
bool take_file_options(const char* file_options, void* context) {
    auto* filling = static_cast<Filling*>(context);
    ServerDetailsRequest* request = filling->request;
    // For \ptcp from the caller and abc from the file this is 5 + 5 + 1 = 11, the exact size of
    // \ptcp\oabc with its NUL.
    size_t size = options_len(filling->options) + options_len(file_options) + 1;
    void* grown =
        request->reallocate != nullptr ? request->reallocate(filling->buffer, size) : nullptr;
    // On failure filling->buffer still names the old block, and get_server_details gives that to
    // release.
    if (grown == nullptr) return false;
    filling->buffer = static_cast<char*>(grown);
    if (request->order_first != 0 && request->order_second != 0) {
        // Starts over from the original texts, since the caller's options already stand at the
        // front of the buffer.
        filling->buffer[0] = '\0';
        add_options(filling->buffer, size, file_options);
        add_options(filling->buffer, size, filling->options);
    } else {
        add_options(filling->buffer, size, file_options);
    }
    return true;
}

}  // namespace

char* get_server_details(const char* options, ServerDetailsRequest* request) {
    request->error = 0;
    size_t size = options_len(options) + 1;
    auto* buffer =
        static_cast<char*>(request->allocate != nullptr ? request->allocate(size) : nullptr);
    if (buffer == nullptr) {
        request->error = kOutOfMemory;
        return nullptr;
    }
    buffer[0] = '\0';
    add_options(buffer, size, options);

    FieldText name(request->name);
    FieldText server_name(request->server_name);
    const char* own = net_server_name();
    if (own != nullptr && own[0] != '\0' && strcicmp(own, server_name.text) == 0) {
        max_strcpy(sizeof request->protocol, request->protocol,
                   sql_what_am_i == kAppDataServerAdmin ? "ipc" : "mem");
        return buffer;
    }

    char protocol[kProtocolNameSize];
    extract_protocol(protocol, sizeof protocol, options);
    Filling filling{request, options, buffer};
    ConnectDefResult found = find_connect_def_line(name.text, server_name.text, protocol,
                                                   sizeof protocol, take_file_options, &filling);
    // Reallocation may have moved the block, so the earlier pointer must not be used, on failure
    // as on success.
    buffer = filling.buffer;
    if (found == ConnectDefResult::kNoMemory) {
        request->error = kOutOfMemory;
        if (request->release != nullptr) request->release(buffer);
        return nullptr;
    }
    if (protocol[0] == '\0') {
        max_strcpy(sizeof protocol, protocol, request->prefer_internal != 0 ? "mem" : "tcp");
    }
    max_strcpy(sizeof request->protocol, request->protocol, protocol);
    return buffer;
}

}  // namespace qx
