/*
 * Counts the starts and stops of a mail client, so that its users share one queue and one start of
 * the stream layer.
 */
#include "syslib/mail/mail_client.h"

#include <cstdio>

namespace qx::syslib {

ResultCode start_mail_client(MailClient* client, const char* server) {
    if (server == nullptr || std::strlen(server) > kMailServerMax) return kBadServerName;
    if (client->init_cnt == 0) {
        const ResultCode made = new_callback_q(&client->queue);
        if (made != kOk) return made;
        const ResultCode started = STRM_Init();
        if (started != kOk) {
            STRM_DeInit();
            free_callback_q(client->queue);
            return started;
        }
    }
    // Counted only after success: a failed start needs no stop.
    ++client->init_cnt;
    // A cut server text would name another host: it is kept whole.
    std::snprintf(client->server, sizeof client->server, "%s", server);
    return kOk;
}

void stop_mail_client(MailClient* client) {
    // A stop without a start is ignored.
    if (client->init_cnt <= 0) return;
    if (--client->init_cnt == 0) {
        STRM_DeInit();
        free_callback_q(client->queue);
    }
}

void release_mail_channel(MailClient* client, StreamChannel* channel) {
    if (channel == nullptr) return;
    // Terminated first, so that handlers queued during the termination are deleted too.
    STRM_TerminateChannel(channel);
    delete_queued_callbacks(client->queue, channel);
}

}  // namespace qx::syslib
