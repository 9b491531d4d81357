// Loading shared libraries (".so" files) and looking up their symbols.
//
// A loader failure stores the loader's text (or "No error text.") in the error
// record and returns errno as a 16-bit code, or -16013 when errno is 0.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"

namespace qx {

inline constexpr int kDllErrorMax = 254;  // characters of the error record

// Binding modes: symbols resolved at their first use, or all at the load (a library
// with an unresolved symbol then fails to load instead of ending the program at the
// first call that needs it); the immediate mode also keeps the library's symbols
// out of the global scope.
inline constexpr int kDllLazyBinding = 0;
inline constexpr int kDllImmediateBinding = 1;

// The last error of the library loader: at most 254 characters.
struct DllError {
    char text[kDllErrorMax + 1];
};

// Opens a library whose path is longer than three characters and ends in ".so"
// (any case) in the binding mode; 0 and the handle, or the error code.
int16_t quib_open_dll(void** handle, const char* path, int mode = kDllLazyBinding);
// Opens the library of an open file (a descriptor the caller has checked), so that
// the library loaded is the file checked; the caller applies the name rule of
// quib_open_dll to the file's name. The descriptor is the caller's and must stay open
// while the library is loaded: the loader knows the library by the descriptor's path
// ("/proc/self/fd/N"), so a descriptor whose path names a library still loaded is
// refused (kDllDescriptorInUse) rather than handed that library.
int16_t quib_open_dll_descriptor(void** handle, int descriptor, int mode);
// The symbol's address, or null with the error code in *error.
void* quib_get_dll_sym(void* handle, const char* name, int16_t* error);
// Clears the error text and closes the library; the host's result.
int quib_close_dll(void* handle);
// The error record.
const DllError* quib_get_dll_error();

}  // namespace qx
