// The row producers over the network layer's connections: SysConnections and
// SysOpenDatabases.
#include <cstdio>
#include <cstring>
#include <utility>

#include "common/base/byte_order.h"
#include "common/base/codes.h"
#include "common/base/session_block.h"
#include "common/text/option_strings.h"
#include "comms/connections/net_api.h"
#include "comms/protocol/protocol_names.h"
#include "datadic/access/accessor.h"
#include "datadic/connections/connection_records.h"
#include "server/connections/connection_info.h"
#include "server/processes/process_table.h"
#include "server/virtual/virtual_tables.h"

namespace qx {
namespace {

namespace sb = session_block;

// Keys are shared between the two tables: key 1 is the connection in SysConnRow but the database
// id in SysOpenDatabasesRow, which puts the connection under kConnection.
enum Column : int {
    kId = 1, kDatabase = 1, kUserName = 37, kLoginTime = 38, kPrivilege = 39, kProtocol = 40,
    kLocal = 41, kWorkstation = 42, kApplication = 43, kInformation = 44, kZone = 45,
    kConnection = 59, kOpened = 79, kDictionaryState = 80, kUseCount = 81,
};

// Compared with the privilege word of the session block in hidden_connection.
constexpr int16_t kServerSession = 1;
// Iteration words: 0 the network walk, 1 the connection listed + 1 (0 none).
constexpr int kWalk = 0;
// The offset of one keeps connection 0 apart from "none": connection 0 is stored as 1, connection
// 4 as 5.
constexpr int kListed = 1;

VirtualScanState* state_of(VirtualTableScan* scan) {
    return static_cast<VirtualScanState*>(scan->state);
}

// A text field of the session block, terminated.
void session_text(const ConnectionSessionBlock& s, size_t offset, char (&out)[sb::kNameSize + 1]) {
    // The field is copied at its full width and may fill it without a terminator, which is why the
    // output has one byte more.
    std::memcpy(out, s.bytes + offset, sb::kNameSize);
    out[sb::kNameSize] = '\0';
}

// Returns a pointer into the connection's own record, not a copy, or null if the index has no
// record. Callers fetch it anew for each row rather than keep it in the scan state.
const ConnectionSessionBlock* session_of(int32_t connection) {
    Result32 error = 0;
    const ServerConnectionInfo* info = get_conn_info(connection, &error);
    return info != nullptr ? &info->session : nullptr;
}

// The next listed connection of the walk, -1 at the end.
int32_t next_connection(VirtualScanState* state) {
    // The iterator does not survive between rows; it is rebuilt from the saved word and its new
    // position is saved on both ways out.
    NetIterator walk{static_cast<int32_t>(state->words[kWalk])};
    int32_t index = 0;
    void* user = nullptr;
    void* info = nullptr;
    for (;;) {
        if (NetConnection(&walk, &index, &user, &info) == 0) {
            state->words[kWalk] = static_cast<uint32_t>(walk.next);
            return -1;
        }
        // Connections without a server record are passed over, as are hidden ones. The session is
        // tested first because hidden_connection answers false when there is none.
        if (session_of(index) != nullptr && !hidden_connection(index)) break;
    }
    state->words[kWalk] = static_cast<uint32_t>(walk.next);
    return index;
}

// Gets the start position from NetForEach and keeps it in the scan state, where next_connection
// picks it up.
ResultCode start_walk(VirtualTableScan* scan) {
    NetIterator walk{};
    NetForEach(&walk);
    state_of(scan)->words[kWalk] = static_cast<uint32_t>(walk.next);
    return 0;
}

// Goes from the connection to its statement's process and on to the dictionary connection. Null
// comes back if any link is missing, so callers must test the result.
const DictionaryConnection* dictionary_of(int32_t connection) {
    Result32 error = 0;
    const ServerConnectionInfo* info = get_conn_info(connection, &error);
    if (info == nullptr) return nullptr;
    const ServerProcess* process = info->statement.process;
    // The pointer is checked against the server's processes before anything is read through it.
    if (process == nullptr || !valid_server_process(process)) return nullptr;
    return static_cast<const DictionaryConnection*>(process->dictionary_connection);
}

}  // namespace

// Both conditions must hold: the privilege of a server session and a login name that ds_confirm
// accepts. A session with that privilege under another name stays listed.
bool hidden_connection(int32_t connection) {
    const ConnectionSessionBlock* s = session_of(connection);
    if (s == nullptr) return false;
    char login[sb::kNameSize + 1];
    session_text(*s, sb::kLoginName, login);
    return static_cast<int16_t>(load_le16(s->bytes + sb::kPrivilege)) == kServerSession && ds_confirm(login) != 0;
}

// Returns the first index at or after from whose entry has a slot, so a caller may read
// entry->slot of that item without testing it. A negative from counts as 0, and -1 means none is
// left.
int32_t next_db(const void* dictionary_connection, int32_t from) {
    const auto* c = static_cast<const DictionaryConnection*>(dictionary_connection);
    if (c == nullptr || c->databases == nullptr) return -1;
    for (int32_t i = from < 0 ? 0 : from; i < c->database_count; ++i) {
        const dd::OpenDatabaseEntry* entry = c->databases[i].entry;
        if (entry != nullptr && entry->slot != nullptr) return i;
    }
    return -1;
}

ResultCode SysConnRewind(VirtualTableScan* scan) {
    return start_walk(scan);
}

// Each call makes one row and leaves the walk behind the connection it used, so the next call goes
// on from there.
ResultCode SysConnRow(VirtualTableScan* scan) {
    const int32_t connection = next_connection(state_of(scan));
    if (connection < 0) return kEndOfData;
    const ConnectionSessionBlock* session = session_of(connection);
    if (session == nullptr) return kEndOfData;
    const ConnectionSessionBlock& s = *session;
    dd::SystemTableAccessor* a = state_of(scan)->accessor;
    // The row's record id is its connection index (counted up once the row is made):
    // a DELETE of the row names the connection by it.
    state_of(scan)->row_id = connection - 1;
    char text[sb::kNameSize + 1];
    dd::set_int_col(a, kId, connection);
    session_text(s, sb::kUserName, text);
    dd::set_str_col(a, kUserName, text);
    // The login time is held as two consecutive 32-bit words, passed separately.
    dd::set_time_col(a, kLoginTime, load_le32(s.bytes + sb::kLoginTime), load_le32(s.bytes + sb::kLoginTime + 4));
    // The stored word is unsigned; the cast restores the sign, so negative levels reach
    // PrivilegeLevel as such.
    dd::set_str_col(a, kPrivilege, PrivilegeLevel(static_cast<int16_t>(load_le16(s.bytes + sb::kPrivilege))));
    char protocol[64] = {};
    dd::set_str_col(a, kProtocol, ProtocolStr(protocol_number(NetProtocol(connection)), protocol, sizeof protocol));
    dd::set_int_col(a, kLocal, IsLocal(connection) ? 1 : 0);
    const std::pair<int, size_t> texts[] = {
        {kWorkstation, sb::kWorkstation}, {kApplication, sb::kApplication}, {kInformation, sb::kInformation}};
    for (const auto& [key, offset] : texts) {
        session_text(s, offset, text);
        dd::set_str_col(a, key, text);
    }
    session_text(s, sb::kZone, text);
    // An empty zone gives a null column rather than a bare "Zone: " prefix.
    if (text[0] != '\0') {
        // The prefix takes 6 bytes, the name at most kNameSize and the terminator 1, which is
        // kNameSize + 7 and fits.
        char zone[sb::kNameSize + 8];
        std::snprintf(zone, sizeof zone, "Zone: %s", text);
        dd::set_str_col(a, kZone, zone);
    } else {
        dd::set_mark_col(a, kZone, 1);
    }
    return 0;
}

ResultCode SysOpenDatabasesRewind(VirtualTableScan* scan) {
    return start_walk(scan);
}

// Two nested walks spread over many calls: connections outside, their open databases inside.
// kListed holds the current connection and position the next database index, so a call resumes in
// the middle of a connection's list. The loop runs on over connections that have nothing to list.
ResultCode SysOpenDatabasesRow(VirtualTableScan* scan) {
    VirtualScanState* state = state_of(scan);
    for (;;) {
        if (state->words[kListed] == 0) {
            const int32_t connection = next_connection(state);
            if (connection < 0) return kEndOfData;
            state->words[kListed] = static_cast<uint32_t>(connection) + 1;
            // Every newly chosen connection starts at its first database; the position left by the
            // previous one would skip entries.
            state->position = 0;
        }
        const auto connection = static_cast<int32_t>(state->words[kListed] - 1);
        // Looked up again for each row, since the connection or its process may have gone since
        // the last one.
        const DictionaryConnection* c = dictionary_of(connection);
        const ConnectionSessionBlock* s = session_of(connection);
        // A vanished connection is treated like an exhausted list: -1 sends the loop to the next
        // connection.
        const int32_t item = c != nullptr && s != nullptr ? next_db(c, state->position) : -1;
        if (item < 0) {
            state->words[kListed] = 0;
            continue;
        }
        // With databases at indexes 0 and 2, the position goes from 0 to 1, then next_db finds 2
        // and it becomes 3, after which the connection is done.
        state->position = item + 1;
        const dd::DatabaseListItem& listed = c->databases[item];
        dd::SystemTableAccessor* a = state->accessor;
        char text[sb::kNameSize + 1];
        dd::set_int_col(a, kDatabase, listed.entry->slot->database_id);
        dd::set_int_col(a, kConnection, connection);
        session_text(*s, sb::kUserName, text);
        dd::set_str_col(a, kUserName, text);
        dd::set_mark_col(a, kOpened, 1);
        dd::set_str_col(a, kPrivilege, PrivilegeLevel(static_cast<int16_t>(load_le16(s->bytes + sb::kPrivilege))));
        dd::set_str_col(a, kDictionaryState, DDLockType(c->state));
        dd::set_int_col(a, kUseCount, listed.use_count);
        return 0;
    }
}

}  // namespace qx
