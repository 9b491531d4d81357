#include "common/hooks/settings_access.h"

namespace qx {

namespace {
SettingsReader settings_reader = nullptr;
SettingsWriter settings_writer = nullptr;
}  // namespace

void register_settings_access(SettingsReader reader, SettingsWriter writer) {
    settings_reader = reader;
    settings_writer = writer;
}

void unregister_settings_access() {
    settings_reader = nullptr;
    settings_writer = nullptr;
}

int64_t setting_value(int item, int64_t default_value) {
    return settings_reader != nullptr ? settings_reader(item, default_value) : default_value;
}

ResultCode put_setting_value(int item, int32_t value) {
    return settings_writer != nullptr ? settings_writer(item, value) : kOk;
}

}  // namespace qx
