/*
 * Runs one mail dialogue from start to end for each call of a mail function. dal_mail and
 * dal_pop3_login turn their arguments into texts of their own, free the argument list and pass the
 * copies to send_one or login_once. These open the client, start the dialogue with mail_done as
 * its completion and serve it in wait_for_completion until the completion came or the ticks ran
 * out. The outcome travels through the file-wide record waited, so one dialogue at a time can be
 * waited for. Failures are raised as runtime errors, and both functions return null whether the
 * dialogue succeeded or not.
 */
#include "syslib/mail/mail_functions.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/base/result_code.h"
#include "common/hooks/settings_access.h"
#include "common/log/protocol_log.h"
#include "common/memory/small_objects.h"
#include "common/process/ticks_and_wait.h"
#include "common/text/message_catalogue.h"
#include "dal/errors/runtime_errors.h"
#include "dal/process/session_result.h"
#include "syslib/mail/get_mail.h"
#include "syslib/mail/send_mail.h"
#include "syslib/natives/argument_helpers.h"
#include "values/blob_reference.h"
#include "values/type_word.h"

namespace qx::syslib {

namespace {

constexpr size_t kServerSize = 61;  // item 240: at most 60 bytes
constexpr size_t kErrorTextMax = 120;
constexpr uint32_t kWaitSliceMs = 10;
constexpr char kConnectText[] = "Error connecting to mail server \"%s\"";
constexpr char kSendTimeout[] = "$sendmail() has timed out. Mail not sent. Possible cause: Bad body content/content-type";
constexpr char kPopTimeout[] = "$pop3_login() has timed out.";
constexpr char kPopInitItem[] = "Error POP3 Server initialization";

// The completion of the one dialogue a mail function waits for.
struct Waited {
    uint32_t id;
    bool done;
    int32_t status;
};
Waited waited{};

void mail_done(uint32_t id, int32_t status) {
    // The id in waited is 0 until the start call has returned, so a completion is matched from
    // then on; one that belongs to another mail changes nothing.
    if (id != waited.id) return;
    waited.done = true;
    waited.status = status;
}

// Serves the client until the completion came or the ticks ran out; true when it came.
bool wait_for_completion(int32_t (*service)()) {
    const uint32_t start = get_ticks();
    for (;;) {
        service();
        // Tested before the ticks, so a completion that arrives in the last round still counts as
        // one and not as a timeout.
        if (waited.done) return true;
        if (get_ticks() - start >= kMailWaitTicks) return false;
        go_to_sleep(kWaitSliceMs);
    }
}

// The failure raised with the mail secondary code, class 1 and the text.
void raise_mail(int32_t code, const std::string& text) {
    vm::i_error_with_text(make_result(static_cast<ResultCode>(code), kMailFunctionFailed), kErrorClassClient,
                          text.c_str());
}

std::string cut_text(const char* prefix, const char* error) {
    std::string text = prefix;
    text += error != nullptr ? error : "";
    // The limit includes the prefix: "Error sending mail: " takes 20 characters, which leaves 100
    // for the error itself.
    if (text.size() > kErrorTextMax) text.resize(kErrorTextMax);
    return text;
}

std::string connect_text(const char* server) {
    std::string text;
    // sizeof counts the NUL and the two characters of %s, so the buffer is large enough: for "mx"
    // it has 37 + 2 = 39 bytes, and the text needs 36 and its NUL.
    text.resize(sizeof kConnectText + std::strlen(server));
    const int n = std::snprintf(text.data(), text.size(), kConnectText, server);
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return text;
}

// The text of a text argument as a NUL-terminated copy (free_memory), its trailing
// blanks cut unless keep_blanks; empty allowed only with allow_empty (else -12386).
// Null after an error.
char* text_argument(LiteralListNode* node, int allow_empty, bool keep_blanks = false) {
    uint32_t length = 0;
    // The last argument turns trailing zero bytes into blanks, so the loop below cuts both kinds
    // of padding. The bytes lie inside the literal and carry no NUL, hence the copy.
    const char* bytes = check_string(node, &length, 1);
    if (bytes == nullptr) return nullptr;
    while (!keep_blanks && length > 0 && bytes[length - 1] == ' ') --length;
    if (length == 0 && !allow_empty) {
        vm::i_error(kNullOrEmptyString);
        return nullptr;
    }
    char* copy = static_cast<char*>(alloc_memory(length + 1));
    if (copy == nullptr) {
        vm::i_error(kOutOfMemory);
        return nullptr;
    }
    std::memcpy(copy, bytes, length);
    copy[length] = '\0';
    return copy;
}

// The body: a blob read whole, else a text (empty allowed). Null after an error.
char* body_argument(LiteralListNode* node) {
    uint32_t length = 0;
    int binary = 0;
    const uint8_t* reference = check_blob(node, &length, &binary);
    // check_blob raises nothing when it refuses, so other types get their chance as texts. A null
    // blob comes this way too and ends as an empty body, because check_string puts an empty text
    // in place of a null.
    if (reference == nullptr) return text_argument(node, 1, true);
    char* body = static_cast<char*>(alloc_memory(static_cast<size_t>(length) + 1));
    if (body == nullptr) {
        vm::i_error(kOutOfMemory);
        return nullptr;
    }
    // read_blob_2 has raised its own error by the time it returns 0, so just the buffer is left to
    // give back.
    if (length > 0 && !read_blob_2(reference, reinterpret_cast<uint8_t*>(body), 0, length)) {
        free_memory(body);
        return nullptr;
    }
    body[length] = '\0';
    return body;
}

// The mail server of item 240; false after raising the failure to read it.
bool item_server(char server[kServerSize]) {
    const Result32 r = read_setting_text(kItemMailServer, server, kServerSize);
    if (r == 0) return true;
    vm::i_sql_error(r, kErrorClassClient);
    return false;
}

size_t count(const LiteralListNode* node) {
    size_t n = 0;
    for (; node != nullptr; node = node->next) ++n;
    return n;
}

void free_texts(std::initializer_list<char*> texts) {
    for (char* t : texts)
        if (t != nullptr) free_memory(t);
}

void send_one(const char* from, const char* to, const char* subject, const char* body, const char* type) {
    char server[kServerSize] = {};
    if (!item_server(server)) return;
    ResultCode code = init_send_mail(server);
    if (code != kOk) {
        raise_mail(code, connect_text(server));
        return;
    }
    uint32_t id = 0;
    // Cleared before the start, so that the wait cannot see the done flag or status of an earlier
    // dialogue.
    waited = Waited{};
    code = start_send_mail(&id, from, to, subject, body, type, mail_done);
    if (code != kOk) {
        // A refused start leaves no mail whose error text could be read: a connection
        // that failed names its server, refused fields or memory read as their code.
        const bool connection = code != kBadParameterType && code != kOutOfMemory;
        raise_mail(code, connection ? connect_text(server) : cut_text("Error sending mail: ", error_text_or_default(code)));
    } else {
        waited.id = id;
        if (!wait_for_completion(service_send_mail))
            raise_mail(kRequestTimeout, kSendTimeout);
        else if (waited.status != 0)
            raise_mail(waited.status, cut_text("Error sending mail: ", get_mail_error(id)));
        // Has to follow get_mail_error, whose text can lie in the record freed here. It also runs
        // after a timeout, where it drops the mail in mid-dialogue.
        complete_send_mail(id);
    }
    waited = Waited{};
    deinit_send_mail();
}

// A failure of the POP3 login: logged at level 1 and raised with the mail secondary code.
void pop_failure(int32_t code, const std::string& text) {
    ProtocolFormat(kLogError, "%s", text.c_str());
    raise_mail(code, text);
}

void login_once(const char* user, const char* password, const char* server) {
    ResultCode code = init_get_mail(server);
    if (code != kOk) {
        raise_mail(code, connect_text(server));
        return;
    }
    uint32_t id = 0;
    waited = Waited{};
    code = pop_login(&id, user, password, mail_done);
    if (code != kOk) {
        // A login that could not start is raised with its plain code and the item text, without
        // the mail secondary code that raise_mail adds.
        vm::i_sql_error_with_item(make_result(code), kErrorClassClient, kPopInitItem);
    } else {
        waited.id = id;
        if (!wait_for_completion(service_get_mail))
            pop_failure(kRequestTimeout, kPopTimeout);
        else if (waited.status != 0)
            pop_failure(waited.status, cut_text("Error $pop3_login(): ", get_pop_mail_error(id)));
        complete_get_mail(id);
    }
    waited = Waited{};
    deinit_get_mail();
}

}  // namespace

Literal* dal_mail(Literal*, LiteralListNode* arguments) {
    const size_t n = count(arguments);
    if (n < 4 || n > 5) return wrong_count(arguments);
    LiteralListNode* a = arguments;
    char* from = text_argument(a, 0);
    // Each argument is read only if the one before it succeeded, so a call stops at its first bad
    // argument. The count check above guarantees that the chained next pointers exist.
    char* to = from != nullptr ? text_argument(a->next, 0) : nullptr;
    char* subject = to != nullptr ? text_argument(a->next->next, 1) : nullptr;
    char* body = subject != nullptr ? body_argument(a->next->next->next) : nullptr;
    char* type = nullptr;
    const bool typed = n == 5;
    if (body != nullptr && typed) type = text_argument(a->next->next->next->next, 0);
    restore_trailing_zeros(arguments);
    // The dialogue works on the copies alone, so the literals can go before the long wait.
    // Restoring the zeros has to come first, as it walks this list.
    free_literal_list(arguments);
    // A null type can mean absent or failed, and typed tells the two apart. An absent one is
    // passed on as null, which selects the default content type and the cutting of long lines.
    if (body != nullptr && (!typed || type != nullptr)) send_one(from, to, subject, body, type);
    free_texts({from, to, subject, body, type});
    return nullptr;
}

Literal* dal_pop3_login(Literal*, LiteralListNode* arguments) {
    const size_t n = count(arguments);
    if (n < 2 || n > 3) return wrong_count(arguments);
    char* user = text_argument(arguments, 0);
    char* password = user != nullptr ? text_argument(arguments->next, 0) : nullptr;
    char* given = nullptr;
    if (password != nullptr && n == 3) given = text_argument(arguments->next->next, 0);
    restore_trailing_zeros(arguments);
    free_literal_list(arguments);
    char server[kServerSize] = {};
    // Item 240 is read only when two arguments were given. With three, a server text that failed
    // leaves given null and no login is tried, rather than falling back to the item.
    if (password != nullptr && (n == 3 ? given != nullptr : item_server(server)))
        login_once(user, password, given != nullptr ? given : server);
    if (password != nullptr) std::memset(password, 0, std::strlen(password));
    free_texts({user, password, given});
    return nullptr;
}

}  // namespace qx::syslib
