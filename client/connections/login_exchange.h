// The login exchange of a DBMS connection: the ConnectPacket, the preset of the
// ConnectReply, the reading of its result and the exchange itself over the Net* API.
//
// Packet (offsets from the buffer, comms/images/statement_layout.h names them): 20 the
// length L = 268 + n (n: the option string with its NUL, rounded up to 4); 24 the
// answer size 192; 46/47 code and sub-code 0; 48 1; 49 1 (character-set name wanted);
// 56 1; 57 the confirm flag (option \s exactly "a" or "A"); 58 the session's slot + 1;
// 60 the user; 92 the password's 12-byte field; 104 the client version 0x4039; 108
// the workstation; 140 the application (\a); 172 the zone (empty); 204 the
// information (\i); 236 the option string; 236 + n the password's 32-byte field. Word
// 12 stays 0: the packet holds no references.
//
// Rules:
// 1. A failure after NetOpen succeeded closes the network connection; nothing of the
//    exchange is left behind (packet and reply are wiped and freed).
// 2. The packet holds the password only in its scrambled fields and is wiped before
//    it is freed.
// 3. Both waits (the peer's greeting, the reply) end at the connection's time-out
//    (option \dc, as the transport's own connect limit): a greeting that does not come
//    is -12968 with secondary ETIMEDOUT, a reply that does not come the preset -12577;
//    both class 2.
// 4. A transport failure is an error: a code whose primary is the module's positive
//    system error (its family in the high half) is reported as the family, or -12968
//    without one, with that system error as the secondary.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"

namespace qx::client {

inline constexpr uint32_t kClientVersion = 0x4039;
inline constexpr size_t kLoginReplySize = 192;
inline constexpr size_t kWorkstationSize = 32;
// The longest password the 32-byte scrambled field carries.
inline constexpr size_t kMaxPasswordLength = 28;
inline constexpr size_t kMaxNameLength = 31;

struct LoginFields {
    const char* user;
    const char* password;  // null: the empty text
    const char* options;   // the connection's option string (null: empty)
    uint16_t session_number;  // the session's slot + 1
};

// The workstation text: option \c (at most 32), else the node name cut so that
// " pid:<pid>" follows within 32 characters; no terminator when it fills the field.
void login_workstation(const char* options, const char* node, long pid, char* field);
// The packet in a new buffer of *length bytes, ready for sending (header corrected);
// -10112 without memory.
ResultCode build_connect_packet(const LoginFields& fields, uint8_t** packet, uint32_t* length);
// Wipes and frees a packet or reply.
void free_wiped(uint8_t* buffer, size_t size);
// What a silent server leaves: -12577 at 16, type 21, class byte 2, bytes 128-191 zero.
void preset_login_reply(uint8_t* reply);
// A server's error: a primary code of 0 becomes -5041, a positive one is negated;
// the secondary is kept.
Result32 check_error(Result32 error);
// The result of a reply and its class (rule: header error with byte 12's class; type
// 1 the u32 at 24, type 2 the i16 at 28 << 16 | u16 at 26, both class 3).
Result32 login_reply_result(const uint8_t* reply, int16_t* error_class);

// The exchange: opens the network connection, sends the packet and waits for the
// reply. 0 with the index and the reply (the caller frees it with free_wiped), else
// the code with its class (1 local, 2 transport, 3 server) and nothing left open.
Result32 open_connection_internal(int32_t* index, const char* server, const char* protocol,
                                  const char* options, const char* user, const char* password,
                                  uint16_t session_number, uint8_t** reply,
                                  int16_t* error_class);

// The wait record of a synchronous exchange and its completion callback (user data:
// the record), which marks it done.
struct SyncWait {
    int done;
    Result32 status;
};
int sync_complete(int32_t index, void* user_data, Result32 status, void* buffer, uint32_t length);
// Runs wait steps until the completion came.
void wait_for(const SyncWait& wait);
// The same until `limit_ms` milliseconds have passed: false when the completion did
// not come by then.
bool wait_within(const SyncWait& wait, uint32_t limit_ms);
// Rule 4.
Result32 transport_error(Result32 status);

// One wait step of a synchronous exchange: a pass of the in-process data server when
// it is open here, else the network's service and a short sleep.
void wait_step();

}  // namespace qx::client
