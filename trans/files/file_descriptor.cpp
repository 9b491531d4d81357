/*
 * Fills a file descriptor from scratch for a caller that may not have a name yet.
 */
#include "trans/files/file_descriptor.h"

#include <cstring>

namespace qx {

int set_fdb(FileDescriptorBlock* fdb, const char* name, int32_t database, int32_t group,
            int purpose, int type) {
    // Clearing first leaves an empty name, device 0 and object id 0.
    std::memset(fdb, 0, sizeof(*fdb));
    if (name != nullptr && std::strlen(name) < kFdbNameSize) {
        std::strcpy(fdb->name, name);
    }
    fdb->database = database;
    fdb->group = group;
    fdb->purpose = static_cast<uint8_t>(purpose);
    fdb->type = static_cast<uint8_t>(type);
    fdb->marker = kFdbMarker;
    return type;
}

}  // namespace qx
