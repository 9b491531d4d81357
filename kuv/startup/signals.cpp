/*
 * Installs the signal actions and holds the handlers behind them. The stop and trace handlers set
 * a flag and then wake the loop, which does the work itself; the child handler reaps on the spot.
 * install_signals runs first and leaves SIGQUIT at its default, and accept_sigquit later gives it
 * the stop handler.
 */
#include "kuv/startup/signals.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>

#include "common/process/ticks_and_wait.h"
#include "kuv/startup/program_state.h"

namespace qx::kuv {

namespace {

constexpr int kIgnored[] = {SIGHUP,  SIGUSR1, SIGPIPE, SIGALRM,   SIGTERM, SIGCONT,
                            SIGTSTP, SIGTTIN, SIGTTOU, SIGURG,    SIGXCPU, SIGVTALRM,
                            SIGPROF, SIGWINCH, SIGIO};
// Faults keep what the runtime set (a sanitizer's reports); they start at default.
constexpr int kKept[] = {SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGKILL, SIGSTOP};

void on_stop(int signal) {
    // Set before the wake-up, so the loop finds the flag when it comes out of its sleep.
    shutdown = 1;
    wakeup_call(signal);
}

void on_trace(int signal) {
    trace_requested = 1;
    wakeup_call(signal);
}

void on_child(int) {
    // Several ended children can share one SIGCHLD, hence the loop. Its last waitpid may set errno
    // (ECHILD when no child is left), which the interrupted code must not see.
    int saved = errno;
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    errno = saved;
}

void set_action(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    (void)::sigaction(signal, &action, nullptr);
}

template <size_t N>
bool listed(const int (&list)[N], int signal) {
    for (int s : list) {
        if (s == signal) return true;
    }
    return false;
}

}  // namespace

void install_signals() {
    for (int signal = 1; signal <= 32; ++signal) {
        if (listed(kKept, signal)) continue;
        if (signal == SIGINT) {
            set_action(signal, on_stop);
        } else if (signal == SIGUSR2) {
            set_action(signal, on_trace);
        } else if (signal == SIGCHLD) {
            set_action(signal, on_child);
        } else if (listed(kIgnored, signal)) {
            set_action(signal, SIG_IGN);
        } else {
            set_action(signal, SIG_DFL);
        }
    }
}

void accept_sigquit() {
    set_action(SIGQUIT, on_stop);
}

}  // namespace qx::kuv
