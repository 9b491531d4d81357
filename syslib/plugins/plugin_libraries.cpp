/*
 * Keeps the loaded libraries in one array, each with its own array of functions already resolved,
 * and turns names into ids and ids back into records. A look-up by name tries the remembered
 * functions first, then asks the loader library by library and remembers what it finds. Both
 * arrays grow by reallocation, so a record pointer is good only until the next addition, while an
 * id, being made of indexes, survives it.
 */
#include "syslib/plugins/plugin_libraries.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <cstring>

#include "common/base/result_code.h"
#include "common/log/protocol_log.h"
#include "common/memory/small_objects.h"
#include "common/process/shared_libraries.h"

namespace qx::syslib {

namespace {

PluginLibrary* libraries = nullptr;
int32_t libraries_count = 0;

bool same_name(const char* a, const char* b) {
    // Names that differ only after the compared length count as the same, which matches the
    // shortened names kept in the records.
    return std::strncmp(a, b, kObjectNameMax) == 0;
}

// The interface's exports are called by the program only, never as DAL functions.
bool interface_export(const char* name) {
    static const char* const names[] = {"QXNVersion", "QXNInit", "QXNOpenSession",
                                        "QXNCloseSession", "QXNExit"};
    for (const char* n : names)
        if (same_name(name, n)) return true;
    return false;
}

// Appends a function entry; its index, or -1 with the record as it was.
int32_t add_function(PluginLibrary* library, const char* name, void* address) {
    const size_t n = static_cast<size_t>(library->function_count) + 1;
    auto* grown = static_cast<PluginFunction*>(
        realloc_memory(library->functions, n * sizeof(PluginFunction)));
    // A failed reallocation leaves the old array in place, so the library's record is still valid.
    if (grown == nullptr) return -1;
    library->functions = grown;
    PluginFunction& f = grown[library->function_count];
    f.address = reinterpret_cast<QXNFunction>(address);
    objname_cpy(f.name, name);
    // Counted only once the entry is filled; the old count is the new entry's index.
    return library->function_count++;
}

uint32_t make_id(int32_t library, int32_t function) {
    // Library index 0 and function index 2 give 0x00030001. Adding 1 to both halves keeps 0 free
    // to mean no function.
    return (static_cast<uint32_t>(function + 1) << 16) | static_cast<uint32_t>(library + 1);
}

}  // namespace

int32_t library_count() {
    return libraries_count;
}

PluginLibrary* library_at(int32_t index) {
    return index >= 0 && index < libraries_count ? &libraries[index] : nullptr;
}

int16_t add_lib_rec(const PluginLibrary& library) {
    // The library index + 1 must fit the low 16 bits of a function id.
    if (libraries_count >= 0xFFFF) return kOutOfMemory;
    auto* grown = static_cast<PluginLibrary*>(realloc_memory(
        libraries, (static_cast<size_t>(libraries_count) + 1) * sizeof(PluginLibrary)));
    if (grown == nullptr) return kOutOfMemory;
    libraries = grown;
    // A shallow copy: the array now owns the functions pointer, and free_library_table frees it.
    libraries[libraries_count++] = library;
    return kOk;
}

PluginLibrary* find_library(const char* name) {
    for (int32_t i = 0; i < libraries_count; ++i)
        if (same_name(libraries[i].name, name)) return &libraries[i];
    return nullptr;
}

void free_library_table() {
    for (int32_t i = 0; i < libraries_count; ++i) free_memory(libraries[i].functions);
    free_memory(libraries);
    libraries = nullptr;
    libraries_count = 0;
}

// Answers in steps: the interface's own names are refused, the loader finds the address, then the
// address must belong to this library's link map and its symbol must be a function.
void* library_function(const PluginLibrary& library, const char* name) {
    if (interface_export(name)) return nullptr;
    int16_t error = 0;
    void* address = quib_get_dll_sym(library.handle, name, &error);
    if (address == nullptr) return nullptr;
    // The loader also searches the libraries this one depends on: the address must lie
    // in this library and name a function.
    struct link_map* own = nullptr;
    if (::dlinfo(library.handle, RTLD_DI_LINKMAP, &own) != 0 || own == nullptr) return nullptr;
    Dl_info info{};
    void* extra = nullptr;
    if (::dladdr1(address, &info, &extra, RTLD_DL_LINKMAP) == 0) return nullptr;
    // The loader has one link map for each loaded object, so comparing pointers tells whether the
    // symbol came from a dependency.
    if (static_cast<struct link_map*>(extra) != own) return nullptr;
    void* entry = nullptr;
    if (::dladdr1(address, &info, &entry, RTLD_DL_SYMENT) == 0 || entry == nullptr) return nullptr;
    const auto* symbol = static_cast<const ElfW(Sym)*>(entry);
    const unsigned type = ELF64_ST_TYPE(symbol->st_info);
    if (type != STT_FUNC && type != STT_GNU_IFUNC) return nullptr;
    return address;
}

uint32_t lookup_func(const char* name) {
    for (int32_t l = 0; l < libraries_count; ++l) {
        const PluginLibrary& library = libraries[l];
        for (int32_t f = 0; f < library.function_count; ++f)
            if (same_name(library.functions[f].name, name)) return make_id(l, f);
    }
    for (int32_t l = 0; l < libraries_count; ++l) {
        void* address = library_function(libraries[l], name);
        if (address == nullptr) continue;
        // The first library that has it keeps it (rule 3); no entry, no function.
        const int32_t f = add_function(&libraries[l], name, address);
        // When the entry cannot be added the search stops with 0 instead of going on to a later
        // library, which would bind the name to the wrong one.
        return f < 0 ? 0 : make_id(l, f);
    }
    return 0;
}

PluginFunction* get_func_rec(uint32_t id, PluginLibrary** library) {
    const int32_t l = static_cast<int32_t>(id & 0xFFFF) - 1;
    const int32_t f = static_cast<int32_t>(id >> 16) - 1;
    // An id below 0x10000 has an empty function half, which would give f = -1; testing it here
    // leaves only the upper bound to check below.
    if (l < 0 || id < 0x10000 || l >= libraries_count) {
        LogFormat(kLogError, "%s :call_plugin_func(): invalid function number %x\n", GetNow(), id);
        return nullptr;
    }
    if (f >= libraries[l].function_count) {
        LogFormat(kLogError, "%s :call_plugin_func(): invalid function index %x\n", GetNow(), id);
        return nullptr;
    }
    *library = &libraries[l];
    return &libraries[l].functions[f];
}

}  // namespace qx::syslib
