/*
 * Turns a failed file operation into a described record of the error registry and returns its id.
 * reg_file_error and reg_file_error_at build the description from the caller's code and
 * descriptor, while the two reg_prev functions fetch the last failure that a manager kept, the
 * location path ending in the device path. Codes already in the id range pass through, so an error
 * that climbs through several layers is not registered again.
 */
#include "common/log/file_errors.h"

#include <cstring>

#include "common/files/file_api.h"
#include "common/log/error_registry.h"

namespace qx {

namespace {

constexpr size_t kNameCut = 63;

// Tests the range alone, so an id whose record is gone still counts as registered.
bool is_registered_id(int32_t code) {
    int16_t low = static_cast<int16_t>(code);
    return low >= kFirstErrorId && low <= kLastErrorId;
}

const char* path_of_device(int32_t device) {
    if (device == 0) {
        return "";
    }
    const char* path = device_folder_path(device);
    return path ? path : "";
}

// The device and the name (cut for the error block) of a described file.
void describe(const uint8_t* descriptor, int32_t* device, char* name, size_t size) {
    *device = 0;
    name[0] = '\0';
    if (descriptor == nullptr) {
        return;
    }
    describe_device_file(descriptor, device, name, size);
    // Ends the text inside the buffer before strlen reads it.
    name[size - 1] = '\0';
    if (std::strlen(name) > kNameCut) {
        name[kNameCut] = '\0';
    }
}

}  // namespace

int32_t reg_file_error(ResultCode code, int operation, const uint8_t* descriptor) {
    return reg_file_error_at(code, operation, 0, 0, descriptor);
}

int32_t reg_file_error_at(ResultCode code, int operation, int64_t position, int64_t length,
                          const uint8_t* descriptor) {
    if (code == 0 || is_registered_id(code)) {
        return code;
    }
    int32_t device = 0;
    char name[kMaxPath];
    describe(descriptor, &device, name, sizeof(name));
    ErrorDescription description;
    // The same code goes in as system and as primary, with no secondary. That is the state in
    // which qualify_device_error accepts another code on top.
    description.system = code;
    description.operation = static_cast<uint16_t>(operation);
    description.device = device;
    // The record's fields are 32-bit: larger figures are cut, the file name stays.
    description.offset = static_cast<int32_t>(position);
    description.bytes = static_cast<int32_t>(length);
    description.device_path = path_of_device(device);
    // A local buffer is enough, since reg_described_error copies the text into the ring before it
    // returns.
    description.file_name = name;
    description.descriptor = descriptor;
    return reg_described_error(code, 0, description);
}

int32_t reg_prev_device_error(const uint8_t* descriptor) {
    ResultCode code = 0;
    int present = 0;
    int32_t device = 0;
    int operation = -1;
    int64_t position = 0;
    int64_t size = 0;
    const char* path = nullptr;
    const char* name = nullptr;
    last_device_error(&code, &present, &device, &operation, &position, &size, &path, &name);
    if (code == 0) {
        return 0;
    }
    if (is_registered_id(code)) {
        return code;
    }
    ErrorDescription description;
    description.system = code;
    description.descriptor = descriptor;
    // Without details the code is still registered, with zero figures and empty texts.
    if (present) {
        // A negative operation is stored as 0, the value of kOpRead.
        description.operation = static_cast<uint16_t>(operation < 0 ? 0 : operation);
        description.device = device;
        description.offset = static_cast<int32_t>(position);
        description.bytes = static_cast<int32_t>(size);
        description.device_path = path;
        description.file_name = name;
    }
    return reg_described_error(code, 0, description);
}

int32_t reg_prev_location_error() {
    ResultCode code = 0;
    int has_descriptor = 0;
    const uint8_t* kept = nullptr;
    last_location_error(&code, &has_descriptor, &kept);
    if (code == 0) {
        return 0;
    }
    if (code == kLocationNotFound) {
        return code;
    }
    uint8_t descriptor[kErrorDescriptorSize];
    const uint8_t* copy = nullptr;
    // With no descriptor to copy, the pointer stays null and the record stores zeros.
    if (has_descriptor && kept != nullptr) {
        std::memcpy(descriptor, kept, sizeof(descriptor));
        copy = descriptor;
    }
    int32_t id = reg_prev_device_error(copy);
    return id != 0 ? id : code;
}

}  // namespace qx
