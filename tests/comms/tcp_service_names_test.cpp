// Ports of services and the host and service of a connection description.
#include <gtest/gtest.h>

#include <string>

#include "comms/tcp/tcp_service_names.h"
#include "common/base/result_code.h"

namespace qx {
namespace {

// A numeric service is its own port, plus 1 for HTTP, taken modulo 65536: 65535 with HTTP wraps to
// 0 and -1 becomes 65535. Any other name gives a value added to a base chosen by the brand,
// ignoring case. For "abc" that value is 357, so Drovik gives 48358 + 357 = 48715. A missing,
// empty or unknown brand gives the same port as Quarlinde.
TEST(TcpServiceNames, ports_derive_from_name_and_brand_as_clients_compute_them) {
    struct Case {
        const char* service;
        const char* brand;
        int32_t port;
    };
    const Case cases[] = {
        {"abc", nullptr, 50727},
        {"abc", "", 50727},
        {"ABC", nullptr, 50727},
        {"1234", "HTTP", 1235},
        {"1234", "http", 1235},
        {"1234", "", 1234},
        {" 1234 ", "Quarlinde", 1234},
        {"65536", nullptr, 0},
        {"65535", "HTTP", 0},
        {"-1", nullptr, 65535},
        {"123456789012345678901", nullptr, 27701},  // exact modulo 65536
        {"srv", nullptr, 50586},
        {"abc", "Drovik", 48358 + 357},
        {"abc", "Remote", 47352 + 357},
        {"abc", "HTTP", 46849 + 357},
        {"abc", "VeskSQL", 50727},
        {"abc", "Quarlinde", 50727},
        // A long brand name takes the id of its short name: "Application Server" is
        // Drovik, "Database Server" is Quarlinde (the base of id 3).
        {"abc", "Application Server", 48715},
        {"abc", "Database Server", 50727},
        {"abc", "Nobody", 50727},
        // Control characters do not count.
        {"a\x01" "bc", nullptr, 50727},
        {"\x02" "srv\x1f", nullptr, 50586},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(service_name2port(c.service, c.brand), c.port)
            << "\"" << c.service << "\" brand " << (c.brand != nullptr ? c.brand : "(none)");
    }
}

// Blanks are dropped only around the number, and a minus sign is kept in the digits while a plus
// sign is refused. The limit counts digits: 21 pass and 22 do not.
TEST(TcpServiceNames, is_number_takes_blanks_a_sign_and_1_to_21_digits) {
    struct Case {
        const char* text;
        int result;
        const char* digits;
    };
    const Case cases[] = {
        {"1234", 1, "1234"},
        {"  -42 ", 1, "-42"},
        {"123456789012345678901", 1, "123456789012345678901"},
        {"1234567890123456789012", 0, ""},
        {"", 0, ""},
        {"-", 0, ""},
        {"12a", 0, ""},
        {"1 2", 0, ""},
        {"+5", 0, ""},
    };
    for (const Case& c : cases) {
        // 32 bytes hold a sign, 21 digits and the terminator with room to spare.
        char digits[32] = "";
        EXPECT_EQ(is_number(c.text, digits, sizeof digits), c.result) << "\"" << c.text << "\"";
        if (c.result) {
            EXPECT_STREQ(digits, c.digits);
        }
    }
}

// A part above 255 does not make the text invalid; it becomes 0. It is not cut to its low byte:
// 99999999999 would then give 255 instead of the expected 0.
TEST(TcpServiceNames, host_name2ip_reads_exactly_four_parts) {
    struct Case {
        const char* text;
        int result;
        uint8_t address[4];
    };
    const Case cases[] = {
        {"127.0.0.1", 1, {127, 0, 0, 1}},
        {" 10 . 1 .2. 3 ", 1, {10, 1, 2, 3}},
        {"10.256.2.3", 1, {10, 0, 2, 3}},
        {"10.99999999999.2.3", 1, {10, 0, 2, 3}},
        {"10.1.2", 0, {}},
        {"10.1.2.3.4", 0, {}},
        {"10..2.3", 0, {}},
        {"host.example", 0, {}},
    };
    for (const Case& c : cases) {
        // The 9s occur in no expected address, so a part that was never written is noticed.
        uint8_t address[4] = {9, 9, 9, 9};
        EXPECT_EQ(host_name2ip(c.text, address), c.result) << c.text;
        if (!c.result) continue;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(address[i], c.address[i]) << c.text;
    }
}

TEST(TcpServiceNames, descriptions_give_host_service_and_brand) {
    struct Case {
        const char* server;
        const char* options;
        int32_t result;
        const char* host;
        const char* service;
        const char* brand;
    };
    // One name that is too long for a server name; it is a named object because the table keeps
    // only a pointer to its text.
    const std::string long_name(41, 's');
    const Case cases[] = {
        {"srv", nullptr, kBadConnectionOptions, "", "", ""},
        {"srv", "ab", kBadConnectionOptions, "", "", ""},
        {nullptr, "\\zdbhost", kBadServerName, "", "", ""},
        {long_name.c_str(), "\\zdbhost", kBadServerName, "", "", ""},
        {"srv", "\\zdbhost", 0, "dbhost", "srv", "Quarlinde"},
        {"srv", "\\ndb1\\zh1", 0, "h1", "db1", "Quarlinde"},
        {"srv", "h2:s2", 0, "h2", "s2", "Quarlinde"},
        {"srv", "\\oh3:s3\\bVeskSQL", 0, "h3", "s3", "VeskSQL"},
        {"srv", "\\xq", 0, "127.0.0.1", "srv", "Quarlinde"},
        {"srv", "h4\\n5000", 0, "h4", "5000", "Quarlinde"},
        {"srv", "\\n5000\\z127.0.0.1", 0, "127.0.0.1", "5000", "Quarlinde"},
    };
    for (const Case& c : cases) {
        // The outputs start as "x", so a field the call leaves unwritten cannot pass as a correct
        // result.
        char host[kTcpHostSize] = "x";
        char service[kTcpServiceSize] = "x";
        char brand[kTcpBrandSize] = "x";
        EXPECT_EQ(get_host_and_service(c.server, c.options, host, service, brand), c.result)
            << (c.options != nullptr ? c.options : "(no options)");
        // After a refusal the contents of the three outputs are not checked.
        if (c.result != 0) continue;
        EXPECT_STREQ(host, c.host) << c.options;
        EXPECT_STREQ(service, c.service) << c.options;
        EXPECT_STREQ(brand, c.brand) << c.options;
    }
}

}  // namespace
}  // namespace qx
