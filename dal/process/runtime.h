// The DAL runtime as a whole: started by the first session, stopped after the last.
//
// Start-up order (startup_client): the protocol log from items 340, 342 and 343; the
// runtime-server hook (bit 15 of its result is a failure); the lexer and interpreter
// tables; the stream layer; global_settings from item 169; the shared constants; the
// client's blob cache and blob store. Any failure after the hook runs shutdown_client.
// Shut-down runs the pieces in reverse: the blob store and cache, the constants, the
// stream layer, global_session's error text and the hook.
//
// The small-object allocator belongs to the program (it serves the other layers as
// well), so the runtime neither starts nor stops it.
#pragma once

#include <cstdint>

namespace qx {

// global_settings bits.
inline constexpr uint32_t kGlobalIdleRuns = 0x02;      // _CLIdle runs DAL processes
inline constexpr uint32_t kGlobalWaitsYield = 0x04;    // waits for a data server yield
inline constexpr uint32_t kGlobalStoreOptions = 0x100;  // options stored in item 218
inline constexpr uint32_t kGlobalGivenOptions = 0x200;  // options taken from item 219
inline constexpr uint32_t kDefaultGlobalSettings = 7;

extern uint32_t global_settings;

// 0 or the code of the failing piece.
int16_t startup_client();
void shutdown_client();
// Whether startup_client has run and shutdown_client not yet.
bool client_started();

}  // namespace qx
