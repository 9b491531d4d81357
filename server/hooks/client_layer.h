// Registration point of the DAL call-level API (the console sessions' client layer).
//
// The DAL issue that builds the call-level API installs its functions here
// (install_client_layer on its side); until then every call answers the default
// written beside it, so the control layer starts, reports and shuts down without it.
// Once the API is in the build below this library, the sessions call it directly and
// this point goes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx {

struct ClientLayerServices {
    // Stops the program running in the DAL session. Default: -1.
    int32_t (*CLBreak)(int32_t handle, int32_t mode) = nullptr;
    // Index 0: -8 while no DAL session exists, with the layer's version word set.
    // Default: -1.
    int32_t (*CLConInfo)(int32_t index, int32_t* version) = nullptr;
    // Ends the DAL session: 0 or -1. Default: -1.
    int32_t (*CLEnd)(int32_t handle) = nullptr;
    // Starts the program entered with CLSend; -1 on failure. Default: -1.
    int32_t (*CLExec)(int32_t handle) = nullptr;
    // The last error's codes and texts (each buffer 256 bytes); negative when it cannot
    // be read. Default: -10114 with empty texts.
    int32_t (*CLGetErr)(int32_t handle, int32_t* code, int32_t* secondary, char* item,
                        char* position, char* message) = nullptr;
    // One output item: 0 item (type, length, flags set), 1 null item, -2 done,
    // -5 interrupted, -7 connection lost, -1 error. Default: -1.
    int32_t (*CLGetItem)(int32_t handle, int32_t index, int32_t* type, int32_t* length,
                         int32_t* flags, void* buffer) = nullptr;
    // Opens a DAL session: 0 with the handle, or -1 (error kept for CLGetErr).
    // Default: -1.
    int32_t (*CLInit)(int32_t* handle, const char* server, const char* user,
                      const char* password, const char* options) = nullptr;
    // Appends program text; -1 on failure. Default: -1.
    int32_t (*CLSend)(int32_t handle, const char* text, int32_t length) = nullptr;
    // Sends an input item (type 12 text) to the running program. Default: -1.
    int32_t (*CLSendItem)(int32_t handle, int32_t type, int32_t length, const void* data) =
        nullptr;
    // -6 running (yielded), 0 or 1 an output item is ready, -2 ended, -1 error.
    // Default: -1.
    int32_t (*CLState)(int32_t handle) = nullptr;
    // The catalogue text of an error for console reports. Default: the runtime
    // catalogue's text with "%s" shown as "??".
    void (*get_error_string)(int32_t code, int32_t secondary, char* buffer, size_t size) =
        nullptr;
};

// Registers the API (copied; null members keep their defaults);
// unregister_client_layer restores every default.
void register_client_layer(const ClientLayerServices& services);
void unregister_client_layer();

// The registered API with every member set (defaults filled in).
const ClientLayerServices& client_layer();

// The default of get_error_string, usable by an installer that has no catalogue of
// its own.
void catalogue_error_string(int32_t code, int32_t secondary, char* buffer, size_t size);

}  // namespace qx
