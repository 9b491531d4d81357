/*
 * Converts between a blob id and its twelve-character file name; the parser accepts exactly the
 * form the formatter writes.
 */
#include "trans/files/blob_names.h"

#include <cstdio>
#include <cstring>

namespace qx {

void set_blob_name(FileDescriptorBlock* fdb, int temporary, uint32_t blob_id) {
    std::snprintf(fdb->name, sizeof(fdb->name), "%08x.%s", blob_id, temporary ? "tmp" : "bin");
    fdb->object_id = blob_id;
}

int get_blob_name(const char* name, int* temporary, uint32_t* blob_id) {
    if (std::strlen(name) != 12) {
        return 0;
    }
    uint32_t id = 0;
    // Each digit moves the earlier ones up four bits, so "0000001f.bin" gives 0x1f. Upper-case
    // digits are refused, which leaves one spelling per id and flag.
    for (int i = 0; i < 8; ++i) {
        char c = name[i];
        if (c >= '0' && c <= '9') {
            id = id << 4 | static_cast<uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            id = id << 4 | static_cast<uint32_t>(c - 'a' + 10);
        } else {
            return 0;
        }
    }
    if (std::strcmp(name + 8, ".bin") == 0) {
        *temporary = 0;
    } else if (std::strcmp(name + 8, ".tmp") == 0) {
        *temporary = 1;
    } else {
        return 0;
    }
    *blob_id = id;
    return 1;
}

}  // namespace qx
