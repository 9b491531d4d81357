// Entry points of the control layer that lower layers call. The control layer
// registers its handlers at start-up; until then requests are dropped.
#pragma once

namespace qx {

struct ControlCommandServices {
    // type 2 asks for an orderly shut-down of the server; the other types address
    // console sessions. text may be null.
    void (*handle)(int type, int session, const char* text) = nullptr;
};

// Registers the control layer's command entry (copied); unregister_control_command
// restores the default (drop).
void register_control_command(const ControlCommandServices& services);
void unregister_control_command();

// Passes a command to the registered control layer; without one it is dropped.
void ControlCommand(int type, int session, const char* text);

}  // namespace qx
