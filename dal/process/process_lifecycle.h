// Making and freeing the record of the running process (current.process).
#pragma once

#include <cstdint>

namespace qx {

// A zeroed process record for the slot with an empty global directory, its access
// table when indexes exist, run flags 0x01 and 0x02, default formats and the creation
// flag of its settings; it becomes current. 0, or -10112 with nothing left made.
int16_t create_current_process(int16_t slot);
// Frees everything the running process holds, then the record; current.process
// becomes null. The finalize methods of the objects that go with it run first, while
// its globals are all there; none runs during the teardown.
void free_current_process();

}  // namespace qx
