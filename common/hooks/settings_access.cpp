#include "common/hooks/settings_access.h"

#include "common/base/result_code.h"
#include "common/settings/environment_file.h"

namespace qx {

namespace {

constexpr SettingsAccessServices kLocalEnvironment = {IDGetValue, IDGetEnv, IDPutValue, IDPutEnv};

SettingsAccessServices services = kLocalEnvironment;

}  // namespace

void register_settings_access(const SettingsAccessServices& registered) {
    services = registered;
}

void unregister_settings_access() {
    services = kLocalEnvironment;
}

int32_t setting_value(NumberItem item, int32_t default_value) {
    return services.read_number(item.id, default_value);
}

bool setting_text(TextItem item, char* buffer, size_t size) {
    if (size == 0) return false;
    const uint16_t room = size > UINT16_MAX ? UINT16_MAX : static_cast<uint16_t>(size);
    if (services.read_text(item.id, buffer, room) != 0) {
        buffer[0] = '\0';  // the store leaves a message text there
        return false;
    }
    return buffer[0] != '\0';
}

Result32 read_setting_text(TextItem item, char* buffer, size_t size) {
    if (size == 0) return make_result(kInvalidArgument);
    const uint16_t room = size > UINT16_MAX ? UINT16_MAX : static_cast<uint16_t>(size);
    Result32 r = services.read_text(item.id, buffer, room);
    if (r != 0) buffer[0] = '\0';
    return r;
}

ResultCode put_setting_value(NumberItem item, int32_t value) {
    return result_primary(services.write_number(item.id, value));
}

Result32 store_setting_value(NumberItem item, int32_t value) {
    return services.write_number(item.id, value);
}

Result32 put_setting_text(TextItem item, const char* text) {
    return services.write_text != nullptr ? services.write_text(item.id, text)
                                          : make_result(kEnvNotSet);
}

}  // namespace qx
