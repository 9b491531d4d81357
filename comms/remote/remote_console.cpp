/*
 * Keeps one console attachment to a data server in the static scon and moves bytes through two
 * rings, one for each direction. scon_connect looks the server up, attaches and stores the ring
 * ids; scon_read and scon_write then pass through usable before the transfer and through
 * nothing_moved when no byte went across. service_scon, called between transfers, drops an
 * attachment that was asked for or left idle. The reason stays in scon as a flag, from which the
 * next read or write makes its error text.
 */
#include "comms/remote/remote_console.h"

#include <cstdarg>
#include <cstdio>

#include "common/process/ticks_and_wait.h"
#include "comms/consoles/console_channels.h"
#include "comms/consoles/console_rings.h"
#include "comms/services/service_errors.h"
#include "comms/services/services.h"

namespace qx {

namespace {

// A server_id of 0 means detached. The two flags outlive the attachment, since detach and
// forget_server leave them alone; scon_connect and scon_disconnect reset them.
struct RemoteConsole {
    int32_t server_id = 0;
    int32_t rchan = 0;  // the server's output ring, read here
    int32_t wchan = 0;  // its input ring, written here
    uint32_t idle_check = 0;
    int console_stolen = 0;
    int console_timedout = 0;
    // Either null or pointing at err_buffer, so a text handed out by scon_error is overwritten by
    // the next failure.
    const char* error_msg = nullptr;
    char err_buffer[kSconErrorSize] = {};
};

RemoteConsole scon;

void clear_error() {
    scon.error_msg = nullptr;
}

void set_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
void set_error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(scon.err_buffer, sizeof scon.err_buffer, format, args);
    va_end(args);
    scon.error_msg = scon.err_buffer;
}

void forget_server() {
    scon.server_id = 0;
    scon.rchan = 0;
    scon.wchan = 0;
}

void detach() {
    if (scon.server_id != 0) disconnect_console(scon.server_id);
    forget_server();
}

// Steps 1 to 3 of a read or write: 1 when the attachment may be used.
bool usable() {
    // The idle time restarts on every attempt, even one that then moves nothing, so a process that
    // keeps polling an empty ring does not time out.
    scon.idle_check = get_ticks();
    clear_error();
    if (scon.server_id == 0) {
        if (scon.console_stolen) {
            set_error("Releasing the console to another process.");
        } else if (scon.console_timedout) {
            set_error("The console connection has timed out.");
        } else {
            set_error("The console is not attached to a service.");
        }
        return false;
    }
    // A hand-over request is noticed here too, without waiting for service_scon. The flag makes
    // later calls repeat this reason instead of the plain "not attached" text.
    if (get_signal(scon.rchan) == kConsoleSignalRelease) {
        detach();
        scon.console_stolen = 1;
        set_error("Releasing the console to another process.");
        return false;
    }
    return true;
}

// Steps 5 and 6: what a transfer that moved nothing means.
int32_t nothing_moved(int32_t result, const char* failure) {
    ServiceError error{};
    // A transfer of 0 bytes is normal while the server lives, so the server's process is looked up
    // to tell a quiet ring from a dead service. When it is gone the ids are only forgotten,
    // without disconnect_console.
    if (get_service_pid(scon.server_id, &error) == 0) {
        forget_server();
        set_error("Service has shutdown.");
        return -1;
    }
    if (result == 0) return 0;
    set_error("%s", failure);
    return -1;
}

}  // namespace

const char* scon_error() {
    return scon.error_msg;
}

int32_t scon_connect(int table, const char* server_name, const char* brand) {
    scon.console_stolen = 0;
    scon.console_timedout = 0;
    clear_error();
    // The old attachment goes before the lookup, so a connect that fails leaves the process
    // detached.
    detach();
    ServiceError error{};
    int32_t id = get_service_id(table, server_name, brand, service::kDataServerType, &error);
    if (id == 0) {
        set_error("Could not attach to server \"%s\" brand \"%s\"",
                  server_name != nullptr ? server_name : "", brand != nullptr ? brand : "");
        return -1;
    }
    int32_t read_channel = 0;
    int32_t write_channel = 0;
    int attached = connect_console(id, &read_channel, &write_channel);
    if (attached == 1) {
        scon.server_id = id;
        scon.rchan = read_channel;
        scon.wchan = write_channel;
        // The new console shows what the server wrote before.
        set_console_history(read_channel);
        scon.idle_check = get_ticks();
        return 0;
    }
    if (attached == -1) return 1;
    set_error("Could not attach a console to the server.");
    return -1;
}

// Works without touching this process's own attachment. A failed lookup is printed and returned as
// a code, while scon_error stays null.
int32_t scon_request_connect(int table, const char* server_name, const char* brand) {
    clear_error();
    ServiceError error{};
    int32_t id = get_service_id(table, server_name, brand, service::kDataServerType, &error);
    if (id == 0) {
        protocol_service_error(&error);
        return error.code;
    }
    return request_console(id);
}

int32_t scon_disconnect() {
    scon.console_stolen = 0;
    scon.console_timedout = 0;
    clear_error();
    if (scon.server_id == 0) return 0;
    int32_t status = disconnect_console(scon.server_id);
    forget_server();
    return status;
}

int32_t scon_read(void* buffer, int32_t size) {
    if (!usable()) return -1;
    int32_t got = console_ring_read(scon.rchan, buffer, size);
    if (got > 0) return got;
    return nothing_moved(got, "Attempt to read from service failed, connection lost.");
}

int32_t scon_write(const void* bytes, int32_t length) {
    if (!usable()) return -1;
    int32_t put = console_ring_write(scon.wchan, bytes, length);
    if (put > 0) return put;
    return nothing_moved(put, "Attempt to write to the service failed, connection lost.");
}

int32_t service_scon() {
    // Returning early when detached keeps the flags of an earlier drop, which would otherwise be
    // recomputed before a read or write could report them.
    if (scon.server_id == 0) return 0;
    scon.console_stolen = get_signal(scon.rchan) == kConsoleSignalRelease ? 1 : 0;
    // Exactly 120000 ticks still keeps the attachment; 120001 drops it.
    scon.console_timedout = get_ticks() - scon.idle_check > kSconIdleTicks ? 1 : 0;
    if (scon.console_stolen || scon.console_timedout) detach();
    return 0;
}

}  // namespace qx
