#include "common/text/object_names.h"

#include <cstring>

#include "common/text/case_compare.h"
#include "common/text/char_classes.h"

namespace qx {

int objname_cmp(const char* a, const char* b) {
    // Equal names have equal lengths; after a difference only the lengths of the
    // rests can still tell a shorter name, so neither name is measured first.
    size_t place = 0;
    int d = strcicmp_where(a, b, &place);
    if (d == 0) return 0;
    size_t la = std::strlen(a + place);
    size_t lb = std::strlen(b + place);
    if (la != lb) return la < lb ? -1 : 1;
    return d;
}

int objname_cpy(char* destination, const char* name) {
    size_t i = 0;
    for (; i < kObjectNameMax && name[i] != '\0'; ++i) destination[i] = name[i];
    destination[i] = '\0';
    return i == kObjectNameMax ? static_cast<unsigned char>(name[i]) : 0;
}

uint32_t hash(const char* name) {
    uint32_t h = 0;
    for (; *name != '\0'; ++name) {
        h = (h << 4) + cupper_sql[static_cast<unsigned char>(*name)];
        uint32_t g = h & 0xF0000000u;
        if (g != 0) h ^= g >> 24;
        h &= ~g;
    }
    return h;
}

}  // namespace qx
