// Loading shared libraries (".so" files) and looking up their symbols.
//
// A loader failure stores the loader's text (or "No error text.") in the error
// record and returns errno as a 16-bit code, or -16013 when errno is 0.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"

namespace qx {

inline constexpr int kDllErrorMax = 254;  // characters of the error record

// The last error of the library loader: at most 254 characters.
struct DllError {
    char text[kDllErrorMax + 1];
};

// Opens a library whose path is longer than three characters and ends in ".so"
// (any case) with lazy binding; 0 and the handle, or the error code.
int16_t quib_open_dll(void** handle, const char* path);
// The symbol's address, or null with the error code in *error.
void* quib_get_dll_sym(void* handle, const char* name, int16_t* error);
// Clears the error text and closes the library; the host's result.
int quib_close_dll(void* handle);
// The error record.
const DllError* quib_get_dll_error();

}  // namespace qx
