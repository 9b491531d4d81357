/*
 * Defines the interpreter context, empty at start, and reads one setting through it.
 */
#include "dal/process/dal_process.h"

namespace qx {

InterpreterContext current{};

uint8_t current_string_setting() {
    return current.process != nullptr ? current.process->settings.setting3 : kDefaultSetting3;
}

}  // namespace qx
