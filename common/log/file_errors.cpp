#include "common/log/file_errors.h"

#include <cstring>

#include "common/base/byte_order.h"
#include "common/log/error_registry.h"

namespace qx {

namespace {

FileErrorSource source;
LocationErrorSource location_source = nullptr;

constexpr size_t kNameCut = 63;

bool is_registered_id(int32_t code) {
    int16_t low = static_cast<int16_t>(code);
    return low >= kFirstErrorId && low <= kLastErrorId;
}

const char* path_of_device(int32_t device) {
    if (device == 0 || source.device_path == nullptr) {
        return "";
    }
    const char* path = source.device_path(device);
    return path ? path : "";
}

void file_name_of(const uint8_t* descriptor, char* name, size_t size) {
    name[0] = '\0';
    if (descriptor == nullptr) {
        return;
    }
    if (source.complete_file_name == nullptr ||
        source.complete_file_name(descriptor, name, size) != 0 || name[0] == '\0') {
        size_t length = strnlen(reinterpret_cast<const char*>(descriptor), 36);
        length = length < size - 1 ? length : size - 1;
        std::memcpy(name, descriptor, length);
        name[length] = '\0';
    }
    if (std::strlen(name) > kNameCut) {
        name[kNameCut] = '\0';
    }
}

}  // namespace

void register_file_error_source(const FileErrorSource& registered) {
    source = registered;
}
void unregister_file_error_source() {
    source = FileErrorSource{};
}
void register_location_error_source(LocationErrorSource registered) {
    location_source = registered;
}
void unregister_location_error_source() {
    location_source = nullptr;
}

int32_t reg_file_error(ResultCode code, int operation, const uint8_t* descriptor) {
    if (code == 0 || is_registered_id(code)) {
        return code;
    }
    int32_t device =
        descriptor ? static_cast<int32_t>(load_le32(descriptor + kFileDescriptorDevice)) : 0;
    char name[1024];
    file_name_of(descriptor, name, sizeof(name));
    ErrorDescription description;
    description.system = code;
    description.operation = static_cast<uint16_t>(operation);
    description.device = device;
    description.device_path = path_of_device(device);
    description.file_name = name;
    description.descriptor = descriptor;
    return reg_described_error(code, 0, description);
}

int32_t reg_prev_device_error(const uint8_t* descriptor) {
    if (source.device_error == nullptr) {
        return 0;
    }
    ResultCode code = 0;
    int present = 0;
    int32_t device = 0;
    int operation = -1;
    int64_t position = 0;
    int64_t size = 0;
    const char* path = nullptr;
    const char* name = nullptr;
    source.device_error(&code, &present, &device, &operation, &position, &size, &path, &name);
    if (code == 0) {
        return 0;
    }
    if (is_registered_id(code)) {
        return code;
    }
    ErrorDescription description;
    description.system = code;
    description.descriptor = descriptor;
    if (present) {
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
    if (location_source == nullptr) {
        return 0;
    }
    ResultCode code = 0;
    int has_descriptor = 0;
    const uint8_t* kept = nullptr;
    location_source(&code, &has_descriptor, &kept);
    if (code == 0) {
        return 0;
    }
    if (code == kNoDeviceCandidate) {
        return code;
    }
    uint8_t descriptor[kErrorDescriptorSize];
    const uint8_t* copy = nullptr;
    if (has_descriptor && kept != nullptr) {
        std::memcpy(descriptor, kept, sizeof(descriptor));
        copy = descriptor;
    }
    int32_t id = reg_prev_device_error(copy);
    return id != 0 ? id : code;
}

}  // namespace qx
