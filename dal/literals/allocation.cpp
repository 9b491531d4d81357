/*
 * Puts raising and non-raising forms on top of the small-object allocator. allocate is the raising
 * base, and zallocate, copy_mem and the duplicate functions go through it, so they only test for
 * null. copy calls alloc_memory itself and reports through its error argument instead.
 */
#include "dal/literals/allocation.h"

#include <cstring>

#include "common/base/result_code.h"
#include "common/memory/small_objects.h"
#include "common/text/object_names.h"
#include "values/dal_services.h"

namespace qx {

void* allocate(size_t n) {
    void* block = alloc_memory(n);
    if (block == nullptr) i_error(kOutOfMemory);
    return block;
}

void* zallocate(size_t n) {
    void* block = allocate(n);
    if (block != nullptr) std::memset(block, 0, n);
    return block;
}

void* copy(const void* source, size_t n, int16_t* error) {
    void* block = alloc_memory(n);
    if (block == nullptr) {
        *error = kOutOfMemory;
        return nullptr;
    }
    // Success leaves *error as it was; a caller that tests it clears it first.
    if (n > 0) std::memcpy(block, source, n);
    return block;
}

void* copy_mem(const void* source, size_t n) {
    void* block = allocate(n);
    if (block != nullptr && n > 0) std::memcpy(block, source, n);
    return block;
}

char* duplicate_string(const char* text) {
    if (text == nullptr) return nullptr;
    return static_cast<char*>(copy_mem(text, std::strlen(text) + 1));
}

char* duplicate_name(const char* name) {
    if (name == nullptr) return nullptr;
    // The block has the full fixed name size, however short the name is.
    auto* copy = static_cast<char*>(allocate(kObjectNameSize));
    if (copy != nullptr) objname_cpy(copy, name);
    return copy;
}

}  // namespace qx
