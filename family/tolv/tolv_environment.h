// tolv's environment file: the data server's, which it shares (kept apart from codes.h:
// the environment store's header names codes that codes.h names too).
#pragma once

namespace tolv {

// Opens the program kind's own environment file where it exists; false when none.
bool open_environment();
void close_environment();

}  // namespace tolv
