// The signal set-up of kuv. Handlers only set flags (and wake the loop's sleep);
// SIGCHLD's reaps ended children without waiting.
#pragma once

namespace qx::kuv {

// Signals 1 to 32: SIGINT stops, SIGUSR2 asks for the trace toggle, SIGCHLD reaps,
// the listed ones are ignored (SIGTERM and SIGHUP among them), the others keep or get
// their default action (SIGQUIT too, until the arguments are accepted).
void install_signals();
// From now on SIGQUIT stops in order as SIGINT does.
void accept_sigquit();

}  // namespace qx::kuv
