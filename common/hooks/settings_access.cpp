/*
 * Unwraps typed setting keys into the numbers the settings store works with and evens out its
 * failures. After a failed text read the caller finds an empty buffer, provided it has at least
 * one byte.
 */
#include "common/hooks/settings_access.h"

#include "common/base/result_code.h"

namespace qx {

int32_t setting_value(NumberItem item, int32_t default_value) {
    return settings_read_number(item.id, default_value);
}

bool setting_text(TextItem item, char* buffer, size_t size) {
    if (size == 0) return false;
    // The store takes a 16-bit size: a plain cast would turn 65536 into 0, so larger buffers are
    // offered as 65535.
    const uint16_t room = size > UINT16_MAX ? UINT16_MAX : static_cast<uint16_t>(size);
    if (settings_read_text(item.id, buffer, room) != 0) {
        buffer[0] = '\0';  // the store leaves a message text there
        return false;
    }
    return buffer[0] != '\0';
}

Result32 read_setting_text(TextItem item, char* buffer, size_t size) {
    if (size == 0) return make_result(kInvalidArgument);
    const uint16_t room = size > UINT16_MAX ? UINT16_MAX : static_cast<uint16_t>(size);
    Result32 r = settings_read_text(item.id, buffer, room);
    // Cleared so that the store's message text is not taken for the setting.
    if (r != 0) buffer[0] = '\0';
    return r;
}

ResultCode put_setting_value(NumberItem item, int32_t value) {
    return result_primary(settings_write_number(item.id, value));
}

Result32 store_setting_value(NumberItem item, int32_t value) {
    return settings_write_number(item.id, value);
}

Result32 put_setting_text(TextItem item, const char* text) {
    return settings_write_text(item.id, text);
}

}  // namespace qx
