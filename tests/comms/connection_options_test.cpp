// Connection options: protocol names, joining option texts, server details.
#include "comms/options/connection_options.h"
#include "comms/options/server_details.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/base/app_type.h"
#include "common/base/result_code.h"
#include "comms/hooks/data_server_net.h"
#include "tests/support/temp_install.h"

namespace qx {
namespace {

using test::TempInstallTest;

// Checks how connection options are put together: protocol names are normalised, option texts are
// joined in a fixed buffer, and get_server_details combines the caller's options with a line of
// setup/connect.def. The tests of server details pass their own allocation functions in the
// request, which count calls and can fail a chosen one. A returned buffer belongs to the caller,
// so the tests free it themselves.
TEST(ConnectionOptions, protocols_are_normalised_by_their_number) {
    struct {
        const char* name;
        const char* normalised;
    } cases[] = {{"TCP", "tcp"},   {"internal", "mem"}, {"adsptool", "adsp"},    {"local", "ppc"},
                 {"tcpip", "tcp"}, {"ipc", "ipc"},      {"Whatever", "Whatever"}};
    for (const auto& c : cases) {
        char out[kProtocolNameSize];
        // Known names are matched without regard to case, and several may share one result, as
        // "TCP" and "tcpip" both give "tcp". An unknown name is copied with its capitals kept.
        match_protocol(c.name, out, sizeof out);
        EXPECT_STREQ(out, c.normalised) << c.name;
    }
    char out[kProtocolNameSize] = "stale";
    extract_protocol(out, sizeof out, "host\\pInternal\\n x");
    EXPECT_STREQ(out, "mem");
    // Without a \p option the output is emptied, so "mem" from the call before does not survive.
    extract_protocol(out, sizeof out, "host\\nname");
    EXPECT_STREQ(out, "");
}

TEST(ConnectionOptions, a_bare_text_becomes_option_o_and_trailing_blanks_go) {
    EXPECT_EQ(options_len(nullptr), 0u);
    EXPECT_EQ(options_len(""), 0u);
    // Four characters plus two for the \o put in front; the next text already begins with an
    // option and keeps its length of 6.
    EXPECT_EQ(options_len("word"), 6u);
    EXPECT_EQ(options_len("\\nname"), 6u);
    // The text is three characters long, two backslashes and an x, and gets \o in front as well: 3
    // + 2 = 5.
    EXPECT_EQ(options_len("\\\\x"), 5u) << "a doubled backslash begins no option";
    char buffer[64] = "";
    add_options(buffer, sizeof buffer, "word  \t");
    EXPECT_STREQ(buffer, "\\oword");
    add_options(buffer, sizeof buffer, "\\zhost ");
    EXPECT_STREQ(buffer, "\\oword\\zhost");
    // Empty and null texts add nothing, not even a bare \o.
    add_options(buffer, sizeof buffer, "");
    add_options(buffer, sizeof buffer, nullptr);
    EXPECT_STREQ(buffer, "\\oword\\zhost");
}

int allocations = 0;
int releases = 0;
// Allocating and growing share one count, so 0 is the first buffer and 1 its first growth. -1
// equals no count and lets all calls succeed.
int fail_allocate_at = -1;  // the n-th allocate or reallocate call fails (0-based)

void* test_allocate(size_t size) {
    return allocations++ == fail_allocate_at ? nullptr : std::malloc(size);
}
void* test_reallocate(void* block, size_t size) {
    // A failed growth leaves the old block allocated, as realloc itself does, so the code under
    // test still has to release it.
    return allocations++ == fail_allocate_at ? nullptr : std::realloc(block, size);
}
void test_release(void* block) {
    ++releases;
    std::free(block);
}

// One call of get_server_details: the file, the request and the caller's options go in, and
// `protocol` and `buffer` are expected back. `both_orders` sets order_first and order_second
// together.
struct DetailsCase {
    const char* label;
    const char* connect_def;  // null: no file
    const char* name;
    const char* server_name;
    const char* options;
    int prefer_internal;
    int both_orders;
    const char* protocol;
    const char* buffer;
};

// Keeps the process-wide sql_what_am_i as it was when the fixture was built and puts it back after
// each test, since one test changes it.
class ServerDetailsTest : public TempInstallTest {
  protected:
    void TearDown() override { sql_what_am_i = saved_type_; }
    // Builds a zeroed request with the counting functions and resets the counters. A test must set
    // fail_allocate_at after this call, because the call puts it back to -1.
    ServerDetailsRequest request(const char* name, const char* server_name = "self") {
        ServerDetailsRequest r{};
        std::snprintf(r.name, sizeof r.name, "%s", name);
        std::snprintf(r.server_name, sizeof r.server_name, "%s", server_name);
        r.allocate = test_allocate;
        r.reallocate = test_reallocate;
        r.release = test_release;
        allocations = 0;
        releases = 0;
        fail_allocate_at = -1;
        return r;
    }
    uint8_t saved_type_ = sql_what_am_i;
};

TEST_F(ServerDetailsTest, the_protocol_and_options_come_from_the_first_matching_line) {
    // A line is name:protocol:options. "alpha" and "ALPHA" both match a request for alpha, so the
    // ipc line wins by coming first, unless the caller's \p asks for tcp.
    const char* file =
        "other:tcp:\\zfar\n"
        "alpha:ipc:\\zone\n"
        "ALPHA:tcp:\\ztwo \n"
        "beta:internal:\\x1\n"
        "self:adsp:\\y2\n"
        "alone\n";
    // With "\ptcp" the ipc line is passed over and the second one gives "\ptcp\ztwo", its trailing
    // blank gone. With no matching line the protocol is the caller's \p if given, else mem when
    // internal is preferred, else tcp. With both order flags "word" becomes \oword and follows the
    // file's \zone.
    const DetailsCase cases[] = {
        {"no file", nullptr, "alpha", "", "\\uuser", 0, 0, "tcp", "\\uuser"},
        {"no line", file, "gamma", "", "\\uuser", 0, 0, "tcp", "\\uuser"},
        {"no line, prefer internal", file, "gamma", "", "", 1, 0, "mem", ""},
        {"no line, the caller's p", file, "gamma", "", "\\pTCPIP", 1, 0, "tcp", "\\pTCPIP"},
        {"the first line of the name", file, "Alpha", "", "\\uuser", 0, 0, "ipc", "\\uuser\\zone"},
        {"a line whose protocol differs from p is skipped", file, "alpha", "", "\\ptcp", 0, 0,
         "tcp", "\\ptcp\\ztwo"},
        {"normalised protocol", file, "beta", "", "", 0, 0, "mem", "\\x1"},
        {"the server name matches too", file, "nothing", "self", "", 0, 0, "adsp", "\\y2"},
        {"file options first with both flags", file, "alpha", "", "word", 0, 1, "ipc",
         "\\zone\\oword"},
        {"a line without protocol does not match", file, "alone", "", "", 0, 0, "tcp", ""},
    };
    for (const DetailsCase& c : cases) {
        if (c.connect_def != nullptr) {
            install_.write_file("setup/connect.def", c.connect_def);
        } else {
            ::remove(install_.path("setup/connect.def").c_str());
        }
        ServerDetailsRequest r = request(c.name, c.server_name);
        r.prefer_internal = c.prefer_internal;
        r.order_first = r.order_second = c.both_orders;
        char* buffer = get_server_details(c.options, &r);
        ASSERT_NE(buffer, nullptr) << c.label;
        EXPECT_EQ(r.error, 0) << c.label;
        EXPECT_STREQ(r.protocol, c.protocol) << c.label;
        EXPECT_STREQ(buffer, c.buffer) << c.label;
        // The block came from malloc in test_allocate, so free matches it. `releases` stays 0
        // because a successful call hands the buffer over.
        std::free(buffer);
        EXPECT_EQ(releases, 0) << c.label;
    }
}

TEST_F(ServerDetailsTest, this_servers_own_name_needs_no_file) {
    install_.write_file("setup/connect.def", "self:tcp:\\zfar\n");
    // The hook's "SELF" matches the request's "self" without regard to case. The protocol is then
    // mem, and neither tcp nor \zfar is taken from the file's line for that name.
    ScopedDataServerNet self({.get_server_name = [] { return "SELF"; }});
    ServerDetailsRequest r = request("other", "self");
    char* buffer = get_server_details("\\uuser", &r);
    ASSERT_NE(buffer, nullptr);
    EXPECT_STREQ(r.protocol, "mem");
    EXPECT_STREQ(buffer, "\\uuser");
    std::free(buffer);
    // The same request made as the administration server gives ipc instead of mem.
    sql_what_am_i = kAppDataServerAdmin;
    r = request("other", "self");
    buffer = get_server_details("", &r);
    EXPECT_STREQ(r.protocol, "ipc");
    std::free(buffer);
}

TEST_F(ServerDetailsTest, a_failed_allocation_is_out_of_memory_and_a_buffer_taken_goes_back) {
    install_.write_file("setup/connect.def", "alpha:tcp:\\zfar\n");
    ServerDetailsRequest r = request("alpha");
    fail_allocate_at = 0;
    EXPECT_EQ(get_server_details("\\uuser", &r), nullptr);
    EXPECT_EQ(r.error, kOutOfMemory);
    EXPECT_EQ(releases, 0);
    r = request("alpha");
    fail_allocate_at = 1;  // growing for the file's options
    EXPECT_EQ(get_server_details("\\uuser", &r), nullptr);
    EXPECT_EQ(r.error, kOutOfMemory);
    // The first buffer was already taken when growing failed. The function returns null, so the
    // caller has no pointer to free and the function must release it, exactly once.
    EXPECT_EQ(releases, 1);
}

}  // namespace
}  // namespace qx
