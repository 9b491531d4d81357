// The program state of kuv, set by its start-up and read by the relay: what it
// relays, the stop and trace requests of its signal handlers and the loop's counters.
#pragma once

#include <signal.h>

#include <cstdint>

namespace qx::kuv {

inline constexpr int kServiceNameSize = 41;  // at most 40 characters
inline constexpr int kBrandSize = 40;        // at most 39 characters, so conopts fits
inline constexpr int kConoptsSize = 42;      // "\b" and the brand: at most 41 characters
inline constexpr int kLogFileSize = 80;      // at most 79 characters
inline constexpr int kStartTextSize = 80;

extern char service_name[kServiceNameSize];
extern char protocol_str[kServiceNameSize];
extern int32_t comms_protocol;  // 2 "tcp", 1 "adsp", else the number given
extern long publish_service;    // non-zero: publish mode; 0: access mode
extern char server_brand[kBrandSize];
extern char conopts[kConoptsSize];
extern char kuv_log_file[kLogFileSize];

// Set by the handlers of SIGINT and SIGQUIT (after start-up); read by the loop.
extern volatile sig_atomic_t shutdown;
// Set by SIGUSR2; the loop toggles the trace between passes.
extern volatile sig_atomic_t trace_requested;

extern int kuv_trace;
extern int32_t sleep_cnt;
extern int32_t gen_poll_cnt;
extern int32_t tcp_poll_cnt;
extern char start[kStartTextSize];

}  // namespace qx::kuv
