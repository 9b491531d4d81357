/* The test plug-ins: one source, built into several libraries by CMake. Every export
 * reports to the test program through its exported hook qx_test_plugin_event (found
 * at run time, so a library needs nothing of the program to load), which may call
 * back through the table it is handed. The functions f, g, h, k and the library's own
 * "<PLUGIN_NAME>_only" are plug-in functions; "counter" is a variable, not a
 * function.
 *
 * Variants: PLUGIN_VERSION (what QXNVersion returns), PLUGIN_NO_VERSION, PLUGIN_NO_OPEN,
 * PLUGIN_NO_CLOSE, PLUGIN_NO_INIT, PLUGIN_NO_EXIT (an export left out), PLUGIN_INIT_RESULT
 * (what QXNInit returns), PLUGIN_UNRESOLVED (a function that uses a symbol nothing
 * defines). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <string.h>

#include "syslib/plugins/plugin_api.h"

#ifndef PLUGIN_NAME
#define PLUGIN_NAME "plugin"
#endif
#ifndef PLUGIN_VERSION
#define PLUGIN_VERSION 1
#endif
#ifndef PLUGIN_INIT_RESULT
#define PLUGIN_INIT_RESULT 0
#endif

typedef int32_t (*EventHook)(const char* library, const char* event,
                             const PluginCallbackTable* table, uint32_t environment,
                             int32_t slot);

static PluginCallbackTable table_copy;

int32_t counter = 0;

static int32_t report(const char* event, const PluginCallbackTable* table, uint32_t environment,
                      int32_t slot) {
    EventHook hook = (EventHook)dlsym(RTLD_DEFAULT, "qx_test_plugin_event");
    return hook != NULL ? hook(PLUGIN_NAME, event, table, environment, slot) : 0;
}

#ifndef PLUGIN_NO_VERSION
int32_t QXNVersion(int32_t client_version, int32_t interface_version) {
    report(client_version == QXN_CLIENT_VERSION && interface_version == QXN_INTERFACE_VERSION
               ? "QXNVersion"
               : "QXNVersion with other arguments",
           NULL, 0, 0);
    return PLUGIN_VERSION;
}
#endif

#ifndef PLUGIN_NO_INIT
int16_t QXNInit(const PluginCallbackTable* table, uint32_t environment, int32_t slot) {
    memcpy(&table_copy, table, sizeof table_copy);
    int32_t result = report("QXNInit", table, environment, slot);
    return (int16_t)(result != 0 ? result : PLUGIN_INIT_RESULT);
}
#endif

#ifndef PLUGIN_NO_OPEN
int32_t QXNOpenSession(uint32_t environment, int32_t slot) {
    return report("QXNOpenSession", &table_copy, environment, slot);
}
#endif

#ifndef PLUGIN_NO_CLOSE
void QXNCloseSession(uint32_t environment, int32_t slot) {
    report("QXNCloseSession", &table_copy, environment, slot);
}
#endif

#ifndef PLUGIN_NO_EXIT
void QXNExit(uint32_t environment, int32_t slot) {
    report("QXNExit", &table_copy, environment, slot);
}
#endif

void f(uint32_t environment, int32_t slot) {
    report("f", &table_copy, environment, slot);
}

void g(uint32_t environment, int32_t slot) {
    report("g", &table_copy, environment, slot);
}

void h(uint32_t environment, int32_t slot) {
    report("h", &table_copy, environment, slot);
}

void k(uint32_t environment, int32_t slot) {
    report("k", &table_copy, environment, slot);
}

#ifdef PLUGIN_ONLY
void PLUGIN_ONLY(uint32_t environment, int32_t slot) {
    report("only", &table_copy, environment, slot);
}
#endif

#ifdef PLUGIN_UNRESOLVED
void qx_test_function_nothing_defines(void);
void broken(uint32_t environment, int32_t slot) {
    (void)environment;
    (void)slot;
    qx_test_function_nothing_defines();
}
#endif
