// Password scrambling of the login fields, the connect-string encoding, the stored
// form of passwords with the primitives under it, and the built-in password.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "datadic/passwords/builtin_password.h"
#include "datadic/passwords/connect_encoding.h"
#include "datadic/passwords/password_scrambling.h"
#include "datadic/passwords/pbkdf2.h"
#include "datadic/passwords/stored_form.h"

namespace qx::test {
namespace {

// Drives the password routines with random texts, fixed vectors and deliberately odd buffers.
// Field scrambling and the connect encoding can be undone, so their tests go there and back; the
// stored form is compared with known texts. The built-in password is made once per process, so the
// cases that set it each run in a process of their own. Small helpers size the buffers and turn
// results into strings, and where a seed is drawn afresh it is put in the trace so that a failure
// can be repeated.
std::string hex(const uint8_t* bytes, size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

// A text of `length` bytes from 1..255.
std::string random_text(std::mt19937& random, size_t length) {
    // Zero is left out because the texts are passed as C strings and would end there. The
    // distribution is over int because the standard does not define it for character types.
    std::uniform_int_distribution<int> byte(1, 255);
    std::string text;
    for (size_t i = 0; i < length; ++i) text += static_cast<char>(byte(random));
    return text;
}

// The output gets as many bytes as the field, and the string is taken up to the first NUL, so this
// relies on _copystack writing one within that size.
std::string unscrambled(const std::vector<uint8_t>& field) {
    std::vector<char> out(field.size());
    _copystack(field.data(), out.data(), field.size());
    return std::string(out.data());
}

// The length handed over is that of the field; the password's own length is known from its NUL
// alone.
std::vector<uint8_t> scrambled(const std::string& password, size_t length) {
    std::vector<uint8_t> field(length);
    _mvptr(password.c_str(), field.data(), length);
    return field;
}

// The field length byte for a block of k bytes under the salt.
void describe_block(uint8_t* field, size_t length, uint8_t salt, unsigned k) {
    // The last byte is the salt and the one before it the complement of salt + k modulo 256. With
    // salt 0x5a and k = 12 the sum is 0x66 and the stored byte 0x99.
    field[length - 1] = salt;
    field[length - 2] = static_cast<uint8_t>(~static_cast<uint8_t>(salt + k));
}

TEST(PasswordScrambling, enc_swap_reverses_the_first_n_bytes_modulo_256_and_undoes_itself) {
    // The lengths past 255 show the modulo: 256 counts as 0, 257 as 1, and 300 reverses the first
    // 44 bytes.
    const size_t cases[] = {0, 1, 2, 3, 4, 5, 8, 13, 31, 255, 256, 257, 300};
    std::vector<uint8_t> start(300);
    // The factor 7 is odd, so any 256 neighbouring bytes differ and a misplaced byte in the
    // reversed part cannot go unseen.
    for (size_t i = 0; i < start.size(); ++i) start[i] = static_cast<uint8_t>(i * 7 + 1);
    for (size_t n : cases) {
        SCOPED_TRACE(n);
        std::vector<uint8_t> expected = start;
        std::reverse(expected.begin(), expected.begin() + static_cast<long>(n % 256));
        std::vector<uint8_t> bytes = start;
        enc_swap(bytes.data(), n);
        EXPECT_EQ(bytes, expected);
        enc_swap(bytes.data(), n);
        EXPECT_EQ(bytes, start);
    }
}

TEST(PasswordScrambling, every_password_that_fits_comes_back_and_two_scrambles_differ) {
    const uint32_t seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    for (size_t length : {kLoginPasswordField, kLongPasswordField}) {
        // The bound is included, so both the empty password and one that fills the capacity are
        // tried.
        for (size_t n = 0; n <= scramble_capacity(length); ++n) {
            SCOPED_TRACE("field " + std::to_string(length) + ", password of " + std::to_string(n));
            const std::string password = random_text(random, n);
            const std::vector<uint8_t> first = scrambled(password, length);
            const std::vector<uint8_t> second = scrambled(password, length);
            EXPECT_TRUE(is_scrambled_field(first.data(), length));
            EXPECT_EQ(unscrambled(first), password);
            EXPECT_EQ(unscrambled(second), password);
            EXPECT_NE(first, second) << "a fresh salt and fill each time";
            // In place: the field itself is the output.
            std::vector<uint8_t> field = first;
            // Source and destination are the same memory, so decoding must not rely on source
            // bytes it has already replaced.
            _copystack(field.data(), reinterpret_cast<char*>(field.data()), length);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(field.data())), password);
        }
    }
}

TEST(PasswordScrambling, a_longer_password_is_cut_to_four_less_than_the_field) {
    std::mt19937 random(7);
    for (size_t length : {kLoginPasswordField, kLongPasswordField}) {
        // The first length is one past the limit of L - 4. For a field of 32 the lengths are 29,
        // 30, 32 and 41, and each comes back as its first 28 bytes.
        for (size_t n : {length - 3, length - 2, length, length + 9}) {
            const std::string password = random_text(random, n);
            EXPECT_EQ(unscrambled(scrambled(password, length)), password.substr(0, length - 4))
                << "field " << length << ", password of " << n;
        }
    }
}

TEST(PasswordScrambling, a_field_without_a_block_that_fits_is_the_plain_password) {
    const unsigned ks[] = {0, 1, 11, 12, 31, 32, 33, 255};
    for (size_t length : {kLoginPasswordField, kLongPasswordField}) {
        for (unsigned k : ks) {
            // A k from 2 to L - 2 describes a block that fits. One list serves both field sizes,
            // so values valid for this one are skipped: a field of 32 skips 11, 12 and 31 is the
            // first too large.
            if (k >= 2 && k <= length - 2) continue;
            SCOPED_TRACE("field " + std::to_string(length) + ", k " + std::to_string(k));
            std::vector<uint8_t> field(length, 'x');
            std::memcpy(field.data(), "plain", 5);
            field[5] = 0;
            describe_block(field.data(), length, 0x5a, k);
            EXPECT_FALSE(is_scrambled_field(field.data(), length));
            EXPECT_EQ(unscrambled(field), "plain") << "up to the first NUL";
            // Now no NUL stops the copy early. The length byte is copied as text, while the salt's
            // position gives way to the NUL. The length byte is itself never zero here, as that
            // would need k = 165.
            std::fill(field.begin(), field.end() - 2, 'y');
            EXPECT_EQ(unscrambled(field), std::string(length - 2, 'y') + static_cast<char>(field[length - 2]))
                << "at most L - 1 bytes without a NUL";
        }
    }
}

TEST(PasswordScrambling, no_length_and_salt_reads_or_writes_outside_the_field) {
    for (size_t length : {kLoginPasswordField, kLongPasswordField}) {
        // Exactly sized blocks of their own: the sanitizer reports any byte outside.
        std::unique_ptr<uint8_t[]> field(new uint8_t[length]);
        std::unique_ptr<char[]> out(new char[length]);
        for (size_t i = 0; i < length; ++i) field[i] = static_cast<uint8_t>(0x41 + i);
        // Runs through all values of the last two bytes, so each salt meets each k, whether it
        // fits or not.
        for (unsigned pair = 0; pair < 65536; ++pair) {
            field[length - 2] = static_cast<uint8_t>(pair >> 8);
            field[length - 1] = static_cast<uint8_t>(pair);
            _copystack(field.get(), out.get(), length);
            // strnlen returns the full length when there is no NUL. The assertion stops at the
            // first bad pair instead of reporting thousands.
            ASSERT_LT(strnlen(out.get(), length), length) << "a NUL inside the output, pair " << pair;
        }
    }
}

TEST(ConnectEncoding, encoding_then_decoding_gives_any_text_of_up_to_63_bytes_back) {
    const uint32_t seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    for (size_t n = 0; n <= kConnectTextMax; ++n) {
        const std::string text = random_text(random, n);
        // Each byte becomes two characters, plus one NUL: 127 bytes for a text of 63.
        std::vector<char> buffer(2 * n + 1);  // exactly the encoded size
        std::memcpy(buffer.data(), text.c_str(), n + 1);
        // A last argument of 0 encodes and 1 decodes, both in the same buffer.
        ASSERT_EQ(convert_access(buffer.data(), buffer.size(), 0), 0) << n;
        const std::string encoded(buffer.data());
        EXPECT_EQ(encoded.size(), 2 * n);
        EXPECT_EQ(encoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789*+"),
                  std::string::npos);
        ASSERT_EQ(convert_access(buffer.data(), buffer.size(), 1), 0) << n;
        EXPECT_EQ(std::string(buffer.data()), text) << n;
    }
}

TEST(ConnectEncoding, decoding_needs_no_generator_and_reads_odd_characters_as_the_rule_says) {
    // Pairs made with random four-bit values instead of the generator's.
    std::mt19937 random(3);
    const std::string text = "s3cr\xe9t";
    std::string encoded;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned e = random() & 15;
        // The inner cast keeps bytes such as 0xe9 from turning negative where char is signed. For
        // 's' (115) at index 0, v is 190; with e = 5 the mask is 0x55 and y is 235.
        const auto v = static_cast<uint8_t>(static_cast<uint8_t>(text[i]) + i + 75);
        const auto y = static_cast<uint8_t>(v ^ e ^ (e << 4));
        // The first character carries e in its low four bits and the top two bits of y above them,
        // the second the low six bits of y. That is why decoding needs no generator. With e = 5
        // and y = 235 the values are 53 and 43.
        encoded += password_alphabet(e + 16 * (y >> 6));
        encoded += password_alphabet(y & 63);
    }
    std::vector<char> buffer(encoded.begin(), encoded.end());
    buffer.push_back('\0');
    ASSERT_EQ(convert_access(buffer.data(), buffer.size(), 1), 0);
    EXPECT_EQ(std::string(buffer.data()), text);

    struct Case {
        const char* encoded;
        const char* same_as;
    } cases[] = {
        {"A", "AA"},    // a NUL second character counts 0
        {"!B", "aB"},   // '!' is taken as a lower-case letter: ('!' - 'a' + 26) mod 64
        {"C~", "C3"},   // '~' likewise: value 26 + 29 = 55, the value of '3'
    };
    // The zeroed buffers supply the NUL second character for "A". For '!' the sum is 33 - 97 + 26
    // = -38, which is 26 modulo 64, the value of 'a'.
    for (const Case& c : cases) {
        char a[8] = {};
        char b[8] = {};
        std::strcpy(a, c.encoded);
        std::strcpy(b, c.same_as);
        ASSERT_EQ(convert_access(a, sizeof a, 1), 0);
        ASSERT_EQ(convert_access(b, sizeof b, 1), 0);
        EXPECT_STREQ(a, b) << c.encoded;
    }
    char one[4] = "A";
    ASSERT_EQ(convert_access(one, sizeof one, 1), 0);
    // Decoding takes away the 75 and the index, here 0, modulo 256, which leaves 181.
    EXPECT_EQ(static_cast<uint8_t>(one[0]), static_cast<uint8_t>(0 - 75)) << "p = q = 0";
}

TEST(ConnectEncoding, text_past_63_bytes_is_cut_and_an_output_that_does_not_fit_changes_nothing) {
    // Large enough for all 70 characters encoded (141 bytes), so the cut to 63 comes from the text
    // limit and not from the buffer.
    std::vector<char> buffer(200, '\0');
    std::memset(buffer.data(), 'x', 70);
    ASSERT_EQ(convert_access(buffer.data(), buffer.size(), 0), 0);
    EXPECT_EQ(std::strlen(buffer.data()), 2 * kConnectTextMax);
    ASSERT_EQ(convert_access(buffer.data(), buffer.size(), 1), 0);
    EXPECT_EQ(std::string(buffer.data()), std::string(kConnectTextMax, 'x'));

    char small[10] = "hello";  // needs 11 bytes encoded
    EXPECT_EQ(convert_access(small, sizeof small, 0), kInvalidArgument);
    EXPECT_STREQ(small, "hello");
}

TEST(StoredForm, the_primitives_give_the_published_vectors) {
    uint8_t mac[kSha256Size];
    const char* key = "Jefe";
    const char* data = "what do ya want for nothing?";
    hmac_sha256(reinterpret_cast<const uint8_t*>(key), 4, reinterpret_cast<const uint8_t*>(data),
                std::strlen(data), mac);
    EXPECT_EQ(hex(mac, sizeof mac), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    // SHA-256 gives 32 bytes, so 64 bytes take two PBKDF2 blocks and the block counter is checked
    // as well.
    uint8_t derived[64];
    pbkdf2_hmac_sha256(reinterpret_cast<const uint8_t*>("passwd"), 6, reinterpret_cast<const uint8_t*>("salt"),
                       4, 1, derived, sizeof derived);
    EXPECT_EQ(hex(derived, sizeof derived),
              "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
              "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
}

std::string stored(const std::string& password, const char* login) {
    // _lookup replaces the password by its form in place, so the buffer must hold the longer of
    // the two, each with its NUL.
    std::vector<char> text(std::max<size_t>(password.size() + 1, kStoredFormSize), '\0');
    std::memcpy(text.data(), password.data(), password.size());
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(_lookup(text.data(), text.size(), login), 0);
    return text.data();
}

TEST(StoredForm, the_form_is_fixed_by_password_and_login_name_but_not_its_case) {
    // PBKDF2-HMAC-SHA-256("secret", "QXPW" "ALICE", 4096) = 1baa06cd9e1528b133...
    EXPECT_EQ(stored("secret", "alice"), "G6oGzZ4VKLE");
    EXPECT_EQ(stored("secret", "ALICE"), "G6oGzZ4VKLE");
    EXPECT_EQ(stored("secret", "AlIcE"), "G6oGzZ4VKLE");
    EXPECT_EQ(stored("secret", "bob"), "UiIWWMB*lqC");
    EXPECT_EQ(stored("", "alice"), "rXU53e20*OE") << "the empty password has a form";
    // Case counts in the password, though not in the login name.
    EXPECT_NE(stored("secreT", "alice"), stored("secret", "alice"));
    for (const std::string& form : {stored("x", "a"), stored(std::string(200, 'p'), "b")}) {
        EXPECT_EQ(form.size(), kStoredFormLength);
    }
}

TEST(StoredForm, a_buffer_without_room_for_the_form_is_left_alone) {
    // Room for the eleven characters but not for their NUL.
    char text[11] = "secret";
    EXPECT_EQ(_lookup(text, sizeof text, "alice"), kInvalidArgument);
    EXPECT_STREQ(text, "secret");
}

TEST(StoredForm, forms_match_only_when_both_have_eleven_equal_characters) {
    const char* form = "G6oGzZ4VKLE";
    const struct {
        const char* other;
        size_t form_length;
        size_t other_length;
        bool equal;
    } cases[] = {
        {"G6oGzZ4VKLE", 11, 11, true},
        {"G6oGzZ4VKLF", 11, 11, false},
        {"G6oGzZ4VKL", 11, 10, false},    // a prefix
        {"G6oGzZ4VKLEx", 11, 12, false},  // longer
        {"", 11, 0, false},
        {"", 0, 0, false},                // two empty forms are no match
        {"G6oGzZ4VKL", 10, 10, false},
    };
    // The lengths are passed separately, so equal characters are not enough: the 10 and 10 case
    // agrees in every character compared and is still refused.
    for (const auto& c : cases) {
        EXPECT_EQ(stored_forms_equal(form, c.form_length, c.other, c.other_length), c.equal) << c.other;
    }
}

TEST(BuiltinPassword, the_password_of_this_run_is_28_hexadecimal_characters_and_stays) {
    char first[kBuiltinPasswordLength + 1];
    char second[64];
    // Expects that the environment of the test run does not set a password of its own, since a set
    // one would be returned instead of the random digits.
    ASSERT_EQ(mpw(first, sizeof first), 0);
    ASSERT_EQ(mpw(second, sizeof second), 0);
    EXPECT_EQ(std::strlen(first), 28u);
    EXPECT_EQ(std::string(first).find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_STREQ(first, second);
    // One byte short, as the NUL needs a place after the password.
    char small[kBuiltinPasswordLength] = "untouched";
    EXPECT_EQ(mpw(small, sizeof small), kInvalidArgument);
    EXPECT_STREQ(small, "untouched");
    // The 32-byte login field carries it whole.
    EXPECT_LE(std::strlen(first), scramble_capacity(kLongPasswordField));
}

// The setting decides the password of a run: each case in a fresh run of the program
// (a run keeps the first password it made); the exit status is the case's verdict.
int password_of_a_fresh_run(const char* setting, int16_t result, const char* password) {
    // The variable must be settled before the first call of mpw, because the process keeps the
    // password made then.
    if (setting != nullptr) {
        ::setenv(kSystemPasswordVariable, setting, 1);
    } else {
        ::unsetenv(kSystemPasswordVariable);
    }
    char text[kBuiltinPasswordLength + 1] = "untouched";
    // The exit status tells what went wrong: 1 the result code, 2 a buffer changed despite the
    // refusal, 3 another password than the one set, 4 not 28 hexadecimal characters.
    if (mpw(text, sizeof text) != result) return 1;
    if (result != 0) return std::strcmp(text, "untouched") == 0 ? 0 : 2;
    if (password != nullptr) return std::strcmp(text, password) == 0 ? 0 : 3;
    const std::string got(text);
    return got.size() == 28 && got.find_first_not_of("0123456789abcdef") == std::string::npos ? 0 : 4;
}

TEST(BuiltinPassword, the_setting_gives_the_password_of_the_run_and_one_too_long_gives_none) {
    // The threadsafe style starts the test program again for each case instead of just forking, so
    // the child does not inherit a password this process has already made.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* setting;  // nullptr: not set
        int16_t result;
        const char* password;  // nullptr: 28 random hexadecimal characters
    };
    const Case cases[] = {
        {nullptr, 0, nullptr},
        {"", 0, nullptr},
        {"s3cret pass", 0, "s3cret pass"},
        {"abcdefghijklmnopqrstuvwxyz01", 0, "abcdefghijklmnopqrstuvwxyz01"},
        {"abcdefghijklmnopqrstuvwxyz012", kInvalidArgument, nullptr},
    };
    for (const Case& c : cases) {
        // _exit ends the child at once with the verdict as its status, without running exit
        // handlers or static destructors.
        EXPECT_EXIT(::_exit(password_of_a_fresh_run(c.setting, c.result, c.password)),
                    ::testing::ExitedWithCode(0), "")
            << (c.setting != nullptr ? c.setting : "(not set)");
    }
}

}  // namespace
}  // namespace qx::test
