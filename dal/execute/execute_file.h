// Running a DAL file: the program read from it is compiled and pushed as the running
// process's code.
//
// Rules:
// 1. The four control files ("<< Startup File >>", "<< Initialize File >>",
//    "<< Connect File >>", "<< Shutdown File >>", any case) run DAL code in every
//    session, so they are taken only from the setup folders under the installation
//    home (and the folder of item 155 when it is configured), never from the working
//    folder or the search root, and only when the file is a regular file owned by the
//    program's user or root that neither group nor others may write. A missing one
//    runs nothing and is no error; a refused one runs nothing and leaves a line in
//    the protocol log that names it.
// 2. Any other name keeps the script lookup of the work files (the caller's
//    location first); a missing file raises the work-file layer's error.
// 3. A compile error is raised in the process; a program that compiled is pushed
//    after the statement's embedded values were dropped.
#pragma once

#include <cstdint>

#include "values/literal.h"

namespace qx {

// The longest control file read whole.
inline constexpr size_t kMaxControlFileSize = 16u << 20;

}  // namespace qx

namespace qx::vm {

// name and location (or null) are consumed. Non-zero when a frame was pushed (call
// mode 2 when mode is set, else 0), 0 otherwise.
int execute_file(Literal* name, Literal* location, int mode);

}  // namespace qx::vm
