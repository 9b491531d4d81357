// LOGIN: the session block of the connection, the privilege level the Master gives
// the login, and the ConnectReply.
//
// 1. The packet's password fields are read once and then wiped in the statement area,
//    on every path; the session keeps only the stored form (common/base/session_block.h).
// 2. The 32-byte field is read only when the option string's NUL lies inside the image
//    and the field lies inside it after the padded string, and only when it holds a
//    scrambled block; else the 12-byte field.
// 3. A refused LOGIN leaves the session logged out: level 0, user 0, the login's names
//    kept for the log lines.
#include <string.h>

#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/server_answer.h"
#include "common/base/session_block.h"
#include "common/text/object_names.h"
#include "common/text/option_strings.h"
#include "common/time/timestamp.h"
#include "comms/images/statement_layout.h"
#include "datadic/connections/connection_records.h"
#include "datadic/ddl/users/logins.h"
#include "datadic/ddl/users/user_rows.h"
#include "datadic/passwords/password_scrambling.h"
#include "datadic/passwords/stored_form.h"
#include "server/answers/answer_pages.h"
#include "server/connections/connection_info.h"
#include "server/core/server_global.h"
#include "server/core/server_settings.h"
#include "server/core/service_report.h"
#include "server/dispatch/dispatch_handlers.h"
#include "server/startup/server_environment.h"
#include "values/unicode/charset_map.h"

namespace qx {
namespace {

namespace sb = session_block;
namespace sl = statement_body;
namespace sa = server_answer;

// ConnectReply (ServerAnswer of 192 bytes, 128 without the character set).
constexpr size_t kReplySize = 192;
constexpr size_t kReplyShortSize = 128;
constexpr size_t kReplyFormat = 21;      // u8: 1
constexpr size_t kReplyLevel = 26;       // i16
constexpr size_t kReplyConnection = 28;  // i32
constexpr size_t kReplyVersion = 32;     // i32
constexpr size_t kReplyLoginTime = 56;   // 8 bytes
constexpr size_t kReplyBrand = 64;       // char[32]
constexpr size_t kReplyServer = 96;      // char[32]
constexpr size_t kReplyCharset = 128;    // char[64]
constexpr size_t kReplyCharsetSize = 64;
constexpr uint32_t kServerVersion = 4039;
constexpr uint32_t kOldClientVersion = 0x3008;
constexpr char kOldBrand[] = "VeskSQL";

constexpr size_t kTextRoom = kLongPasswordField + kStoredFormSize;

void store_datetime(uint8_t* at, const DateTime& t) {
    store_le16(at, t.date.year);
    at[2] = t.date.month;
    at[3] = t.date.day;
    at[4] = t.time.hour;
    at[5] = t.time.minute;
    at[6] = t.time.second;
    at[7] = t.time.hundredths;
}

void copy_name(uint8_t* at, const char* name, size_t size) {
    std::memset(at, 0, size);
    std::memcpy(at, name, strnlen(name, size - 1));
}

}  // namespace

uint8_t* long_password_field(uint8_t* packet, uint32_t length) {
    if (length < sl::kLoginSize) return nullptr;
    const auto* options = reinterpret_cast<const char*>(packet + sl::kLoginOptions);
    const size_t room = length - sl::kLoginOptions;
    const size_t text = strnlen(options, room);
    if (text == room) return nullptr;  // no NUL inside the image
    const size_t padded = (text + 1 + 3) / 4 * 4;
    if (padded > room || kLongPasswordField > room - padded) return nullptr;
    return packet + sl::kLoginOptions + padded;
}

void wipe_login_passwords(uint8_t* packet, uint32_t length) {
    if (length >= sl::kLoginPassword + kLoginPasswordField) {
        explicit_bzero(packet + sl::kLoginPassword, kLoginPasswordField);
    }
    if (uint8_t* field = long_password_field(packet, length)) explicit_bzero(field, kLongPasswordField);
}

Result32 ds_login_stat(ServerProcess* process) {
    uint8_t* packet = process_request(process);
    const uint32_t length = load_le32(packet + statement_header::kLength);
    const auto connection = static_cast<int32_t>(process->connection);

    // Invariants 1 and 2: the text, then at once its stored form.
    char login[kObjectNameSize] = {};
    std::memcpy(login, packet + sl::kLoginUserName, kObjectNameMax);
    char text[kTextRoom] = {};
    uint8_t* long_field = long_password_field(packet, length);
    if (long_field != nullptr && is_scrambled_field(long_field, kLongPasswordField)) {
        _copystack(long_field, text, kLongPasswordField);
    } else {
        _copystack(packet + sl::kLoginPassword, text, kLoginPasswordField);
    }
    wipe_login_passwords(packet, length);
    _lookup(text, sizeof text, login);

    ConnectionSessionBlock block{};
    store_le32(block.bytes + sb::kTransaction, sb::kNoTransactionWord);
    DateTime now;
    timestamp(&now);
    store_datetime(block.bytes + sb::kLoginTime, now);
    std::memcpy(block.bytes + sb::kPacket, packet + sb::kPacketFrom, sb::kPacketBytes);
    std::memcpy(block.bytes + sb::kStoredPassword, text, kStoredFormSize);
    explicit_bzero(text, sizeof text);

    dd::UserRecord user;
    int16_t level = dd::kLevelNone;
    Result32 result = dd::ds_get_high_priv(login, reinterpret_cast<const char*>(block.bytes + sb::kStoredPassword),
                                           &user, &level, IsLocal(connection));
    if (result == 0 && packet[sl::kLoginAdministrator] == 1 && level != dd::kLevelAdministrator) {
        result = make_result(kAdminLoginDenied);
    }
    if (result != 0) {
        // Invariant 3.
        level = dd::kLevelNone;
        user = dd::UserRecord{};
        objname_cpy(user.name, login);
        user.abort_time = dd::kDefaultAbortTime;
    }
    store_le16(block.bytes + sb::kPrivilege, static_cast<uint16_t>(level));
    store_le32(block.bytes + sb::kUserId, static_cast<uint32_t>(user.id));
    copy_name(block.bytes + sb::kUserName, user.name, sb::kNameSize);
    store_le32(block.bytes + sb::kAbortTime, static_cast<uint32_t>(user.abort_time));
    ComInfo(connection, nullptr, &block);
    if (result == 0 && !ds_confirm(login)) set_server_flags(kServerFlagUsersChanged);
    // The process's dictionary connection is the login's, nobody's after a refusal.
    if (auto* dictionary = static_cast<DictionaryConnection*>(process->dictionary_connection)) {
        dictionary->privilege_level = level;
        std::memset(dictionary->user_name, 0, sizeof dictionary->user_name);
        if (result == 0) objname_cpy(dictionary->user_name, login);
    }

    const bool with_charset = packet[sl::kLoginReplyCharset] != 0;
    if (!new_answer(process, kReplySize)) return make_result(kServerNoMemory);
    uint8_t* reply = process->answer;
    std::memset(reply, 0, kReplySize);
    store_le32(reply + sa::kError, static_cast<uint32_t>(result));
    reply[kReplyFormat] = 1;
    reply[sa::kType] = result_failed(result) ? sa::kResNoData : sa::kResLogin;
    store_le16(reply + kReplyLevel, static_cast<uint16_t>(level));
    store_le32(reply + kReplyConnection, static_cast<uint32_t>(connection));
    store_le32(reply + kReplyVersion, kServerVersion);
    std::memcpy(reply + kReplyLoginTime, block.bytes + sb::kLoginTime, 8);
    const uint32_t client = load_le32(packet + sl::kLoginClientVersion);
    copy_name(reply + kReplyBrand, client <= kOldClientVersion ? kOldBrand : my_brand(), sb::kNameSize);
    copy_name(reply + kReplyServer, data_server_name(), sb::kNameSize);
    if (with_charset && server_global.conversion.charset != nullptr) {
        char name[kReplyCharsetSize] = {};
        if (Uni_CharsetName(server_global.conversion.charset, name, sizeof name) == 0) {
            copy_name(reply + kReplyCharset, name, kReplyCharsetSize);
        }
    }
    process->answer_length = with_charset ? kReplySize : kReplyShortSize;
    return result;
}

}  // namespace qx
