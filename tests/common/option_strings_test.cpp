/*
 * Covers the option text of connection strings, the tokenizer with its quoting counterpart, and
 * the command line reader. Option text is a leading part followed by options, each a backslash,
 * one or two letters and a value, with a doubled backslash standing for a plain one. The tokenizer
 * and get_opt keep their position between calls: parse_string must come before next_string, and
 * opt_index must be 0 before a new scan with get_opt.
 */
#include "common/text/option_strings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/text/command_line.h"

namespace qx {
namespace {

TEST(OptionStrings, parse_conn_str_reads_options_and_leading_part) {
    // The sample reads host:svc\xalpha\yzbeta. Asked for 'y' alone, the value is "zbeta"; with 'z'
    // as second letter the z belongs to the option and "beta" is left. Letter 0 asks for the
    // leading part.
    const char* t = "host:svc\\xalpha\\yzbeta";
    struct Case {
        const char* text;
        char letter;
        char second;
        int found;
        const char* value;
    };
    const Case cases[] = {
        {t, 'x', 0, 1, "alpha"},
        {t, 'y', 'z', 1, "beta"},
        {t, 'y', 0, 1, "zbeta"},
        {t, 0, 0, 1, "host:svc"},
        {t, 'q', 0, 0, nullptr},
        {"h\\X  alpha \t", 'x', 0, 1, "alpha"},  // letters match without case, blanks go
        {"h\\x  a\\\\b  ", 'x', 0, 1, "a\\b"},   // a doubled backslash is one
        {"h\\x   \\yv", 'x', 0, 0, nullptr},     // an empty value is absent
        {"\\aC:\\\\xyz", 'x', 0, 0, nullptr},    // an escaped backslash starts no option
        {"\\aC:\\\\xyz", 'a', 0, 1, "C:\\xyz"},
        {"h\\xab\ncd\\yq", 'y', 0, 0, nullptr},  // a line end ends the text
        {"", 0, 0, 0, nullptr},
        {nullptr, 'x', 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        char buffer[32];
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(parse_conn_str(c.text, c.letter, c.second, sizeof buffer, buffer), c.found)
            << (c.text ? c.text : "(null)") << " " << c.letter;
        if (c.found) {
            EXPECT_STREQ(buffer, c.value) << c.text;
        } else {
            // When nothing is found the buffer is not even terminated, so a caller must look at
            // the result before reading it or set a default first.
            EXPECT_EQ(buffer[0], '#') << "buffer touched for " << (c.text ? c.text : "(null)");
        }
    }
}

TEST(OptionStrings, empty_value_is_found_but_absent_and_values_are_cut_to_size) {
    // find_option sees the option itself and finds it although its value is blank, whereas
    // parse_conn_str treats such an option as absent.
    EXPECT_NE(find_option("h\\x \\y1", 'x', 0), nullptr);
    char small[4];
    EXPECT_EQ(parse_conn_str("h\\xabcdef", 'x', 0, sizeof small, small), 1);
    EXPECT_STREQ(small, "abc");
    EXPECT_EQ(get_int4_option("h\\p 4711 \\q", 'p', 0), 4711);
    // The number is beyond 2147483647 and is held at that limit instead of wrapping round.
    EXPECT_EQ(get_int4_option("h\\p99999999999", 'p', 0), INT32_MAX);
    // A missing option gives 0, so the result alone cannot tell it from a written 0.
    EXPECT_EQ(get_int4_option("h\\q1", 'p', 0), 0);
}

TEST(OptionStrings, insert_and_remove_options_keep_the_text_well_formed) {
    char value[16];
    insert_option(value, "a\\b", sizeof value);
    EXPECT_STREQ(value, "a\\\\b");
    char cut[4];
    // After "ab" two of the four bytes are left, but the doubled backslash and the terminator need
    // three. Half a pair would later be read as the start of an option.
    insert_option(cut, "ab\\c", sizeof cut);  // the pair does not fit: never split
    EXPECT_STREQ(cut, "ab");

    // The value of x contains a doubled backslash. Removal has to step over it; stopping there
    // would leave "\\two" behind as a stray option.
    char text[64] = "host\\xone\\\\two\\yzthree\\w4";
    EXPECT_EQ(remove_option(text, 'x', 0), 1);
    EXPECT_STREQ(text, "host\\yzthree\\w4");
    EXPECT_EQ(remove_option(text, 'y', 'z'), 1);
    EXPECT_STREQ(text, "host\\w4");
    EXPECT_EQ(remove_option(text, 'y', 'z'), 0);
    EXPECT_STREQ(text, "host\\w4");
}

TEST(OptionStrings, tokenizer_splits_at_colons_and_keeps_quoted_colons) {
    struct Case {
        const char* text;
        bool dot;
        bool options;
        std::vector<std::string> tokens;
    };
    // A dot separates only when the dot flag is set, and quotes protect a colon. Inside quotes a
    // backslash escapes a quote or another backslash. With the options flag, the tokens end where
    // the options begin, and the blank before them makes no empty token.
    const Case cases[] = {
        {"\"a:b\":c", false, false, {"a:b", "c"}},
        {"host:service", false, false, {"host", "service"}},
        {"a.b:c", true, false, {"a", "b", "c"}},
        {"a.b:c", false, false, {"a.b", "c"}},
        {"\"q\\\"x\\\\\"", false, false, {"q\"x\\"}},
        {"host: \\xopt", false, true, {"host"}},
        {"h s:t", false, false, {"h s", "t"}},
    };
    for (const Case& c : cases) {
        // Compared again after the loop to show that splitting leaves the source text unchanged.
        const std::string before = c.text;
        parse_string(c.text);
        std::vector<std::string> got;
        char out[32];
        while (next_string(out, sizeof out, c.dot, c.options) != nullptr) got.push_back(out);
        EXPECT_EQ(got, c.tokens) << c.text;
        EXPECT_EQ(before, c.text);
    }
}

TEST(OptionStrings, insert_escape_quotes_what_the_tokenizer_would_split) {
    struct Case {
        const char* source;
        bool dot;
        const char* written;
    };
    const Case cases[] = {
        {"plain", false, "plain"},
        {"a.b", false, "a.b"},
        {"a.b", true, "\"a.b\""},
        {"a:\"b\\", false, "\"a:\\\"b\\\\\""},
    };
    for (const Case& c : cases) {
        char out[32];
        char* end = insert_escape(out, c.source, sizeof out, c.dot);
        EXPECT_STREQ(out, c.written);
        // The returned pointer is the position of the terminator, so further text can be appended
        // there directly.
        EXPECT_EQ(end, out + std::strlen(out));
        // Reading it back gives the source.
        char back[32];
        parse_string(out);
        ASSERT_NE(next_string(back, sizeof back, c.dot, false), nullptr);
        EXPECT_STREQ(back, c.source);
    }
    // Six bytes hold the opening quote, three characters, the closing quote and the terminator.
    // The text is cut short rather than the closing quote, so the result can still be tokenized.
    char tiny[6];
    insert_escape(tiny, "a:bcdefg", sizeof tiny, false);
    EXPECT_EQ(std::strlen(tiny), 5u);
    EXPECT_EQ(tiny[0], '"');
    EXPECT_EQ(tiny[4], '"');
}

// The name must match as a whole, in any case; a longer name that begins with it is refused, and
// so is null.
TEST(OptionStrings, ds_confirm_knows_only_the_system_user) {
    EXPECT_EQ(ds_confirm("SyStEm"), 1);
    EXPECT_EQ(ds_confirm("systems"), 0);
    EXPECT_EQ(ds_confirm(nullptr), 0);
}

TEST(CommandLine, get_opt_reads_letters_and_arguments) {
    char a0[] = "qxds", a1[] = "-b", a2[] = "-r", a3[] = "dir", a4[] = "rest";
    char* argv[] = {a0, a1, a2, a3, a4, nullptr};
    opt_index = 0;
    EXPECT_EQ(get_opt(5, argv, "br:"), 'b');
    EXPECT_EQ(get_opt(5, argv, "br:"), 'r');
    EXPECT_STREQ(opt_arg, "dir");
    // The first word without a dash ends the scan with 0, and opt_index is left on it.
    EXPECT_EQ(get_opt(5, argv, "br:"), 0);
    EXPECT_EQ(opt_index, 4);

    intptr_t values[2];
    // Starts from the first word again although opt_index still stands at 4 from the scan above.
    // The values follow the letters of "br:", -1 marking a flag that was given, and the result is
    // the index of the first word left over.
    EXPECT_EQ(quib_commandline(5, argv, "br:", values), 4);
    EXPECT_EQ(values[0], -1);
    EXPECT_STREQ(reinterpret_cast<const char*>(values[1]), "dir");
    EXPECT_STREQ(get_commandline_error(), "");
}

TEST(CommandLine, errors_name_the_option) {
    struct Case {
        std::vector<std::string> words;
        const char* error;
    };
    const Case cases[] = {
        {{"p", "-x"}, "Command line error: Unknown option -x\n"},
        {{"p", "-r"}, "Command line error: arg: '-r' requires a parameter\n"},
        {{"p", "-r", "-b"}, "Command line error: arg: '-r' requires a parameter\n"},
    };
    for (const Case& c : cases) {
        std::vector<char*> argv;
        std::vector<std::string> words = c.words;
        // The reader takes writable char pointers, so they point into the copied strings, which
        // must outlive the calls below.
        for (std::string& w : words) argv.push_back(w.data());
        intptr_t values[2] = {7, 7};
        EXPECT_EQ(quib_commandline(static_cast<int>(argv.size()), argv.data(), "br:", values), -1);
        EXPECT_STREQ(get_commandline_error(), c.error);
        // quib_commandline has moved the shared index, so get_opt needs a fresh start.
        opt_index = 0;
        EXPECT_EQ(get_opt(static_cast<int>(argv.size()), argv.data(), "br:"), '?');
        EXPECT_EQ(opt_index, 1);  // a missing argument steps back to the option word
    }
    char a0[] = "p", a1[] = "-rfile";
    char* argv[] = {a0, a1};
    intptr_t values[2];
    EXPECT_EQ(quib_commandline(2, argv, "br:", values), 2);
    // The array was not initialized, so this 0 was written by the call: an option not given is
    // stored as 0.
    EXPECT_EQ(values[0], 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(values[1]), "file");
}

}  // namespace
}  // namespace qx
