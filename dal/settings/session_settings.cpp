/*
 * Checks numbered settings and stores them in the running process, in the formats that cc mirrors,
 * or in globals. Changes pass through set_compatibility, whose result tells the environment
 * loaders whether to try again with a default. veskctl_0 loads the items in sequence, and
 * p_veskctl_stat hands both functions to control_parameters as callbacks. current.process must be
 * set beforehand, since it is used without a check.
 */
#include "dal/settings/session_settings.h"

#include <cstdlib>

#include "common/hooks/settings_access.h"
#include "dal/api/api_trace_log.h"
#include "dal/output/control_parameters.h"
#include "dal/process/dal_process.h"
#include "dal/process/runtime.h"

namespace qx {

char dal_crypt_char = '#';

}  // namespace qx

namespace qx::vm {

namespace {

constexpr int kTaken = 1;
constexpr int kOutOfRange = -2;
constexpr int kUnknownSetting = -1;
constexpr uint16_t kSetting8Locked = 0x01;

// Both the session's formats and cc (the session runs).
template <class T>
void set_format(T ConversionControl::*field, T value) {
    DalProcess* p = current.process;
    p->formats.*field = value;
    cc.*field = value;
}

// Changes only the bits in flag, so other settings sharing the byte survive: with 0x41 stored,
// setting 0x10 gives 0x51.
void set_flag(uint8_t flag, bool on) {
    uint8_t& byte = current.process->settings.flag_byte;
    byte = static_cast<uint8_t>(on ? (byte | flag) : (byte & ~flag));
}

}  // namespace

int set_compatibility(int32_t n, int32_t v, void*) {
    DalProcess* p = current.process;
    SessionSettings& s = p->settings;
    switch (n) {
        case 1:
            if (v < 0) return kOutOfRange;
            s.setting1 = static_cast<uint8_t>(v);
            return kTaken;
        case 2:
            if (v != 0 && v != 1) return kOutOfRange;
            p->formats.datetime_layout_mode = static_cast<uint8_t>(v);
            cc.datetime_layout_mode = p->formats.datetime_layout_mode;
            return kTaken;
        case 3:
            if (v < 0 || v > 7) return kOutOfRange;
            s.setting3 = static_cast<uint8_t>(v);
            return kTaken;
        case 4:
            if (v != 0 && v != 1) return kOutOfRange;
            set_flag(kFlagTimestampSwapped, v == 0);
            return kTaken;
        case 5:
            s.setting5 = static_cast<uint8_t>(v);
            return kTaken;
        case 6:
            if (v != 0 && v != 1) return kOutOfRange;
            // The range check leaves v as 0 or 1, so it can be OR-ed into the cleared low four
            // bits without touching the flags above them: 0x95 with v = 1 becomes 0x91, and
            // raw_decimal_binary becomes 0.
            s.flag_byte = static_cast<uint8_t>((s.flag_byte & ~kFlagPackedSign) | v);
            set_format(&ConversionControl::raw_decimal_binary, static_cast<uint8_t>(v == 0));
            return kTaken;
        case 7:
            if (v == 1) {
                // A trace log that cannot be started is reported as a refused value, which makes
                // set_from_environment fall back to its default 0 and so to log_exit.
                if (!api::log_init(nullptr)) return kOutOfRange;
            } else if (v == 0) {
                api::log_exit();
            } else {
                return kOutOfRange;
            }
            return kTaken;
        case 8:
            // The refused value is answered as taken, so callers cannot tell that it was dropped:
            // with 0x09 stored, 0x08 changes nothing while 0x03 is stored whole.
            if ((s.setting8 & kSetting8Locked) && !(v & kSetting8Locked)) return kTaken;
            s.setting8 = static_cast<uint16_t>(v);
            return kTaken;
        case 9:
            global_settings = static_cast<uint32_t>(v);
            return kTaken;
        case 10:
            set_format(&ConversionControl::binary_as_hex, static_cast<uint8_t>(v));
            return kTaken;
        case 11:
        case 12:
            if (v < 0 || v > 2) return kOutOfRange;
            (n == 11 ? s.setting11 : s.setting12) = static_cast<uint8_t>(v);
            return kTaken;
        case 13:
            set_flag(kFlagAutoExtract, v != 0);
            return kTaken;
        case 14:
            set_format(&ConversionControl::date_justification, static_cast<uint8_t>(v));
            return kTaken;
        case 15:
            set_flag(kFlagCursorValues, v != 0);
            return kTaken;
        case 16:
            set_format(&ConversionControl::boolean_style, static_cast<uint32_t>(v));
            return kTaken;
        case 17:
            // Zero is refused, so an item text without characters ends in the default character
            // instead of a NUL.
            if (v <= 0 || v > 255) return kOutOfRange;
            dal_crypt_char = static_cast<char>(v);
            return kTaken;
        case 18:
            set_format(&ConversionControl::number_justification, static_cast<uint8_t>(v));
            return kTaken;
        default:
            return kUnknownSetting;
    }
}

void set_from_environment(int32_t n, NumberItem item, int32_t default_value) {
    if (set_compatibility(n, setting_value(item, default_value), nullptr) != kTaken)
        set_compatibility(n, default_value, nullptr);
}

void sset_from_environment(int32_t n, TextItem item, const char* default_text) {
    char text[64];
    if (!setting_text(item, text, sizeof text)) {
        // Only the first character of the default is copied, which suits the one-character
        // defaults used below; a longer one would be cut here but not in the fallback.
        text[0] = default_text[0];
        text[1] = '\0';
    }
    // Setting 17 takes the character's code, through unsigned char so that a byte such as 233
    // stays positive and passes the range check. Other settings are read as decimal numbers, and
    // text without leading digits gives 0.
    const int32_t value = n == 17 ? static_cast<unsigned char>(text[0])
                                  : static_cast<int32_t>(std::strtol(text, nullptr, 10));
    const int32_t fallback = n == 17 ? static_cast<unsigned char>(default_text[0])
                                     : static_cast<int32_t>(std::strtol(default_text, nullptr, 10));
    if (set_compatibility(n, value, nullptr) != kTaken) set_compatibility(n, fallback, nullptr);
}

void veskctl_0() {
    set_from_environment(1, kItemDescribeControl, 8);
    set_from_environment(2, kItemTimestampFormatControl, 0);
    set_from_environment(3, kItemStringCompatibility, 4);
    set_from_environment(4, kItemTimestampOrder, 0);
    set_from_environment(5, kItemApiStringControl, 5);
    set_from_environment(6, kItemDecimalFormatControl, 1);
    set_from_environment(7, kItemApiTraceSwitch, 0);
    // Setting 8 is loaded whole: the lock of bit 0x01 holds against statements only.
    current.process->settings.setting8 = 0;
    // The default 458 is 0x1CA, without bit 0x01, so a lock left in the word would make the setter
    // ignore it and keep the old settings.
    set_from_environment(8, kItemConnectionSettings, 458);
    set_from_environment(10, kItemBinaryToString, 0);
    set_from_environment(11, kItemDescribeDbmsControl, 0);
    sset_from_environment(12, kItemConnectionOptionsControl, "0");
    set_from_environment(13, kItemAutoExtract, 0);
    set_from_environment(14, kItemDateJustification, 0);
    set_from_environment(15, kItemCursorValues, 0);
    set_from_environment(16, kItemBooleanText, 0);
    sset_from_environment(17, kItemCryptChar, "#");
    set_from_environment(18, kItemNumberJustification, 1);
}

int p_veskctl_stat() {
    control_parameters(set_compatibility, veskctl_0, false);
    return 0;
}

}  // namespace qx::vm
