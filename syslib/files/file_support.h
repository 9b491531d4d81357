// What the file functions share: the raising callbacks of their work files, path
// arguments, host errors and the blob open mode of a mode text.
#pragma once

#include <cstdint>

#include "dal/literals/literal_lists.h"

namespace qx {
struct WorkFile;
}

namespace qx::syslib {

// Set by the callbacks below whenever they raise; cleared by the caller before an
// operation whose failure it must tell from an end of data.
extern bool file_error_raised;
// Work-file callbacks: the layer's result raised with class 1 (with the name as item).
void raise_file_error(int32_t result);
void raise_file_error_with_item(int32_t result, const char* name);

// The path of a text argument without leading and trailing blanks (free_memory), or
// null after -12386 or the argument's own error.
char* path_argument(LiteralListNode* node);
// The path of the first argument and, in *flags, the mode of an optional second
// (get_mode; 0 without it); at most two arguments. Frees the list. Null after an error.
char* path_and_mode(LiteralListNode* arguments, uint8_t* flags);
// Raises the file API's code (cl_io_error) with class 1 and the item (may be null).
void raise_host_error(int code, const char* item);

// Blob open flags of a mode text, letters without regard to case: "c" 1, "r" 2,
// "w" 4, "as" or "ad" 64; read (2) is always set.
uint8_t get_mode(const char* text, uint32_t length);

}  // namespace qx::syslib
