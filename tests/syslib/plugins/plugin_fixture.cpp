/*
 * Keeps the recorded events and the current action in function-local statics shared by tests and
 * plug-ins. The exported function appends each event before running the action, and returns 0 when
 * no action is set.
 */
#include "tests/syslib/plugins/plugin_fixture.h"

namespace qx::test {

std::vector<PluginEvent>& plugin_events() {
    static std::vector<PluginEvent> events;
    return events;
}

PluginAction& plugin_action() {
    static PluginAction action;
    return action;
}

}  // namespace qx::test

extern "C" __attribute__((visibility("default"))) int32_t qx_test_plugin_event(
    const char* library, const char* event, const PluginCallbackTable* table,
    uint32_t environment, int32_t slot) {
    qx::test::PluginEvent e{library, event, environment, slot};
    qx::test::plugin_events().push_back(e);
    const qx::test::PluginAction& action = qx::test::plugin_action();
    return action ? action(e, table) : 0;
}
