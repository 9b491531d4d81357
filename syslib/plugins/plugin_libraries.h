// The loaded plug-in libraries and the functions resolved in them.
//
// Rules:
// 1. Libraries form one array in load order; a library keeps the file it was loaded
//    from open while it is loaded (the loader knows it by that descriptor's path).
// 2. A function id is ((function index + 1) << 16) | (library index + 1); 0 means not
//    looked up. Ids stay valid while the libraries stay loaded.
// 3. A name resolves to a function of the first library, in load order, that has an
//    entry of that name or exports it; a later library's export of the name is never
//    used. Names compare in their first 31 characters, case counting.
// 4. Only a function the library defines itself counts as its export: a symbol the
//    loader finds in a library it depends on (the C library's, say) or a symbol that
//    is not a function is not found, and neither are the interface's own exports.
#pragma once

#include <cstdint>

#include "common/text/object_names.h"
#include "syslib/plugins/plugin_api.h"

namespace qx::syslib {

struct PluginFunction {
    QXNFunction address;
    char name[kObjectNameSize];
};

struct PluginLibrary {
    char name[kObjectNameSize];  // the file's name, at most 31 characters
    void* handle;                // of the dynamic loader
    int descriptor;              // rule 1
    int32_t state;               // 1 while loaded
    QXNOpenSessionFunction open_session;
    QXNCloseSessionFunction close_session;
    QXNExitFunction exit;  // null when the library has none
    int32_t function_count;
    PluginFunction* functions;
};

int32_t library_count();
PluginLibrary* library_at(int32_t index);
// Appends a copy of the record; 0, or -10112 with the array as it was.
int16_t add_lib_rec(const PluginLibrary& library);
// The library whose name equals the name in its first 31 characters, or null.
PluginLibrary* find_library(const char* name);
// Frees the function entries of every library and the array (the libraries are
// already closed).
void free_library_table();

// The id of the name (rule 3), remembering a newly found export; 0 when no library
// has it (or an entry cannot be added).
uint32_t lookup_func(const char* name);
// The library and function of an id, or null after logging why the id is invalid
// (the caller raises -12861).
PluginFunction* get_func_rec(uint32_t id, PluginLibrary** library);

// Rule 4: the library's own function of that name, or null.
void* library_function(const PluginLibrary& library, const char* name);

}  // namespace qx::syslib
