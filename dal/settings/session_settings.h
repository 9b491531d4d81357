// The session settings of QXCTL (also VESKCTL): numbered settings that adapt a
// session to older clients. A new session takes each from its environment item; QXCTL
// n = v changes one for the running session; QXCTL 0 loads them all again.
//
//   n  item  default  values         kept in
//   1  161   8        >= 0           setting 1 byte (DESCRIBE columns)
//   2  162   0        0, 1           the datetime layout flag of the formats
//   3  163   4        0-7            setting 3 byte (0x02 API texts lose trailing NULs)
//   4  164   0        0, 1           flag byte 0x10, set when the value is 0
//   5  165   5        any            setting 5 byte (API text buffers)
//   6  166   1        0, 1           flag byte low bits; the formats' decimal flag inverse
//   7  167   0        any            nothing yet (the API trace log)
//   8  168   458      any            setting 8 word; once 0x01 is set only values with
//                                    0x01 are taken (others ignored, success)
//   9  -     169      any            global_settings
//  10  170   0        any            the formats' binary-as-hex flag
//  11  171   0        0-2            setting 11 byte
//  12  172   0        0-2            setting 12 byte
//  13  173   0        0, other       flag byte 0x40
//  14  174   0        any            the formats' date justification
//  15  175   0        0, other       flag byte 0x80
//  16  176   0        any            the formats' boolean style
//  17  177   "#"      a character    dal_crypt_char
//  18  178   1        any            the formats' number justification
// Settings kept in the formats go into the session's copy and into cc at once.
#pragma once

#include <cstdint>

#include "common/settings/setting_items.h"

namespace qx {

inline constexpr uint16_t kSettingLocalServerSkipped = 0x02;  // setting 8
inline constexpr uint16_t kSettingServerIdentifiers = 0x08;   // setting 8
inline constexpr uint8_t kFlagTimestampSwapped = 0x10;        // flag byte: setting 4 is 0
inline constexpr uint8_t kFlagAutoExtract = 0x40;             // flag byte: setting 13
inline constexpr uint8_t kFlagCursorValues = 0x80;            // flag byte: setting 15
inline constexpr uint8_t kFlagPackedSign = 0x0F;              // flag byte: setting 6

// Setting 17: the character that marks scrambled work files.
extern char dal_crypt_char;

}  // namespace qx

namespace qx::vm {

// Applies setting n to the running process: 1, -2 for a value outside the accepted
// range, -1 for an unknown number. The procedure is not used here.
int set_compatibility(int32_t n, int32_t value, void* procedure);
// Settings 1 to 8 and 10 to 18 from their environment items, in ascending order.
void veskctl_0();
// One setting from its item; a value the setter refuses gives the default.
void set_from_environment(int32_t n, NumberItem item, int32_t default_value);
void sset_from_environment(int32_t n, TextItem item, const char* default_text);
// The statement (StatementCode 79).
int p_veskctl_stat();

}  // namespace qx::vm
