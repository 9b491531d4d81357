// The SMTP client (invariants in send_mail.h).
//
// Dialogue states, by the reply awaited:
//   1 greeting -> HELO, 2 HELO -> MAIL FROM, 3 MAIL FROM or RCPT TO -> next RCPT TO
//   (4 after the last), 4 last RCPT TO -> DATA, 5 DATA -> message (6), 6 message being
//   sent (a reply is out of turn), 7 end marker -> completion 0, 8 done.
#include "syslib/mail/send_mail.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/log/protocol_log.h"
#include "common/memory/server_memory.h"
#include "common/memory/slot_references.h"
#include "common/process/ticker_start.h"
#include "comms/sockets/socket_layer.h"
#include "syslib/mail/mail_client.h"
#include "syslib/streams/callback_queue.h"
#include "syslib/streams/stream_layer.h"

namespace qx::syslib {

namespace {

// One mail from start_send_mail to complete_send_mail. Its texts follow it in the same zeroed
// allocation, so the flags start at 0, the error text at null, and a single sql_free releases
// everything. Handlers reach it through the slot id, not through a pointer.
struct SendMailRecord {
    StreamChannel* channel;
    uint32_t mail_id;
    uint32_t cut_long_lines;
    uint32_t state;
    // Counted over the whole mail and not reset between commands.
    uint16_t transient_replies;
    char* mail_from;        // "MAIL FROM:" sender CR LF
    char* recipients;       // cursor into the private list; null after the last
    const char* message;    // next byte to send
    const char* error_text;  // null or into the reply buffer
    MailCompletion callback;
    char* command;  // room for one RCPT TO line of the longest recipient
    // The reply scan, carried from chunk to chunk: line kind (1 line start, 2 inside
    // a continued line, 3 inside the last line), code characters seen at the line
    // start, a CR seen as the last byte.
    uint8_t scan_state;
    uint8_t scan_code_chars;
    uint8_t scan_cr;
    // Set when a long line was cut: a CR LF is due before the rest of that line.
    uint8_t line_break_pending;
    // Set once a leading dot went out doubled, so that the text behind it is not checked a second
    // time.
    uint8_t skip_dot_check;
    // The extra byte takes the NUL that recv_cb writes behind a chunk of the full 128 bytes.
    char reply[kSmtpReplyChunk + 1];
};

// The queue is the client's mail_cbq, the server text its smtp_ip_address.
MailClient smtp = {0, {-1, -1}, {}};
// Rewritten by the first init_send_mail. The longest line is 5 characters, an address of 32, CR LF
// and the NUL, 40 bytes in all.
char hello[42] = "HELO \r\n";
char tzone[8] = "+0000";
const char smtp_port[] = "25";
const uint32_t seq_cnt = 1;
const char pad[] = "..";

const char* const kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

SendMailRecord* record_of(uint32_t id) {
    return id == 0 ? nullptr : static_cast<SendMailRecord*>(get_ptr_for_slot(id));
}

// Reports the end but frees nothing: the record stays until the caller runs complete_send_mail, so
// the error text can still be read. Handlers return after it without posting another receive.
void complete(SendMailRecord* rec, int32_t status) {
    if (rec->callback != nullptr) rec->callback(rec->mail_id, status);
}

// Eight upper-case hexadecimal digits of the four bytes in memory (little-endian)
// order.
void hex_le(uint32_t value, char* out) {
    // The value 1 gives "01000000" and 0x12345678 gives "78563412"; out needs 9 bytes with the
    // NUL.
    std::snprintf(out, 9, "%02X%02X%02X%02X", value & 0xFFu, (value >> 8) & 0xFFu,
                  (value >> 16) & 0xFFu, (value >> 24) & 0xFFu);
}

void recv_cb(StreamChannel*, void* user, int32_t length, int32_t status);
void read_reply_cb(StreamChannel*, void* user, int32_t length, int32_t status);
void send_cb(StreamChannel*, void* user, int32_t length, int32_t status);

// The stream layer calls the three q functions, which just queue the real handler;
// process_callbacks runs it later in service_send_mail. This keeps a handler from running inside
// the stream call that another handler is making.
void qrecv_cb(StreamChannel* channel, void* user, int32_t length, int32_t status) {
    queue_callback(smtp.queue, recv_cb, channel, user, length, static_cast<int16_t>(status));
}
void qread_reply_cb(StreamChannel* channel, void* user, int32_t length, int32_t status) {
    queue_callback(smtp.queue, read_reply_cb, channel, user, length, static_cast<int16_t>(status));
}
void qsend_cb(StreamChannel* channel, void* user, int32_t length, int32_t status) {
    queue_callback(smtp.queue, send_cb, channel, user, length, static_cast<int16_t>(status));
}

// The callback tells what is awaited: qrecv_cb the first chunk of a new reply, qread_reply_cb a
// further chunk of the same reply. Each chunk overwrites the buffer from its start.
bool post_receive(SendMailRecord* rec, StreamCompletion callback) {
    const ResultCode code = STRM_ReceiveData(rec->channel, mail_user(rec->mail_id), rec->reply,
                                             kSmtpReplyChunk, callback, 0);
    if (code != kOk) complete(rec, code);
    return code == kOk;
}

// On a failed start the mail is already completed when this returns false, so callers must simply
// return and not complete it again.
bool send_text(SendMailRecord* rec, const char* text, size_t length) {
    const ResultCode code = STRM_SendData(rec->channel, mail_user(rec->mail_id), text,
                                          static_cast<int32_t>(length), qsend_cb);
    if (code != kOk) complete(rec, code);
    return code == kOk;
}

// The length of the next piece of the message: up to and including its first line
// end (CR LF, or a lone CR or LF), else the rest.
size_t piece_length(const char* text) {
    size_t n = 0;
    while (text[n] != '\0' && text[n] != '\r' && text[n] != '\n') ++n;
    // For "ab\r\ncd" the pieces are 4 and 2 bytes long. The pair is taken as one line end, so the
    // LF does not become a line of its own.
    if (text[n] == '\r' && text[n + 1] == '\n') return n + 2;
    if (text[n] != '\0') return n + 1;
    return n;
}

// False when the send failed to start (the mail completed with its code).
bool send_data(SendMailRecord* rec) {
    if (rec->line_break_pending != 0) {
        // Invariant 3: the continuation starts a line on the wire; its dot is checked.
        rec->line_break_pending = 0;
        // The doubled dot may have belonged to the first part of the cut line; the next part needs
        // its own check.
        rec->skip_dot_check = 0;
        return send_text(rec, "\r\n", 2);
    }
    if (*rec->message == '\0') {
        // State 7 is set before the marker goes out, so the send handler stops feeding data and
        // the next reply is read as the answer to the whole message. The leading CR LF puts the
        // dot on a line of its own even when the body has no final line end.
        rec->state = 7;
        return send_text(rec, "\r\n.\r\n", 5);
    }
    size_t length = piece_length(rec->message);
    // The line "..a" goes out as ".." for its first dot and then ".a" unchecked, so the wire
    // carries "...a". Without the flag the second dot would be doubled as well.
    if (rec->message[0] == '.' && rec->skip_dot_check == 0) {
        ++rec->message;
        rec->skip_dot_check = 1;
        return send_text(rec, pad, 2);
    }
    rec->skip_dot_check = 0;
    // A line of 2000 bytes, its line end included, goes out as 990, 990 and 20 bytes with a CR LF
    // between them. Lines of a message with a content type of its own are sent uncut.
    if (rec->cut_long_lines != 0 && length > static_cast<size_t>(kSmtpLineMax)) {
        length = kSmtpLineMax;
        rec->line_break_pending = 1;
    }
    const char* piece = rec->message;
    rec->message += length;
    return send_text(rec, piece, length);
}

// The next recipient: up to the next comma, unchanged; the cursor moves behind it.
const char* next_recipient(SendMailRecord* rec) {
    // From "a@x,b@x" the first call returns "a@x" and leaves the cursor on "b@x"; the second
    // returns "b@x" and sets the cursor to null. The comma is overwritten in the record's private
    // list, while the To line was formatted earlier from the caller's text and keeps all
    // recipients.
    char* recipient = rec->recipients;
    char* comma = std::strchr(recipient, ',');
    if (comma != nullptr) {
        *comma = '\0';
        rec->recipients = comma + 1;
    } else {
        rec->recipients = nullptr;
    }
    return recipient;
}

void bad_state(SendMailRecord* rec) {
    char code[4] = {};
    // Taken out first, because the text built below overwrites the buffer the code stands in.
    std::memcpy(code, rec->reply, 3);
    const bool digits = std::isdigit(static_cast<unsigned char>(code[0])) != 0 &&
                        std::isdigit(static_cast<unsigned char>(code[1])) != 0 &&
                        std::isdigit(static_cast<unsigned char>(code[2])) != 0;
    if (digits) {
        std::snprintf(rec->reply, sizeof rec->reply, "SMTP:  Unexpected reply code %s in  state: %d, ",
                      code, static_cast<int>(rec->state));
    } else {
        std::snprintf(rec->reply, sizeof rec->reply, "SMTP:  Bad  state: %d, ",
                      static_cast<int>(rec->state));
    }
    rec->error_text = rec->reply;
    complete(rec, kBadProtocolState);
}

// A complete reply: the next command by state.
void act_on_reply(SendMailRecord* rec) {
    switch (rec->state) {
        case 1:
            rec->state = 2;
            if (!send_text(rec, hello, std::strlen(hello))) return;
            break;
        case 2:
            rec->state = 3;
            if (!send_text(rec, rec->mail_from, std::strlen(rec->mail_from))) return;
            break;
        case 3: {
            const char* recipient = next_recipient(rec);
            // The fixed parts and the NUL need 11 of the 16 extra bytes. The command area is sized
            // from the whole list, so the longest possible recipient fits.
            const size_t room = std::strlen(recipient) + 16;
            std::snprintf(rec->command, room, "RCPT TO:%s\r\n", recipient);
            // State 3 is kept while recipients remain, so each reply brings the next RCPT TO. With
            // a single recipient the first pass already moves to state 4.
            if (rec->recipients == nullptr) rec->state = 4;
            if (!send_text(rec, rec->command, std::strlen(rec->command))) return;
            break;
        }
        case 4:
            rec->state = 5;
            if (!send_text(rec, "DATA\r\n", 6)) return;
            break;
        case 5:
            // Set before the first piece is sent, since send_cb continues the message only in this
            // state.
            rec->state = 6;
            // A reply the server sends during the transfer is noticed by the receive.
            if (!send_data(rec)) return;
            break;
        case 7:
            rec->state = 8;
            complete(rec, 0);
            return;
        default:
            bad_state(rec);
            return;
    }
    // Reached after a command went out. In state 6 this receive stays open while send_cb feeds the
    // message, and it later delivers the reply to the end marker.
    post_receive(rec, qrecv_cb);
}

// Scans a chunk of the reply; true when the reply ended in it.
bool scan_reply(SendMailRecord* rec, const char* chunk, int32_t length) {
    // For "250-a\r\n250 b\r\n" the '-' makes the first line a continued one, its CR LF returns to
    // state 1, and the blank after the second 250 marks the last line, whose LF ends the reply.
    // Since the position is kept in the record, a chunk may break anywhere, even between CR and
    // LF.
    for (int32_t i = 0; i < length; ++i) {
        const char c = chunk[i];
        if (rec->scan_cr != 0) {
            rec->scan_cr = 0;
            if (c == '\n') {
                // Bytes of the chunk behind this LF are not looked at.
                if (rec->scan_state == 3) return true;
                rec->scan_state = 1;
                rec->scan_code_chars = 0;
                continue;
            }
        }
        if (rec->scan_state == 1) {
            if (rec->scan_code_chars < 3) {
                ++rec->scan_code_chars;
                continue;
            }
            // The fourth character: a space marks the last line; a line of just the
            // three digits ends the reply too.
            rec->scan_state = c == ' ' || c == '\r' ? 3 : 2;
        }
        if (c == '\r') rec->scan_cr = 1;
    }
    return false;
}

void read_reply(SendMailRecord* rec, int32_t length) {
    if (scan_reply(rec, rec->reply, length)) {
        act_on_reply(rec);
        return;
    }
    post_receive(rec, qread_reply_cb);
}

void recv_cb(StreamChannel*, void* user, int32_t length, int32_t status) {
    SendMailRecord* rec = record_of(mail_id_of(user));
    if (rec == nullptr) {
        LogFormat(kLogError, "SMTP: recv_cb: bad CallerID %x\n", mail_id_of(user));
        return;
    }
    if (status != 0) {
        complete(rec, status);
        return;
    }
    // A new reply starts here, so the scan is reset; read_reply_cb must not do this, as it
    // continues one.
    rec->scan_state = 1;
    rec->scan_code_chars = 0;
    rec->scan_cr = 0;
    // The first digit alone decides whether the dialogue goes on, and it is judged on the first
    // chunk before the reply is complete.
    const char first = length > 0 ? rec->reply[0] : '\0';
    bool positive = first == '2' || first == '3';
    // Such a reply lets the dialogue go on like a positive one up to the 199th of a mail; the
    // 200th fails the comparison and is handled as a refusal.
    if (first == '4') positive = ++rec->transient_replies < kSmtpTransientMax;
    if (positive) {
        read_reply(rec, length);
        return;
    }
    rec->reply[length > 0 ? length : 0] = '\0';
    rec->error_text = rec->reply;
    char* end = nullptr;
    const long number = std::strtol(rec->reply, &end, 10);
    LogFormat(kLogError, "SMTP: unexpected reply code: %s\n", rec->reply);
    // "550 no such user" completes with 550. A reply without a leading number, or an empty one,
    // leaves end at the start of the text and completes with -1.
    complete(rec, end == rec->reply ? -1 : static_cast<int32_t>(number));
}

void read_reply_cb(StreamChannel*, void* user, int32_t length, int32_t status) {
    SendMailRecord* rec = record_of(mail_id_of(user));
    if (rec == nullptr) {
        LogFormat(kLogError, "SMTP: read_reply_cb: bad CallerID %x\n", mail_id_of(user));
        return;
    }
    if (status != 0) {
        complete(rec, status);
        return;
    }
    read_reply(rec, length);
}

void send_cb(StreamChannel*, void* user, int32_t, int32_t status) {
    SendMailRecord* rec = record_of(mail_id_of(user));
    if (rec == nullptr) {
        LogFormat(kLogError, "SMTP: send_cb: bad CallerID %x\n", mail_id_of(user));
        return;
    }
    if (status != 0) {
        complete(rec, status);
        return;
    }
    // Each finished send starts the next piece, so one piece is under way at a time. In the other
    // states the dialogue waits for a reply and there is nothing to do.
    if (rec->state == 6) send_data(rec);
}

// The record with its texts in one allocation; null when memory fails.
SendMailRecord* new_mail_rec(const char* sender, const char* recipients, const char* subject,
                             const char* body, const char* content_type) {
    // The caller's missing content type stands for plain text, and only then are long lines cut.
    const bool cut = content_type == nullptr;
    if (cut) content_type = "text/plain; charset=us-ascii";
    const time_t now = std::time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char date[64];
    std::snprintf(date, sizeof date, "%s, %d %s %d %.2d:%.2d:%.2d %s", kWeekdays[local.tm_wday],
                  local.tm_mday, kMonths[local.tm_mon], local.tm_year + 1900, local.tm_hour,
                  local.tm_min, local.tm_sec, tzone);
    char sequence[9];
    char stamp[9];
    hex_le(seq_cnt, sequence);
    hex_le(static_cast<uint32_t>(now), stamp);
    const char* at = std::strchr(sender, '@');
    if (at == nullptr) at = "";

    // "MAIL FROM:" takes 10 bytes, CR LF 2 and the NUL 1.
    const size_t from_size = std::strlen(sender) + 13;
    const size_t list_size = std::strlen(recipients) + 1;
    const size_t command_size = list_size + 16;
    // The 200 covers what the lengths leave out: the fixed header words and line ends with the
    // sixteen digits, 102 bytes, and the NUL. Whoever adds a header line must check this sum,
    // because the body is copied behind the header without a test of its own.
    const size_t message_size = std::strlen(sender) + std::strlen(recipients) +
                                std::strlen(subject) + std::strlen(date) + std::strlen(at) +
                                std::strlen(content_type) + std::strlen(body) + 200;
    const size_t total = sizeof(SendMailRecord) + from_size + list_size + command_size +
                         message_size;
    auto* rec = static_cast<SendMailRecord*>(sql_calloc(1, total));
    if (rec == nullptr) return nullptr;
    char* texts = reinterpret_cast<char*>(rec + 1);
    rec->mail_from = texts;
    std::snprintf(rec->mail_from, from_size, "MAIL FROM:%s\r\n", sender);
    rec->recipients = rec->mail_from + from_size;
    // A private copy, since next_recipient writes into the list.
    std::memcpy(rec->recipients, recipients, list_size);
    rec->command = rec->recipients + list_size;
    char* message = rec->command + command_size;
    const int header = std::snprintf(
        message, message_size,
        "From: %s\r\nTo: %s\r\nSubject: %s\r\nDate: %s\r\nMessage-ID: <%s%s%s>\r\n"
        "MIME-Version: 1.0\r\nContent-Type: %s\r\n\r\n",
        sender, recipients, subject, date, sequence, stamp, at, content_type);
    std::memcpy(message + header, body, std::strlen(body) + 1);
    rec->message = message;
    rec->cut_long_lines = cut ? 1 : 0;
    return rec;
}

}  // namespace

void format_zone(int32_t seconds_east, char zone[8]) {
    // The sign is written apart from the digits, so both divisions work on the magnitude: -12600
    // gives 3 hours and 30 minutes, hence "-0330". An offset of 0 gives "+0000".
    const int32_t magnitude = seconds_east < 0 ? -seconds_east : seconds_east;
    std::snprintf(zone, 8, "%s%.2d%.2d", seconds_east >= 0 ? "+" : "-",
                  static_cast<int>(magnitude / 3600 % 100), static_cast<int>(magnitude % 3600 / 60));
}

const char* smtp_hello_line() {
    return hello;
}

int32_t send_mail_users() {
    return smtp.init_cnt;
}

ResultCode init_send_mail(const char* server) {
    // Read before start_mail_client runs, as the zone and the HELO line are set just by a call
    // that finds no reference held.
    const bool first = smtp.init_cnt == 0;
    const ResultCode code = start_mail_client(&smtp, server);
    if (first && code != kBadServerName) format_zone(timezonedelta(), tzone);
    if (code != kOk) return code;
    if (first) {
        char address[33] = {};
        usGetMyAddress(address, sizeof address);
        std::snprintf(hello, sizeof hello, "HELO %s\r\n", address);
    }
    return kOk;
}

void deinit_send_mail() {
    stop_mail_client(&smtp);
}

ResultCode start_send_mail(uint32_t* mail_id, const char* sender, const char* recipients,
                           const char* subject, const char* body, const char* content_type,
                           MailCompletion callback) {
    // Null texts are refused here because the check of CR and LF below reads through the pointers.
    // The body is left out of that check: it may hold line ends, and send_data takes care of its
    // dots.
    if (sender == nullptr || recipients == nullptr || subject == nullptr || body == nullptr) {
        return kBadParameterType;
    }
    // Invariant 2.
    if (!mail_field_clean(sender) || !mail_field_clean(recipients) ||
        !mail_field_clean(subject) || (content_type != nullptr && !mail_field_clean(content_type))) {
        return kBadParameterType;
    }
    SendMailRecord* rec = new_mail_rec(sender, recipients, subject, body, content_type);
    if (rec == nullptr) return kOutOfMemory;
    rec->callback = callback;
    // The id goes to the stream calls as user value, so handlers look the record up and can log an
    // id that has none.
    rec->mail_id = alloc_slot_for_ptr(rec);
    if (rec->mail_id == 0) {
        sql_free(rec);
        return kOutOfMemory;
    }
    ResultCode code = STRM_AccessService(&rec->channel, smtp_port, smtp.server);
    if (code == kOk) {
        rec->state = 1;
        // Called directly and not through post_receive, so that a failure is returned to the
        // caller instead of being reported through the callback.
        code = STRM_ReceiveData(rec->channel, mail_user(rec->mail_id), rec->reply, kSmtpReplyChunk,
                                qrecv_cb, 0);
    }
    if (code != kOk) {
        // A refused start gives back the channel, the slot and the record, so the caller has no
        // mail to complete and mail_id stays unwritten.
        release_mail_channel(&smtp, rec->channel);
        free_slot(rec->mail_id);
        sql_free(rec);
        return code;
    }
    if (mail_id != nullptr) *mail_id = rec->mail_id;
    return kOk;
}

int32_t service_send_mail() {
    // Polling comes first: the completions it finds are queued and their handlers run in the same
    // round.
    STRM_PollService();
    process_callbacks(smtp.queue);
    return 0;
}

const char* get_mail_error(uint32_t mail_id) {
    SendMailRecord* rec = record_of(mail_id);
    // The text lies in the record's reply buffer and is valid until complete_send_mail. It is null
    // when no reply was refused, for example after a stream error, so callers must expect that.
    return rec == nullptr ? "Bad mail ID" : rec->error_text;
}

void complete_send_mail(uint32_t mail_id) {
    SendMailRecord* rec = record_of(mail_id);
    if (rec == nullptr) return;
    // Allowed before the dialogue has ended, as after a timeout; an id without a record is
    // ignored. The channel is released while the record still exists.
    release_mail_channel(&smtp, rec->channel);
    free_slot(mail_id);
    sql_free(rec);
}

}  // namespace qx::syslib
