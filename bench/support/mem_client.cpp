/*
 * Runs a client and the data server on one thread. Each exchange clears the done flag, starts the
 * transfer and runs service passes until the completion callback sets the flag. The order is
 * connect, log in, open the database, then send requests. All answers land in the client's one
 * buffer, so an answer must be read before the next exchange overwrites it.
 */
#include "bench/support/mem_client.h"

#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/server_answer.h"
#include "common/base/statement_codes.h"
#include "common/base/statement_header.h"
#include "comms/connections/net_api.h"
#include "datadic/passwords/builtin_password.h"
#include "server/core/service_pass.h"
#include "tests/support/connect_packet.h"

namespace qx::bench {

namespace {

namespace sh = statement_header;
namespace sa = server_answer;

// The user pointer is the MemClient given to NetOpen or NetSend, so the client must not move or go
// away while a transfer is pending.
int completed(int32_t, void* user, Result32 status, void*, uint32_t length) {
    auto* c = static_cast<MemClient*>(user);
    c->done = 1;
    c->status = status;
    c->length = length;
    return 0;
}

}  // namespace

bool connect_mem_client(MemClient* c, const char* server, uint32_t answer_bytes) {
    c->answer.assign(answer_bytes, 0);
    // Cleared before the call, so a completion that arrives inside NetOpen is not lost.
    c->done = 0;
    if (NetOpen(&c->index, "mem", server, nullptr, completed, c) != 0) return false;
    while (!c->done) Service_Server(nullptr);
    return c->status == 0;
}

bool log_in_mem_client(MemClient& c, const char* login, const char* password) {
    char builtin[kBuiltinPasswordLength + 1] = {};
    if (password == nullptr && mpw(builtin, sizeof builtin) != 0) return false;
    test::ConnectOptions o;
    o.user = login;
    o.password = password != nullptr ? password : builtin;
    std::vector<uint8_t> packet = test::connect_packet(o);
    // Wiped only after connect_packet has used it; when the caller gave a password, the buffer was
    // never filled.
    explicit_bzero(builtin, sizeof builtin);
    return mem_exchange(c, packet);
}

bool open_mem_client(MemClient* c, const char* server, const char* login, const char* password,
                     const char* database) {
    if (!connect_mem_client(c, server) || !log_in_mem_client(*c, login, password)) return false;
    std::vector<uint8_t> open(84);
    store_le32(open.data() + sh::kLength, 84);
    open[sh::kStatementCode] = kStmtOpenDatabase;
    // At most 31 characters are copied, so a 40-character name loses its last 9; the rest of the
    // field stays zero from the vector.
    std::strncpy(reinterpret_cast<char*>(open.data() + request_fields::kOpenDatabaseName), database,
                 31);
    store_le32(open.data() + request_fields::kOpenBufferSize,
               static_cast<uint32_t>(c->answer.size()));
    // An answer without an error is not enough: it must also be of the open-database type.
    return mem_request(*c, open) && c->answer[sa::kType] == sa::kResOpenDb;
}

bool mem_exchange(MemClient& c, std::vector<uint8_t>& request,
                  const std::function<void()>& each_pass) {
    c.done = 0;
    if (NetSend(c.index, request.data(), static_cast<uint32_t>(request.size()), c.answer.data(),
                static_cast<uint32_t>(c.answer.size()), completed, &c, 1) != 0)
        return false;
    while (!c.done) {
        Service_Server(nullptr);
        if (each_pass) each_pass();
    }
    // The status tells whether the transfer worked, mem_error what the server answered; both must
    // be 0.
    return c.status == 0 && mem_error(c) == 0;
}

bool mem_request(MemClient& c, const std::vector<uint8_t>& statement,
                 const std::function<void()>& each_pass) {
    // The header is changed before sending, so a copy is used and the caller can send the same
    // statement again.
    std::vector<uint8_t> r = statement;
    store_le32(r.data() + sh::kTimeLimit, 3600);
    correct_reserve_for_sending(r.data());
    return mem_exchange(c, r, each_pass);
}

Result32 mem_error(const MemClient& c) {
    return static_cast<Result32>(load_le32(c.answer.data() + sa::kError));
}

void close_mem_client(MemClient* c) {
    if (c->index != 0) NetClose(c->index);
    // Index 0 means no connection, which makes a second close do nothing.
    c->index = 0;
}

}  // namespace qx::bench
