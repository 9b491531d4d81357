#include "server/answers/error_answers.h"

#include "common/base/byte_order.h"
#include "common/base/server_answer.h"
#include "common/log/protocol_log.h"
#include "common/text/message_catalogue.h"
#include "server/answers/answer_pages.h"
#include "server/answers/answer_sending.h"
#include "server/connections/connection_services.h"
#include "trans/manager/transaction_manager.h"

namespace qx {
namespace {

namespace sa = server_answer;

bool registered(ResultCode code, ErrorDetails* details) {
    return code >= kFirstErrorId && code <= kLastErrorId && get_error_details(code, details);
}

bool out_of_memory_code(ResultCode code) {
    return code == kVmNoMemory || (code >= kSortMemoryOverflow && code <= kTransNoMemory) ||
           code == kIsamNoMemory2 || code == kIsamNoMemory;
}

}  // namespace

int32_t decode_error(Result32 result, DateTime* time, bool* has_description,
                     ErrorDescription* description) {
    ResultCode primary = result_primary(result);
    ResultCode secondary = result_secondary(result);
    if (primary == 0 || primary == secondary) {
        primary = secondary;
        secondary = 0;
    }
    if (has_description != nullptr) *has_description = false;
    ResultCode system = 0;
    ErrorDetails details;
    // Each pass replaces a registered id by what it stood for; ids repeat only after
    // 2001 registrations, so a bound keeps a damaged chain from looping.
    for (int pass = 0; pass < 16; ++pass) {
        if (registered(secondary, &details)) {
            if (time != nullptr) *time = details.time;
            if (description != nullptr && get_error_description(secondary, description)) {
                if (has_description != nullptr) *has_description = true;
            }
            secondary = details.secondary;
            continue;
        }
        if (registered(primary, &details)) {
            if (time != nullptr) *time = details.time;
            ErrorDescription found;
            if (get_error_description(primary, &found)) {
                system = found.system;
                if (description != nullptr) *description = found;
                if (has_description != nullptr) *has_description = true;
            }
            primary = details.primary;
            if (secondary == 0) secondary = details.secondary != 0 ? details.secondary : system;
            continue;
        }
        break;
    }
    if (secondary == 0) {
        if (primary == kAbortTimeout || primary == kLogOverwritten) {
            secondary = primary;
            primary = kTransactionAborted;
        } else if (out_of_memory_code(primary)) {
            secondary = primary;
            primary = kServerNoMemory;
        } else if (system != 0) {
            secondary = system;
        } else if (primary != 0 && (rm_state & 1) == 0) {
            secondary = kTmDown;
        }
    }
    return make_result(primary, secondary);
}

int32_t control_error(Result32 result) {
    return decode_error(result, nullptr, nullptr, nullptr);
}

bool prepare_small_answer(ServerProcess* process, uint8_t type, Result32 error) {
    if (!new_answer(process, sa::kHeaderSize)) return false;
    uint8_t* a = process->answer;
    for (size_t i = sa::kPageLinks; i < sa::kHeaderSize; ++i) a[i] = 0;
    store_le32(a + sa::kError, static_cast<uint32_t>(error));
    a[sa::kRolledBack] = process->rolled_back_user ? 1 : 0;
    a[sa::kType] = type;
    process->answer_length = sa::kHeaderSize;
    return true;
}

void prepare_no_data_answer(ServerProcess* process, Result32 result) {
    prepare_small_answer(process, sa::kResNoData, control_error(result));
}

void prepare_primary_error_answer(ServerProcess* process, Result32 result) {
    prepare_no_data_answer(process, make_result(result_primary(result)));
}

void prepare_error_answer(ServerProcess* process, Result32 result) {
    prepare_no_data_answer(process, result);
}

void send_answer_to_client(ServerProcess* process) {
    process->state = kStateResetProcess;
    send_answer(process);
}

void LogPrimaryError(int32_t code) {
    const char* text = get_error_message(code);
    if (text != nullptr) {
        ProtocolString(kLogWarning, text);
    } else {
        ProtocolFormat(kLogWarning, "Unknown error %d", static_cast<int>(code));
    }
}

void LogSecondaryError(int32_t code) {
    if (code == 0) return;
    const char* text = get_error_message(code);
    ProtocolFormat(kLogWarning, " (%s)", text != nullptr ? text : "");
}

void LogError(ServerProcess*, Result32 result) {
    ProtocolNow(kLogWarning);
    ProtocolFormat(kLogWarning, " WARNING %d", result_primary(result));
    if (static_cast<uint32_t>(result) >= 0x10000) {
        ProtocolFormat(kLogWarning, " (%d)", result_secondary(result));
    }
    ProtocolString(kLogWarning, ": ");
    LogPrimaryError(result_primary(result));
    LogSecondaryError(result_secondary(result));
    ProtocolString(kLogWarning, "\n");
}

void log_connection_line(ServerProcess* process) {
    LoginNames names{};
    bool known = connection_login_names(process->connection, &names);
    const char* workstation = known && names.workstation ? names.workstation : "-Unknown-";
    const char* user = known && names.user ? names.user : "-Unknown-";
    if (known && names.application != nullptr && names.application[0] != '\0') {
        ProtocolFormat(kLogWarning, "Connection (%ld): %s User: %s Application: %s\n",
                       static_cast<long>(process->connection), workstation, user,
                       names.application);
    } else {
        ProtocolFormat(kLogWarning, "Connection (%ld): %s User: %s\n",
                       static_cast<long>(process->connection), workstation, user);
    }
}

}  // namespace qx
