/*
 * Composes a text about one process in a fixed local buffer and sends it to the trace log, with
 * errortext supplying the error parts. Each step looks for the end of the text with strlen and
 * appends there, so the buffer must hold a terminated string from the start. Text that does not
 * fit is cut without a report.
 */
#include "server/plans/process_traces.h"

#include <cstdio>
#include <cstring>

#include "common/base/result_code.h"
#include "common/base/statement_codes.h"
#include "common/base/statement_header.h"
#include "common/log/protocol_log.h"
#include "common/settings/environment_file.h"
#include "server/connections/connection_services.h"
#include "server/plans/statement_names.h"

namespace qx {
namespace {

constexpr size_t kErrorTextSize = 512;

void append_description(char* buffer, size_t size, int16_t code) {
    size_t used = std::strlen(buffer);
    // Only the terminating zero would fit, so nothing is appended.
    if (used + 1 >= size) return;
    char text[256] = {};
    IDGetEnv(code, text, sizeof(text));
    std::snprintf(buffer + used, size - used, "%s", text);
}

}  // namespace

// The secondary code is printed in the brackets even when there is none, but its description
// follows only when result_has_secondary says so.
char* errortext(char* buffer, size_t size, int32_t code) {
    size_t used = std::strlen(buffer);
    if (used + 1 >= size) return buffer + used;
    ResultCode primary = result_primary(code);
    ResultCode secondary = result_secondary(code);
    std::snprintf(buffer + used, size - used, "(%d,%d): ", primary, secondary);
    append_description(buffer, size, primary);
    if (result_has_secondary(code)) append_description(buffer, size, secondary);
    return buffer + std::strlen(buffer);
}

void show_process(ServerProcess* process, int from_queue, int32_t communication_error,
                  const char* prefix) {
    const uint8_t* request = process_request(process);
    const char* user = connection_user_name(process->connection);
    // The marker for no transaction is shown as 0.
    uint32_t transaction = process->transaction == kNoTransaction ? 0 : process->transaction;
    char line[kErrorTextSize];
    std::snprintf(line, sizeof(line), "%s%c%s queue: PID#%ld, TRANS#%ld, USER:%s, %s, %s",
                  prefix != nullptr ? prefix : "", '\n',
                  from_queue ? "statement" : "process", static_cast<long>(process->serial),
                  static_cast<long>(transaction), user != nullptr ? user : "??",
                  server_statement_name(request[statement_header::kStatementCode]),
                  query_type_name(process->state));
    if (process->error != 0) {
        // The length is measured again for each part, since errortext has moved the end of the
        // line.
        size_t used = std::strlen(line);
        std::snprintf(line + used, sizeof(line) - used, "\nprocess error ");
        errortext(line, sizeof(line), static_cast<int32_t>(process->error));
    }
    if (communication_error != 0) {
        size_t used = std::strlen(line);
        std::snprintf(line + used, sizeof(line) - used, "\ncommunication error ");
        errortext(line, sizeof(line), communication_error);
    }
    LogNow(kLogTrace);
    LogFormat(kLogTrace, "%s\n", line);
}

}  // namespace qx
