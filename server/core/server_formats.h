// The data server's own formats (items 380 to 389), kept in its ConversionControl,
// and the setters of the SERVER SET statements that change them.
//
// The server's record owns the texts; `cc` receives a shallow copy at every service
// pass. When a format is replaced or freed, a `cc` still pointing at the old text
// is moved to the new one (or cleared), so nothing reads a freed text; code that sets
// a format in `cc` itself gives it a text of its own.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "common/settings/setting_items.h"
#include "values/conversion_control.h"

namespace qx {

// A format setter of the value layer: 1 when it took (or freed) the text, 0 when it
// refused it (the text stays the caller's).
using FormatSetter = int (*)(ConversionControl* record, uint32_t length, char* text);

// What load_format does with a refused text.
inline constexpr int kFormatLeaveUnset = 1;
inline constexpr int kFormatUseDefault = 3;
// The longest text read from an item.
inline constexpr uint32_t kFormatTextMax = 250;

// Loads the ten formats, then sets the other fields (item 178 for the first flag
// byte, the blob store's reader get_ds_blob_data). 0, or -10112 with every format
// freed.
ResultCode init_formats();
// Reads the item (the default when missing), copies it to the server heap and offers
// it to the setter; a refused copy is freed, and in kFormatUseDefault mode the
// default is offered instead. 0, or -10112 with every format freed.
ResultCode load_format(TextItem item, const char* default_text, int mode, FormatSetter setter);
// Frees every format of the server's record.
void exit_formats();

// The SERVER SET setters, each with a counted text: the item is written, the old
// format freed and the new one loaded. An empty text gives -12500 (the timestamp
// format and the character set accept it; an empty character set stays unset).
ResultCode set_month_format(const char* text, uint32_t length);       // 380
ResultCode set_day_format(const char* text, uint32_t length);         // 381
ResultCode set_date_format(const char* text, uint32_t length);        // 382
ResultCode set_ampm_format(const char* text, uint32_t length);        // 383
ResultCode set_time_format(const char* text, uint32_t length);        // 384
ResultCode set_ts_format(const char* text, uint32_t length);          // 385
ResultCode set_decimal_format(const char* text, uint32_t length);     // 386
ResultCode set_money_format(const char* text, uint32_t length);       // 387
ResultCode set_system_char_seq(const char* text, uint32_t length);    // 388
ResultCode set_system_unicode_seq(const char* text, uint32_t length); // 389

}  // namespace qx
