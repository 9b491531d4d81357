/*
 * Builds, checks and reads device descriptors, each a single heap block whose bytes are also its
 * stored form. Fields are read and written through little-endian helpers at fixed offsets, so the
 * image does not depend on the host's byte order. A block comes either from separate values or
 * from a stored image, which is checked before it is copied; the accessors rely on those checks
 * and test only for a null descriptor. The texts they return point into the block and last only as
 * long as it does.
 */
#include "trans/devices/device_descriptor.h"

#include <cerrno>
#include <cstring>

#include "common/base/byte_order.h"
#include "common/memory/server_memory.h"
#include "trans/files/file_names.h"

namespace qx {

namespace {

// The block stores its own size in 16 bits, so no larger total can be represented.
constexpr size_t kTrackedMax = 0xFFFF;

// Rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8.
size_t round4(size_t n) {
    return (n + 3) & ~size_t{3};
}

const uint8_t* bytes(const DeviceDescriptor* d) {
    return d->fixed;
}
uint8_t* bytes(DeviceDescriptor* d) {
    return d->fixed;
}

void set_code(ResultCode* code, ResultCode value) {
    if (code != nullptr) {
        *code = value;
    }
}

}  // namespace

DeviceDescriptor* alloc_dev_desc_blk(const char* name, int type, uint32_t flags, uint32_t available,
                                     uint32_t usable, uint32_t used, const char* access,
                                     const char* path, ResultCode* code) {
    set_code(code, 0);
    if (access == nullptr) {
        access = "";
    }
    size_t path_length = path ? std::strlen(path) : 0;
    if (path_length == 0 || type < kDeviceFileSystem || type > kDeviceQxFileSystem) {
        set_code(code, EINVAL);
        return nullptr;
    }
    // The length is at least 1 here, so the index is valid. The added slash counts towards the
    // limit: 1022 bytes without a slash still fit, 1023 do not.
    bool add_slash = path[path_length - 1] != '/';
    size_t stored = path_length + (add_slash ? 1 : 0);
    if (stored > kDeviceMaxPath) {
        set_code(code, ENAMETOOLONG);
        return nullptr;
    }
    size_t access_length = std::strlen(access);
    // Room for a slash and a NUL is reserved whether or not the slash is added. Path "/data" with
    // access "ro" takes 88 + 8 + 4 = 100 bytes, and the access text starts at text offset round4(6
    // + 1) = 8.
    size_t total = kDeviceFixedSize + round4(path_length + 2) + round4(access_length + 1);
    // The longest path brings the block to only 88 + 1028 = 1116 bytes, so it takes a very long
    // access text to get here.
    if (total > kTrackedMax) {
        set_code(code, ENAMETOOLONG);
        return nullptr;
    }
    // The zeroed block supplies the NULs after name, path and access text, as well as the padding;
    // the copies below write none for the texts.
    auto* block = static_cast<uint8_t*>(sql_calloc(1, total));
    if (block == nullptr) {
        set_code(code, kTransNoMemory);
        return nullptr;
    }
    store_le16(block + dev_desc::kSize, static_cast<uint16_t>(total));
    store_le16(block + dev_desc::kType, static_cast<uint16_t>(type));
    if (name != nullptr) {
        std::strncpy(reinterpret_cast<char*>(block + dev_desc::kName), name, kDeviceNameSize - 1);
    }
    store_le32(block + dev_desc::kFlags, flags);
    store_le32(block + dev_desc::kAvailable, available);
    store_le32(block + dev_desc::kUsable, usable);
    store_le32(block + dev_desc::kUsed, used);
    size_t access_offset = round4(stored + 1);
    store_le16(block + dev_desc::kAccessOffset, static_cast<uint16_t>(access_offset));
    store_le16(block + dev_desc::kPathOffset, 0);
    uint8_t* text = block + dev_desc::kText;
    std::memcpy(text, path, path_length);
    if (add_slash) {
        text[path_length] = '/';
    }
    std::memcpy(text + access_offset, access, access_length);
    return reinterpret_cast<DeviceDescriptor*>(block);
}

void free_alloc_dev_desc_blk(DeviceDescriptor* descriptor) {
    if (descriptor != nullptr) {
        sql_free(descriptor);
    }
}

DeviceDescriptor* load_dev_desc_blk(const uint8_t* image, size_t available, ResultCode* code) {
    // The code starts as EINVAL, so every rejection below can simply return null; only lack of
    // memory and success replace it.
    set_code(code, EINVAL);
    // The fixed part must be present before its fields can be read.
    if (available < kDeviceFixedSize + 2) {
        return nullptr;
    }
    size_t total = load_le16(image + dev_desc::kSize);
    int type = load_le16(image + dev_desc::kType);
    size_t access_offset = load_le16(image + dev_desc::kAccessOffset);
    // The image may be followed by other bytes, so a total below `available` is accepted. The name
    // needs its NUL within the 32 bytes because device_name hands it out as a C string.
    if (total > available || total < kDeviceFixedSize + 2 || type < kDeviceFileSystem ||
        type > kDeviceQxFileSystem || load_le16(image + dev_desc::kPathOffset) != 0 ||
        std::memchr(image + dev_desc::kName, '\0', kDeviceNameSize) == nullptr) {
        return nullptr;
    }
    const char* text = reinterpret_cast<const char*>(image + dev_desc::kText);
    size_t text_size = total - kDeviceFixedSize;
    const char* path_end = static_cast<const char*>(std::memchr(text, '\0', text_size));
    if (path_end == nullptr) {
        return nullptr;
    }
    size_t path_length = static_cast<size_t>(path_end - text);
    // The access text must begin after the path's NUL and end with its own NUL inside the block.
    // For path "/a/" the NUL is at 3, so 4 is the lowest offset accepted.
    if (path_length == 0 || path_length > kDeviceMaxPath || text[path_length - 1] != '/' ||
        access_offset <= path_length || access_offset >= text_size ||
        std::memchr(text + access_offset, '\0', text_size - access_offset) == nullptr) {
        return nullptr;
    }
    auto* copy = static_cast<uint8_t*>(sql_malloc(total));
    if (copy == nullptr) {
        set_code(code, kTransNoMemory);
        return nullptr;
    }
    std::memcpy(copy, image, total);
    // Clears the reserved bytes 56 to 87, whatever the image held there.
    std::memset(copy + 56, 0, kDeviceFixedSize - 56);
    // A cached test result is not carried over from the image; the other flags are kept.
    store_le32(copy + dev_desc::kFlags, load_le32(copy + dev_desc::kFlags) & ~kDeviceTestBits);
    set_code(code, 0);
    return reinterpret_cast<DeviceDescriptor*>(copy);
}

size_t dev_desc_blk_size(const DeviceDescriptor* d) {
    return d ? load_le16(bytes(d) + dev_desc::kSize) : 0;
}
const char* device_name(const DeviceDescriptor* d) {
    return d ? reinterpret_cast<const char*>(bytes(d) + dev_desc::kName) : nullptr;
}
int device_type(const DeviceDescriptor* d) {
    return d ? load_le16(bytes(d) + dev_desc::kType) : 0;
}
uint32_t device_flags(const DeviceDescriptor* d) {
    return d ? load_le32(bytes(d) + dev_desc::kFlags) : 0;
}
void set_device_flags(DeviceDescriptor* d, uint32_t flags) {
    // Unlike the getters, the setters need a descriptor that is not null.
    store_le32(bytes(d) + dev_desc::kFlags, flags);
}
uint32_t device_available_space(const DeviceDescriptor* d) {
    return d ? load_le32(bytes(d) + dev_desc::kAvailable) : 0;
}
uint32_t device_useable_space(const DeviceDescriptor* d) {
    return d ? load_le32(bytes(d) + dev_desc::kUsable) : 0;
}
uint32_t device_used_space(const DeviceDescriptor* d) {
    return d ? load_le32(bytes(d) + dev_desc::kUsed) : 0;
}
const char* device_access(const DeviceDescriptor* d) {
    return d ? reinterpret_cast<const char*>(bytes(d) + dev_desc::kText +
                                             load_le16(bytes(d) + dev_desc::kAccessOffset))
             : nullptr;
}
const char* device_path(const DeviceDescriptor* d) {
    return d ? reinterpret_cast<const char*>(bytes(d) + dev_desc::kText) : nullptr;
}

void set_dev_desc_blk_name(DeviceDescriptor* d, const char* name) {
    char* field = reinterpret_cast<char*>(bytes(d) + dev_desc::kName);
    // Clearing all 32 bytes first removes the rest of a longer old name and keeps the last byte
    // NUL, as at most 31 are copied. The new name must therefore not point into this field.
    std::memset(field, 0, kDeviceNameSize);
    std::strncpy(field, name, kDeviceNameSize - 1);
}

// The access texts decide first, and the paths count only when those are equal. Neither descriptor
// may be null, as strcmp would then be given a null pointer.
int cmp_dd(const DeviceDescriptor* a, const DeviceDescriptor* b) {
    int order = std::strcmp(device_access(a), device_access(b));
    if (order != 0) {
        return order;
    }
    return cmp_path(device_path(a), device_path(b));
}

}  // namespace qx
