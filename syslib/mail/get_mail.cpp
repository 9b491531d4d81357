// The POP3 client (invariants in get_mail.h).
//
// Dialogue states: 0 greeting awaited, 1 USER sent, 2 PASS or APOP sent, 3 STAT sent,
// 4 LIST sent, 6 LIST n sent, 7 TOP sent (status line), 8 header being copied, 9 RETR
// sent (status line), 10 header being skipped, 11 body being copied, 13 QUIT sent,
// 14 failed. 5 and 12 are not used.
#include "syslib/mail/get_mail.h"

#include <md5.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/log/protocol_log.h"
#include "common/memory/slot_references.h"
#include "syslib/mail/mail_client.h"
#include "syslib/streams/callback_queue.h"
#include "syslib/streams/stream_layer.h"

namespace qx::syslib {

namespace {

// One session's whole state. Stream operations carry the session id instead of this record's
// address, so each handler looks the record up again and can refuse an id that no longer leads to
// one. One exchange runs at a time, since commands and replies share the reply buffer and the
// result fields.
struct GetMailRecord {
    StreamChannel* channel;
    uint32_t session_id;
    char user[kPopCredentialMax + 1];
    char password[kPopCredentialMax + 1];
    int32_t login_only;
    int32_t state;
    int32_t message_count;
    int32_t* sizes;  // count + 1 entries, by message number
    // The next free byte of the caller's buffer; it moves forward as lines are copied, so the
    // buffer must stay valid until the completion callback.
    char* result;
    // Bytes still free at result.
    uint32_t capacity;
    // The caller's own variable: the message size for LIST n, the running length for a copy. It is
    // written from later service calls.
    int32_t* result_pointer;
    // Nonzero when the next byte begins a line; only there is a leading dot removed.
    int32_t line_start;
    // A leading dot was removed as the last byte of a chunk, so the next chunk decides whether it
    // was the terminator.
    int32_t dot_pending;
    // A chunk ended with CR: an LF starting the next one ends that line.
    int32_t cr_pending;
    // Bytes of a split LIST line kept at the start of the reply buffer.
    int32_t kept;
    // Either a literal or a pointer into reply; in the second case the next command overwrites the
    // text.
    const char* error_text;
    PopCompletion callback;
    char reply[kPopReplyChunk + 1];
};

// The queue is the client's getmail_cbq, the server text its pop_ip_address.
MailClient pop = {0, {-1, -1}, {}};
const char pop_port[] = "110";

GetMailRecord* record_of(uint32_t id) {
    return id == 0 ? nullptr : static_cast<GetMailRecord*>(get_ptr_for_slot(id));
}

// The sizes are freed first because the wipe also clears the pointer to them.
void free_record(GetMailRecord* rec) {
    std::free(rec->sizes);
    explicit_bzero(rec, sizeof *rec);
    std::free(rec);
}

// The callback may release the session with complete_get_mail, which frees the record. Nothing
// here or in the callers may touch rec after this returns, and state is therefore set before the
// call.
void complete(GetMailRecord* rec, int32_t status) {
    if (status != 0) rec->state = 14;
    if (rec->callback != nullptr) rec->callback(rec->session_id, status);
}

void recv_cb(StreamChannel*, void* user, int32_t length, int32_t status);
void send_cb(StreamChannel*, void* user, int32_t length, int32_t status);

void qrecv_cb(StreamChannel* channel, void* user, int32_t length, int32_t status) {
    queue_callback(pop.queue, recv_cb, channel, user, length, static_cast<int16_t>(status));
}
void qsend_cb(StreamChannel* channel, void* user, int32_t length, int32_t status) {
    queue_callback(pop.queue, send_cb, channel, user, length, static_cast<int16_t>(status));
}

// Formats a command into the reply buffer and sends it; the code of starting it.
ResultCode send_command(GetMailRecord* rec, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
ResultCode send_command(GetMailRecord* rec, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The text is built in the record because the send is asynchronous and the bytes must outlive
    // this call. The longest command is APOP with a 31-character user: 5 + 31 + 1 + 32 + 2 = 71
    // bytes, well inside the buffer.
    const int n = std::vsnprintf(rec->reply, sizeof rec->reply, format, args);
    va_end(args);
    const int32_t length = n < 0 ? 0 : (n > kPopReplyChunk ? kPopReplyChunk : n);
    return STRM_SendData(rec->channel, mail_user(rec->session_id), rec->reply, length, qsend_cb);
}

// A dialogue step's command: a send that fails to start completes the session.
void step_command(GetMailRecord* rec, ResultCode code) {
    if (code != kOk) complete(rec, code);
}

// A receive of the rest of a reply (continuation chunks go through the queue too, so
// a long message is read in turns, not in nested calls).
void receive_more(GetMailRecord* rec, int32_t offset) {
    // Offset and length add up to 512 at most, which leaves the last byte of reply for the NUL
    // that recv_cb writes.
    const ResultCode code = STRM_ReceiveData(rec->channel, mail_user(rec->session_id),
                                             rec->reply + offset, kPopReplyChunk - offset,
                                             qrecv_cb, 0);
    if (code != kOk) {
        LogFormat(kLogError, "POP: qsend_cb: STRM_ReceiveData() Falied %x, %d\n",
                  rec->session_id, static_cast<int>(code));
        complete(rec, code);
    }
}

// Chooses the login from the greeting. A time stamp in angle brackets allows APOP, where the
// password itself is not sent; without a complete one the login falls back to USER and PASS.
void pop_login1(GetMailRecord* rec) {
    const char* open = std::strchr(rec->reply, '<');
    const char* close = open != nullptr ? std::strrchr(open, '>') : nullptr;
    if (open == nullptr) {
        LogFormat(kLogTrace, "pop_login1(): POP3 Server's time stamp is missing: \"%s\"\n",
                  rec->reply);
    } else if (close == nullptr) {
        LogFormat(kLogError,
                  "pop_login1(): POP3 Server's time stamp is missing or bad: \"%s\"\n",
                  rec->reply);
    }
    if (open == nullptr || close == nullptr) {
        rec->state = 1;
        step_command(rec, send_command(rec, "USER %s%s", rec->user, "\r\n"));
        return;
    }
    MD5_CTX context;
    MD5Init(&context);
    // The digest covers the stamp with both brackets, then the password: for "<12.34@host>" close
    // - open is 11 and 12 bytes are hashed.
    MD5Update(&context, reinterpret_cast<const uint8_t*>(open),
              static_cast<size_t>(close - open + 1));
    MD5Update(&context, reinterpret_cast<const uint8_t*>(rec->password),
              std::strlen(rec->password));
    uint8_t digest[16];
    MD5Final(digest, &context);
    // The context can still hold password bytes, so it is wiped as well.
    explicit_bzero(&context, sizeof context);
    char hex[33];
    // Each step writes two digits and a NUL that the next step overwrites; the last NUL lands in
    // hex[32].
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    // State 1 is skipped: the reply to APOP is handled just like the reply to PASS.
    rec->state = 2;
    step_command(rec, send_command(rec, "APOP %s %s%s", rec->user, hex, "\r\n"));
}

// Reads a decimal number as "%d" does (blanks, a sign, digits), refusing one that does
// not fit 32 bits: the reply is outside input.
bool scan_number(const char** text, int32_t* value) {
    const char* p = *text;
    while (*p == ' ' || *p == '\t') ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    // A sign without digits is refused too. On a refusal neither the value nor the text position
    // has changed.
    if (*p < '0' || *p > '9') return false;
    int64_t n = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        n = n * 10 + (*p - '0');
        // Checked after each digit, so the 64-bit sum cannot overflow however long the digits run.
        // The test is on the magnitude, so -2147483648 is refused as well.
        if (n > INT32_MAX) return false;
    }
    *value = static_cast<int32_t>(negative ? -n : n);
    *text = p;
    return true;
}

// "%d %d": the message number and the size.
bool scan_number_pair(const char* text, int32_t* number, int32_t* size) {
    // The first scan moves text past the number, so the second starts at the blank: "2 1500" gives
    // 2 and 1500.
    return scan_number(&text, number) && scan_number(&text, size);
}

// None means the chunk is used up. Line is a line or the part of one that this chunk holds.
// LineEndRest is the lone LF of a line whose CR ended the chunk before. Terminator is the line
// with a single dot that ends a multi-line reply.
enum class Piece { None, Line, LineEndRest, Terminator };

// cr_pending: the LF that may follow belongs to a line that was passed over.
constexpr int32_t kDropLineFeed = 2;

// The line just passed over ended with a CR at the chunk's end: its LF goes too.
void pass_over_line_end(GetMailRecord* rec) {
    if (rec->cr_pending != 0) rec->cr_pending = kDropLineFeed;
}

// The next line piece of the bytes [*p, *p + *left): its start and length (line end
// included when it has one), and whether it ended with its line end.
Piece next_line(GetMailRecord* rec, const char** p, int32_t* left, const char** line,
                int32_t* length, bool* ended) {
    *ended = false;
    if (*left <= 0) return Piece::None;
    // The last chunk ended with CR. If this one begins with LF, that byte belongs to the earlier
    // line; otherwise the CR alone was the line end and parsing goes on normally.
    if (rec->cr_pending != 0) {
        const bool drop = rec->cr_pending == kDropLineFeed;
        rec->cr_pending = 0;
        if (**p == '\n') {
            *line = *p;
            ++*p;
            --*left;
            // A line being copied needs its LF, so it is handed out as a piece of its own; the LF
            // of a passed-over line is swallowed here.
            if (!drop) {
                *length = 1;
                *ended = true;
                return Piece::LineEndRest;
            }
            // The dropped LF may have been the only byte, and the code below reads **p.
            if (*left <= 0) return Piece::None;
        }
    }
    bool removed = rec->dot_pending != 0;
    // POP3 doubles a dot that begins a line, so one is taken off: "..a" becomes ".a". With the dot
    // gone, an empty rest means the terminator, while a truly empty line has removed false.
    if (rec->line_start != 0 && **p == '.') {
        ++*p;
        --*left;
        removed = true;
    }
    // Cleared before the scan and set again only if a line end is found, so a line continued in
    // the next chunk keeps a dot that happens to come first there.
    rec->line_start = 0;
    rec->dot_pending = 0;
    const char* start = *p;
    const char* end = start + *left;
    const char* q = start;
    while (q < end && *q != '\r' && *q != '\n') ++q;
    if (q < end) {
        rec->line_start = 1;
        // The line end is left unread, as the caller stops at this piece; start_copy resets the
        // line flags for the next exchange.
        if (q == start && removed) return Piece::Terminator;
        int32_t eol = 1;
        if (*q == '\r') {
            if (q + 1 < end && q[1] == '\n') {
                eol = 2;
            } else if (q + 1 == end) {
                // The CR counts as the line end now; the flag tells the next call to look for its
                // LF.
                rec->cr_pending = 1;
            }
        }
        *length = static_cast<int32_t>(q - start) + eol;
        *ended = true;
    } else {
        *length = *left;
        // The dot was the chunk's last byte. The piece is empty, and if the next chunk begins with
        // a line end, the flag makes it the terminator.
        if (*length == 0 && removed) rec->dot_pending = 1;
    }
    *line = start;
    *p += *length;
    *left -= *length;
    return Piece::Line;
}

// The end of the chunk (another receive is posted) or of the reply (completion with
// 0): true when the piece was one of them and the caller stops.
bool chunk_or_reply_ended(GetMailRecord* rec, Piece piece) {
    // The whole chunk has been used, so the next receive may overwrite the buffer from its start.
    // A receive that cannot start completes the session, so in this case too the caller must leave
    // the record alone.
    if (piece == Piece::None) {
        receive_more(rec, 0);
        return true;
    }
    if (piece == Piece::Terminator) {
        complete(rec, 0);
        return true;
    }
    return false;
}

// States 8 and 11: lines into the caller's buffer.
void copy_lines(GetMailRecord* rec, const char* p, int32_t left) {
    const char* line;
    int32_t length;
    bool ended;
    for (;;) {
        const Piece piece = next_line(rec, &p, &left, &line, &length, &ended);
        if (chunk_or_reply_ended(rec, piece)) return;
        // The count grows by the full line even when the buffer is full, and it starts from the
        // capacity passed in: with *count 100 and 150 bytes of text, 100 bytes are copied and
        // *count ends at 250.
        if (rec->result_pointer != nullptr) *rec->result_pointer += length;
        const uint32_t n = static_cast<uint32_t>(length) < rec->capacity
                               ? static_cast<uint32_t>(length) : rec->capacity;
        // With no capacity left nothing is written, so a null buffer with a count of 0 works. No
        // NUL is added after the text.
        if (n > 0) {
            std::memcpy(rec->result, line, n);
            rec->result += n;
            rec->capacity -= n;
        }
    }
}

// State 10: lines up to and including the first empty one are passed over.
void skip_header(GetMailRecord* rec, const char* p, int32_t left) {
    const char* line;
    int32_t length;
    bool ended;
    for (;;) {
        const Piece piece = next_line(rec, &p, &left, &line, &length, &ended);
        if (chunk_or_reply_ended(rec, piece)) return;
        // This LF ends a header line already passed over. Its length of 1 would otherwise make it
        // look like the empty line and start the body too early.
        if (piece == Piece::LineEndRest) continue;
        if (ended && length <= 2) {
            // If the empty line's LF is still to come, it must not become the first byte of the
            // body.
            pass_over_line_end(rec);
            rec->state = 11;
            // The rest of this chunk already belongs to the body.
            copy_lines(rec, p, left);
            return;
        }
    }
}

// States 7 and 9: the status line is passed over.
void skip_status_line(GetMailRecord* rec, const char* p, int32_t left) {
    const char* line;
    int32_t length;
    bool ended = false;
    // The status line may span several chunks. The state stays at 7 or 9 until its end is seen, so
    // the next chunk comes back here.
    while (!ended) {
        const Piece piece = next_line(rec, &p, &left, &line, &length, &ended);
        if (piece == Piece::None) {
            receive_more(rec, 0);
            return;
        }
    }
    pass_over_line_end(rec);
    // TOP goes on to copy the header; RETR first has to skip it.
    rec->state = rec->state == 7 ? 8 : 10;
    rec->line_start = 1;
    if (rec->state == 8) {
        copy_lines(rec, p, left);
    } else {
        skip_header(rec, p, left);
    }
}

void bad_list(GetMailRecord* rec) {
    LogFormat(kLogError, "POP Bad LIST reply format<%d>: %s\n", static_cast<int>(rec->session_id),
              rec->reply);
    rec->error_text = "POP Bad LIST reply format";
    complete(rec, -1);
}

// State 4: the sizes of the messages.
void parse_list(GetMailRecord* rec, int32_t length) {
    // Each chunk is parsed from the buffer's start, where an unfinished line from the chunk before
    // may already lie. If a chunk ends in "3 15", those 4 bytes are kept, "00\r\n" is received
    // behind them, and the 8 bytes parse as message 3 with size 1500.
    const char* p = rec->reply;
    int32_t left = length;
    const char* line;
    int32_t piece_length;
    bool ended;
    for (;;) {
        const Piece piece = next_line(rec, &p, &left, &line, &piece_length, &ended);
        if (chunk_or_reply_ended(rec, piece)) return;
        if (piece == Piece::LineEndRest) continue;
        if (!ended) {
            // The line goes on in the next chunk: keep it at the buffer's start.
            if (piece_length >= kPopReplyChunk) {
                // The unfinished line fills the whole buffer, leaving no room to receive the rest
                // of it.
                bad_list(rec);
                return;
            }
            // Source and target lie in the same buffer and may overlap.
            std::memmove(rec->reply, line, static_cast<size_t>(piece_length));
            rec->kept = piece_length;
            // The kept bytes start a line again when they are parsed.
            rec->line_start = 0;
            receive_more(rec, piece_length);
            return;
        }
        // The status line that opens the reply.
        if (line[0] == '+') continue;
        char text[kPopReplyChunk + 1];
        std::memcpy(text, line, static_cast<size_t>(piece_length));
        // The last byte of the line end gives way to the NUL; a CR left before it simply stops the
        // number scan.
        text[piece_length - 1] = '\0';
        int32_t number = 0;
        int32_t size = 0;
        if (!scan_number_pair(text, &number, &size)) {
            rec->error_text = "POP Bad LIST reply format";
            complete(rec, -1);
            return;
        }
        // The number comes from the server and becomes an index: sizes has message_count + 1
        // entries, so 1 to message_count stay inside it. Other numbers are logged and skipped.
        if (number <= 0 || number > rec->message_count) {
            LogFormat(kLogWarning,
                      "POP unexpected record id: %d in LIST reply. max id expected: %d\n",
                      static_cast<int>(number), static_cast<int>(rec->message_count));
            continue;
        }
        rec->sizes[number] = size;
    }
}

void parse_stat(GetMailRecord* rec, int32_t length) {
    int32_t count = -1;
    const char* text = rec->reply + 4;
    // The length is tested first, because after a shorter reply the bytes from reply + 4 on could
    // be left over from earlier. "+OK 3 4500" gives a count of 3; the total size is not read. The
    // upper limit keeps the table below at about 4 MB.
    if (length < 5 || !scan_number(&text, &count) || count < 0 || count > kPopMaxMessages) {
        LogFormat(kLogError, "POP Bad STAT reply format<%d>: %s\n",
                  static_cast<int>(rec->session_id), rec->reply);
        rec->error_text = "POP Bad STAT reply format";
        complete(rec, -1);
        return;
    }
    rec->message_count = count;
    // An empty mailbox is ready at once, without LIST and without a table.
    if (count == 0) {
        complete(rec, 0);
        return;
    }
    // Zeroed, so a message that LIST does not mention has size 0.
    rec->sizes = static_cast<int32_t*>(std::calloc(static_cast<size_t>(count) + 1, sizeof(int32_t)));
    if (rec->sizes == nullptr) {
        complete(rec, kOutOfMemory);
        return;
    }
    rec->state = 4;
    rec->line_start = 1;
    step_command(rec, send_command(rec, "LIST\r\n"));
}

void parse_list_one(GetMailRecord* rec, int32_t length) {
    int32_t number = 0;
    int32_t size = 0;
    // "+OK 2 1500" stores 1500; the message number is scanned only to get past it.
    if (length >= 5 && scan_number_pair(rec->reply + 4, &number, &size)) {
        if (rec->result_pointer != nullptr) *rec->result_pointer = size;
        complete(rec, 0);
        return;
    }
    bad_list(rec);
}

void recv_cb(StreamChannel*, void* user, int32_t length, int32_t status) {
    GetMailRecord* rec = record_of(mail_id_of(user));
    if (rec == nullptr) {
        LogFormat(kLogError, "POP: recv_cb: bad CallerID %x\n", mail_id_of(user));
        return;
    }
    if (status != 0) {
        complete(rec, status);
        return;
    }
    // The kept count is good for one receive: the new bytes lie behind the kept ones, and the
    // parser sees both as one text.
    const int32_t kept = rec->kept;
    rec->kept = 0;
    const int32_t total = kept + (length > 0 ? length : 0);
    rec->reply[total] = '\0';
    LogFormat(kLogTrace, "POP <%d>: %s\n", static_cast<int>(rec->session_id), rec->reply + kept);
    if (length > 0 && rec->reply[kept] == '-') {
        LogFormat(kLogError, "POP <%d>: %s\n", static_cast<int>(rec->session_id), rec->reply);
        // Points at the server's own words, so the text must be read before another command or
        // complete_get_mail overwrites it.
        rec->error_text = rec->reply;
        complete(rec, -1);
        return;
    }
    switch (rec->state) {
        case 0:
            pop_login1(rec);
            break;
        case 1:
            rec->state = 2;
            step_command(rec, send_command(rec, "PASS %s%s", rec->password, "\r\n"));
            break;
        case 2:
            // A login-only session has its answer now; it says QUIT and completes with 0 when the
            // reply to that arrives in state 13.
            if (rec->login_only != 0) {
                rec->state = 13;
                step_command(rec, send_command(rec, "QUIT %s", "\r\n"));
            } else {
                rec->state = 3;
                step_command(rec, send_command(rec, "STAT\r\n"));
            }
            break;
        case 3:
            parse_stat(rec, total);
            break;
        case 4:
            parse_list(rec, total);
            break;
        case 6:
            parse_list_one(rec, total);
            break;
        case 7:
        case 9:
            skip_status_line(rec, rec->reply, total);
            break;
        case 8:
            copy_lines(rec, rec->reply, total);
            break;
        case 10:
            skip_header(rec, rec->reply, total);
            break;
        case 11:
            copy_lines(rec, rec->reply, total);
            break;
        case 13:
            complete(rec, 0);
            break;
        default:
            rec->error_text = rec->reply;
            complete(rec, kConnectionLost);
            break;
    }
}

// The receive for the reply is posted only once the command is out, because both use the same
// buffer.
void send_cb(StreamChannel*, void* user, int32_t, int32_t status) {
    GetMailRecord* rec = record_of(mail_id_of(user));
    if (rec == nullptr) {
        LogFormat(kLogError, "POP: send_cb: bad CallerID %x\n", mail_id_of(user));
        return;
    }
    if (status != 0) {
        complete(rec, status);
        return;
    }
    // Invariant 3: the PASS or APOP line is out.
    if (rec->state == 2) explicit_bzero(rec->reply, sizeof rec->reply);
    const ResultCode code = STRM_ReceiveData(rec->channel, mail_user(rec->session_id), rec->reply,
                                             kPopReplyChunk, qrecv_cb, 0);
    if (code != kOk) {
        LogFormat(kLogError, "POP: send_cb: STRM_ReceiveData() Falied %x, %d\n",
                  rec->session_id, static_cast<int>(code));
        complete(rec, code);
    }
}

ResultCode start_session(uint32_t* session_id, const char* user, const char* password,
                         PopCompletion callback, bool login_only) {
    if (user == nullptr || password == nullptr) return kBadParameterType;
    if (!mail_field_clean(user) || !mail_field_clean(password)) return kBadParameterType;
    if (std::strlen(user) > static_cast<size_t>(kPopCredentialMax) ||
        std::strlen(password) > static_cast<size_t>(kPopCredentialMax)) {
        return kLoginTooLong;
    }
    // The zero fill matters: the null channel and sizes, the cleared flags and a kept count of 0
    // are relied on from the first receive on.
    auto* rec = static_cast<GetMailRecord*>(std::calloc(1, sizeof(GetMailRecord)));
    if (rec == nullptr) return kOutOfMemory;
    std::snprintf(rec->user, sizeof rec->user, "%s", user);
    std::snprintf(rec->password, sizeof rec->password, "%s", password);
    rec->callback = callback;
    // The id must exist before the first receive, which carries it as user data.
    rec->session_id = alloc_slot_for_ptr(rec);
    if (rec->session_id == 0) {
        free_record(rec);
        return kOutOfMemory;
    }
    rec->state = 0;
    ResultCode code = STRM_AccessService(&rec->channel, pop_port, pop.server);
    if (code == kOk) {
        rec->login_only = login_only ? 1 : 0;
        // A POP3 server speaks first, so the session begins with a receive for the greeting.
        code = STRM_ReceiveData(rec->channel, mail_user(rec->session_id), rec->reply,
                                kPopReplyChunk, qrecv_cb, 0);
    }
    // One cleanup serves both failures. The channel goes before the record, since a pending
    // receive writes into reply. The caller gets the code as the result, and the completion
    // callback is not called.
    if (code != kOk) {
        release_mail_channel(&pop, rec->channel);
        free_slot(rec->session_id);
        free_record(rec);
        return code;
    }
    if (session_id != nullptr) *session_id = rec->session_id;
    return kOk;
}

ResultCode start_copy(uint32_t session_id, int32_t message, char* buffer, int32_t* count,
                      int32_t state, const char* format) {
    GetMailRecord* rec = record_of(session_id);
    if (rec == nullptr) return -1;
    rec->result = buffer;
    // A missing or non-positive count gives a capacity of 0: the reply is still read to its end,
    // but nothing is copied.
    rec->capacity = count != nullptr && *count > 0 ? static_cast<uint32_t>(*count) : 0;
    rec->result_pointer = count;
    rec->state = state;
    // The exchange before may have stopped in the middle of a line end, so the line flags start
    // afresh.
    rec->line_start = 1;
    rec->dot_pending = 0;
    rec->cr_pending = 0;
    // A send that cannot start is reported by the return value alone; later failures go through
    // the callback.
    return send_command(rec, format, static_cast<int>(message), "\r\n");
}

}  // namespace

// The text must not be null; its NUL is not part of the digest.
void QX_MD5(uint8_t digest[16], const char* text) {
    MD5_CTX context;
    MD5Init(&context);
    MD5Update(&context, reinterpret_cast<const uint8_t*>(text), std::strlen(text));
    MD5Final(digest, &context);
}

ResultCode init_get_mail(const char* server) {
    // Every call names the server its sessions go to.
    return start_mail_client(&pop, server);
}

// Sessions should be completed before the last stop, since releasing one still uses the queue that
// this stop frees.
void deinit_get_mail() {
    stop_mail_client(&pop);
}

ResultCode pop_login(uint32_t* session_id, const char* user, const char* password,
                     PopCompletion callback) {
    return start_session(session_id, user, password, callback, true);
}

ResultCode start_get_mail(uint32_t* session_id, const char* user, const char* password,
                          PopCompletion callback) {
    return start_session(session_id, user, password, callback, false);
}

int32_t service_get_mail() {
    // Polling comes first: handlers that it queues can then run in the same call. The dialogue
    // moves only while this is called again and again.
    STRM_PollService();
    process_callbacks(pop.queue);
    return 0;
}

int32_t get_num_msgs(uint32_t session_id) {
    GetMailRecord* rec = record_of(session_id);
    // 0 means either an empty mailbox or a STAT reply that has not been read yet.
    return rec == nullptr ? -1 : rec->message_count;
}

ResultCode get_msg_size(uint32_t session_id, int32_t message, int32_t* size) {
    GetMailRecord* rec = record_of(session_id);
    if (rec == nullptr) return -1;
    // The size arrives in a later service call, so the variable must live until the callback; null
    // is accepted.
    rec->result_pointer = size;
    rec->state = 6;
    return send_command(rec, "LIST %d%s", static_cast<int>(message), "\r\n");
}

ResultCode get_msg_header(uint32_t session_id, int32_t message, char* buffer, int32_t* count) {
    return start_copy(session_id, message, buffer, count, 7, "TOP %d 0%s");
}

ResultCode get_msg_body(uint32_t session_id, int32_t message, char* buffer, int32_t* count) {
    // RETR sends the header too; it is passed over here in state 10 before copying starts.
    return start_copy(session_id, message, buffer, count, 9, "RETR %d%s");
}

const char* get_pop_mail_error(uint32_t session_id) {
    GetMailRecord* rec = record_of(session_id);
    // Null as long as no error text has been set, even if a stream code ended the session.
    return rec == nullptr ? "Bad mail ID" : rec->error_text;
}

void complete_get_mail(uint32_t session_id) {
    GetMailRecord* rec = record_of(session_id);
    if (rec == nullptr) return;
    // The channel and its queued handlers go first, so that nothing still refers to the record
    // when it is freed.
    release_mail_channel(&pop, rec->channel);
    free_slot(session_id);
    free_record(rec);
}

}  // namespace qx::syslib
