// What the SMTP and POP3 clients share: the reference-counted start and stop of a
// client (its callback queue and the stream layer), its server text, ids carried as
// stream user data, the release of a connection, and the check that keeps CR and LF
// out of command and header lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/base/result_code.h"
#include "syslib/streams/callback_queue.h"
#include "syslib/streams/stream_layer.h"

namespace qx::syslib {

// The longest mail server text (item 240's width).
inline constexpr size_t kMailServerMax = 60;

struct MailClient {
    int32_t init_cnt;
    CallbackQueueId queue;
    // The server text given to the last start: the connection option string.
    char server[kMailServerMax + 1];
};

// The first start makes the queue and starts the stream layer; every successful one
// counts and replaces the server text. -12987 for a server text over 60 characters.
ResultCode start_mail_client(MailClient* client, const char* server);
// The last stop stops the stream layer and frees the queue.
void stop_mail_client(MailClient* client);
// Terminates the channel and cancels the handlers queued for it.
void release_mail_channel(MailClient* client, StreamChannel* channel);

// A mail or session id as the user data of stream operations, and back.
inline void* mail_user(uint32_t id) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(id));
}
inline uint32_t mail_id_of(void* user) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(user));
}

// True when the text holds no CR or LF (a NUL ends a C text, so none is inside it).
inline bool mail_field_clean(const char* text) {
    return std::strpbrk(text, "\r\n") == nullptr;
}

}  // namespace qx::syslib
