// The one way every layer reads and writes numbered settings: typed keys of
// settings/setting_items.h through this registration point.
//
// Until something else registers, the program's local environment file serves
// (IDGetValue, IDGetEnv, IDPutValue, IDPutEnv); without one, reads give the caller's default and
// writes fail with -12858. A program whose settings live elsewhere, or a test,
// registers its own services; unregistering goes back to the local environment file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"
#include "common/settings/setting_items.h"

namespace qx {

struct SettingsAccessServices {
    // The item's number, or the default when it cannot be read.
    int32_t (*read_number)(int16_t id, int32_t default_value) = nullptr;
    // 0 with the item's text (cut to size), else a failure.
    int32_t (*read_text)(int16_t id, char* buffer, uint16_t size) = nullptr;
    // 0 when the number is stored as the item's value, else a failure.
    int32_t (*write_number)(int16_t id, int32_t value) = nullptr;
    // 0 when the text is stored as the item's value, else a failure.
    int32_t (*write_text)(int16_t id, const char* text) = nullptr;
};

// Every member but write_text must be set; without write_text text writes fail with
// kEnvNotSet.
void register_settings_access(const SettingsAccessServices& services);
void unregister_settings_access();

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
