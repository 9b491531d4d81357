/*
 * Holds the program state with its starting values: names empty, flags and counters zero, and
 * protocol 0, which is neither transport, until kuv_main reads the arguments.
 */
#include "kuv/startup/program_state.h"

namespace qx::kuv {

char service_name[kServiceNameSize] = {};
char protocol_str[kServiceNameSize] = {};
int32_t comms_protocol = 0;
long publish_service = 0;
char server_brand[kBrandSize] = {};
char conopts[kConoptsSize] = {};
char kuv_log_file[kLogFileSize] = {};

volatile sig_atomic_t shutdown = 0;
volatile sig_atomic_t trace_requested = 0;

int kuv_trace = 0;
int32_t sleep_cnt = 0;
int32_t gen_poll_cnt = 0;
int32_t tcp_poll_cnt = 0;
char start[kStartTextSize] = {};

}  // namespace qx::kuv
