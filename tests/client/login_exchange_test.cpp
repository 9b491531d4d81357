// The login exchange without a server: the ConnectPacket byte for byte, the reading
// of a ConnectReply's result and class, the workstation text and the names of an
// own-brand connection's dictionary link.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/connections/login_exchange.h"
#include "client/connections/open_connection.h"
#include "common/base/byte_order.h"
#include "common/base/codes.h"
#include "common/base/connect_reply_layout.h"
#include "common/base/statement_header.h"
#include "common/memory/small_objects.h"
#include "comms/images/statement_layout.h"
#include "datadic/passwords/password_scrambling.h"
#include "tests/support/connect_packet.h"

namespace qx::test {
namespace {

namespace body = statement_body;
namespace reply_at = connect_reply;

// Builds a packet with the client's own code and returns a copy, so the built buffer can go back
// through free_wiped at once with the length the builder reported. The build result is checked
// with EXPECT because ASSERT cannot be used in a function that returns a value.
std::vector<uint8_t> packet_of(const client::LoginFields& fields) {
    uint8_t* p = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(client::build_connect_packet(fields, &p, &length), kOk);
    std::vector<uint8_t> out(p, p + length);
    client::free_wiped(p, length);
    return out;
}

// Reads a fixed-width text field. A text that fills its room has no terminator, so strnlen stops
// at the room and keeps the read out of the next field. The offset must lie within the packet.
std::string field(const std::vector<uint8_t>& p, size_t at, size_t room = 32) {
    return std::string(reinterpret_cast<const char*>(&p[at]), strnlen(reinterpret_cast<const char*>(&p[at]), room));
}

TEST(LoginPacket, packets_match_the_servers_reading_for_every_option_length) {
    // The padded size is the option text with its terminator, rounded up to a multiple of 4:
    // "\abc" has 4 characters, needs 5 and takes 8, while the 14 characters of the fourth case
    // need 15 and take 16.
    struct Case {
        const char* options;
        size_t padded;  // n
    };
    const Case cases[] = {{"", 4}, {"\\a", 4}, {"\\abc", 8}, {"\\a app \\i info", 16}, {"\\c ws1\\s a", 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const std::vector<uint8_t> p = packet_of({"alice", "wonder", c.options, 7});
        // The tail after the options moves with n, so a wrong size would make the later offsets
        // meaningless; ASSERT ends the test before they are read.
        ASSERT_EQ(p.size(), 268 + c.padded);
        // The header as the transport takes it: length and answer size less the reserve,
        // no address at 12.
        EXPECT_EQ(load_le32(&p[statement_header::kLength]), 268 + c.padded - 8);
        EXPECT_EQ(load_le32(&p[statement_header::kAnswerSize]), 192u - 8);
        EXPECT_EQ(load_le32(&p[statement_header::kRecordedAddress]), 0u);
        EXPECT_EQ(p[statement_header::kStatementCode], 0);
        EXPECT_EQ(p[statement_header::kSubCode], 0);
        EXPECT_EQ(p[48], 1);
        EXPECT_EQ(p[49], 1);
        EXPECT_EQ(p[56], 1);
        // The 7 given as the last login field, held in two little-endian bytes.
        EXPECT_EQ(load_le16(&p[58]), 7);
        EXPECT_EQ(field(p, body::kLoginUserName), "alice");
        EXPECT_EQ(load_le32(&p[body::kLoginClientVersion]), 0x4039u);
        EXPECT_EQ(field(p, body::kLoginZone), "");
        EXPECT_EQ(field(p, body::kLoginOptions, c.padded), c.options);
        // The password only in its two scrambled fields.
        char short_text[kLoginPasswordField] = {};
        // Zeroed like the short one; both must hold a terminated string for the comparisons below.
        char long_text[kLongPasswordField] = {};
        _copystack(&p[body::kLoginPassword], short_text, kLoginPasswordField);
        // The long password follows the padded options, so its place depends on n: 240 for empty
        // options, 252 when n is 16.
        _copystack(&p[236 + c.padded], long_text, kLongPasswordField);
        EXPECT_STREQ(short_text, "wonder");
        EXPECT_STREQ(long_text, "wonder");
        // The string is built from the iterators and so keeps zero bytes; the search covers the
        // whole packet, not just the part before the first zero.
        EXPECT_EQ(std::string(p.begin(), p.end()).find("wonder"), std::string::npos);
    }
}

TEST(LoginPacket, the_same_packet_as_the_test_clients_and_the_option_fields) {
    // Each option value runs to the next backslash option: the blank inside "night run" stays, the
    // one before "\c" is dropped. Without an \s option the administrator flag stays 0.
    const std::vector<uint8_t> p = packet_of({"bob", "pw", "\\a payroll \\i night run \\c desk-4", 1});
    EXPECT_EQ(field(p, body::kLoginApplication), "payroll");
    EXPECT_EQ(field(p, body::kLoginInformation), "night run");
    EXPECT_EQ(field(p, body::kLoginWorkstation), "desk-4");
    EXPECT_EQ(p[body::kLoginAdministrator], 0);

    // The test client is given each field by itself, while the packet above had only the option
    // text to take them from; equal bytes show that the parsing puts the same texts in the same
    // places.
    ConnectOptions o;
    o.user = "bob";
    o.password = "pw";
    o.workstation = "desk-4";
    o.application = "payroll";
    o.information = "night run";
    o.options = "\\a payroll \\i night run \\c desk-4";
    // The scrambled fields differ from run to run; the rest is the same.
    std::vector<uint8_t> theirs = connect_packet(o);
    std::vector<uint8_t> ours = p;
    ASSERT_EQ(theirs.size(), ours.size());
    // Both scrambled fields are blanked in both packets. The long one is the packet's last field,
    // so it is counted from the end and needs no knowledge of the option padding.
    for (auto* bytes : {&theirs, &ours}) {
        std::fill_n(bytes->begin() + body::kLoginPassword, kLoginPasswordField, 0);
        std::fill_n(bytes->end() - kLongPasswordField, kLongPasswordField, 0);
    }
    EXPECT_EQ(theirs, ours) << "the server's tests log in with the same bytes";
}

TEST(LoginPacket, the_confirm_flag_needs_exactly_a_or_capital_a) {
    // The whole value is compared, not its first letter, so "aa" gives 0; the blank after \s may
    // be missing, as "\sa" gives 1.
    const struct {
        const char* options;
        uint8_t flag;
    } cases[] = {{"\\s a", 1}, {"\\s A", 1}, {"\\s aa", 0}, {"\\s b", 0}, {"", 0}, {"\\sa", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        EXPECT_EQ(packet_of({"u", "", c.options, 1})[body::kLoginAdministrator], c.flag);
    }
}

TEST(LoginPacket, the_workstation_is_the_node_cut_before_its_pid) {
    char ws[client::kWorkstationSize];
    client::login_workstation("", "host", 77, ws);
    // The text may fill the buffer without a terminator, so its length is bounded here as well.
    EXPECT_EQ(std::string(ws, strnlen(ws, sizeof ws)), "host pid:77");
    const std::string long_node(40, 'n');
    // The suffix " pid:123456" takes 11 of the 32 characters, which leaves 21 for the node: the
    // 40-character name is cut and the pid stays whole. Null options count as none.
    client::login_workstation(nullptr, long_node.c_str(), 123456, ws);
    const std::string got(ws, sizeof ws);
    EXPECT_EQ(got, std::string(32 - 11, 'n') + " pid:123456") << "32 characters, no terminator";
    // A \c option replaces both node and pid, and is itself cut to its first 32 characters.
    client::login_workstation("\\c 0123456789012345678901234567890123456789", "host", 1, ws);
    EXPECT_EQ(std::string(ws, sizeof ws), "01234567890123456789012345678901");
}

TEST(LoginReply, results_and_classes_of_a_reply) {
    // Every reply starts from the preset, as the client's buffer does before the server writes, so
    // an empty fill stands for a server that never answered.
    auto reply = [](auto fill) {
        std::vector<uint8_t> r(client::kLoginReplySize);
        client::preset_login_reply(r.data());
        fill(r.data());
        return r;
    };
    // A row that clears the first 24 bytes removes the preset and then sets a type in byte 22 or
    // 23. Type 1 takes a 32-bit code at 24 and negates it, 913 giving -913. Type 2 takes a signed
    // 16-bit code at 26: 913 becomes -913, -803 stays, and 0 becomes kServerErrorWithoutCode with
    // the second code from 28, where 0xFFF0 reads as -16.
    struct Case {
        const char* what;
        std::vector<uint8_t> reply;
        Result32 result;
        int16_t error_class;
    };
    const Case cases[] = {
        {"silent server", reply([](uint8_t*) {}), make_result(kNoLoginReply), 2},
        {"header error keeps byte 12's class",
         reply([](uint8_t* r) {
             // A result in the header is taken as it stands, without a change of sign, and the
             // preset's other bytes are left in place.
             store_le32(r + 16, static_cast<uint32_t>(make_result(-12208, -5)));
             r[12] = 3;
         }),
         make_result(-12208, -5), 3},
        {"success", reply([](uint8_t* r) { std::memset(r, 0, 24), r[22] = 3; }), 0, 3},
        {"type 1", reply([](uint8_t* r) { std::memset(r, 0, 24), r[22] = 1, store_le32(r + 24, 913); }),
         make_result(-913), 3},
        {"type 1 in byte 23", reply([](uint8_t* r) { std::memset(r, 0, 24), r[23] = 1, store_le32(r + 24, 5); }),
         make_result(-5), 3},
        {"type 2 primary 0",
         reply([](uint8_t* r) { std::memset(r, 0, 24), r[22] = 2, store_le16(r + 26, 0), store_le16(r + 28, 0xFFF0); }),
         make_result(kServerErrorWithoutCode, -16), 3},
        {"type 2 primary 913", reply([](uint8_t* r) { std::memset(r, 0, 24), r[22] = 2, store_le16(r + 26, 913); }),
         make_result(-913), 3},
        {"type 2 negative kept",
         reply([](uint8_t* r) { std::memset(r, 0, 24), r[22] = 2, store_le16(r + 26, static_cast<uint16_t>(-803)); }),
         make_result(-803), 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int16_t error_class = 0;
        EXPECT_EQ(client::login_reply_result(c.reply.data(), &error_class), c.result);
        // The class has meaning only with an error, so the one in the success row is not compared.
        if (c.result != 0) {
            EXPECT_EQ(error_class, c.error_class);
        }
    }
    // Filled with 0xEE first, so a zero found in bytes 128 to 191 must have been written by the
    // preset and cannot be left over from a fresh buffer.
    std::vector<uint8_t> preset(client::kLoginReplySize, 0xEE);
    client::preset_login_reply(preset.data());
    EXPECT_EQ(preset[22], 21);
    EXPECT_EQ(preset[12], 2);
    for (size_t i = 128; i < 192; ++i) EXPECT_EQ(preset[i], 0) << i;
}

TEST(LoginLink, server_and_zone_of_the_dictionary_link) {
    // "on" and "at" split the identity ahead of "in", wherever "in" stands: "db in x on y" gives
    // "db in x" and "y". "in" splits only when neither is there. Without a separator both names
    // come from the defaults, so "loner" itself is not used as the server. The internal flag gives
    // fixed names instead of the defaults.
    const struct {
        const char* identity;
        bool internal;
        const char* server;
        const char* zone;
    } cases[] = {
        {"", true, "$$? :+*@Msr.Gadpvn:$$ $", "$$? :+*@Dci.Rrow:$$ $"},
        {"payroll on north", false, "payroll", "north"},
        {"payroll at west in east", false, "payroll", "west in east"},
        {"db in x on y", false, "db in x", "y"},
        {"a at b", false, "a", "b"},
        {"x in y", false, "x", "y"},
        {"loner", false, "mydbms", "replyname"},
        {"", false, "mydbms", "replyname"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identity);
        // Room for 32 characters and the terminator that EXPECT_STREQ relies on.
        char server[33];
        char zone[33];
        client::link_names(c.identity, c.internal, "mydbms", "replyname", server, zone);
        EXPECT_STREQ(server, c.server);
        EXPECT_STREQ(zone, c.zone);
    }
}

}  // namespace
}  // namespace qx::test
