/*
 * Turns the launcher's command line into the program state, starts the relay and reports the
 * outcome as a status word on the inherited pipe. An unknown protocol or a bad publish flag is
 * refused on both the pipe and stderr. After these checks the order matters: inherited descriptors
 * are closed before the log and the protocol open their own, and status 0 goes out only once
 * init_protocol has succeeded. From there process_transactions runs the relay and control does not
 * come back.
 */
#include "kuv/startup/kuv_start.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/base/app_type.h"
#include "common/base/program_kind.h"
#include "common/base/service_error.h"
#include "common/files/file_switch.h"
#include "common/log/protocol_log.h"
#include "common/process/file_limit.h"
#include "common/text/strings.h"
#include "kuv/bridge/bridge.h"
#include "kuv/startup/program_state.h"
#include "kuv/startup/signals.h"

namespace qx::kuv {

namespace {

constexpr const char* kFailedToStart = "The communications process failed to start!\n";
constexpr int16_t kUnknownProtocol = -2;
constexpr int16_t kBadPublishFlag = -3;

// Stays -1 unless argument 3 is a usable number; a write then fails with EBADF and write_status
// returns false.
int status_pipe = -1;

// The status word: two bytes, a signed 16-bit code in host order, written once.
bool write_status(int16_t status) {
    ssize_t n;
    // The handlers are installed without SA_RESTART, so a signal can interrupt the write. Two
    // bytes enter a pipe whole or not at all, so no partial write has to be resumed.
    do {
        n = ::write(status_pipe, &status, sizeof status);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sizeof status);
}

int refuse(int16_t status, const char* line) {
    write_status(status);
    std::fputs(kFailedToStart, stderr);
    std::fputs(line, stderr);
    std::fputs("\n", stderr);
    return 1;
}

bool read_long(const char* text, long* value) {
    return std::sscanf(text, "%ld", value) == 1;
}

// Every inherited descriptor from 3 up but the pipe.
void close_inherited() {
    // With the pipe at 7 this closes 3 to 6 and the next call closes 8 upwards. At 3 there is
    // nothing below it to close; without a pipe everything from 3 goes.
    if (status_pipe > 3) ::close_range(3, static_cast<unsigned>(status_pipe - 1), 0);
    if (status_pipe >= 3) {
        ::close_range(static_cast<unsigned>(status_pipe + 1), ~0U, 0);
    } else {
        ::close_range(3, ~0U, 0);
    }
}

void name_log_file() {
    int code = 0;
    // Service "sales" over "tcp" logs to setup/sales.tcp.KUV.log when quib_is_path accepts
    // "setup", else to sales.tcp.KUV.log.
    const char* form = quib_is_path("setup", &code) ? "setup/%s.%s.KUV.log" : "%s.%s.KUV.log";
    std::snprintf(kuv_log_file, sizeof kuv_log_file, form, service_name, protocol_str);
}

}  // namespace

int kuv_main(int argc, char** argv) {
    sql_what_am_i = kAppCommsProcess;
    if (argc != 5) {
        if (argc >= 2 && std::strcmp(argv[1], "-v") == 0) {
            ServiceError record{};
            display_version_info(kAppCommsProcess, &record);
            std::fputs(record.text, stdout);
            return 0;
        }
        std::fputs(kFailedToStart, stderr);
        std::fputs("Incorrect number of parameters Parameter \n", stderr);
        std::fputs("\n", stderr);
        return 1;
    }
    max_strcpy(sizeof service_name, service_name, argv[0]);
    max_strcpy(sizeof protocol_str, protocol_str, argv[1]);
    long descriptor = -1;
    if (read_long(argv[3], &descriptor) && descriptor >= 0 && descriptor <= 0x7fffffff) {
        status_pipe = static_cast<int>(descriptor);
        // The programs started before the status goes out (the ticker) must not hold it.
        int flags = ::fcntl(status_pipe, F_GETFD);
        if (flags >= 0) ::fcntl(status_pipe, F_SETFD, flags | FD_CLOEXEC);
    }
    max_strcpy(sizeof server_brand, server_brand, argv[4]);
    std::snprintf(conopts, sizeof conopts, "\\b%s", server_brand);

    install_signals();
    if (std::strcmp(argv[1], "tcp") == 0) {
        comms_protocol = 2;
    } else if (std::strcmp(argv[1], "adsp") == 0) {
        comms_protocol = 1;
    } else {
        long number = 0;
        // A number may stand for the name, so "2" means tcp; text that is no number becomes 0 and
        // is refused below.
        comms_protocol = read_long(argv[1], &number) ? static_cast<int32_t>(number) : 0;
    }
    if (comms_protocol != 1 && comms_protocol != 2) {
        char line[160];
        std::snprintf(line, sizeof line, "Unknown protocol:\"%s\"\n", argv[1]);
        return refuse(kUnknownProtocol, line);
    }
    if (!read_long(argv[2], &publish_service)) {
        return refuse(kBadPublishFlag, "The publish flag must be an integer!\n");
    }
    accept_sigquit();
    close_inherited();
    name_log_file();
    if (publish_service == 0) set_max_file_handles();
    reset_logging(kuv_log_file, kLogError);
    int32_t status = init_protocol(comms_protocol);
    if (status != 0) {
        write_status(static_cast<int16_t>(status));
        return 1;
    }
    // SIGPIPE is ignored by now, so a launcher that has closed its end shows up as a write error,
    // and the relay starts all the same.
    if (!write_status(0)) std::perror("write");
    ::close(status_pipe);
    process_transactions();
}

}  // namespace qx::kuv
