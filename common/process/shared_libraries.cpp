/*
 * Loads shared libraries through the host's loader and keeps the text of the last failure in one
 * record shared by all calls. Both ways of opening end in open_path, which empties that record
 * before it tries. A successful symbol lookup leaves the old text, so read the record only after a
 * failure.
 */
#include "common/process/shared_libraries.h"

#include <dlfcn.h>
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace qx {
namespace {

DllError dll_error;

void clear_error() {
    dll_error.text[0] = '\0';
}

void set_error_text(const char* text) {
    std::snprintf(dll_error.text, sizeof dll_error.text, "%s", text);
}

// Records the loader's text and turns errno into the result code.
int16_t loader_failure(int saved_errno) {
    // dlerror hands out its message only once, and the caller has read errno before this call can
    // change it.
    const char* text = ::dlerror();
    set_error_text(text != nullptr ? text : "No error text.");
    return saved_errno != 0 ? static_cast<int16_t>(saved_errno) : kDllUnknownError;
}

int loader_mode(int mode) {
    return mode == kDllImmediateBinding ? RTLD_NOW | RTLD_LOCAL : RTLD_LAZY;
}

int16_t open_path(void** handle, const char* path, int mode) {
    clear_error();
    ::dlerror();
    // A value left by some earlier call would otherwise be returned as this failure's code.
    errno = 0;
    *handle = ::dlopen(path, loader_mode(mode));
    if (*handle == nullptr) return loader_failure(errno);
    return 0;
}

}  // namespace

int16_t quib_open_dll(void** handle, const char* path, int mode) {
    *handle = nullptr;
    size_t length = std::strlen(path);
    // The length test keeps the suffix pointer inside the path and refuses a bare ".so"; "a.SO"
    // passes.
    if (length <= 3 || ::strcasecmp(path + length - 3, ".so") != 0) {
        set_error_text("The file must have the suffix '.so' to be loaded.");
        return kBadFileName;
    }
    return open_path(handle, path, mode);
}

int16_t quib_open_dll_descriptor(void** handle, int descriptor, int mode) {
    *handle = nullptr;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", descriptor);
    // The loader finds a loaded library by its path before it opens anything.
    if (void* loaded = ::dlopen(path, RTLD_LAZY | RTLD_NOLOAD)) {
        ::dlclose(loaded);
        // RTLD_NOLOAD loads nothing, but a hit still takes a reference, which the dlclose above
        // gives back.
        char text[sizeof path + 48];
        std::snprintf(text, sizeof text, "A library loaded as %s is still loaded.", path);
        set_error_text(text);
        return EBUSY;
    }
    return open_path(handle, path, mode);
}

void* quib_get_dll_sym(void* handle, const char* name, int16_t* error) {
    ::dlerror();
    errno = 0;
    void* symbol = ::dlsym(handle, name);
    if (symbol == nullptr) {
        int16_t code = loader_failure(errno);
        if (error != nullptr) *error = code;
        return nullptr;
    }
    if (error != nullptr) *error = 0;
    return symbol;
}

int quib_close_dll(void* handle) {
    clear_error();
    return ::dlclose(handle);
}

// The pointer stays valid, but the text behind it changes with later calls.
const DllError* quib_get_dll_error() {
    return &dll_error;
}

}  // namespace qx
