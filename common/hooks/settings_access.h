// The one way every layer reads and writes numbered settings: typed keys of
// settings/setting_items.h over the settings store (settings_store.point), which is
// the program's local environment file unless a test registers its own: without one,
// reads give the caller's default and writes fail with -12858.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"
#include "common/hooks/settings_store.h"
#include "common/settings/setting_items.h"

namespace qx {

// The item's number, or `default_value` when it is missing or cannot be read.
int32_t setting_value(NumberItem item, int32_t default_value);
// True with the item's text (cut to `size`); false with an empty buffer when the item
// is missing, empty or cannot be read.
bool setting_text(TextItem item, char* buffer, size_t size);
// 0 with the item's text (cut to `size`), else the store's whole 32-bit failure with an
// empty buffer: for a caller that reports why the item could not be read.
Result32 read_setting_text(TextItem item, char* buffer, size_t size);
// 0 when stored, else the primary code of the failure (-12858 without a settings file):
// a caller that can go on without storing checks for it.
ResultCode put_setting_value(NumberItem item, int32_t value);
// 0 when stored, else the whole 32-bit failure, whose secondary code tells why (30: a
// read-only file system).
Result32 put_setting_text(TextItem item, const char* text);
// put_setting_value with the whole 32-bit result (the file API's code in the high
// half: 30 for a file on a read-only device).
Result32 store_setting_value(NumberItem item, int32_t value);

}  // namespace qx
