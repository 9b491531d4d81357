// The installation home and the search for a sibling program's executable.
#pragma once

namespace qx {

// An override of the installation home set by an embedding program; null unless set.
extern const char* quib_home;

// Copies the installation home (quib_home, else $QUARLINDEHOME, else
// "/usr/local/quarlinde") into buffer: 0, 22 for a size of 0 or less, 34 when the
// home does not fit (the buffer is then left untouched).
int load_gcd(char* buffer, int size);

// Remembers the folder of the programs as an absolute path (resolved when it
// exists, else taken against the working folder): up to 1023 bytes, one trailing
// "/" removed. An empty text forgets it.
void set_executable_path(const char* path);
// The first executable regular file of "<folder>/name", "<folder of the running
// executable>/name" and "<home>/bin/name", each only as an absolute path (never
// the working folder, where anyone may plant a program); else the bare name,
// which the launcher refuses to start. The text lives in a static buffer that the
// next call overwrites: callers copy it at once.
const char* get_executable_path(const char* name);

}  // namespace qx
