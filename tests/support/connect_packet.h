// The login request (ConnectPacket) as the SQL client builds it, and the reading of
// the ConnectReply: for the tests that log clients in.
//
// Packet: 48 1; 49 character set wanted; 56 1 (this host's byte order); 57 the
// administrator flag; 58 the session number; 60 the login name; 92 the password in
// its 12-byte scrambled field; 104 the client version; 108 workstation; 140
// application; 172 zone (empty); 204 information; 236 the option string with its NUL,
// padded to 4 bytes; then the password again in its 32-byte scrambled field. The
// length is 268 + the padded options; the header is corrected for sending.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/base/byte_order.h"
#include "common/base/statement_header.h"
#include "datadic/passwords/password_scrambling.h"

namespace qx::test {

struct ConnectOptions {
    std::string user;
    std::string password;
    bool administrator = false;
    bool charset = true;
    uint32_t client_version = 0x4039;
    std::string workstation = "testhost pid:1";
    std::string application;
    std::string information;
    std::string options;
    uint16_t session = 1;
    bool long_field = true;  // the 32-byte field after the options
};

inline std::vector<uint8_t> connect_packet(const ConnectOptions& o) {
    const size_t padded = (o.options.size() + 1 + 3) / 4 * 4;
    const size_t length = 236 + padded + (o.long_field ? kLongPasswordField : 0);
    std::vector<uint8_t> p(length);
    auto text = [&](size_t at, const std::string& value, size_t room) {
        std::memcpy(&p[at], value.data(), std::min(value.size(), room));
    };
    store_le32(&p[statement_header::kLength], static_cast<uint32_t>(length));
    store_le32(&p[statement_header::kAnswerSize], 192);
    p[48] = 1;
    p[49] = o.charset ? 1 : 0;
    p[56] = 1;
    p[57] = o.administrator ? 1 : 0;
    store_le16(&p[58], o.session);
    text(60, o.user, 31);
    _mvptr(o.password.c_str(), &p[92], kLoginPasswordField);
    store_le32(&p[104], o.client_version);
    text(108, o.workstation, 32);
    text(140, o.application, 32);
    text(204, o.information, 32);
    text(236, o.options, o.options.size());
    if (o.long_field) _mvptr(o.password.c_str(), &p[236 + padded], kLongPasswordField);
    correct_reserve_for_sending(p.data());
    return p;
}

// ConnectReply fields.
namespace connect_reply {
inline constexpr size_t kResult = 16;
inline constexpr size_t kFormat = 21;
inline constexpr size_t kType = 22;
inline constexpr size_t kLevel = 26;
inline constexpr size_t kConnection = 28;
inline constexpr size_t kVersion = 32;
inline constexpr size_t kLoginTime = 56;
inline constexpr size_t kBrand = 64;
inline constexpr size_t kServerName = 96;
inline constexpr size_t kCharset = 128;
}  // namespace connect_reply

inline std::string reply_text(const uint8_t* reply, size_t at, size_t room = 32) {
    const char* s = reinterpret_cast<const char*>(reply + at);
    return std::string(s, strnlen(s, room));
}

}  // namespace qx::test
