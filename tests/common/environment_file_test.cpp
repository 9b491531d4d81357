/*
 * Checks the settings file both through the calls that read and change it and through its raw
 * bytes, so a change of the stored layout fails here as well as a change of behaviour. The tests
 * share a temporary installation, and many begin with init_new, which creates the file and leaves
 * it open as the local environment. The stored form is a header area with a sorted directory of
 * ids, followed by 64-byte blocks linked into item chains and a free list. Some tests damage those
 * links; others fork a child that is killed, lacks write access or holds the file.
 */
#include "common/settings/environment_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/base/app_type.h"
#include "common/base/byte_order.h"
#include "common/base/crash_point.h"
#include "common/process/ticks_and_wait.h"
#include "tests/support/temp_install.h"

namespace qx {
namespace {

// Relative, so it resolves from the working directory; the direct stat, chmod and unlink calls
// reach the same file as install_.
constexpr const char* kEnvPath = "db/setup/qxds.env";

// Pairs a reader of items with helpers that look at the stored bytes, so that a test can compare
// what the calls report with what is in the file.
class EnvironmentFile : public test::TempInstallTest {
  protected:
    // PopEnv refuses to run while an environment is set, so the current one goes first and each
    // restored one is closed before the next pop. The loop ends when a pop fails or brings back an
    // environment without a file. Resetting the program kind undoes the change made by the test of
    // own codes.
    void TearDown() override {
        DeInitEnv();
        DeInitGlobalEnv();
        while (PopEnv() == 0 && LocalEnvFile()[0] != '\0') DeInitEnv();
        sql_what_am_i = 1;
    }
    // Mode 2 creates a missing file and kEnvCreated confirms that it did, so a test starts from an
    // empty file. Mode 1 opens an existing file and answers 0.
    void init_new() { ASSERT_EQ(QXInitEnv(nullptr, 2, 0, nullptr, nullptr), kEnvCreated); }
    std::string bytes() const { return install_.read_file(kEnvPath); }
    // Block n of the file: {owner, next, used}.
    void block_fields(int n, int* owner, int* next, int* used) const {
        // Blocks are numbered from 1, as link 0 ends a chain: block 1 starts at 2368 + 64 = 2432,
        // right behind the header area. The owner is read as signed because item ids can be
        // negative.
        const std::string b = bytes().substr(2368 + 64 * n, 64);
        *owner = static_cast<int16_t>(load_be16(b.data()));
        *next = load_be16(b.data() + 2);
        *used = load_be16(b.data() + 4);
    }
    // Folds the result and the text into one string, so a single comparison covers both. The
    // buffer is larger than the largest uint16_t size, so no size passed here can overrun it. A
    // text longer than size - 1 comes back cut, so long values need a larger size than the
    // default.
    std::string get(int16_t id, uint16_t size = 200) {
        char buffer[70000];
        int32_t r = IDGetEnv(id, buffer, size);
        return r == 0 ? std::string(buffer) : "error " + std::to_string(r);
    }
};

// Two digits and a space per byte, with a space after the last one too, which the expected strings
// include. Stops early at the end of the string instead of reading past it.
std::string hex(const std::string& s, size_t from, size_t n) {
    std::string out;
    char b[4];
    for (size_t i = from; i < from + n && i < s.size(); ++i) {
        std::snprintf(b, sizeof b, "%02X ", static_cast<uint8_t>(s[i]));
        out += b;
    }
    return out;
}

TEST_F(EnvironmentFile, new_file_holds_only_the_header_area) {
    init_new();
    const std::string b = bytes();
    ASSERT_EQ(b.size(), 2432u);
    // The four bytes at offset 12 are the magic, offset 24 holds the directory count and offset 26
    // the head of the free list. The directory starts at 32 with four-byte entries {id, first
    // block}; a new file has the single entry -32768 (80 00) with block 0, meaning no chain.
    EXPECT_EQ(hex(b, 0, 40),
              "02 58 FF FF 00 00 0F C7 00 00 00 00 A9 E3 17 EE 00 00 00 00 00 00 00 00 "
              "00 01 00 00 00 00 00 00 80 00 00 00 00 00 00 00 ");
    EXPECT_EQ(b.find_first_not_of('\0', 36), std::string::npos);
    int count = -1;
    EXPECT_EQ(GetEnvCnt(&count), 0);
    // The count is 0 although the directory has one entry: the reserved item -32768 is not
    // reported.
    EXPECT_EQ(count, 0);
    EXPECT_STREQ(LocalEnvFile(), "qxds.env");
    struct stat st;
    ASSERT_EQ(::stat(kEnvPath, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(EnvironmentFile, items_are_chains_of_blocks_in_id_order) {
    init_new();
    ASSERT_EQ(IDPutEnv(301, "abc"), 0);
    std::string b = bytes();
    ASSERT_EQ(b.size(), 2496u);
    // Owner 301 (01 2D), next 0, used 4: the terminating zero is stored and counted with the text.
    EXPECT_EQ(hex(b, 2432, 12), "01 2D 00 00 00 04 61 62 63 00 00 00 ");
    // The second directory entry, item 301 starting at block 1.
    EXPECT_EQ(hex(b, 36, 4), "01 2D 00 01 ");
    // Size 3 leaves room for two characters and the terminator, and the cut read still counts as a
    // success.
    EXPECT_EQ(get(301, 3), "ab");
    EXPECT_EQ(get(301), "abc");

    const std::string long_text(120, 'x');
    ASSERT_EQ(IDPutEnv(302, long_text.c_str()), 0);
    int owner, next, used;
    // 120 characters and the terminator make 121 bytes. A block holds 64 - 6 = 58 of them, so the
    // chain is 58 + 58 + 5 in blocks 2, 3 and 4.
    const int expected[][3] = {{302, 3, 58}, {302, 4, 58}, {302, 0, 5}};
    for (int i = 0; i < 3; ++i) {
        block_fields(2 + i, &owner, &next, &used);
        EXPECT_EQ(owner, expected[i][0]);
        EXPECT_EQ(next, expected[i][1]);
        EXPECT_EQ(used, expected[i][2]);
    }
    EXPECT_EQ(get(302), long_text);

    // Replacing writes the new chain into blocks the header on disk does not read (here
    // new ones), and frees the old chain only after the header is written: the next put
    // takes the freed blocks, the most recently freed first.
    ASSERT_EQ(IDPutEnv(302, std::string(60, 'y').c_str()), 0);
    // 61 bytes need two blocks. The free list is empty at this point, so the file grows by blocks
    // 5 and 6 to six blocks.
    EXPECT_EQ(bytes().size(), 2432u + 6 * 64);
    block_fields(5, &owner, &next, &used);
    EXPECT_EQ(owner, 302);
    EXPECT_EQ(next, 6);
    EXPECT_EQ(get(302), std::string(60, 'y'));
    block_fields(4, &owner, &next, &used);
    // Freed blocks have owner 0 and use the same link field. Blocks 2, 3 and 4 were freed in that
    // order, so the free list now runs 4 -> 3 -> 2.
    EXPECT_EQ(owner, 0);
    EXPECT_EQ(next, 3);
    ASSERT_EQ(IDPutEnv(301, "abc"), 0);
    block_fields(4, &owner, &next, &used);
    // The replaced item 301 takes block 4 from the head of the free list, so the file does not
    // grow.
    EXPECT_EQ(owner, 301);
    EXPECT_EQ(bytes().size(), 2432u + 6 * 64);

    // Put in mixed order on purpose: the directory is kept sorted by signed id, so -5 lands ahead
    // of 300 but behind the reserved -32768.
    for (int16_t id : {600, 500, -5, 300}) ASSERT_EQ(IDPutValue(id, id), 0);
    b = bytes();
    const int16_t order[] = {-32768, -5, 300, 301, 302, 500, 600};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(static_cast<int16_t>(load_be16(b.data() + 32 + 4 * i)), order[i]) << i;
    }
    // Positions skip the reserved entry, so position 0 is item -5 and the six items here have
    // positions 0 to 5. Position 4 is item 500, and 6 is past the end, where the buffer still
    // receives a text.
    int16_t id = 0;
    EXPECT_EQ(NrGetID(0, &id), 0);
    EXPECT_EQ(id, -5);
    char text[32];
    EXPECT_EQ(NrGetEnv(4, text, sizeof text), 0);
    EXPECT_STREQ(text, "500");
    EXPECT_EQ(NrGetEnv(6, text, sizeof text), make_result(kEnvNotFound));
    EXPECT_STREQ(text, "error getting error");

    // Deleting an item that is already gone succeeds as well, so callers need no check beforehand.
    EXPECT_EQ(IDDelEnv(302), 0);
    EXPECT_EQ(IDDelEnv(302), 0);
    EXPECT_EQ(get(302), "error " + std::to_string(make_result(kEnvNotFound)));
    int count = 0;
    EXPECT_EQ(GetEnvCnt(&count), 0);
    EXPECT_EQ(count, 5);
}

// The default stands in for a missing item or a missing environment, not for a text without
// digits: "abc" is present and reads as 0.
TEST_F(EnvironmentFile, values_read_back_as_numbers_or_the_default) {
    EXPECT_EQ(IDGetValue(400, 77), 77);  // no local environment
    init_new();
    struct Case {
        const char* text;
        int32_t value;
    };
    // A leading 0x selects hexadecimal, leading blanks are skipped, reading stops at the first
    // character that does not fit, and values beyond 32 bits are held at the nearest limit.
    const Case cases[] = {{"0x1A", 26},  {"12abc", 12},
                          {"-5", -5},    {"  42", 42},
                          {"abc", 0},    {"99999999999", INT32_MAX},
                          {"0xff", 255}, {"-99999999999", INT32_MIN}};
    for (const Case& c : cases) {
        ASSERT_EQ(IDPutEnv(400, c.text), 0);
        EXPECT_EQ(IDGetValue(400, 77), c.value) << c.text;
    }
    EXPECT_EQ(IDGetValue(401, 77), 77);
    ASSERT_EQ(IDPutValue(402, -123456), 0);
    EXPECT_EQ(get(402), "-123456");

    char buffer[8];
    // The default is copied, yet the result still says that the item was not found, so a caller
    // must not take an error as an untouched buffer. Seven characters and the terminator fill the
    // eight bytes.
    EXPECT_EQ(IDGetEnvDef(403, buffer, sizeof buffer, "fallback"), make_result(kEnvNotFound));
    EXPECT_STREQ(buffer, "fallbac");  // cut to the buffer
    EXPECT_NE(IDGetString(403, buffer, sizeof buffer, "d"), 0);
    // "-123456" has seven characters, so with its terminator it just fits.
    EXPECT_EQ(IDGetString(402, buffer, sizeof buffer, "d"), 0);
}

TEST_F(EnvironmentFile, own_codes_read_as_their_texts) {
    char buffer[100];
    // These texts come from the program rather than the file, so the read works with no
    // environment set; the name in the text is then a placeholder.
    EXPECT_EQ(IDGetEnv(-12787, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "Cannot lock the environment file: '<Unknown>'");
    init_new();
    EXPECT_EQ(IDGetEnv(-12787, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "Cannot lock the environment file: 'qxds.env'");
    EXPECT_EQ(IDGetEnv(0, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "OK");
    // -12670 is an own code only for program kind 2.
    EXPECT_EQ(IDGetEnv(-12670, buffer, sizeof buffer), make_result(kEnvNotFound));
    EXPECT_STREQ(buffer, "Description of error code is not available");
    // The program kind is a global that decides which codes count as own codes, and TearDown sets
    // it back to 1.
    sql_what_am_i = 2;
    EXPECT_EQ(IDGetEnv(-12670, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer,
                 "Unrecognizable environment file: 'qxds.env', remove the file to re-install");
}

TEST_F(EnvironmentFile, a_file_with_another_magic_fails_every_access) {
    init_new();
    std::string b = bytes();
    // Changes the first byte of the magic while the environment stays open. The calls below then
    // fail, which shows that the header is checked again on access and not just when the
    // environment is set.
    b[12] = 0;
    install_.write_file(kEnvPath, b);
    const int32_t bad = make_result(kEnvUnrecognized);
    char buffer[8];
    int count = 0;
    EXPECT_EQ(IDGetEnv(301, buffer, sizeof buffer), bad);
    EXPECT_EQ(IDPutEnv(301, "x"), bad);
    EXPECT_EQ(GetEnvCnt(&count), bad);
    EXPECT_EQ(OpenEnv(), bad);
    // The refused put must not have touched a file it does not recognize.
    EXPECT_EQ(bytes(), b);
}

TEST_F(EnvironmentFile, a_damaged_chain_reads_as_corrupted) {
    // Block 1 holds item 301; each row damages its fields {owner, next, used}.
    const struct {
        // The second row is the harder one: a block with used 0 adds nothing to the buffer, so a
        // reader that stops just on a full buffer or on link 0 would follow the link back to the
        // same block forever.
        const char* what;
        uint16_t owner, next, used;
    } rows[] = {
        {"another owner", 302, 0, 4},
        {"an empty block that links to itself", 301, 1, 0},
    };
    init_new();
    ASSERT_EQ(IDPutEnv(301, "abc"), 0);
    // Rows start from this copy, so that the damage of one does not carry over into the next.
    const std::string sound = bytes();
    for (const auto& row : rows) {
        std::string b = sound;
        // Offsets 2432, 2434 and 2436 are the owner, next and used fields of block 1.
        store_be16(&b[2432], row.owner);
        store_be16(&b[2434], row.next);
        store_be16(&b[2436], row.used);
        install_.write_file(kEnvPath, b);
        EXPECT_EQ(get(301), "error " + std::to_string(make_result(kEnvCorrupted))) << row.what;
    }
}

// Bytes of a settings file: every byte zero except the runs given at their offsets.
std::string image(size_t size, const std::vector<std::pair<size_t, std::vector<uint8_t>>>& runs) {
    std::string b(size, '\0');
    for (const auto& [at, run] : runs) {
        for (size_t k = 0; k < run.size(); ++k) b[at + k] = static_cast<char>(run[k]);
    }
    return b;
}

TEST_F(EnvironmentFile, changes_to_a_file_whose_links_loop_fail_and_write_nothing) {
    // The first 16 bytes of a valid header, magic included, so that the file opens and the calls
    // get as far as its links.
    const std::vector<uint8_t> head = {0x02, 0x58, 0xFF, 0xFF, 0x00, 0x00, 0x0F, 0xC7,
                                       0x00, 0x00, 0x00, 0x00, 0xA9, 0xE3, 0x17, 0xEE};
    struct Case {
        const char* what;
        std::string bytes;
    };
    // Both images are 2432 + 2 * 64 = 2560 bytes, a header area and two blocks. In the first,
    // freeing item 301 would follow its link from block 2 into block 1, which is already free. In
    // the second, each block has the right owner, 301, so an owner check alone does not end the
    // walk.
    const Case cases[] = {
        // Free list 1 -> 1; item 301 in block 2, whose link runs into the free list.
        {"a free list that loops into itself",
         image(2560, {{0, head},
                      {24, {0x00, 0x02, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00}},
                      {32, {0x80, 0x00, 0x00, 0x00, 0x01, 0x2D, 0x00, 0x02}},
                      {2432, {0x00, 0x00, 0x00, 0x01, 0x00, 0x00}},
                      {2496, {0x01, 0x2D, 0x00, 0x01, 0x00, 0x04, 0x61, 0x62, 0x63, 0x00}}})},
        // Item 301: block 1 -> 2 -> 1, both its own.
        {"a chain that loops through the item's own blocks",
         image(2560, {{0, head},
                      {24, {0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00}},
                      {32, {0x80, 0x00, 0x00, 0x00, 0x01, 0x2D, 0x00, 0x01}},
                      {2432, {0x01, 0x2D, 0x00, 0x02, 0x00, 0x3A}},
                      {2496, {0x01, 0x2D, 0x00, 0x01, 0x00, 0x3A}}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        install_.write_file(kEnvPath, c.bytes);
        // Opening succeeds, because it does not follow the chains; the loop is found by the call
        // that would change them.
        ASSERT_EQ(QXInitEnv(nullptr, 1, 0, nullptr, nullptr), 0);
        EXPECT_EQ(IDDelEnv(301), make_result(kEnvCorrupted));
        EXPECT_EQ(IDPutEnv(301, "replaced"), make_result(kEnvCorrupted));
        EXPECT_EQ(IDPutValue(301, 7), make_result(kEnvCorrupted));
        // A failure halfway must leave no trace, so the chain has to be walked and checked before
        // the first write.
        EXPECT_EQ(bytes(), c.bytes);
        // Needed before the next round, since QXInitEnv refuses to replace an environment that is
        // set.
        DeInitEnv();
    }
}

TEST_F(EnvironmentFile, a_new_item_never_takes_blocks_from_a_looping_free_list) {
    init_new();
    // Three blocks, freed again: the free list is 3 -> 2 -> 1.
    ASSERT_EQ(IDPutEnv(302, std::string(120, 'x').c_str()), 0);
    ASSERT_EQ(IDDelEnv(302), 0);
    std::string b = bytes();
    // Offset 26 is the head of the free list: the block freed last.
    ASSERT_EQ(load_be16(b.data() + 26), 3);
    store_be16(&b[2368 + 64 * 1 + 2], 3);  // block 1 links back to block 3
    install_.write_file(kEnvPath, b);
    EXPECT_EQ(IDPutEnv(303, "short"), 0);  // takes block 3 only
    b = bytes();
    // With block 3 taken, the list runs 2 -> 1 -> 3. The 121 bytes need three blocks, and the
    // third would be block 3, which now belongs to item 303. Taking it would destroy that item, so
    // the put has to fail before it writes anything.
    EXPECT_EQ(IDPutEnv(304, std::string(120, 'y').c_str()), make_result(kEnvCorrupted));
    EXPECT_EQ(bytes(), b);
    EXPECT_EQ(get(303), "short");
}

#if defined(QX_TEST_HOOKS) && QX_TEST_HOOKS

// A put or a delete (no text) of one item.
struct EnvChange {
    int16_t id;
    // Null means delete. The pointer is not owned, so the text must outlive the change.
    const char* text;
};

// A child process makes the changes and is killed after the n-th write to the file (a
// block or the header), for every n until it gets through. The file it leaves holds the
// items before or after the change under way, never a damaged chain, and takes more
// changes.
TEST_F(EnvironmentFile, a_process_killed_at_any_write_leaves_each_change_done_or_not) {
    // With the terminator these take 2, 3, 2, 4 and 6 blocks. The changes grow, shrink and delete
    // items, so blocks move between the chains and the free list in different orders.
    const std::string a(100, 'a'), c(130, 'c'), d(70, 'd'), f(200, 'f'), g(300, 'g');
    const EnvChange changes[] = {{10, a.c_str()}, {11, "b"},    {10, c.c_str()}, {11, nullptr},
                                 {12, d.c_str()}, {10, "e"},    {10, nullptr},   {11, f.c_str()},
                                 {12, "h"},       {12, nullptr}};
    // states[k] is the content after k changes, starting with the empty file, so ten changes give
    // eleven states.
    std::vector<std::map<int16_t, std::string>> states(1);
    for (const EnvChange& change : changes) {
        // Copies the last state and then applies the change to the copy. A vector accepts its own
        // element here even when it has to reallocate.
        states.push_back(states.back());
        if (change.text != nullptr) {
            states.back()[change.id] = change.text;
        } else {
            states.back().erase(change.id);
        }
    }
    const std::string missing = "error " + std::to_string(make_result(kEnvNotFound));
    auto matches = [&](const std::map<int16_t, std::string>& state) {
        for (int16_t id : {10, 11, 12}) {
            const auto it = state.find(id);
            // Size 400 because the longest value compared here has 200 characters and the default
            // size would cut it to 199.
            if (get(id, 400) != (it != state.end() ? it->second : missing)) return false;
        }
        return true;
    };
    bool finished = false;
    for (uint32_t hit = 1; !finished; ++hit) {
        SCOPED_TRACE("killed at write " + std::to_string(hit));
        // Stops the test if the child never gets through, for example because the change sequence
        // keeps writing.
        ASSERT_LT(hit, 200u);
        // Each round starts from a new file, so the n-th write is the same step of the same
        // sequence every time.
        DeInitEnv();
        ::unlink(kEnvPath);
        init_new();
        int done_pipe[2];
        ASSERT_EQ(::pipe(done_pipe), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(done_pipe[0]);
            // Armed in the child alone, so the writes of the parent after the kill are not counted
            // and go through.
            arm_crash_point("env.write.after", hit);
            for (const EnvChange& change : changes) {
                const int32_t r = change.text != nullptr ? IDPutEnv(change.id, change.text) : IDDelEnv(change.id);
                // One byte per completed change tells the parent how far the child got. The child
                // leaves with _exit so that it does not run the rest of the test program.
                if (r != 0 || ::write(done_pipe[1], "d", 1) != 1) ::_exit(3);
            }
            ::_exit(0);
        }
        ::close(done_pipe[1]);
        // The loop ends when no write end of the pipe is open, so the parent has to close its own
        // copy first; the child's copy closes when it dies.
        size_t done = 0;
        for (char byte; ::read(done_pipe[0], &byte, 1) == 1;) ++done;
        ::close(done_pipe[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (!finished) {
            // Exit code 3, a change that failed without a kill, is caught here.
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        }
        ASSERT_LT(done, states.size());
        if (finished) {
            EXPECT_TRUE(matches(states.back()));
        } else {
            // The kill can come after the write that completes a change but before its byte
            // reaches the pipe, so the state one further than the count is right too. After three
            // bytes, for example, either states[3] or states[4] is accepted.
            EXPECT_TRUE(matches(states[done]) || (done + 1 < states.size() && matches(states[done + 1])))
                << "after " << done << " changes: " << get(10, 400) << " / " << get(11) << " / " << get(12, 400);
        }
        // The free list is whole: a long value takes blocks from it, and every item reads.
        ASSERT_EQ(IDPutEnv(13, g.c_str()), 0);
        // Item 11 may or may not exist at this point, so this is a replacement in some rounds and
        // a new item in others.
        ASSERT_EQ(IDPutEnv(11, "k"), 0);
        EXPECT_EQ(get(13, 400), g);
        EXPECT_EQ(get(11), "k");
        for (int16_t id : {10, 12}) {
            const std::string value = get(id, 400);
            EXPECT_TRUE(value == missing || value.rfind("error ", 0) != 0) << id << ": " << value;
        }
        // A failure would most likely repeat in the following rounds, so the first one ends the
        // test.
        if (HasFailure()) return;
    }
}

#endif

TEST_F(EnvironmentFile, limits_and_life_cycle_errors) {
    EXPECT_EQ(IDPutEnv(1, "x"), make_result(kEnvNotSet));
    EXPECT_EQ(CloseEnv(), make_result(kEnvNotSet));
    // 2 is ENOENT: mode 1 does not create the missing file.
    EXPECT_EQ(QXInitEnv(nullptr, 1, 0, nullptr, nullptr), make_result(kEnvCannotOpen, 2));
    init_new();
    EXPECT_EQ(QXInitEnv(nullptr, 2, 0, nullptr, nullptr), make_result(kEnvAlreadySet));
    EXPECT_EQ(PopEnv(), make_result(kEnvAlreadySet));
    // Item -32768 is reserved for the part of the directory that does not fit the header, so
    // callers can neither put nor delete it.
    EXPECT_EQ(IDPutEnv(-32768, "x"), make_result(kEnvNoSlots));
    EXPECT_EQ(IDDelEnv(-32768), make_result(kEnvNoSlots));
    // The limit is 65535 bytes with the terminator: 65534 characters fit and 65535 do not.
    EXPECT_EQ(IDPutEnv(5, std::string(65535, 'z').c_str()), make_result(kEnvNoSlots));
    ASSERT_EQ(IDPutEnv(5, std::string(65534, 'z').c_str()), 0);
    EXPECT_EQ(get(5, 65535).size(), 65534u);

    // A name that does not fit the handle is refused rather than cut.
    const std::string long_name(40, 'n');
    install_.write_file("setup/" + long_name, "");
    ASSERT_EQ(PushEnv(), 0);
    // The push before this leaves no environment set, which the call needs. The answer is
    // kEnvNoPath, not the kEnvCannotOpen that a missing file gives.
    EXPECT_EQ(InitEnvWithFile(long_name.c_str(), 1, nullptr, nullptr), make_result(kEnvNoPath));
    ASSERT_EQ(PopEnv(), 0);

    // Push and pop: 32 saved environments at most.
    ASSERT_EQ(PushEnv(), 0);
    EXPECT_STREQ(LocalEnvFile(), "");
    // Together with the push above this makes 32 saved environments: the real one at the bottom
    // and 31 empty ones over it.
    for (int i = 1; i < 32; ++i) ASSERT_EQ(PushEnv(), 0);
    EXPECT_EQ(PushEnv(), make_result(kEnvStackFull));
    // Popping an empty environment leaves none set, so the next pop is allowed; the last pop
    // brings back qxds.env.
    for (int i = 0; i < 32; ++i) ASSERT_EQ(PopEnv(), 0);
    EXPECT_STREQ(LocalEnvFile(), "qxds.env");
    char name[5] = "????";
    // Size 5 keeps four characters and the terminator, cut as the items are.
    GetEnvFile(name, sizeof name);
    EXPECT_STREQ(name, "qxds");
}

TEST_F(EnvironmentFile, the_directory_overflows_into_item_minus_32768_and_survives_reopen) {
    init_new();
    // Holds the file for the whole run of puts instead of taking and releasing it for each one.
    ASSERT_EQ(OpenEnv(), 0);
    for (int16_t id = 1; id <= 601; ++id) ASSERT_EQ(IDPutValue(id, id * 3), 0) << id;
    ASSERT_EQ(CloseEnv(), 0);
    const std::string b = bytes();
    // 601 items and the reserved entry. The directory space from 32 to 2432 has room for 2400 / 4
    // = 600 entries, 0 to 599, so two of them have to go elsewhere.
    EXPECT_EQ(load_be16(b.data() + 24), 602);
    // Entry 0 is the overflow item; it holds entries 600 and 601 (ids 600 and 601).
    EXPECT_EQ(static_cast<int16_t>(load_be16(b.data() + 32)), -32768);
    const uint16_t overflow = load_be16(b.data() + 34);
    ASSERT_NE(overflow, 0);
    const std::string block = b.substr(2368 + 64 * overflow, 64);
    // Two entries of four bytes. They lie behind the six-byte block fields, with their ids at
    // offsets 6 and 10.
    EXPECT_EQ(load_be16(block.data() + 4), 8);
    EXPECT_EQ(load_be16(block.data() + 6), 600);
    EXPECT_EQ(load_be16(block.data() + 10), 601);
    // Another handle reads the overflowed entries and keeps adding past them.
    int32_t error = 0;
    // A handle of its own on the same file, so it has to rebuild the full directory from the
    // header and the overflow item.
    EnvironmentHandle* temp = InitTempEnv(kEnvPath, nullptr, nullptr, &error);
    ASSERT_NE(temp, nullptr) << error;
    char text[8];
    EXPECT_EQ(IDGetTempEnv(&temp, 601, text, sizeof text), 0);
    EXPECT_STREQ(text, "1803");
    for (int16_t id = 602; id <= 700; ++id) {
        ASSERT_EQ(IDPutTempEnv(&temp, id, std::to_string(id * 3).c_str()), 0) << id;
    }
    EXPECT_EQ(IDGetTempEnv(&temp, 650, text, sizeof text), 0);
    EXPECT_STREQ(text, "1950");
    ExitTempEnv(temp);

    DeInitEnv();
    ASSERT_EQ(QXInitEnv(nullptr, 1, 0, nullptr, nullptr), 0);
    int count = 0;
    EXPECT_EQ(GetEnvCnt(&count), 0);
    EXPECT_EQ(count, 700);
    // Takes ids from both sides of the boundary: 599 is the last entry in the header and 600 the
    // first in the overflow item.
    for (int16_t id : {1, 300, 599, 600, 601, 640, 641, 700}) {
        EXPECT_EQ(IDGetValue(id, -1), id * 3) << id;
    }
    // Removing the first item moves the later entries down by one, so 600 goes from the overflow
    // item into the header. The count falls from 701 to 700, reserved entry included.
    ASSERT_EQ(IDDelEnv(1), 0);
    EXPECT_EQ(IDGetValue(601, -1), 1803);
    EXPECT_EQ(IDGetValue(700, -1), 2100);
    EXPECT_EQ(load_be16(bytes().data() + 24), 700);
}

TEST_F(EnvironmentFile, wipe_out_forgets_every_item) {
    init_new();
    ASSERT_EQ(IDPutEnv(10, "ten"), 0);
    ASSERT_EQ(WipeOutEnv(), 0);
    int count = -1;
    EXPECT_EQ(GetEnvCnt(&count), 0);
    EXPECT_EQ(count, 0);
    // The wiped file must still take new items without being set again.
    ASSERT_EQ(IDPutEnv(11, "eleven"), 0);
    EXPECT_EQ(get(11), "eleven");
}

TEST_F(EnvironmentFile, named_global_and_temporary_environments) {
    // Here 0 opens an existing file and 1 creates a missing one.
    EXPECT_EQ(InitGlobalEnv(0, nullptr, nullptr), make_result(kEnvCannotOpen, 2));
    ASSERT_EQ(InitGlobalEnv(1, nullptr, nullptr), kEnvCreated);
    EXPECT_TRUE(install_.exists("home/quarlinde.setup/global.env"));
    EXPECT_STREQ(GlobalEnvFile(), "global.env");
    ASSERT_EQ(IDPutGlobalEnv(600, "KEY"), 0);
    EXPECT_EQ(IDGetGlobalValue(601, 9), 9);
    char buffer[16];
    EXPECT_EQ(IDGetGlobalEnv(600, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "KEY");
    EXPECT_EQ(IDDelGlobalEnv(600), 0);
    EXPECT_EQ(InitGlobalEnv(1, nullptr, nullptr), make_result(kEnvAlreadySet));

    int32_t error = 0;
    // A bare name finds the global file, as the item put through this handle is then read through
    // the global calls.
    EnvironmentHandle* temp = InitTempEnv("global.env", nullptr, nullptr, &error);
    ASSERT_NE(temp, nullptr);
    EXPECT_EQ(IDPutTempEnv(&temp, 7, "seven"), 0);
    EXPECT_EQ(IDGetTempEnv(&temp, 7, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "seven");
    ExitTempEnv(temp);
    EXPECT_EQ(IDGetGlobalEnv(7, buffer, sizeof buffer), 0);  // the same file
    EXPECT_EQ(InitTempEnv("missing.env", nullptr, nullptr, &error), nullptr);
    EXPECT_EQ(error, make_result(kEnvCannotOpen, 2));

    // A DAL program lists another file: push, init with the file, read, deinit, pop.
    init_new();
    ASSERT_EQ(PushEnv(), 0);
    // The same name gives ENOENT with 1 and opens the global file with 2, so the second argument
    // decides where the name is looked up.
    ASSERT_EQ(InitEnvWithFile("global.env", 1, nullptr, nullptr), make_result(kEnvCannotOpen, 2));
    ASSERT_EQ(InitEnvWithFile("global.env", 2, nullptr, nullptr), 0);
    EXPECT_EQ(get(7), "seven");
    // Without this the pop would answer kEnvAlreadySet.
    DeInitEnv();
    ASSERT_EQ(PopEnv(), 0);
    EXPECT_STREQ(LocalEnvFile(), "qxds.env");
}

TEST_F(EnvironmentFile, a_read_only_file_reads_but_refuses_writes) {
    init_new();
    ASSERT_EQ(IDPutEnv(301, "abc"), 0);
    DeInitEnv();
    // Drop the -32768 entry so that reading must add it in memory only.
    std::string b = bytes();
    // Sets the count to 1, moves the entry of item 301 from offset 36 to 32 and clears its old
    // place.
    store_be16(b.data() + 24, 1);
    std::memcpy(b.data() + 32, b.data() + 36, 4);
    std::memset(b.data() + 36, 0, 4);
    install_.write_file(kEnvPath, b);
    // The mode changes after write_file, which could otherwise be refused. The directories are
    // opened to others because the child may run as another user and still has to reach the file.
    ASSERT_EQ(::chmod(kEnvPath, 0444), 0);
    ASSERT_EQ(::chmod(install_.root().c_str(), 0755), 0);
    ::chmod("db", 0755);
    ::chmod("db/setup", 0755);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Root is not bound by the mode bits, so a child started as root gives up that identity.
        // The group goes first, because after setuid it could no longer be changed. The exit codes
        // tell the parent which step failed.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(10);
        if (QXInitEnv(nullptr, 1, 0, nullptr, nullptr) != 0) ::_exit(11);
        char buffer[8];
        if (IDGetEnv(301, buffer, sizeof buffer) != 0 || std::strcmp(buffer, "abc") != 0) {
            ::_exit(12);
        }
        int count = 0;
        if (GetEnvCnt(&count) != 0 || count != 1) ::_exit(13);
        // 30 is EROFS: a file without write permission is reported in the same way as one on a
        // read-only mount.
        if (IDPutEnv(302, "x") != make_result(kEnvCannotWrite, 30)) ::_exit(14);
        if (IDGetEnv(301, buffer, sizeof buffer) != 0) ::_exit(15);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The entry added while reading must not have been written back.
    EXPECT_EQ(bytes(), b);
}

TEST_F(EnvironmentFile, a_file_on_a_read_only_mount_reads_but_refuses_writes) {
    init_new();
    ASSERT_EQ(IDPutEnv(301, "abc"), 0);
    DeInitEnv();
    // Taken as a full path for the mount calls, which use it as both source and target.
    const std::string setup = install_.path("db/setup");
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // A bind mount ignores the read-only flag when it is made, so a second, remounting call sets
    // it. The file mode still allows writing here, which leaves the mount as the reason for the
    // refusal.
    if (pid == 0) {
        // A private mount namespace keeps the read-only bind mount to this child.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(setup.c_str(), setup.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, setup.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) !=
                0) {
            ::_exit(77);
        }
        if (QXInitEnv(nullptr, 1, 0, nullptr, nullptr) != 0) ::_exit(11);
        char buffer[8];
        if (IDGetEnv(301, buffer, sizeof buffer) != 0 || std::strcmp(buffer, "abc") != 0) {
            ::_exit(12);
        }
        ::_exit(IDPutValue(302, 1) == make_result(kEnvCannotWrite, 30) ? 0 : 13);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // 77 means that the system did not permit the mounts, which says nothing about the code under
    // test.
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "read-only bind mounts are not allowed here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(EnvironmentFile, a_held_file_makes_other_processes_wait) {
    init_new();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(ready[0]);
        // The byte goes out after OpenEnv has succeeded, so the parent starts its put while the
        // child holds the file. If the child fails earlier, the parent reads end of file and the
        // test stops.
        if (OpenEnv() != 0) ::_exit(1);
        if (::write(ready[1], "r", 1) != 1) ::_exit(2);
        ::usleep(200 * 1000);
        if (IDPutValue(700, 1) != 0 || IDPutValue(701, 5) != 0) ::_exit(3);
        ::_exit(CloseEnv() == 0 ? 0 : 4);
    }
    ::close(ready[1]);
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(IDPutValue(700, 2), 0);  // waits for the child's CloseEnv
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The child writes 1 about 200 ms after the parent has asked to write 2. A put that did not
    // wait would land first and leave 1.
    EXPECT_EQ(IDGetValue(700, -1), 2);
    // The parent's put must keep the item that the child added while it waited.
    EXPECT_EQ(IDGetValue(701, -1), 5);
}

// At namespace scope because the lambdas that use these two capture nothing.
uint32_t fake_ticks = 0;
int modifications = 0;

TEST_F(EnvironmentFile, modification_polling_fires_once_per_changed_stamp) {
    // With no environment set there is nothing to watch, so the answer is 0.
    EXPECT_EQ(EnvPollModification(100000), 0);
    init_new();
    ScopedClockSource clock({.ticks = [] { return fake_ticks; }});
    fake_ticks = 1000;
    modifications = 0;
    EnvSignalModification([] { ++modifications; });
    // Sets a fixed modification time and leaves the access time alone, so the change does not
    // depend on the resolution of the file clock.
    const timespec times[2] = {{0, UTIME_OMIT}, {1234567, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, kEnvPath, times, 0), 0);
    // The callback was registered at tick 1000, so 4333 is exactly 3333 ticks later; the file is
    // looked at from 4334 on.
    EXPECT_EQ(EnvPollModification(4333), 0);  // 3333 ticks: not checked yet
    EXPECT_EQ(modifications, 0);
    EXPECT_EQ(EnvPollModification(4334), 1);
    EXPECT_EQ(modifications, 1);
    // 4666 ticks after the last look, so the file is checked again, but its stamp is unchanged.
    EXPECT_EQ(EnvPollModification(9000), 0);  // same stamp
    fake_ticks = 20000;
    const timespec later[2] = {{0, UTIME_OMIT}, {2345678, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, kEnvPath, later, 0), 0);
    EXPECT_EQ(EnvPollModification(0), 1);  // 0: the current tick
    EXPECT_EQ(modifications, 2);
}

}  // namespace
}  // namespace qx
