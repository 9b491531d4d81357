// The POP3 client: a login-only session (pop_login: login, then QUIT) and a full
// session (start_get_mail: login, STAT, LIST, then per-message exchanges: the size,
// the header, the body). Asynchronous like the SMTP client: the dialogue advances
// inside service_get_mail and a completion callback reports the end of each step.
//
// Invariants:
// 1. The handlers run from service_get_mail through the client's callback queue,
//    never inside a stream call; complete_get_mail cancels a released session's
//    queued handlers.
// 2. The user name and password reach the wire only as typed: CR or LF in them is
//    refused (-10150) and a text longer than 31 characters too (-12222), before a
//    connection is opened.
// 3. Secrets do not outlive their use: the reply buffer is wiped once the PASS or
//    APOP line went out, the record before it is freed.
// 4. Every read of a reply stays within the bytes received.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"

namespace qx::syslib {

// Completion: (session id, status): 0 done; -1 refused or a malformed reply; -10112
// no memory for the sizes; -12998 a reply out of turn; a stream code.
using PopCompletion = void (*)(uint32_t session_id, int32_t status);

inline constexpr int32_t kPopReplyChunk = 512;
inline constexpr int32_t kPopCredentialMax = 31;
// The largest message count STAT may report.
inline constexpr int32_t kPopMaxMessages = 1000000;

ResultCode init_get_mail(const char* server);
void deinit_get_mail();
ResultCode pop_login(uint32_t* session_id, const char* user, const char* password,
                     PopCompletion callback);
ResultCode start_get_mail(uint32_t* session_id, const char* user, const char* password,
                          PopCompletion callback);
int32_t service_get_mail();
int32_t get_num_msgs(uint32_t session_id);
ResultCode get_msg_size(uint32_t session_id, int32_t message, int32_t* size);
// Copies the header (TOP n 0) into the buffer, at most *count bytes; *count grows by
// the length of every line of it.
ResultCode get_msg_header(uint32_t session_id, int32_t message, char* buffer, int32_t* count);
// The same for the body: what follows the first empty line of the message (RETR n).
ResultCode get_msg_body(uint32_t session_id, int32_t message, char* buffer, int32_t* count);
const char* get_pop_mail_error(uint32_t session_id);
void complete_get_mail(uint32_t session_id);

// The MD5 digest of a NUL-terminated text.
void QX_MD5(uint8_t digest[16], const char* text);

}  // namespace qx::syslib
