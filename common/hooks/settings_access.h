// Registration point for the numbered settings of the program's environment file.
// The program's start-up registers a reader and a writer once the file is open.
// Until then every read yields the caller's default and writes are skipped.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"

namespace qx {

// Shaped like `IDGetValue(item, default)`: the item's number, or the default when
// the item cannot be read.
using SettingsReader = int64_t (*)(int item, int64_t default_value);
// Shaped like `IDPutValue(item, value)`: stores the number as the item's value.
using SettingsWriter = ResultCode (*)(int item, int32_t value);

void register_settings_access(SettingsReader reader, SettingsWriter writer);
void unregister_settings_access();

int64_t setting_value(int item, int64_t default_value);
// 0 when nothing is registered (the write is skipped).
ResultCode put_setting_value(int item, int32_t value);

}  // namespace qx
