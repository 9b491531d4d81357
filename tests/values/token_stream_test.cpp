// Walking and checking token lists as their readers receive them.
#include "values/token_stream.h"

#include <gtest/gtest.h>

#include <vector>

namespace qx {
namespace {

using Bytes = std::vector<uint8_t>;

// The first byte decides how the payload is measured: a fixed count, a run up to a NUL, or a two
// byte length with the low byte first. 0x14 takes 1 byte for the kind, 2 for the length, 2 for the
// scale and 2 digit bytes, 7 in total. 0x16 also carries a NUL that its length does not count: 1 +
// 2 + 3 + 1 = 7.
TEST(TokenStream, step_token_moves_over_each_kind_by_its_payload) {
    struct Case {
        Bytes token;  // one token; an end token follows it
        size_t size;
    };
    const Case cases[] = {
        {{0x02, 5, 0}, 3},
        {{0x03, 'a', 'b', 0}, 4},
        {{0x05, 'a', 0}, 3},
        {{0x07, 0}, 2},
        {{0x04, 9}, 2},
        {{0x0B, 1}, 2},
        {{0x1D, 1}, 2},
        {{0x1E, 1}, 2},
        {{0x0C, 1, 0}, 3},
        {{0x1F, 1, 0}, 3},
        {{0x0D, 0, 0, 0, 0}, 5},
        {{0x0E, 0, 0, 0, 0}, 5},
        {{0x10, 0, 0, 0, 0}, 5},
        {{0x11, 0, 0, 0, 0}, 5},
        {{0x20, 0, 0, 0, 0}, 5},
        {{0x0F, 0, 0, 0, 0, 0, 0, 0, 0}, 9},
        {{0x12, 0, 0, 0, 0, 0, 0, 0, 0}, 9},
        {{0x21, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 11},
        {{0x22, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 13},
        {{0x14, 2, 0, 1, 0, 0x12, 0x34}, 7},
        {{0x15, 1, 0, 0, 0, 0x12}, 6},
        {{0x16, 3, 0, 'a', 'b', 'c', 0}, 7},
        {{0x17, 2, 0, 1, 2}, 5},
        {{0x18, 0, 0}, 3},
        {{0x19, 1, 0, 9}, 4},
        {{0x06}, 1},
        {{0x09}, 1},
        {{0x27}, 1},
        {{0x87}, 1},
    };
    for (const Case& c : cases) {
        Bytes list = c.token;
        list.push_back(0x01);
        // The step must land exactly on the end token appended above, so a size wrong by one byte
        // shows.
        EXPECT_EQ(step_token(list.data(), nullptr), list.data() + c.size) << int(c.token[0]);
        EXPECT_EQ(valid_token_list(list.data(), list.size()), 1) << int(c.token[0]);
    }
}

TEST(TokenStream, with_a_line_out_parameter_line_tokens_are_skipped) {
    // A name fills offsets 0 to 2, line tokens for 5 and 6 start at 3 and 6, a plain token is at 9
    // and the end token at 10. Stepping from 0 passes the name and both line tokens and reports
    // the last line, 6.
    Bytes list = {0x03, 0x61, 0x00, 0x02, 0x05, 0x00, 0x02, 0x06, 0x00, 0x30, 0x01};
    uint16_t line = 0;
    const uint8_t* p = step_token(list.data(), &line);
    EXPECT_EQ(p, list.data() + 9);
    EXPECT_EQ(line, 6);
    // A line token at the position itself belongs to the run.
    line = 0;
    EXPECT_EQ(step_token(list.data() + 3, &line), list.data() + 9);
    EXPECT_EQ(line, 6);
    // Without the out-parameter a line token is stepped like any other.
    EXPECT_EQ(step_token(list.data() + 3, nullptr), list.data() + 6);
    // An end token is never passed.
    EXPECT_EQ(step_token(list.data() + 10, &line), list.data() + 10);
    // Both call forms stay put at the end token, so a walking loop must test for it and cannot
    // wait for the pointer to move.
    EXPECT_EQ(step_token(list.data() + 10, nullptr), list.data() + 10);
}

TEST(TokenStream, first_token_skips_leading_lines_only_when_asked) {
    Bytes list = {0x02, 0x03, 0x00, 0x02, 0x04, 0x00, 0x30, 0x01};
    uint16_t line = 0;
    EXPECT_EQ(first_token(list.data(), nullptr), list.data());
    EXPECT_EQ(first_token(list.data(), &line), list.data() + 6);
    EXPECT_EQ(line, 4);
    Bytes plain = {0x30, 0x01};
    line = 9;
    EXPECT_EQ(first_token(plain.data(), &line), plain.data());
    // With no leading line token the out-parameter is left alone, so the caller has to give it a
    // starting value.
    EXPECT_EQ(line, 9);
}

// A list is valid when each token up to the end token fits within the size; bytes behind the end
// token are not examined. The cut cases often finish in 0x01 so that payload bytes mistaken for an
// end token would be noticed. In the string case the length 1 covers 'a', and the next byte has to
// be the NUL but is 'b'.
TEST(TokenStream, valid_token_list_refuses_lists_that_run_past_their_size) {
    struct Case {
        const char* what;
        Bytes list;
        // Values above 0 hide the tail of the list: the data are there in memory, yet must not
        // count.
        size_t size;  // 0: the whole list
        int valid;
    };
    const Case cases[] = {
        {"end only", {0x01}, 0, 1},
        {"bytes after the end", {0x30, 0x01, 0xFF, 0xFF}, 0, 1},
        {"empty", {}, 0, 0},
        {"no end token", {0x30, 0x31}, 0, 0},
        {"end token beyond the size", {0x30, 0x01}, 1, 0},
        {"cut inside a name", {0x03, 'a', 'b', 0x00, 0x01}, 2, 0},
        {"name without its NUL", {0x03, 'a', 'b'}, 0, 0},
        {"cut inside a fixed payload", {0x0D, 0x00, 0x00, 0x01}, 0, 0},
        {"cut inside a length", {0x16, 0x03}, 0, 0},
        {"length running past the size", {0x17, 0xFF, 0xFF, 0x00, 0x01}, 0, 0},
        {"decimal cut after its scale", {0x14, 0x02, 0x00, 0x01, 0x00, 0x01}, 0, 0},
        {"string without its NUL", {0x16, 0x01, 0x00, 'a', 'b', 0x01}, 0, 0},
        {"line token cut", {0x02, 0x05}, 0, 0},
    };
    for (const Case& c : cases) {
        const size_t size = c.size != 0 ? c.size : c.list.size();
        EXPECT_EQ(valid_token_list(c.list.data(), size), c.valid) << c.what;
    }
    EXPECT_EQ(valid_token_list(nullptr, 4), 0);
}

}  // namespace
}  // namespace qx
