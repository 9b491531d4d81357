// The product mutex: taken by every protocol-log writer and by the DAL runtime while
// its code runs, released around client callbacks and plug-in code.
//
// The program runs its work on one thread, but a native plug-in may run threads of
// its own that call back into the program: the mutex is a real lock, recursive for
// the thread that holds it, so that such a thread waits while the program's code
// runs and gets in exactly while the plug-in's code runs.
//
// Rules:
// 1. Taking it needs the program kind (sql_what_am_i) to be set; before that it
//    answers kInternalError and takes nothing.
// 2. The holding thread may take it again; it is free once every take was given back.
// 3. Giving it back from a thread that does not hold it does nothing.
#pragma once

#include <cstdint>

namespace qx {

int16_t init_qxmutex();
void deinit_qxmutex();
// 0 once taken (after waiting while another thread holds it); kInternalError when
// sql_what_am_i is not set (rule 1).
int16_t lock_qxmutex();
// 0.
int16_t unlock_qxmutex();
// Whether the calling thread holds it (for checks).
bool qxmutex_held();

}  // namespace qx
