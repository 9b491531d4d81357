/*
 * Keeps one copied handler pointer and calls it directly, within the caller's own call. Null text
 * reaches the handler unchanged, so it must accept that.
 */
#include "common/hooks/control_hooks.h"

namespace qx {
namespace {

ControlCommandServices control;

}  // namespace

void register_control_command(const ControlCommandServices& services) {
    control = services;
}

void unregister_control_command() {
    control = ControlCommandServices{};
}

void ControlCommand(int type, int session, const char* text) {
    if (control.handle != nullptr) control.handle(type, session, text);
}

}  // namespace qx
