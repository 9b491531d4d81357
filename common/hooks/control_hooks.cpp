#include "common/hooks/control_hooks.h"

namespace qx {
namespace {

ControlCommandHandler control_command_handler = nullptr;

}  // namespace

void register_control_command(ControlCommandHandler handler) {
    control_command_handler = handler;
}

void ControlCommand(int type, int session, const char* text) {
    if (control_command_handler != nullptr) control_command_handler(type, session, text);
}

}  // namespace qx
