/*
 * Works out where a connection goes: the host, service and brand from a description, and the port
 * from a service and brand. Explicit options win, then the "host:service" text, then the server
 * name and the loopback address. The resulting service and brand feed the port calculation, which
 * takes a numeric service at face value and hashes other names into a band of ports chosen by
 * brand id. Address and number parsing accept blanks around the values but refuse trailing text.
 */
#include "comms/tcp/tcp_service_names.h"

#include <cstring>

#include "comms/brands/brand_table.h"
#include "common/base/result_code.h"
#include "common/text/char_classes.h"
#include "common/text/option_strings.h"
#include "common/text/strings.h"

namespace qx {

namespace {

constexpr int32_t kPortBase = 50370;
// Serves as both the hash range and the step between brand bases, so bands do not overlap: ids 0,
// 1 and 3 share 50370 to 50872, id 4 gets 48358 to 48860.
constexpr int32_t kPortSpread = 503;
constexpr int kHttpBrandId = 7;
constexpr size_t kAddressFieldMax = 160;

// Characters that count in a service name's hash; control characters do not.
constexpr uint8_t kHashedClasses = kCharSpaceControl | kCharBlank | kCharPunctuation |
                                   kCharDigit | kCharUpper | kCharLower;

bool is_blank_char(char c) {
    return c == ' ' || c == '\t';
}

// Tries the text as get_brand_id knows it, then as a long name through its row's short name. An
// unknown brand gives 0, the same as no brand.
int brand_id_of(const char* brand) {
    if (brand == nullptr || brand[0] == '\0') return 0;
    int id = get_brand_id(brand);
    if (id != 0) return id;
    const BrandRow* row = find_brand_long_name(brand);
    return row != nullptr ? get_brand_id(row->short_name) : 0;
}

// The number of a numeric service modulo 65536, digit by digit so that 21 digits
// never overflow; a negative number counts down from 65536.
int32_t numeric_port(const char* digits) {
    bool negative = digits[0] == '-';
    uint32_t value = 0;
    for (const char* p = negative ? digits + 1 : digits; *p != '\0'; ++p) {
        value = (value * 10u + static_cast<uint32_t>(*p - '0')) % 65536u;
    }
    // "-1" becomes 65535; the modulo keeps "-0" at 0 instead of 65536.
    if (negative) value = (65536u - value) % 65536u;
    return static_cast<int32_t>(value);
}

}  // namespace

int32_t service_name2port(const char* service, const char* brand) {
    if (service == nullptr) service = "";
    int id = brand_id_of(brand);
    // Room for 21 digits, a sign and the NUL, so is_number never cuts the number here.
    char digits[kTcpNumberDigitsMax + 2];
    if (is_number(service, digits, sizeof digits)) {
        // "80" gives 81 for the HTTP brand, and "65535" wraps to 0.
        int32_t port = numeric_port(digits) + (id == kHttpBrandId ? 1 : 0);
        return port % 65536;
    }
    int32_t base = (id == 0 || id == 1 || id == 3) ? kPortBase : kPortBase - kPortSpread * id;
    uint32_t h = 1;  // wraps as the hash always did in 32 bits
    for (const char* p = service; *p != '\0'; ++p) {
        auto byte = static_cast<unsigned char>(*p);
        if ((ctype_sql[byte] & kHashedClasses) == 0) continue;
        // Lower-casing makes the hash ignore case. Bytes from 128 up turn negative and are
        // sign-extended before the multiplication; treating them as unsigned would change the
        // port. Without a brand, "a" gives 1 * 98 + 1 = 99, so port 50469.
        auto c = static_cast<int8_t>(sql_tolower(byte));
        h = h * static_cast<uint32_t>(static_cast<int32_t>(c) + 1) + 1u;
    }
    // The remainder is taken signed, so a hash with its top bit set can give a negative r;
    // dropping the sign brings it back to 0 to 502.
    int32_t r = static_cast<int32_t>(h) % kPortSpread;
    if (r < 0) r = -r;
    return (base + r) % 65536;
}

int is_number(const char* text, char* digits, size_t size) {
    if (text == nullptr) return 0;
    const char* p = text;
    while (is_blank_char(*p)) ++p;
    const char* start = p;
    if (*p == '-') ++p;
    const char* first_digit = p;
    while (*p >= '0' && *p <= '9') ++p;
    ptrdiff_t count = p - first_digit;
    const char* end = p;
    while (is_blank_char(*p)) ++p;
    // The sign is not counted among the 21 digits, and a blank between sign and digits leaves a
    // count of 0, so "- 5" is refused.
    if (*p != '\0' || count < 1 || count > kTcpNumberDigitsMax) return 0;
    if (digits != nullptr && size > 0) {
        size_t n = static_cast<size_t>(end - start);
        if (n > size - 1) n = size - 1;
        std::memcpy(digits, start, n);
        digits[n] = '\0';
    }
    return 1;
}

int host_name2ip(const char* text, uint8_t address[4]) {
    if (text == nullptr) return 0;
    uint8_t parts[4] = {0, 0, 0, 0};
    const char* p = text;
    for (int part = 0; part < 4; ++part) {
        while (is_blank_char(*p)) ++p;
        if (*p < '0' || *p > '9') return 0;
        uint32_t value = 0;
        while (*p >= '0' && *p <= '9') {
            if (value < 256) value = value * 10u + static_cast<uint32_t>(*p - '0');
            ++p;
        }
        parts[part] = static_cast<uint8_t>(value >= 256 ? 0 : value);
        while (is_blank_char(*p)) ++p;
        if (part < 3) {
            if (*p != '.') return 0;
            ++p;
        }
    }
    if (*p != '\0') return 0;
    if (address != nullptr) std::memcpy(address, parts, 4);
    return 1;
}

int32_t get_host_and_service(const char* server_name, const char* options,
                             char host[kTcpHostSize], char service[kTcpServiceSize],
                             char brand[kTcpBrandSize]) {
    // Emptied before the checks, so the outputs are valid strings even when an error is returned.
    host[0] = '\0';
    service[0] = '\0';
    brand[0] = '\0';
    if (options == nullptr || std::strlen(options) <= 2) return kBadConnectionOptions;
    if (server_name == nullptr || server_name[0] == '\0' ||
        std::strlen(server_name) > kTcpServiceNameMax) {
        return kBadServerName;
    }
    parse_conn_str(options, 'n', 0, kTcpServiceNameMax + 1, service);
    parse_conn_str(options, 'z', 0, 61, host);
    if (!parse_conn_str(options, 'b', 0, 33, brand)) {
        max_strcpy(kTcpBrandSize, brand, own_brand());
    }
    if (service[0] != '\0' && host[0] != '\0') return kOk;

    // "host:service" from option o, else from the text before the first option; a
    // field that starts with an option counts as empty.
    char field[kAddressFieldMax + 1] = {};
    if (!parse_conn_str(options, 'o', 0, sizeof field, field)) {
        parse_conn_str(options, 0, 0, sizeof field, field);
    }
    char field_host[61] = {};
    char field_service[kTcpServiceNameMax + 1] = {};
    // next_string is not given the text, so it depends on this call coming first;
    // parse_string(nullptr) ends the pass before the local field goes out of scope.
    parse_string(field);
    if (next_string(field_host, sizeof field_host, false, true) != nullptr) {
        next_string(field_service, sizeof field_service, false, true);
    }
    parse_string(nullptr);
    if (host[0] == '\0') max_strcpy(kTcpHostSize, host, field_host);
    if (service[0] == '\0') max_strcpy(kTcpServiceSize, service, field_service);

    // With no service named anywhere, the server name stands in for it; its length was checked
    // above, so it fits.
    if (service[0] == '\0') max_strcpy(kTcpServiceSize, service, server_name);
    if (host[0] == '\0') max_strcpy(kTcpHostSize, host, kTcpLoopbackName);
    return kOk;
}

}  // namespace qx
