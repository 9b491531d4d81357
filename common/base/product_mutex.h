// The product mutex taken by every protocol-log writer and several output routines.
// The program is single-threaded, so the lock only checks that the embedding program
// has set its ApplicationType.
#pragma once

#include <cstdint>

namespace qx {

int16_t init_qxmutex();
void deinit_qxmutex();
// 0 when sql_what_am_i is set, otherwise kInternalError (a programming error).
int16_t lock_qxmutex();
int16_t unlock_qxmutex();

}  // namespace qx
