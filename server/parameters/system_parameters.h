// The system parameters at restart: every "Par" variable of the Master is read and
// handed to its setter (the point parameter_setters of the dictionary, which the data
// server fills), and one that has a default is created with it when missing.
//
// 1. Integers are 4 bytes most significant first, booleans 1 byte; a stored length of
//    0 is NULL (0 with the NULL flag). Texts are read up to 4095 bytes.
// 2. reset_system_parms applies in the fixed order of kParameterOrder and stops at the
//    first failure; later parameters are not applied.
// 3. An integer or boolean setter's failure without a secondary code gets 12200 + n;
//    a text setter's result is returned as it is; a read or creation failure that
//    ends a text parameter's loop gets 12200 + n too.
// 4. A parameter without a default that is missing fails with the read's error.
// 5. A created text value is cut to its variable's width.
// 6. The protocol switches UseTCPKUV, UseTCPProtocol, UseAppleTalkProtocol and
//    UseSharedMemProtocol (60-63) are made from items 233, 231, 232 and 230 when
//    missing but not applied at a restart: their setters write the items, which the
//    protocols read at start, so applying them would undo a value given to an item
//    since (a SET of the parameter still writes its item).
// All of it runs in the caller's (server) transaction.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"
#include "common/settings/setting_items.h"

namespace qx {

inline constexpr int32_t kRestartIdParameter = 12;
inline constexpr int32_t kServerNameParameter = 20;
inline constexpr size_t kParameterTextMax = 4095;

Result32 reset_system_parms(int32_t user_databases);
Result32 reset_int_4_parameter(int32_t number);
Result32 reset_bool_parameter(int32_t number);
Result32 reset_vch_parameter(int32_t number, int32_t user_databases);

// Create one variable with its definition text. The text's value is the item's (at
// most 200 bytes) when an item is given and set, else `default_text` (null: NULL).
Result32 new_sysvariable(const char* name, int32_t width, int32_t number, const TextItem* item,
                         const char* default_text);
Result32 new_bool_sysvariable(const char* name, int32_t number, NumberItem item, bool default_value);
// The level of the item (0..4, `default_level` when unset) as its word, width 40.
Result32 new_prot_sysvariable(const char* name, int32_t number, NumberItem item, int32_t default_level);

// Writes the text parameter when its stored value differs (cut to 4095 bytes).
Result32 set_vch_parameter(int32_t number, const char* text, size_t length);
// The item's text (up to 60 bytes) into the parameter; a missing item is success.
Result32 set_vch_par_from_env(int32_t number, TextItem item);

}  // namespace qx
