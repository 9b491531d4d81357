/*
 * Brings the shared services of the DAL up before the first session and takes them down after the
 * last. Start-up runs in a fixed order and stops at the first piece that fails; a failing stream
 * layer is undone on the spot, a later failure by the full shut-down. Nothing here counts its
 * callers, so pairing start and stop is left to them.
 */
#include "dal/process/runtime.h"

#include <cstdio>

#include "common/base/result_code.h"
#include "common/hooks/absent_services.h"
#include "common/hooks/settings_access.h"
#include "common/log/protocol_log.h"
#include "common/settings/setting_items.h"
#include "common/files/file_api.h"
#include "dal/api/embedding_api.h"
#include "dal/lexer/reserved_words.h"
#include "dal/literals/literal_constants.h"
#include "dal/objects/object_counting.h"
#include "dal/process/session_result.h"
#include "dal/services/client_services.h"
#include "dal/services/library_services.h"
#include "dal/vm/dispatch.h"

namespace qx {

uint32_t global_settings = kDefaultGlobalSettings;

namespace {

constexpr int32_t kDefaultLogLevel = 2;
constexpr int32_t kDefaultDisplayLevel = 0;
constexpr int kRuntimeHookFailed = 0x8000;

bool started = false;

void set_up_log() {
    char name[kMaxPath];
    if (!setting_text(kItemProtocolLogFile, name, sizeof name)) std::snprintf(name, sizeof name, "%s", kDefaultLogName);
    set_logging_stat(name, static_cast<LogLevel>(setting_value(kItemProtocolLogLevel, kDefaultLogLevel)));
    set_display_level(static_cast<LogLevel>(setting_value(kItemProtocolDisplayLevel, kDefaultDisplayLevel)));
}

}  // namespace

int16_t startup_client() {
    set_up_log();
    const int hook = init_runtime_server();
    // The low 16 bits become the result and bit 15 is their sign: 0x8001 comes back as -32767, so
    // a failed hook always gives a negative code.
    if (hook & kRuntimeHookFailed) return static_cast<int16_t>(hook);
    init_lex();
    vm::init_interpreter();
    vm::install_object_model();
    int16_t code = strm_init();
    if (code != 0) {
        // The pieces after the stream layer have not been started yet, so shutdown_client, which
        // would stop them too, is not used.
        vm::remove_object_model();
        exit_runtime_server();
        return code;
    }
    global_settings = static_cast<uint32_t>(setting_value(kItemDalGlobalSettings, kDefaultGlobalSettings));
    // Set before the last two pieces start, so client_started already answers true while they run;
    // a failure there clears it again through shutdown_client.
    started = true;
    code = init_literal_contants();
    if (code == 0) code = init_client_blobs();
    if (code != 0) {
        shutdown_client();
        return code;
    }
    return kOk;
}

void shutdown_client() {
    remove_external_programs();
    exit_client_blobs();
    exit_literal_contants();
    strm_exit();
    free_session_result(&global_session);
    vm::remove_object_model();
    exit_runtime_server();
    started = false;
}

bool client_started() {
    return started;
}

}  // namespace qx
