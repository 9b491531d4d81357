// Publications, accepts, the record list, the login time-out and the server-wide drops.
#include "server/connections/server_com.h"

#include <vector>

#include "common/hooks/settings_access.h"
#include "common/log/protocol_log.h"
#include "common/memory/server_memory.h"
#include "common/process/ticks_and_wait.h"
#include "comms/connections/net_api.h"
#include "comms/connections/server_signalling.h"
#include "server/connections/connection_records.h"
#include "server/core/server_settings.h"
#include "server/dispatch/statement_dispatch.h"
#include "server/startup/server_environment.h"

namespace qx {
namespace {

// One instance serves the whole server. InitServerCom fills every field but limit, so a limit set
// beforehand still holds after a successful start.
struct AcceptState {
    int32_t spares[2];       // accepts posted, by kind (0 internal, 1 external)
    bool accepting;          // false once the server drops its connections
    int32_t limit;           // 0: kConnectionLimit
    uint32_t login_timeout;  // ms, 0 none
    uint32_t last_login_check;
};
AcceptState accepts{};

int32_t planned(int32_t external) {
    return external ? kExternalAccepts : kInternalAccepts;
}

int32_t limit() {
    return accepts.limit > 0 ? accepts.limit : kConnectionLimit;
}

// Invariant 5.
void keep_accepting(int32_t external) {
    // Each accept posted raises the spare count, so the loop ends at the plan or at the record
    // limit. A failed post ends it too, without a retry; the next client of that kind brings
    // another try through accept_ended.
    while (accepts.accepting && accepts.spares[external] < planned(external) &&
           connection_records() < limit()) {
        if (accept_connection(external) != 0) return;
    }
}

uint32_t login_timeout_ms() {
    const int64_t seconds = setting_value(kItemLoginTimeout, kDefaultLoginTimeoutSeconds);
    if (seconds <= 0) return 0;
    // Caps the setting so that the milliseconds fit a signed 32-bit age: 0x7FFFFFFF / 1000 is
    // 2147483, so a setting of 3000000 seconds gives 2147483000 ms.
    constexpr int64_t kLongest = 0x7FFFFFFF / 1000;  // kept below half the tick range
    return static_cast<uint32_t>((seconds > kLongest ? kLongest : seconds) * 1000);
}

// Invariant 6: clients past the time-out, collected first (a cancel may free a slot).
int32_t cancel_late_logins(uint32_t now) {
    if (accepts.login_timeout == 0) return 0;
    // Unsigned subtraction survives the wrap of the tick counter: a last check at 0xFFFFFF00 and a
    // `now` of 0x2E8 give 1000, so the check runs.
    if (now - accepts.last_login_check < kLoginCheckInterval) return 0;
    accepts.last_login_check = now;
    std::vector<int32_t> late;
    NetIterator iterator{};
    NetForEach(&iterator);
    int32_t index = 0;
    void* user = nullptr;
    while (NetConnection(&iterator, &index, nullptr, &user) != 0) {
        const auto* info = static_cast<const ServerConnectionInfo*>(user);
        if (info == nullptr || info->logged_in || info->dropped || info->cancel_code != 0) continue;
        // Signed: a client accepted during this pass was stamped after `now`.
        const auto age = static_cast<int32_t>(now - info->accepted_at);
        // A client stamped 5 ticks after `now` has age -5 and is kept; unsigned, the age would be
        // 4294967291 and the client would be cancelled at once.
        if (age < static_cast<int32_t>(accepts.login_timeout) || IsLocal(index)) continue;
        late.push_back(index);
    }
    for (int32_t connection : late) {
        // The record is fetched afresh, because an earlier cancel in this loop may have taken it
        // from its slot.
        ServerConnectionInfo* info = get_conn_info(connection, nullptr);
        if (info == nullptr) continue;
        LogFormat(kLogWarning, "%s: Connection (%d) dropped: no LOGIN within %u seconds.\n",
                  GetNow(), static_cast<int>(connection), accepts.login_timeout / 1000);
        cancel_connection(connection, info, make_result(kConnectionTerminated));
    }
    return static_cast<int32_t>(late.size());
}

}  // namespace

Result32 accept_connection(int32_t external) {
    ServerConnectionInfo* info = new_connection_record();
    if (info == nullptr) return make_result(kServerNoMemory);
    info->external = external ? 1 : 0;
    // The record travels as the accept's user data, which is how accept_complete gets it back. If
    // the post fails, it is freed here and no spare is counted.
    const Result32 status = NetAccept(external, accept_complete, info);
    if (status != 0) {
        free_connection_record(info);
        return status;
    }
    ++accepts.spares[info->external];
    return status;
}

// Only stores the figure. keep_accepting reads it before each post, so a lower limit closes no
// open connection, and InitServerCom posts its planned accepts without consulting it.
void set_connection_limit(int32_t limit) {
    accepts.limit = limit > 0 ? limit : 0;
}

int32_t spare_accepts(int32_t external) {
    return accepts.spares[external ? 1 : 0];
}

// The count must fall before keep_accepting compares it with the plan: with five external spares,
// a client leaves 4 and one new accept makes 5 again.
void accept_ended(const ServerConnectionInfo* info, bool client) {
    if (accepts.spares[info->external] > 0) --accepts.spares[info->external];
    if (client) keep_accepting(info->external);
}

// A true result has already counted the slot as a spare, so the caller must then really listen on
// it, or its kind stays one accept short.
bool relisten_slot(const ServerConnectionInfo* info) {
    if (info->cancel_code != 0 || accepts.spares[info->external] >= planned(info->external)) {
        return false;
    }
    ++accepts.spares[info->external];
    return true;
}

Result32 InitServerCom() {
    accepts.spares[0] = accepts.spares[1] = 0;
    accepts.accepting = true;
    accepts.login_timeout = login_timeout_ms();
    accepts.last_login_check = get_ticks();
    Result32 status = NetInit(data_server_name(), my_brand());
    // Index 0 posts the internal accept and 1 to 5 the external ones. The first failure, including
    // one from NetInit, stops the loop; DeinitServerCom then undoes the start, and that first
    // status is returned.
    for (int i = 0; status == 0 && i < kInternalAccepts + kExternalAccepts; ++i) {
        status = accept_connection(i < kInternalAccepts ? 0 : 1);
    }
    if (status != 0) DeinitServerCom();
    return status;
}

void DeinitServerCom() {
    // The network layer first: no completion may reach a freed record.
    NetExit();
    free_all_connection_records();
    // The reset also turns accepting off and forgets a limit set by set_connection_limit.
    accepts = AcceptState{};
}

int32_t ServiceCom(uint32_t now, bool wait_follows) {
    const int32_t work = NetServiceAt(now, wait_follows);
    return work + cancel_late_logins(now);
}

Result32 DropRemoteConnections(int32_t exception) {
    // Cleared before the loop, as a client accepted during the drops would otherwise make
    // keep_accepting post a replacement.
    accepts.accepting = false;
    NetIterator iterator{};
    NetForEach(&iterator);
    int32_t index = 0;
    void* info = nullptr;
    while (NetConnection(&iterator, &index, nullptr, &info) != 0) {
        if (index == exception || info == nullptr) continue;
        if (NetExternal(index)) {
            cancel_connection(index, info, make_result(kServerShutDown));
        } else {
            drop_connection(index, make_result(kServerShutDown));
        }
    }
    return kOk;
}

// Unlike DropRemoteConnections, this makes no exception and cancels internal connections as well
// as external ones.
void DropAllConnections() {
    accepts.accepting = false;
    NetIterator iterator{};
    NetForEach(&iterator);
    int32_t index = 0;
    void* info = nullptr;
    while (NetConnection(&iterator, &index, nullptr, &info) != 0) {
        if (info != nullptr) cancel_connection(index, info, make_result(kServerShutDown));
    }
}

}  // namespace qx
