/*
 * Derives the stored form of a password over the password's own buffer, and compares two such
 * forms. _lookup builds the salt from the login name, has PBKDF2 produce the key bytes, then
 * spells their bits out through password_alphabet, which the connect-string encoding shares.
 */
#include "datadic/passwords/stored_form.h"

#include <string.h>

#include <cstring>

#include "common/text/char_classes.h"
#include "common/text/object_names.h"
#include "datadic/passwords/pbkdf2.h"

namespace qx {
namespace {

constexpr size_t kKeyBytes = 9;  // 72 bits, of which 66 are used
constexpr size_t kSaltPrefixLength = sizeof kStoredFormSaltPrefix - 1;

}  // namespace

char password_alphabet(unsigned value) {
    // Drops the higher bits, which _lookup relies on when it passes a shifted pair of bytes
    // unmasked.
    value &= 63;
    if (value < 26) return static_cast<char>('A' + value);
    if (value < 52) return static_cast<char>('a' + value - 26);
    if (value < 62) return static_cast<char>('0' + value - 52);
    return value == 62 ? '*' : '+';
}

ResultCode _lookup(char* text, size_t size, const char* login_name) {
    if (size < kStoredFormSize) return kInvalidArgument;
    uint8_t salt[kSaltPrefixLength + kObjectNameMax];
    std::memcpy(salt, kStoredFormSaltPrefix, kSaltPrefixLength);
    // A null name salts with the prefix alone; characters past kObjectNameMax do not count.
    const size_t name_length = login_name != nullptr ? strnlen(login_name, kObjectNameMax) : 0;
    for (size_t i = 0; i < name_length; ++i) {
        salt[kSaltPrefixLength + i] = cupper_sql[static_cast<unsigned char>(login_name[i])];
    }
    uint8_t key[kKeyBytes];
    pbkdf2_hmac_sha256(reinterpret_cast<const uint8_t*>(text), strnlen(text, size), salt,
                       kSaltPrefixLength + name_length, kStoredFormIterations, key, sizeof key);
    // Clears the whole buffer, since a password longer than the form would leave its tail behind
    // the new NUL. It must follow the derivation, which reads the text.
    explicit_bzero(text, size);
    for (size_t c = 0; c < kStoredFormLength; ++c) {
        // Bits 6c .. 6c+5 of the key, counted from the most significant bit of byte 0.
        const size_t bit = 6 * c;
        const unsigned pair = (static_cast<unsigned>(key[bit / 8]) << 8) |
                              (bit / 8 + 1 < kKeyBytes ? key[bit / 8 + 1] : 0);
        // For c = 1, bit is 6 and the shift 4: the low two bits of byte 0, then the top four of
        // byte 1.
        text[c] = password_alphabet(pair >> (10 - bit % 8));
    }
    text[kStoredFormLength] = '\0';
    explicit_bzero(key, sizeof key);
    return kOk;
}

bool stored_forms_equal(const char* a, size_t a_length, const char* b, size_t b_length) {
    if (a_length != kStoredFormLength || b_length != kStoredFormLength) return false;
    unsigned difference = 0;
    for (size_t i = 0; i < kStoredFormLength; ++i) {
        // Differences are gathered without an early exit, so the time does not tell where the
        // forms part.
        difference |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
    }
    return difference == 0;
}

}  // namespace qx
