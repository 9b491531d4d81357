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
    const char* text = ::dlerror();
    set_error_text(text != nullptr ? text : "No error text.");
    return saved_errno != 0 ? static_cast<int16_t>(saved_errno) : kDllUnknownError;
}

}  // namespace

int16_t quib_open_dll(void** handle, const char* path) {
    *handle = nullptr;
    size_t length = std::strlen(path);
    if (length <= 3 || ::strcasecmp(path + length - 3, ".so") != 0) {
        set_error_text("The file must have the suffix '.so' to be loaded.");
        return kBadFileName;
    }
    clear_error();
    ::dlerror();
    errno = 0;
    *handle = ::dlopen(path, RTLD_LAZY);
    if (*handle == nullptr) return loader_failure(errno);
    return 0;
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

const DllError* quib_get_dll_error() {
    return &dll_error;
}

}  // namespace qx
