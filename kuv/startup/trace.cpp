/*
 * Carries out the trace toggle between loop passes: switching on moves the log to the trace file
 * at debug level and restarts the counters, switching off writes their totals and goes back to the
 * normal log.
 */
#include "kuv/startup/trace.h"

#include "common/log/protocol_log.h"
#include "common/text/strings.h"
#include "kuv/startup/program_state.h"

namespace qx::kuv {

namespace {

constexpr const char* kTraceLog = "kuv_trace.log";

}  // namespace

void carry_out_trace_request() {
    if (trace_requested == 0) return;
    // Cleared before the switch, so a SIGUSR2 that arrives during it is kept for the next pass.
    trace_requested = 0;
    if (kuv_trace == 0) {
        reset_logging(kTraceLog, kLogDebug);
        kuv_trace = 1;
        sleep_cnt = 0;
        gen_poll_cnt = 0;
        tcp_poll_cnt = 0;
        max_strcpy(sizeof start, start, GetNow());
        return;
    }
    char end[kStartTextSize];
    max_strcpy(sizeof end, end, GetNow());
    // Counts only: a trace never holds message bytes.
    LogFormat(kLogError,
              "Start(%s),End(%s),KUV Trace: sleep_cnt = %d, gen_poll_cnt = %d, tcp_poll_cnt = %d\n",
              start, end, sleep_cnt, gen_poll_cnt, tcp_poll_cnt);
    // Follows the summary, which would otherwise land in the normal log instead of the trace.
    reset_logging(kuv_log_file, kLogError);
    kuv_trace = 0;
}

}  // namespace qx::kuv
