// Two thin calls on host files by path: opening by a mode number, and renaming.
#pragma once

#include "common/base/result_code.h"

namespace qx {

// Renames a file: 0 or the negated errno.
int bksmove(const char* from, const char* to);

// Opens a file without blocking (close-on-exec); the descriptor or -1.
// mode 0 read; 1 write, created (0600) and emptied; 2 read and write an existing
// file; 3 write, created, appending; 4 read and write, created and emptied.
// Bits 0x10, 0x20, 0x40 are ignored; another mode sets errno kOpenModeNotSupported.
int bksopen(const char* path, int mode);

}  // namespace qx
