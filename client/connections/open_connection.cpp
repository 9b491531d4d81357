/*
 * Opens, registers and closes the DBMS connections of the running session. Opening checks the
 * arguments, resolves the server's details, registers a record under the resolved name, runs the
 * login exchange and fills the record from the reply; a failure after registration removes the
 * record again. A server of the own brand also gets a dictionary link, and the connection becomes
 * current once that link stands. Closing starts at the network and frees the record last, because
 * requests, cursors and aliases are looked up by it. The process's connection list and its current
 * connection are the shared state.
 */
#include "client/connections/open_connection.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "client/connections/dbms_connection.h"
#include "client/connections/login_exchange.h"
#include "client/connections/session_values.h"
#include "client/cursors/result_pages.h"
#include "client/requests/client_session.h"
#include "client/requests/request_queue.h"
#include "common/base/byte_order.h"
#include "common/base/codes.h"
#include "common/base/connect_reply_layout.h"
#include "common/hooks/absent_services.h"
#include "common/memory/small_objects.h"
#include "common/text/char_classes.h"
#include "common/text/option_strings.h"
#include "comms/connections/net_api.h"
#include "comms/generic/gen_api.h"
#include "comms/options/server_details.h"
#include "dal/names/database_alias.h"
#include "dal/process/dal_process.h"
#include "dal/services/dictionary_services.h"
#include "dal/settings/session_settings.h"

namespace qx::client {

namespace {

namespace reply_at = connect_reply;

constexpr char kInternalServer[] = "$$? :+*@Msr.Gadpvn:$$ $";
constexpr char kInternalZone[] = "$$? :+*@Dci.Rrow:$$ $";
constexpr size_t kIdentitySize = 74;

void* allocate_details(size_t size) {
    return alloc_memory(size);
}
void* reallocate_details(void* block, size_t size) {
    return realloc_memory(block, size);
}
void release_details(void* block) {
    free_memory(block);
}

// The reply's name fields need not end in a NUL: at most room - 1 bytes are looked at and the
// terminator is added here. With room 32, a field of 40 letters yields its first 31.
void copy_name(char* out, const uint8_t* at, size_t room) {
    const size_t n = strnlen(reinterpret_cast<const char*>(at), room - 1);
    std::memcpy(out, at, n);
    out[n] = '\0';
}

// Rewrites the text in place into a valid name (letters, "$" and "_" first; then
// letters, digits, "#" and "_"); white space and punctuation become "_".
void to_identifier(char* text) {
    // The length stays the same, so the text still fits its buffer. "9db x" becomes "$db_x": a
    // leading digit is replaced, not kept, and the blank turns into "_". Different texts can meet
    // in one name: "a b" and "a_b" both give "a_b".
    for (char* c = text; *c != '\0'; ++c) {
        // The table is indexed by an unsigned value; a plain char above 127 could be negative and
        // read before the table.
        const auto u = static_cast<unsigned char>(*c);
        const uint8_t cls = ctype_sql[u];
        const bool letter = (cls & (kCharUpper | kCharLower)) != 0;
        const bool digit = (cls & kCharDigit) != 0;
        const bool soft = (cls & (kCharSpaceControl | kCharBlank | kCharPunctuation)) != 0;
        if (c == text) {
            if (!letter && u != '$' && u != '_') *c = soft ? '_' : '$';
        } else if (!letter && !digit && u != '#' && u != '_') {
            *c = soft ? '_' : '#';
        }
    }
}

void get_server_message(DalProcess* process, const char* text) {
    const ServerMessageCallback& m = process->server_message;
    if (m.record != nullptr && m.record->message != nullptr) m.record->message(m.user_data, text);
}

// The user data is no pointer but the key packed in open_connection: slot + 1 in the high 32 bits,
// the creation time in the low 32. Slot 4 with creation time 0x1000 arrives as 0x500001000 and is
// taken apart into 4 and 0x1000. When no session matches both, the message is dropped.
int interrupt_callback(int32_t, void* user_data, Result32 status, void* buffer, uint32_t length) {
    if (status != 0 || buffer == nullptr || length == 0) return 0;
    const auto key = reinterpret_cast<uintptr_t>(user_data);
    ClientSession* s = session_of_slot(static_cast<int16_t>(static_cast<int32_t>(key >> 32) - 1),
                                       static_cast<uint32_t>(key));
    if (s == nullptr) return 0;
    char text[256];
    // The buffer comes with a length and no promised NUL, so the text is cut to 255 bytes and
    // terminated here.
    const size_t n = std::min<size_t>(length, sizeof text - 1);
    std::memcpy(text, buffer, n);
    text[n] = '\0';
    get_server_message(s->process, text);
    return 0;
}

// The dictionary link of an own-brand connection; 0 or the code.
ResultCode open_link(DbmsConnection* c, const uint8_t* reply) {
    const char* protocol = NetProtocol(c->net_index);
    const bool internal = protocol != nullptr && std::strcmp(protocol, "mem") == 0;
    char identity[kIdentitySize] = {};
    // A failed identification is no error: the empty text holds no separator, so link_names falls
    // back to the DBMS name and the reply's server name.
    if (!internal && GenIdentify(c->net_index, identity, sizeof identity) != 0) identity[0] = '\0';
    char server[kObjectNameSize + 1];
    char zone[kObjectNameSize + 1];
    link_names(identity, internal, c->name, c->server, server, zone);
    return vm::dd_open_connection(&c->link, c->net_index, server, zone, c->format, c->user,
                                  load_le16(reply + reply_at::kLevel));
}

}  // namespace

void link_names(const char* identity, bool internal, const char* dbms, const char* reply_server,
                char* server, char* zone) {
    if (internal) {
        std::snprintf(server, kObjectNameSize + 1, "%s", kInternalServer);
        std::snprintf(zone, kObjectNameSize + 1, "%s", kInternalZone);
        return;
    }
    // The separators are tried in this order, not by their place in the text: "a in b on c" is cut
    // at " on " and gives server "a in b" and zone "c". Both output buffers need kObjectNameSize +
    // 1 bytes.
    for (const char* separator : {" on ", " at ", " in "}) {
        const char* at = identity != nullptr ? std::strstr(identity, separator) : nullptr;
        if (at == nullptr) continue;
        const size_t n = std::min<size_t>(static_cast<size_t>(at - identity), kObjectNameSize);
        std::memcpy(server, identity, n);
        server[n] = '\0';
        std::snprintf(zone, kObjectNameSize + 1, "%.32s", at + std::strlen(separator));
        return;
    }
    std::snprintf(server, kObjectNameSize + 1, "%s", dbms);
    std::snprintf(zone, kObjectNameSize + 1, "%s", reply_server);
}

char* open_connection(const char* user, const char* password, int initial, const char* dbms,
                      const char* options, Result32* error, int16_t* error_class) {
    *error = 0;
    *error_class = kErrorClassClient;
    DalProcess* p = current.process;
    // The arguments are checked before anything is allocated, so these returns have nothing to
    // release. The class is already set to the client's.
    if (dbms == nullptr || dbms[0] == '\0') {
        *error = kHostNameRequired;
        return nullptr;
    }
    if (user == nullptr || user[0] == '\0') {
        *error = kUserNameRequired;
        return nullptr;
    }
    // Lengths count bytes: a name of 31 passes and one of 32 fails, a password of 28 passes and
    // one of 29 fails. A null password skips the test.
    if (std::strlen(user) > kMaxNameLength || std::strlen(dbms) > kMaxNameLength ||
        (password != nullptr && std::strlen(password) > kMaxPasswordLength)) {
        *error = kLoginTooLong;
        return nullptr;
    }
    ClientSession* session = client_session(p);
    if (session == nullptr) {
        *error = kOutOfMemory;
        return nullptr;
    }

    ServerDetailsRequest request{};
    std::snprintf(request.name, sizeof request.name, "%s", dbms);
    // Only the registered name is rewritten, and only for the session's first connection. The
    // lookup's server_name and the login exchange keep the caller's spelling.
    if (initial && (p->settings.setting8 & kSettingServerIdentifiers)) to_identifier(request.name);
    std::snprintf(request.server_name, sizeof request.server_name, "%s", dbms);
    request.order_first = initial;
    request.order_second = p->settings.setting12 == 0 ? 1 : 0;
    request.prefer_internal = am_i_runtime();
    // The option string comes from these hooks, which is why free_memory is the call that releases
    // it here and in the callers.
    request.allocate = allocate_details;
    request.reallocate = reallocate_details;
    request.release = release_details;
    char* server_options = get_server_details(options != nullptr ? options : "", &request);
    // A null result without a code is reported as out of memory: null with error 0 would tell the
    // caller that the connection is already open.
    if (server_options == nullptr) {
        *error = request.error != 0 ? request.error : kOutOfMemory;
        return nullptr;
    }
    // This lookup has to wait for the final request.name. *error is still 0 here, which together
    // with the null result means "open already".
    if (find_connection(p, request.name) != nullptr) {
        free_memory(server_options);
        return nullptr;
    }
    DbmsConnection* c = add_connection(p, request.name);
    if (c == nullptr) {
        free_memory(server_options);
        *error = kOutOfMemory;
        return nullptr;
    }
    // The character set has three sources, each overriding the one before: the session's system
    // variable, the x/c option, and further down the name in the server's reply when that is not
    // empty.
    system_text(p->system.dbmscharset, c->charset, sizeof c->charset);
    char charset[kCharsetNameSize + 1];
    if (parse_conn_str(server_options, 'x', 'c', sizeof charset, charset))
        std::snprintf(c->charset, sizeof c->charset, "%.63s", charset);

    uint8_t* reply = nullptr;
    const uint16_t session_number = static_cast<uint16_t>(p->slot + 1);
    *error = open_connection_internal(&c->net_index, dbms, request.protocol, server_options, user,
                                      password, session_number, &reply, error_class);
    // The exchange has closed its own network connection by now, so only the option string and the
    // record are undone.
    if (*error != 0) {
        free_memory(server_options);
        remove_connection(p, c);
        return nullptr;
    }
    std::snprintf(c->user, sizeof c->user, "%s", user);
    c->format = reply[reply_at::kFormat];
    c->byte_swap = c->format != 1 ? 1 : 0;
    c->version = load_le32(reply + reply_at::kVersion);
    copy_name(c->brand, reply + reply_at::kBrand, sizeof c->brand);
    copy_name(c->server, reply + reply_at::kServerName, sizeof c->server);
    if (reply[reply_at::kCharset] != '\0') copy_name(c->charset, reply + reply_at::kCharset, sizeof c->charset);

    if (is_own_brand(c->brand)) {
        c->own_brand = 1;
        const ResultCode linked = open_link(c, reply);
        // Unlike after a failed login, the network connection is open and the reply is held here,
        // so both have to go as well.
        if (linked != kOk) {
            c->link = nullptr;
            NetClose(c->net_index);
            free_wiped(reply, kLoginReplySize);
            free_memory(server_options);
            remove_connection(p, c);
            *error = linked;
            *error_class = kErrorClassClient;
            return nullptr;
        }
    } else {
        c->own_brand = 0;
        c->link = nullptr;
    }
    // Slot + 1 keeps the key from being null for slot 0; interrupt_callback subtracts the 1 again.
    // The shift needs a 64-bit uintptr_t.
    const auto key = (static_cast<uintptr_t>(static_cast<uint32_t>(p->slot + 1)) << 32) | p->creation_time;
    NetInterrupt(c->net_index, interrupt_callback, reinterpret_cast<void*>(key));
    // The login time is passed as a pointer into the reply, so this must come before the reply is
    // wiped and freed.
    set_login_values(p, load_le32(reply + reply_at::kConnection), reply + reply_at::kLoginTime, c->user);
    free_wiped(reply, kLoginReplySize);
    if (initial) std::snprintf(session->first_server, sizeof session->first_server, "%s", c->name);
    p->current_connection = c;
    *error_class = kErrorClassClient;
    return server_options;
}

int16_t open_session_connection(const char* user, const char* password, const char* server,
                                const char* options, int16_t* error_class) {
    Result32 error = 0;
    int16_t ignored = 0;
    if (error_class == nullptr) error_class = &ignored;
    // A connection that is already open leaves error at 0 and so counts as success. The option
    // string is null on failure, so free_memory has to accept null.
    char* server_options = open_connection(user, password, 1, server, options, &error, error_class);
    free_memory(server_options);
    return result_primary(error);
}

void close_connection_internal(DalProcess* p, DbmsConnection* c) {
    NetClose(c->net_index);
    c->net_index = 0;
    finish_requests_of(p, c);
    detach_cursors(c);
    if (c->link != nullptr) {
        vm::dd_close_connection(c->link);
        c->link = nullptr;
    }
    drop_aliases_of(p, c);
    remove_connection(p, c);
}

void close_all_connections() {
    DalProcess* p = current.process;
    if (p == nullptr) return;
    // The loop ends because each pass takes one record off the list. The list head serves when no
    // connection is current. The client session goes after the loop, since closing still finishes
    // requests of this process.
    while (p->current_connection != nullptr || p->connections != nullptr) {
        DbmsConnection* c = p->current_connection != nullptr ? p->current_connection : p->connections;
        close_connection_internal(p, c);
    }
    drop_client_session(p);
}

}  // namespace qx::client
