// The web-session cookie: its three printed forms and masks, the engine it names,
// the value of "qx-id=", which cookies are eaten, and the cookie numbers processes of
// one installation draw without ever sharing one.
#include <algorithm>
#include <cstdarg>
#include <fstream>
#include <set>
#include <string>

#include "common/hooks/console_sink.h"
#include "common/hooks/settings_access.h"
#include "common/log/protocol_log.h"
#include "comms/space/resource_space.h"
#include "syslib/webgateway/web_cookies.h"
#include "tests/comms/local_env.h"
#include "tests/comms/shm_peers.h"

namespace qx::test {
namespace {

using namespace syslib;

// The engine whose cookies the tests print. Expected cookie texts below depend on all three
// values, so changing one means new literals.
constexpr uint32_t kIp = 0x0A000001;
constexpr uint32_t kEngine = 7;
constexpr uint32_t kPort = 8080;

// The engine identity is set outside the fixture object and outlives it, so each test sets it and
// clears it again for whatever runs next.
class WebCookies : public TempInstallTest {
  protected:
    void SetUp() override { set_cookie_engine(kIp, kEngine, kPort); }
    void TearDown() override { set_cookie_engine(0, 0, 0); }
};

TEST_F(WebCookies, a_cookie_prints_in_three_forms_with_the_masked_engine) {
    char text[80];
    // An argument of -1 leaves its suffix out, while 0x2a adds i2a and 3 adds p3, both in
    // hexadecimal. The first eight digits are the checksum: the session changes it from 5d3e6e15
    // to 5d3e6e3f, the page does not. The cookie number follows as 00001234.
    print_cookie(text, sizeof text, 0x1234, -1, -1);
    EXPECT_STREQ(text, "dv5d3e6e15000012342db50703b58e544293c59433c");
    print_cookie(text, sizeof text, 0x1234, 0x2a, -1);
    EXPECT_STREQ(text, "dv5d3e6e3f000012342db50703b58e544293c59433ci2a");
    print_cookie(text, sizeof text, 0x1234, 0x2a, 3);
    EXPECT_STREQ(text, "dv5d3e6e3f000012342db50703b58e544293c59433ci2ap3");
    // Each mask must be undone exactly over the whole 32-bit range, so the extremes and the sign
    // boundary are tried.
    for (uint32_t v : {0u, 1u, 0x7fffffffu, 0xffffffffu, 0x27b4e615u}) {
        EXPECT_EQ(unmask_ip(mask_ip(v)), v);
        EXPECT_EQ(unmask_engine_id(mask_engine_id(v)), v);
        EXPECT_EQ(unmask_port(mask_port(v)), v);
    }
}

TEST_F(WebCookies, the_engine_of_a_cookie_is_unmasked_and_a_foreign_byte_order_noted) {
    char text[80];
    print_cookie(text, sizeof text, 99, 5, -1);
    uint32_t ip = 0, port = 0, engine = 0;
    int swap = -1;
    ASSERT_EQ(EngineIDFromCookie(text, &ip, &port, &engine, &swap), 1);
    EXPECT_EQ(ip, kIp);
    EXPECT_EQ(port, kPort);
    EXPECT_EQ(engine, kEngine);
    EXPECT_EQ(swap, 0);
    // Index 42, after the two letters and five groups of eight digits, is the byte-order mark. Any
    // cookie printed here has c there; with x the engine is still returned, but swap becomes 1.
    text[42] = 'x';
    ASSERT_EQ(EngineIDFromCookie(text, &ip, &port, &engine, &swap), 1);
    EXPECT_EQ(swap, 1);
    // Three refusals: a wrong first letter, a text cut off after the third group, and letters that
    // are no hexadecimal digits inside a group.
    EXPECT_EQ(EngineIDFromCookie("xv5d3e6e15000012342db50703b58e544293c59433c", &ip, &port, &engine, &swap), 0);
    EXPECT_EQ(EngineIDFromCookie("dv5d3e6e15000012342db507", &ip, &port, &engine, &swap), 0);
    EXPECT_EQ(EngineIDFromCookie("dv5d3e6e1500001234zzb50703b58e544293c59433c", &ip, &port, &engine, &swap), 0);
}

TEST_F(WebCookies, the_value_of_qx_id_is_its_run_of_letters_and_digits) {
    // The value stops at the first character that is neither letter nor digit, so ab-cd gives ab.
    // An empty value still counts as found, and the name is matched with its case.
    const struct {
        const char* text;
        int found;
        std::string value;
    } cases[] = {
        {"Cookie: a=b; qx-id=dv12AB9z; c=d", 1, "dv12AB9z"},
        {"qx-id=", 1, ""},
        {"qx-id=ab-cd", 1, "ab"},
        {"Cookie: a=b", 0, ""},
        {"QX-ID=abc", 0, ""},
    };
    for (const auto& c : cases) {
        char value[80] = "untouched";
        EXPECT_EQ(GetCookieValue(c.text, value, sizeof value), c.found) << c.text;
        if (c.found) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
    // Eighty letters exceed both limits: the 100-byte buffer gets 69 of them, and the 5-byte one
    // gets 4 plus the terminator.
    const std::string longer = "qx-id=" + std::string(80, 'a');
    char value[100];
    ASSERT_EQ(GetCookieValue(longer.c_str(), value, sizeof value), 1);
    EXPECT_EQ(std::string(value), std::string(69, 'a')) << "at most 69 characters";
    char small[5];
    ASSERT_EQ(GetCookieValue(longer.c_str(), small, sizeof small), 1);
    EXPECT_STREQ(small, "aaaa") << "and never beyond the buffer";
}

// Outside the test because the sink's callbacks capture nothing.
std::vector<std::string> console;

TEST_F(WebCookies, only_well_formed_cookies_of_this_engine_with_their_checksum_are_eaten) {
    char good[80], with_session[80], with_page[80];
    print_cookie(good, sizeof good, 0x1234, -1, -1);
    print_cookie(with_session, sizeof with_session, 0x1234, 0x2a, -1);
    print_cookie(with_page, sizeof with_page, 0x1234, 0x2a, 3);
    // The suffixes are read as hexadecimal, so appending 0 to p3 is no error but makes page 0x30.
    // A suffix letter without digits is refused, and so is a session of nine digits, which would
    // not fit 32 bits. The last case loses the byte-order mark at index 42.
    const struct {
        std::string cookie;
        int eaten;
        uint32_t number, session, page;
    } cases[] = {
        {good, 1, 0x1234, 0, 0},
        {with_session, 1, 0x1234, 0x2a, 0},
        {with_page, 1, 0x1234, 0x2a, 3},
        {std::string(with_session).replace(2, 8, "5d3e6e40"), 0, 0, 0, 0},  // checksum
        {std::string(good).replace(2, 8, "5D3E6E15"), 0, 0, 0, 0},          // upper case
        {std::string(good) + "x", 0, 0, 0, 0},
        {std::string(good) + "i", 0, 0, 0, 0},
        {std::string(good) + "i123456789", 0, 0, 0, 0},
        {std::string(with_session) + "p", 0, 0, 0, 0},
        {std::string(with_session) + "q2", 0, 0, 0, 0},
        {std::string(with_page) + "0", 1, 0x1234, 0x2a, 0x30},
        {std::string(good).replace(0, 2, "dx"), 0, 0, 0, 0},
        {std::string(good).substr(0, 42), 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        // Starting from 9 shows that an eaten cookie without session or page sets both to 0 and
        // does not leave them alone.
        uint32_t number = 9, session = 9, page = 9;
        EXPECT_EQ(EatCookie(c.cookie.c_str(), &number, &session, &page), c.eaten) << c.cookie;
        if (c.eaten == 1) {
            EXPECT_EQ(number, c.number) << c.cookie;
            EXPECT_EQ(session, c.session) << c.cookie;
            EXPECT_EQ(page, c.page) << c.cookie;
        }
    }

    // Another engine's cookie: refused with the COOKIE line, on the console too.
    ASSERT_EQ(reset_logging(install_.path("cookies.log").c_str(), kLogTrace), 1);
    // The log file and the console have separate levels, and the line is expected in both.
    set_display_level(kLogTrace);
    console.clear();
    ScopedConsoleSink sink({.print_string = [](const char* text) { console.push_back(text); },
                            .print_format = [](const char* format, va_list args) {
                                char line[512];
                                std::vsnprintf(line, sizeof line, format, args);
                                console.push_back(line);
                            }});
    // The cookie was printed for engine 7 and is unchanged, so its form and checksum still hold
    // and the engine alone causes the refusal.
    set_cookie_engine(kIp, 8, kPort);
    uint32_t number = 0, session = 0, page = 0;
    EXPECT_EQ(EatCookie(with_session, &number, &session, &page), 0);
    const std::string line = std::string("COOKIE Engine ID (7) != Engine ID (8) cookie = \"") + with_session + "\"\n";
    EXPECT_NE(install_.read_file("cookies.log").find(line), std::string::npos) << install_.read_file("cookies.log");
    EXPECT_NE(std::find(console.begin(), console.end(), line), console.end());
    // Logging levels outlast the test, so they are put back here; the console sink ends with its
    // scope.
    set_display_level(kLogNone);
    set_logging_stat(nullptr, kLogError);
}

// Cookie numbers: the shared space (lock 5) and the installation's environment file.
class CookieNumbers : public ShmTest {
  protected:
    // A process keeps drawing from the block it has reserved, so the numbers are reset before and
    // after each test; otherwise the rest of an old block would be used up before the settings of
    // this test are read.
    void SetUp() override {
        ShmTest::SetUp();
        ASSERT_TRUE(create_local_env());
        reset_cookie_numbers();
        set_cookie_engine(kIp, kEngine, kPort);
    }
    void TearDown() override {
        reset_cookie_numbers();
        set_cookie_engine(0, 0, 0);
        drop_local_env();
        ShmTest::TearDown();
    }
    // Static, so that the peer's lambda can call it without the fixture object.
    static std::vector<uint32_t> draw(int n) {
        std::vector<uint32_t> numbers;
        for (int i = 0; i < n; ++i) numbers.push_back(next_cookie_number());
        return numbers;
    }
};

TEST_F(CookieNumbers, two_processes_drawing_at_once_never_share_a_number) {
    capture_log();
    // With 150 draws each, both processes use up one block of 100 and need a second. That makes
    // four blocks, and the stored number moves from 1000 to 1400.
    ASSERT_EQ(put_setting_value(kItemSessionNumber, 1000), 0);
    Peer& peer = start_peer([](const Peer& self) {
        // The peer waits here for the tell below, so that both processes draw at about the same
        // time and compete for the blocks.
        self.peer_hear();
        std::ofstream out("peer_numbers.txt");
        for (uint32_t n : draw(150)) out << n << "\n";
        return 0;
    });
    peer.tell(0);
    const std::vector<uint32_t> mine = draw(150);
    // The file is read only after the peer has ended, when its stream has been flushed and closed.
    ASSERT_EQ(result_of(peer), 0);
    std::vector<uint32_t> theirs;
    std::ifstream in("peer_numbers.txt");
    for (uint32_t n; in >> n;) theirs.push_back(n);
    ASSERT_EQ(theirs.size(), 150u);

    // Four blocks of 100 were reserved, and each number drawn is one of them scrambled
    // with the installation's seed, which was made and stored once.
    EXPECT_EQ(setting_value(kItemSessionNumber, 0), 1400);
    char seed_text[24] = "";
    ASSERT_TRUE(setting_text(kItemCookieSeed, seed_text, sizeof seed_text));
    const uint32_t seed = static_cast<uint32_t>(std::stoul(seed_text));
    EXPECT_NE(seed, 0u);
    std::set<uint32_t> possible;
    // Scrambling must not map two numbers to one, or distinct blocks could still yield equal
    // cookies: 400 inputs have to give 400 results.
    for (uint32_t n = 1000; n < 1400; ++n) possible.insert(scramble_cookie_number(seed, n));
    EXPECT_EQ(possible.size(), 400u) << "the tables permute";
    std::set<uint32_t> all;
    for (const std::vector<uint32_t>* list : std::vector<const std::vector<uint32_t>*>{&mine, &theirs}) {
        for (uint32_t n : *list) {
            EXPECT_NE(n, 0u);
            EXPECT_TRUE(possible.count(n)) << n;
            // One set serves both lists, so a repeat within a process is caught as well as one
            // between the two.
            EXPECT_TRUE(all.insert(n).second) << "drawn twice: " << n;
        }
    }
    EXPECT_EQ(captured_log().find(seed_text), std::string::npos) << "the seed is never logged";
}

TEST_F(CookieNumbers, a_first_block_is_seeded_and_a_given_seed_is_kept) {
    // Only the seed is given, not a session number, so the start of the first block is not known
    // in advance.
    ASSERT_EQ(put_setting_text(kItemCookieSeed, "12345"), 0);
    const uint32_t first = next_cookie_number();
    EXPECT_NE(first, 0u);
    const uint32_t next_block = static_cast<uint32_t>(setting_value(kItemSessionNumber, 0));
    EXPECT_NE(next_block, 0u);
    // The stored item is the start of the next block, so the block just reserved began 100 lower,
    // and its first number is the one drawn.
    EXPECT_EQ(first, scramble_cookie_number(12345, next_block - 100));
    char seed_text[24] = "";
    ASSERT_TRUE(setting_text(kItemCookieSeed, seed_text, sizeof seed_text));
    EXPECT_STREQ(seed_text, "12345");
    // The permutation depends on the seed and on every byte.
    EXPECT_NE(scramble_cookie_number(12345, 0x01020304), scramble_cookie_number(12346, 0x01020304));
    // Changes the lowest byte, and the next line the highest, to show that both ends of the number
    // count.
    EXPECT_NE(scramble_cookie_number(12345, 0x01020304), scramble_cookie_number(12345, 0x01020305));
    EXPECT_NE(scramble_cookie_number(12345, 0x01020304), scramble_cookie_number(12345, 0x02020304));
}

TEST_F(CookieNumbers, no_number_without_the_shared_lock) {
    // The shared resources are counted by reference, so one release may not be enough; the loop
    // goes on until nothing holds them.
    deinit_shared_resources();
    while (shared_resource_references() > 0) deinit_shared_resources();
    // Zero means that no number could be drawn, which is why the other tests insist that drawn
    // numbers are not 0.
    EXPECT_EQ(next_cookie_number(), 0u);
}

}  // namespace
}  // namespace qx::test
