// The SMTP client: one message per call, sent over the stream layer with a fixed,
// minimal dialogue (greeting, HELO, MAIL FROM, one RCPT TO per recipient, DATA, the
// dot-stuffed message and the end marker; no QUIT). The dialogue advances only inside
// service_send_mail, which the caller runs in a loop until the completion callback
// has run.
//
// Invariants:
// 1. The handlers run only from service_send_mail (through the client's callback
//    queue), never inside a stream call; complete_send_mail cancels a released
//    mail's queued handlers.
// 2. No byte of the sender, a recipient, the subject or the content type can end a
//    command or header line: CR, LF and NUL in them are refused before a connection
//    is opened.
// 3. Every line of the message that starts a line on the wire and begins with '.'
//    goes out with the dot doubled, also the continuation of a cut line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "common/base/result_code.h"

namespace qx::syslib {

// Completion: (mail id, status): 0 accepted; a positive reply code of a refusal; -1
// for a refusal without a number; -12982 for a reply out of turn; a stream code.
using MailCompletion = void (*)(uint32_t mail_id, int32_t status);

// The reply buffer: receives of 128 bytes and room for their terminating NUL.
inline constexpr int32_t kSmtpReplyChunk = 128;
// Lines of a message without a content type are cut after this many bytes.
inline constexpr int32_t kSmtpLineMax = 990;
// Replies beginning with '4' one mail may see before one counts as unexpected.
inline constexpr int kSmtpTransientMax = 200;

ResultCode init_send_mail(const char* server);
void deinit_send_mail();
ResultCode start_send_mail(uint32_t* mail_id, const char* sender, const char* recipients,
                           const char* subject, const char* body, const char* content_type,
                           MailCompletion callback);
int32_t service_send_mail();
const char* get_mail_error(uint32_t mail_id);
void complete_send_mail(uint32_t mail_id);

// The zone text of an offset east of UTC in seconds ("+0530", "-0800").
void format_zone(int32_t seconds_east, char zone[8]);
// The HELO line this client sends.
const char* smtp_hello_line();
// The references of init_send_mail now held.
int32_t send_mail_users();

}  // namespace qx::syslib
