#include "common/memory/system_heap.h"

#include <cstdlib>
#include <cstring>

namespace qx {

void* system_malloc(size_t size) {
    return std::malloc(size);
}

void* system_calloc(size_t count, size_t size) {
    return std::calloc(count, size);
}

void* system_realloc(void* pointer, size_t size) {
    return std::realloc(pointer, size);
}

void system_free(void* pointer) {
    std::free(pointer);
}

int64_t system_getsize(const void*) {
    return -1;
}

int system_grow(void** array, size_t length, size_t increment) {
    if (length > SIZE_MAX - increment) return 0;
    size_t total = length + increment;
    if (*array == nullptr) {
        void* fresh = std::calloc(total == 0 ? 1 : total, 1);
        if (fresh == nullptr) return 0;
        *array = fresh;
        return 1;
    }
    void* grown = std::realloc(*array, total == 0 ? 1 : total);
    if (grown == nullptr) return 0;
    std::memset(static_cast<char*>(grown) + length, 0, increment);
    *array = grown;
    return 1;
}

}  // namespace qx
