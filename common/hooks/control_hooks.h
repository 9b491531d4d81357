// Entry points of the control layer that lower layers call. The control layer
// registers its handlers at start-up; until then requests are dropped.
#pragma once

namespace qx {

// type 2 asks for an orderly shut-down of the server; the other types address
// console sessions. text may be null.
using ControlCommandHandler = void (*)(int type, int session, const char* text);

// Registers the control layer's command entry; null restores the default (drop).
void register_control_command(ControlCommandHandler handler);

// Passes a command to the registered control layer; without one it is dropped.
void ControlCommand(int type, int session, const char* text);

}  // namespace qx
