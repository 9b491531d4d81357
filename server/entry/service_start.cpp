/*
 * Turns the starting process into a published server. init_service reads the options, attaches the
 * shared space, obtains a service id and calls background, which may fork: the child carries on as
 * the server, while the parent becomes the console program or, with "-b", waits. That parent first
 * polls the shared record for the published name and then reads a pipe that report_start writes in
 * the child. the_service_id tells whether this process still answers for the record, and
 * deinit_service undoes the start at the end.
 */
#include "server/entry/service_start.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/base/result_code.h"
#include "common/memory/system_heap.h"
#include "common/process/console.h"
#include "common/process/ticks_and_wait.h"
#include "common/settings/install_home.h"
#include "comms/brands/brand_table.h"
#include "comms/consoles/console_channels.h"
#include "comms/engines/engines.h"
#include "comms/services/service_errors.h"
#include "comms/services/services.h"
#include "comms/space/resource_space.h"
#include "comms/wakeup/signal_pipe.h"
#include "server/entry/command_line.h"
#include "server/entry/command_log.h"
#include "server/startup/server_environment.h"

namespace qx {
namespace {

// A relative path, so log_my_pid and remove_my_pid must run in the same current folder to meet the
// same file.
constexpr const char* kPidFile = ".DS.pid";

// background sets this to 0 in a parent that forked, which is how init_service knows to leave the
// record alone.
int32_t the_service_id = 0;
// 80 polls of 250 ms give the child about 20 seconds to publish itself.
int background_polls = 80;
uint32_t background_interval = 250;
// Set only after the rename succeeded, so a process that never wrote the file does not remove it.
bool pid_written = false;
int start_report = -1;  // the "-b" child's end of the pipe its parent waits on

void fail(ServiceError* error, const char* text) {
    set_srp(error, "%s", text);
}

// Standard input and output on /dev/null, so that no later file becomes 0 or 1.
void quiet_standard_streams() {
    int null_device = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_device < 0) return;
    ::dup2(null_device, 0);
    ::dup2(null_device, 1);
    // A descriptor of 0 or 1 is itself one of the streams just set up, so only a higher one may be
    // closed.
    if (null_device > 2) ::close(null_device);
}

// The parent of a "-b" start: waits until the child published its name and its
// shared-memory protocol. 0 with the error cleared on success.
int wait_for_publication(int32_t id, ServiceError* error) {
    // Starting from the provisional name makes the first poll read the record.
    ServiceName name = "no_name";
    ServiceName brand = "";
    char published[64] = "";
    for (int poll = 0; poll < background_polls; ++poll) {
        go_to_sleep(background_interval);
        if (std::strcmp(name, kProvisionalName) == 0) {
            if (get_service_info(id, &name, &brand, nullptr, nullptr, nullptr, error) == 0) return 0;
            brand_publish_name(published, sizeof published, brand);
        }
        // A name read just above is tested in the same poll. The sign of success is a
        // shared-memory protocol record under the server's name and published brand.
        if (std::strcmp(name, kProvisionalName) != 0) {
            // A miss is normal while the child is still starting, so its error goes to a scratch
            // record and not to the caller.
            ServiceError ignored{};
            if (get_service_id(0, name, published, kShmProtocolServiceType, &ignored) != 0) {
                error->code = 0;
                error->text[0] = '\0';
                return 0;
            }
            // Reads the record again in case the name has changed; a record that can no longer be
            // read ends the wait with that error.
            if (get_service_info(id, &name, &brand, nullptr, nullptr, nullptr, error) == 0) return 0;
            brand_publish_name(published, sizeof published, brand);
        }
    }
    fail(error, "Timeout while waiting for the background server to publish itself");
    // Also 0 on success, because the parent must end either way; only the error tells the outcomes
    // apart.
    return 0;
}

// The "-b" parent once the server is published: waits until the server reports its
// start Online ('O') or ends it otherwise ('E' and its error, or the end of the pipe
// when the server ends); a start that did not come Online is the error.
void wait_for_start(pid_t child, int report, ServiceError* error) {
    // Gathers the report, which the pipe may deliver in pieces. "O" ends the wait at once, while
    // an "E" report is complete only at the end of the pipe.
    std::string received;
    for (;;) {
        pollfd ready{report, POLLIN, 0};
        // The timeout only paces the check on the child below; the wait as a whole has no limit.
        const int polled = ::poll(&ready, 1, static_cast<int>(background_interval));
        if (polled > 0) {
            char buffer[256];
            const ssize_t n = ::read(report, buffer, sizeof buffer);
            if (n > 0) {
                received.append(buffer, static_cast<size_t>(n));
                if (received[0] == 'O') return;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            break;  // the server closed its end: reported or ended
        }
        if (polled < 0 && errno != EINTR) break;
        int status = 0;
        // With WNOHANG a running child gives 0 and the loop goes on; the child's own pid means
        // that it ended and has been reaped.
        if (::waitpid(child, &status, WNOHANG) == child) break;
    }
    // Drops the leading letter: "Edisk full" gives "disk full". A lone "E" or an empty pipe gives
    // the general text.
    const std::string why = received.size() > 1 ? received.substr(1) : "the server ended";
    set_srp(error, "The server's start ended in STATUS: Error. %s", why.c_str());
}

}  // namespace

void report_start(bool online, const char* text) {
    // Negative when no parent waits and again after the first report, so later calls do nothing.
    if (start_report < 0) return;
    std::string message = online ? "O" : "E";
    if (!online && text != nullptr) message += text;
    (void)!::write(start_report, message.data(), message.size());
    ::close(start_report);
    start_report = -1;
}

int32_t service_id() {
    return the_service_id;
}

void set_service_id(int32_t id) {
    the_service_id = id;
}

void set_background_wait(int polls, uint32_t interval_ms) {
    // Zero or a negative count brings back the default, so (0, 0) restores 80 polls of 250 ms.
    background_polls = polls > 0 ? polls : 80;
    background_interval = interval_ms > 0 ? interval_ms : 250;
}

// The pid the pid file names, 0 without a readable one.
pid_t pid_in_file() {
    int fd = ::open(kPidFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[32] = "";
    ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return 0;
    text[n] = '\0';
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    // The number must be followed by a newline, as log_my_pid writes it: "412\n" gives 412, while
    // "412" and "41x\n" give 0. The upper bound keeps the cast from changing the value.
    return end != text && *end == '\n' && pid > 0 && pid <= INT32_MAX ? static_cast<pid_t>(pid) : 0;
}

void log_my_pid() {
    // Another server that still runs keeps its file: a second start that then fails
    // must not leave the running server without one.
    const pid_t other = pid_in_file();
    // Signal 0 only tests whether the process exists, and EPERM means that it does but may not be
    // signalled. A file left by an ended process is replaced below.
    if (other != 0 && other != ::getpid() && (::kill(other, 0) == 0 || errno == EPERM)) return;
    char temporary[64];
    std::snprintf(temporary, sizeof temporary, "%s.%d", kPidFile, static_cast<int>(::getpid()));
    // The pid goes into a file named after this process, such as ".DS.pid.412", and the rename
    // puts it in place whole, so a reader does not meet a half-written number.
    int fd = ::open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    char text[32];
    int n = std::snprintf(text, sizeof text, "%d\n", static_cast<int>(::getpid()));
    bool written = ::write(fd, text, static_cast<size_t>(n)) == n;
    ::close(fd);
    if (!written || ::rename(temporary, kPidFile) != 0) {
        ::unlink(temporary);
        return;
    }
    pid_written = true;
}

void remove_my_pid() {
    if (!pid_written) return;
    pid_written = false;
    int fd = ::open(kPidFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    char text[32] = "";
    ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return;
    text[n] = '\0';
    char mine[32];
    std::snprintf(mine, sizeof mine, "%d\n", static_cast<int>(::getpid()));
    // Another server may have replaced the file since, so it is removed only while it still holds
    // this pid.
    if (std::strcmp(text, mine) == 0) ::unlink(kPidFile);
}

bool server_running(const char* name, const char* brand) {
    ServiceError error{};
    // The lookup's error is dropped, so an id of 0 for whatever reason counts as not running.
    return get_service_id(0, name, brand, kServerServiceType, &error) != 0;
}

// Takes one of three ways. An unbackgrounded server only writes its pid file and keeps the
// terminal. An engine checks that its manager owns it, records its pid and moves to console
// channels without forking. Any other server sets up the channels and forks, returning 1 in the
// child and 0 in the parent.
int background(int32_t id, ServiceError* error) {
    EntryOptions& o = entry_options;
    if (o.unbackgrounded) {
        log_my_pid();
        return 1;
    }
    if (o.I_am_an_engine != 0) {
        pid_t pid = 0;
        int32_t queue = 0;
        if (get_engine_info(o.I_am_an_engine, &pid, &queue) == 0) {
            fail(error, "Failed to background server: engine does not exist");
            return 0;
        }
        int32_t owner = 0;
        // The engine's owner must be the managing service.
        uint16_t numbers[256];
        // Ownership is proved by finding the engine's number in the manager's list, of which at
        // most 256 entries are read.
        int32_t count = get_engine_list(o.manager_service_id, numbers, 256);
        for (int32_t i = 0; i < count; ++i) {
            if (numbers[i] == o.I_am_an_engine) owner = o.manager_service_id;
        }
        if (owner == 0) {
            fail(error, "Engine ID does not belong to the service");
            return 0;
        }
        pid_t mine = ::getpid();
        if (set_engine_info(o.I_am_an_engine, &mine, nullptr) == 0 ||
            set_my_engine_no(o.I_am_an_engine) == 0) {
            fail(error, "Failed to set engine info");
            return 0;
        }
    }
    int32_t input = 0;
    int32_t output = 0;
    if (publish_console(id, &input, &output, error) != 1) return 0;
    quib_background_console(id, input, output);
    if (o.I_am_an_engine != 0) return 1;
    set_vi_signal_chan(output);
    // Empties the stdio buffers before the fork; otherwise both processes would hold the same
    // pending output and could print it twice.
    std::fflush(nullptr);
    // "-b": the parent waits for the start's end through this pipe.
    int report[2] = {-1, -1};
    // If the pipe fails, both ends stay -1: the child reports nothing and the parent ends after
    // the publication wait alone.
    if (o.background_option_on && ::pipe2(report, O_CLOEXEC) != 0) report[0] = report[1] = -1;
    pid_t child = ::fork();
    if (child < 0) {
        if (report[0] >= 0) ::close(report[0]), ::close(report[1]);
        fail(error, "Failed to background server: fork failed");
        return 0;
    }
    if (child == 0) {
        // The child keeps just the writing end. Its closing, by report_start or by the end of the
        // process, ends the parent's read.
        if (report[0] >= 0) ::close(report[0]);
        start_report = report[1];
        republish_process();
        quiet_standard_streams();
        // Must follow the fork, because the file has to name the child's pid and not the parent's.
        log_my_pid();
        if (!o.background_option_on) wait_for_console(id);
        return 1;
    }
    // The record is the child's from now on: the parent never removes it.
    set_service_info(id, nullptr, nullptr, kNoServiceType, child, kNoServiceQueue);
    // Stops init_service from removing the record that now belongs to the child.
    the_service_id = 0;
    if (!o.background_option_on) {
        const char* path = get_executable_path("qxcon");
        char program[1024];
        std::snprintf(program, sizeof program, "%s", path);
        char number[16];
        std::snprintf(number, sizeof number, "%d", static_cast<int>(id));
        // Only an absolute path is run. execv returns only on failure, so both branches reach the
        // error report below with errno set.
        if (program[0] == '/') {
            char* const arguments[] = {program, number, nullptr};
            ::execv(program, arguments);
        } else {
            errno = ENOENT;
        }
        std::perror("background execlp");
        fail(error, "Failed to start the Quarlinde console (qxcon)");
        return 0;
    }
    // The parent must drop its copy of the writing end, or it would never see the end of the pipe
    // once the child has closed its own.
    if (report[1] >= 0) ::close(report[1]);
    const int published = wait_for_publication(id, error);
    if (report[0] >= 0) {
        // A start that never got published already has its error, so only a clean publication is
        // followed by the second wait.
        if (error->code == 0 && error->text[0] == '\0') wait_for_start(child, report[0], error);
        ::close(report[0]);
    }
    return published;
}

int32_t init_service(int argc, char** argv, ServiceError* error) {
    EntryOptions& o = entry_options;
    // Comes first because the options read here decide below between engine and server.
    if (commandline(argc, argv, error) == 0) return 0;
    int16_t r = init_shared_resources(system_malloc, system_free, o.I_am_an_engine == 0 ? 1 : 0);
    if (r != 0) {
        set_service_error(error, r, "Could not initialize cluster memory");
        deinit_shared_resources();
        return 0;
    }
    int32_t id = 0;
    if (o.I_am_an_engine != 0) {
        ServiceName name = "";
        ServiceName brand = "";
        // An engine publishes no record of its own: it reads its manager's name and brand and
        // looks up the server record (type 7) under them.
        if (get_service_info(o.manager_service_id, &name, &brand, nullptr, nullptr, nullptr, error) ==
            0) {
            deinit_shared_resources();
            return 0;
        }
        const BrandRow* row = find_publish_brand(brand);
        // The lookup uses the brand's short name; a brand without a row falls back to this
        // program's own.
        const char* plain = row != nullptr ? row->short_name : my_brand();
        id = get_service_id(0, name, plain, kServerServiceType, error);
    } else {
        id = add_service(0, kProvisionalName, my_brand(), kServerServiceType, error);
        if (id == 0 && error->code == 0) fail(error, "Could not publish the server");
    }
    if (id == 0) {
        deinit_shared_resources();
        return 0;
    }
    the_service_id = id;
    if (background(id, error) == 1) return id;
    // A parent that forked leaves the record to its child.
    if (the_service_id != 0 && error->code != 0) remove_service(id);
    the_service_id = 0;
    deinit_shared_resources();
    return 0;
}

void deinit_service(int32_t id) {
    // An engine's id is that of the server it works for, whose record must outlive the engine.
    if (id != 0 && entry_options.I_am_an_engine == 0) remove_service(id);
    if (id == the_service_id) the_service_id = 0;
    remove_my_pid();
    // Comes last, since removing the record still needs the shared space.
    deinit_shared_resources();
}

}  // namespace qx
