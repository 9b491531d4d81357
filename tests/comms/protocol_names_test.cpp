// Protocol names, service descriptions and the message buffer.
#include <gtest/gtest.h>

#include <string>

#include "common/base/result_code.h"
#include "comms/hooks/net_brand.h"
#include "comms/protocol/message_log.h"
#include "comms/protocol/protocol_names.h"
#include "tests/support/temp_install.h"

namespace qx {
namespace {

// Tables of inputs and expected results drive the checks on protocol names and service
// descriptions, and literal texts of chosen lengths probe the limits of the message buffer.
// Numbers and names are converted in both directions, although the two directions do not agree for
// every protocol. The message tests share one buffer that outlives a single test, so their fixture
// prints it at the end to empty it.
TEST(ProtocolNames, NumbersShortNamesAndDisplayNamesFollowTheTable) {
    // Case does not matter, several names may share a number (mem and Internal are both 0), and an
    // unknown or null name gives 8.
    struct {
        const char* name;
        int32_t number;
    } numbers[] = {{"mem", 0},  {"Internal", 0}, {"TCP", 2}, {"tcpip", 2}, {"ipx", 5},
                   {"na", 9},   {"adm", 10},     {"xyz", 8}, {"ipc", 4},   {"LOCAL", 3},
                   {nullptr, 8}};
    for (const auto& c : numbers) {
        EXPECT_EQ(protocol_number(c.name), c.number) << (c.name ? c.name : "(null)");
    }
    char text[kProtocolDisplaySize];
    // A number may lack a short name, a display name or both: 5 has just the display name IPX,
    // while 7 has "unknown" and an empty text.
    struct {
        int32_t number;
        const char* short_name;
        const char* display;
    } names[] = {{0, "mem", "Internal/Runtime"}, {2, "tcp", "TCP/IP"},
                 {4, "ipc", "Shared Memory"},    {5, "unknown", "IPX"},
                 {7, "unknown", ""},             {10, "adm", "Internal/Admin"}};
    for (const auto& c : names) {
        EXPECT_STREQ(protocol_string(text, sizeof text, c.number), c.short_name) << c.number;
        EXPECT_STREQ(protocol_to_name(text, sizeof text, c.number), c.display) << c.number;
    }
    // IPX does not survive the round trip: 5 is displayed as IPX, but that display name reads back
    // as 8, the number for unknown names.
    EXPECT_EQ(protocol_from_name("IPX"), 8);
    EXPECT_EQ(protocol_from_name("tcp/ip"), 2);
    EXPECT_EQ(protocol_from_name("Internal/Admin"), 10);
    EXPECT_EQ(protocol_from_name("Internal/Runtime"), 0);
}

TEST(ServiceInfo, OptionsArgumentsAndLimitsDecideNameAndPublishedBrand) {
    // One character over the longest accepted name; the 40 x's below are the longest that pass.
    const std::string n41(41, 'n');
    const std::string b33(33, 'b');
    const std::string n_option = "\\n" + n41;
    // Both options in one string: the brand ends at the next backslash, and each option wins over
    // the matching argument, here "server" and "Drovik".
    const std::string b_option = "\\bveskSQL\\n" + std::string(40, 'x');
    const std::string long_b_option = "\\b" + b33;
    struct {
        const char* options;
        const char* name;
        // A known brand is published in its full form whatever its case, a null one becomes the
        // default, and an unknown one such as "Elsewhere" passes through unchanged.
        const char* brand;
        ResultCode result;
        const char* out_name;
        const char* published;
    } cases[] = {
        {"\\nother", "server", "quarlinde", 0, "other", "NBP002Quarlinde"},
        {n_option.c_str(), "short", nullptr, kPublishedNameTooLong, "", ""},
        {nullptr, "", nullptr, kBadServerName, "", ""},
        {"", nullptr, nullptr, kBadServerName, "", ""},
        {nullptr, "server", b33.c_str(), kBadConnectionOptions, "", ""},
        {long_b_option.c_str(), "server", nullptr, kBadConnectionOptions, "", ""},
        {nullptr, "server", nullptr, 0, "server", "NBP002Quarlinde"},
        {b_option.c_str(), "server", "Drovik", 0, "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
         "VESK002VeskSQL"},
        {nullptr, "server", "Elsewhere", 0, "server", "Elsewhere"},
    };
    for (const auto& c : cases) {
        // Fresh empty buffers in each round keep a refused case from showing the texts of the case
        // before it.
        char name[kPublishedNameMax + 1] = "";
        char published[kPublishedBrandSize] = "";
        EXPECT_EQ(ParseServiceInfo(c.options, c.name, c.brand, name, sizeof name, published,
                                   sizeof published),
                  c.result)
            << (c.options ? c.options : "(null)");
        EXPECT_STREQ(name, c.out_name);
        EXPECT_STREQ(published, c.published);
    }
}

TEST(ServiceInfo, MissingBrandIsTheServersOwn) {
    // The hook supplies the brand here, so the empty brand argument must resolve to "drovik" and
    // not to the default seen in the table above.
    ScopedNetBrand brand({[]() { return "drovik"; }});
    char name[kPublishedNameMax + 1];
    char published[kPublishedBrandSize];
    EXPECT_EQ(ParseServiceInfo(nullptr, "srv", "", name, sizeof name, published, sizeof published),
              0);
    EXPECT_STREQ(published, "NBP002Drovik");
}

class MessageLog : public test::TempInstallTest {
  protected:
    void TearDown() override { print_msg_log(); }
};

TEST_F(MessageLog, KeepsTextsWhileTheyFitAndWritesThemWithATimeLine) {
    // Too long even for an empty buffer, so it is dropped whole rather than cut.
    log_msg(std::string(199, 'x').c_str());
    EXPECT_STREQ(buffered_messages(), "");
    log_msg(std::string(100, 'a').c_str());
    log_msg(std::string(97, 'b').c_str());  // 97 + 101 held = 198: over
    log_msg(std::string(96, 'c').c_str());  // 96 + 101 = 197: kept
    // Each kept text costs its length plus a line feed: 101 + 97 = 198 characters are held now.
    // The refused text in between neither flushed the buffer nor stopped a shorter one from
    // fitting.
    EXPECT_EQ(std::string(buffered_messages()),
              std::string(100, 'a') + "\n" + std::string(96, 'c') + "\n");

    install_.write_file("quarlinde.setup/prot.log", "earlier\n");
    print_msg_log();
    EXPECT_STREQ(buffered_messages(), "");
    std::string log = install_.read_file("quarlinde.setup/prot.log");
    ASSERT_EQ(log.rfind("earlier\n", 0), 0u) << log;
    // The search starts at 8, the length of "earlier\n", so it finds the end of the time line. The
    // old content in front shows that printing appends.
    size_t time_end = log.find('\n', 8);
    ASSERT_NE(time_end, std::string::npos);
    EXPECT_EQ(time_end - 8, 24u) << "a ctime line without its line feed: " << log;
    EXPECT_EQ(log.substr(time_end + 1), std::string(100, 'a') + "\n" + std::string(96, 'c') + "\n");
}

TEST_F(MessageLog, EmptiesTheBufferWhenTheFileCannotBeOpened) {
    // A folder where the file should be: it cannot be opened.
    install_.write_file("quarlinde.setup/prot.log/blocker", "");
    log_msg("lost line");
    // The text is lost, but the buffer must still be emptied, or it would stay full and refuse
    // later messages.
    print_msg_log();
    EXPECT_STREQ(buffered_messages(), "");
}

}  // namespace
}  // namespace qx
