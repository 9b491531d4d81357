// A stamp of the processes' global symbols.
#pragma once

#include <cstdint>

namespace qx::vm {

// Moves on whenever any process's globals change (a directory made or dropped, a
// symbol added or taken out); an equal stamp means the same globals everywhere.
uint64_t global_symbols_stamp();

}  // namespace qx::vm
