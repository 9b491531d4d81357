/*
 * Logs a session in to a server: opens a transport connection, sends one login packet and reads
 * the reply into a result code and an error class. Network calls finish through completions that
 * fill a SyncWait, while the caller loops in wait_step, which keeps the server, the dictionary and
 * the network running. open_connection_internal drives the whole sequence and undoes it on
 * failure. Buffers that carried a password or a reply are wiped before they are freed.
 */
#include "client/connections/login_exchange.h"

#include <algorithm>
#include <cerrno>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "client/requests/dictionary_requests.h"
#include "common/base/byte_order.h"
#include "common/base/codes.h"
#include "common/base/connect_reply_layout.h"
#include "common/base/server_answer.h"
#include "common/base/statement_header.h"
#include "common/memory/small_objects.h"
#include "common/process/ticks_and_wait.h"
#include "common/text/option_strings.h"
#include "comms/byteorder/byte_swap.h"
#include "comms/connections/net_api.h"
#include "comms/generic/gen_api.h"
#include "comms/generic/wait_clock.h"
#include "comms/images/statement_layout.h"
#include "datadic/connections/dictionary_statements.h"
#include "datadic/passwords/connect_encoding.h"
#include "datadic/passwords/password_scrambling.h"
#include "dal/process/session_result.h"
#include "server/core/server_global.h"
#include "server/core/service_pass.h"

namespace qx::client {

namespace {

namespace body = statement_body;
namespace reply_at = connect_reply;

constexpr size_t kFixedLength = 268;  // L = 268 + n
constexpr size_t kWaitSleepMs = 10;

// An option's value cut to `room` characters ("" when absent).
void option_text(const char* options, char letter, char second, char* out, size_t room) {
    // Absent options leave out as an empty text.
    char value[256];
    out[0] = '\0';
    if (options == nullptr || !parse_conn_str(options, letter, second, sizeof value, value)) return;
    std::memcpy(out, value, std::min(std::strlen(value), room));
    // A value that fills the room gets no end mark. The callers pass the result to put_field with
    // the same room, and its strnlen stops there.
    if (std::strlen(value) < room) out[std::strlen(value)] = '\0';
}

// Writes no end mark; the rest of the field must already be zero, as the zeroed packet and
// workstation field are.
void put_field(uint8_t* at, const char* text, size_t room) {
    const size_t n = strnlen(text, room);
    std::memcpy(at, text, n);
}

bool confirm_flag(const char* options) {
    char value[4];
    if (options == nullptr || !parse_conn_str(options, 's', 0, sizeof value, value)) return false;
    return std::strcmp(value, "a") == 0 || std::strcmp(value, "A") == 0;
}

// The login's completion: a reply of the other byte order is converted first.
int reply_complete(int32_t index, void* user_data, Result32 status, void* buffer, uint32_t length) {
    // Conversion has to come before sync_complete, because the waiting caller reads the reply as
    // soon as done is set. The length test makes sure that the format byte has arrived, and the
    // minimum keeps the swap inside the reply buffer.
    if (status == 0 && buffer != nullptr && length > reply_at::kFormat) {
        auto* reply = static_cast<uint8_t*>(buffer);
        if (reply[reply_at::kFormat] != 1) byte_swap_result(reply, std::min<size_t>(length, kLoginReplySize));
    }
    return sync_complete(index, user_data, status, buffer, length);
}

}  // namespace

int sync_complete(int32_t, void* user_data, Result32 status, void*, uint32_t) {
    auto* wait = static_cast<SyncWait*>(user_data);
    // Status is stored before done, since a waiter that sees done reads the status next.
    wait->status = status;
    wait->done = 1;
    return 0;
}

// Has no time limit and returns only when the completion has come.
void wait_for(const SyncWait& wait) {
    while (!wait.done) wait_step();
}

// Done is tested before the clock, so a completion that arrives in the last step still counts even
// when the limit has passed.
bool wait_within(const SyncWait& wait, uint32_t limit_ms) {
    const uint32_t start = wait_clock_ms();
    while (!wait.done) {
        if (wait_clock_ms() - start >= limit_ms) return false;
        wait_step();
    }
    return true;
}

// A positive primary code is a system error number. It moves to the secondary place, and the
// negative family code, or kConnectFailed without one, becomes primary: (111, 0) becomes
// (kConnectFailed, 111). Other results pass unchanged.
Result32 transport_error(Result32 status) {
    const ResultCode primary = result_primary(status);
    if (primary <= 0) return status;
    const ResultCode family = result_secondary(status);
    return make_result(family < 0 ? family : kConnectFailed, primary);
}

// One turn of waiting: a server with work goes first, then the network. It sleeps only when the
// network call returned 0 and no dictionary request is pending, which is asked again after that
// call. A pending dictionary request thus never waits out a sleep.
void wait_step() {
    if (Check_Server()) {
        yield_to_server();
    } else if (dictionary_request_pending()) {
        NetService();
    } else if (NetServiceBeforeWait() == 0 && !dictionary_request_pending()) {
        go_to_sleep(kWaitSleepMs);
    }
    // Dictionary answers are applied by the dictionary's service pass.
    if (dictionary_request_pending()) dd::dd_service(1);
}

// Option \c gives the field as it is. Otherwise it holds the node name and the process id, and a
// long node name is cut so that the id stays whole: " pid:1234" takes 9 characters and leaves the
// node kWorkstationSize - 9. The field is zero padded and may lack an end mark.
void login_workstation(const char* options, const char* node, long pid, char* field) {
    std::memset(field, 0, kWorkstationSize);
    char value[kWorkstationSize + 1];
    option_text(options, 'c', 0, value, kWorkstationSize);
    if (value[0] != '\0') {
        put_field(reinterpret_cast<uint8_t*>(field), value, kWorkstationSize);
        return;
    }
    char pid_text[32];
    const int pid_length = std::snprintf(pid_text, sizeof pid_text, " pid:%ld", pid);
    // The sizes are unsigned, so the comparison keeps the subtraction from wrapping round.
    const size_t room = kWorkstationSize > static_cast<size_t>(pid_length)
                            ? kWorkstationSize - static_cast<size_t>(pid_length)
                            : 0;
    const size_t node_length = std::min(std::strlen(node), room);
    std::memcpy(field, node, node_length);
    std::memcpy(field + node_length, pid_text,
                std::min(static_cast<size_t>(pid_length), kWorkstationSize - node_length));
}

// On success the caller owns the packet and should release it with free_wiped, because it carries
// the password. On failure packet and length are not set.
ResultCode build_connect_packet(const LoginFields& fields, uint8_t** packet, uint32_t* length) {
    const char* options = fields.options != nullptr ? fields.options : "";
    // Counts the end mark and rounds up to a multiple of 4: an empty text or 3 characters take 4
    // bytes, 4 characters take 8.
    const size_t padded = (std::strlen(options) + 1 + 3) / 4 * 4;
    const size_t total = kFixedLength + padded;
    // Zeroed memory supplies the padding of the fields and the end mark of the options.
    auto* p = static_cast<uint8_t*>(calloc_memory(1, total));
    if (p == nullptr) return kOutOfMemory;
    store_le32(p + statement_header::kLength, static_cast<uint32_t>(total));
    store_le32(p + statement_header::kAnswerSize, static_cast<uint32_t>(kLoginReplySize));
    p[statement_header::kStatementCode] = body::kControl;
    p[statement_header::kSubCode] = body::kSubLogin;
    p[body::kLoginWord48] = 1;
    p[body::kLoginReplyCharset] = 1;
    p[body::kLoginByteOrderMark] = 1;
    p[body::kLoginAdministrator] = confirm_flag(options) ? 1 : 0;
    store_le16(p + body::kLoginWord58, fields.session_number);
    put_field(p + body::kLoginUserName, fields.user, kMaxNameLength);
    const char* password = fields.password != nullptr ? fields.password : "";
    _mvptr(password, p + body::kLoginPassword, kLoginPasswordField);
    store_le32(p + body::kLoginClientVersion, kClientVersion);
    struct utsname host {};
    // Without a node name the workstation field still gets the process id.
    if (uname(&host) != 0) host.nodename[0] = '\0';
    login_workstation(options, host.nodename, static_cast<long>(getpid()),
                      reinterpret_cast<char*>(p + body::kLoginWorkstation));
    char value[kWorkstationSize + 1];
    option_text(options, 'a', 0, value, kWorkstationSize);
    put_field(p + body::kLoginApplication, value, kWorkstationSize);
    option_text(options, 'i', 0, value, kWorkstationSize);
    put_field(p + body::kLoginInformation, value, kWorkstationSize);
    std::memcpy(p + body::kLoginOptions, options, std::strlen(options));
    // The password goes in a second time, into a longer field whose place moves with the padded
    // length of the options.
    _mvptr(password, p + body::kLoginOptions + padded, kLongPasswordField);
    correct_reserve_for_sending(p);
    *packet = p;
    *length = static_cast<uint32_t>(total);
    return kOk;
}

// Needs the full size of the buffer, and accepts null. explicit_bzero is used because a plain
// memset just before a free may be optimised away.
void free_wiped(uint8_t* buffer, size_t size) {
    if (buffer == nullptr) return;
    explicit_bzero(buffer, size);
    free_memory(buffer);
}

// Makes the buffer read as a failed login until a real reply overwrites it, so silence from the
// server cannot pass for success.
void preset_login_reply(uint8_t* reply) {
    std::memset(reply, 0, kLoginReplySize);
    store_le32(reply + reply_at::kError, static_cast<uint32_t>(make_result(kNoLoginReply)));
    reply[reply_at::kType] = server_answer::kResNoData;
    reply[reply_at::kErrorClass] = kErrorClassNetwork;
}

// Gives a server's error a negative primary code: 5 becomes -5, and 0 becomes
// kServerErrorWithoutCode. An error without a code therefore still counts as one.
Result32 check_error(Result32 error) {
    ResultCode primary = result_primary(error);
    if (primary == 0) primary = kServerErrorWithoutCode;
    else if (primary > 0) primary = static_cast<ResultCode>(-primary);
    return make_result(primary, result_secondary(error));
}

// An error in the reply's header wins and brings its own class. After that the type decides, read
// from its second place when the first is 0. A result type fails when its value is not 0, an error
// type is put together from two 16-bit codes, and other types count as success.
Result32 login_reply_result(const uint8_t* reply, int16_t* error_class) {
    const Result32 header = static_cast<Result32>(load_le32(reply + reply_at::kError));
    if (header != 0) {
        *error_class = reply[reply_at::kErrorClass];
        return header;
    }
    uint8_t type = reply[reply_at::kType];
    if (type == 0) type = reply[reply_at::kTypeAlt];
    *error_class = kErrorClassServer;
    if (type == server_answer::kResResult) {
        const Result32 result = static_cast<Result32>(load_le32(reply + reply_at::kResult));
        return result != 0 ? check_error(result) : 0;
    }
    if (type == server_answer::kResError) {
        const Result32 result = make_result(static_cast<ResultCode>(load_le16(reply + reply_at::kLevel)),
                                            static_cast<ResultCode>(load_le16(reply + reply_at::kConnection)));
        return check_error(result);
    }
    return 0;
}

Result32 open_connection_internal(int32_t* index, const char* server, const char* protocol,
                                  const char* options, const char* user, const char* password,
                                  uint16_t session_number, uint8_t** reply_out,
                                  int16_t* error_class) {
    *index = 0;
    *reply_out = nullptr;
    *error_class = kErrorClassClient;
    char login_user[kObjectNameSize] = {};
    char login_password[kMaxPasswordLength + 8] = {};
    std::snprintf(login_user, sizeof login_user, "%s", user);
    if (password != nullptr) std::snprintf(login_password, sizeof login_password, "%s", password);
    char value[kConnectTextMax + 1];
    // For the user "*@*" the options name the real user, and the password passed in is replaced.
    // The new one is the converted \sq value, or the user name itself when that option is missing
    // or cannot be converted.
    if (std::strcmp(user, "*@*") == 0 && options != nullptr &&
        parse_conn_str(options, 's', 'u', sizeof login_user, login_user)) {
        const char* given = login_user;
        if (parse_conn_str(options, 's', 'q', sizeof value, value) &&
            convert_access(value, sizeof value, 1) == kOk)
            given = value;
        const size_t n = std::strlen(given);
        if (n > kMaxPasswordLength) {
            explicit_bzero(value, sizeof value);
            return kLoginTooLong;
        }
        std::memcpy(login_password, given, n + 1);
        explicit_bzero(value, sizeof value);
    }
    uint8_t* packet = nullptr;
    uint32_t length = 0;
    const LoginFields fields{login_user, login_password, options, session_number};
    ResultCode built = build_connect_packet(fields, &packet, &length);
    // The packet now holds what it needs, so the plain copy is wiped before the result is even
    // looked at. The fields record still points at this buffer and must not be used again.
    explicit_bzero(login_password, sizeof login_password);
    if (built != kOk) return built;
    // Allocated before the connection is opened, so a lack of memory leaves nothing to close.
    auto* reply = static_cast<uint8_t*>(alloc_memory(kLoginReplySize));
    if (reply == nullptr) {
        free_wiped(packet, length);
        return kOutOfMemory;
    }
    // Rule 3: the transport's own limit, which its connect already keeps.
    const uint32_t limit = connect_limit_ms(options);
    // The completions write into this record on the stack, so the failure paths close the
    // connection before the function returns.
    SyncWait wait{};
    Result32 status = NetOpen(index, protocol, server, options, sync_complete, &wait);
    if (status == 0) status = wait_within(wait, limit) ? wait.status : make_result(kConnectFailed, ETIMEDOUT);
    if (status != 0) {
        // A failed completion leaves the entry behind; it is closed like every other
        // failure after the start (rule 1).
        if (*index != 0) NetClose(*index);
        *error_class = kErrorClassNetwork;
        free_wiped(packet, length);
        // Nothing has been received into it yet, so it needs no wiping.
        free_memory(reply);
        *index = 0;
        return transport_error(status);
    }
    // Must come before the send, or it could overwrite a reply that has already arrived.
    preset_login_reply(reply);
    // Done is still set from the opening; without the reset the next wait would end at once,
    // before any reply.
    wait = SyncWait{};
    // The limit starts afresh here, so opening and login together may take up to twice as long.
    status = NetSend(*index, packet, length, reply, kLoginReplySize, reply_complete, &wait, 1);
    // No reply in time: the preset stands (-12577, class 2).
    if (status == 0 && wait_within(wait, limit)) status = wait.status;
    free_wiped(packet, length);
    if (status != 0) {
        *error_class = kErrorClassNetwork;
        status = transport_error(status);
    } else {
        // Sets the server's class even on success, which is why the class is put back to the
        // client's before the return.
        status = login_reply_result(reply, error_class);
    }
    // A refused login takes the same way out as a network failure: connection closed, index 0 and
    // no reply handed over.
    if (status != 0) {
        NetClose(*index);
        *index = 0;
        free_wiped(reply, kLoginReplySize);
        return status;
    }
    *error_class = kErrorClassClient;
    *reply_out = reply;
    // The connection stays open, and the reply now belongs to the caller.
    return 0;
}

}  // namespace qx::client
