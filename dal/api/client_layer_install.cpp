#include "dal/api/client_layer_install.h"

#include <cstring>
#include <vector>

#include "dal/api/call_level_api.h"
#include "dal/process/error_texts.h"
#include "server/hooks/client_layer.h"

namespace qx {

namespace {

int32_t con_info(int32_t index, int32_t* version) {
    return _CLConInfo(0, index, nullptr, version, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// The sessions' buffer holds the length they offer and one byte more, while a text
// may take the room and a NUL (setting 5 says how much, and the program may change it
// while the item is fetched): the item comes into a buffer of its own and the first
// length + 1 bytes go on.
int32_t get_item(int32_t handle, int32_t wait, int32_t* type, int32_t* length, int32_t* flags,
                 void* buffer) {
    int32_t scale = 0;
    if (length == nullptr || buffer == nullptr || *length < 0)
        return _CLGetItem(handle, wait, type, length, &scale, flags, buffer);
    const size_t offered = static_cast<size_t>(*length);
    std::vector<char> own(offered + 2);
    const int32_t result = _CLGetItem(handle, wait, type, length, &scale, flags, own.data());
    std::memcpy(buffer, own.data(), offered + 1);
    return result;
}

int32_t send_item(int32_t handle, int32_t type, int32_t length, const void* data) {
    return _CLSendItem(handle, type, length, 0, 0, data);
}

void error_string(int32_t code, int32_t secondary, char* buffer, size_t size) {
    get_error_string(0, static_cast<int16_t>(code), static_cast<int16_t>(secondary), buffer, size);
}

}  // namespace

void install_client_layer() {
    ClientLayerServices services;
    services.CLBreak = _CLBreak;
    services.CLConInfo = con_info;
    services.CLEnd = _CLEnd;
    services.CLExec = _CLExec;
    services.CLGetErr = _CLGetErr;
    services.CLGetItem = get_item;
    services.CLInit = _CLInit;
    services.CLSend = _CLSend;
    services.CLSendItem = send_item;
    services.CLState = _CLState;
    services.get_error_string = error_string;
    register_client_layer(services);
}

void uninstall_client_layer() {
    unregister_client_layer();
}

}  // namespace qx
