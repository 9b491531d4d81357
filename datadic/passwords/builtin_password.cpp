/*
 * Keeps one process-wide secret and copies it out through mpw. An empty `secret` means none has
 * been chosen yet: the first successful call fills it, from the environment if possible and
 * otherwise from random bytes, and later calls only copy it. Both sources write to it only once
 * they are sure to succeed, so a failed call leaves it empty and the next call tries again.
 */
#include "datadic/passwords/builtin_password.h"

#include <string.h>
#include <sys/random.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace qx {
namespace {

char secret[kBuiltinPasswordLength + 1] = "";

// The setting, when given and not too long: true with the secret taken; `*too_long`
// when it is given but does not fit.
bool take_setting(bool* too_long) {
    *too_long = false;
    const char* given = std::getenv(kSystemPasswordVariable);
    if (given == nullptr || given[0] == '\0') return false;
    // Looks at 29 bytes at most: a result of 29 stands for any longer setting.
    const size_t length = strnlen(given, kBuiltinPasswordLength + 1);
    if (length > kBuiltinPasswordLength) {
        *too_long = true;
        return false;
    }
    std::memcpy(secret, given, length);
    secret[length] = '\0';
    return true;
}

bool make_secret() {
    uint8_t bytes[kBuiltinPasswordLength / 2];
    size_t got = 0;
    while (got < sizeof bytes) {
        // getrandom may deliver fewer bytes than asked, so the loop asks for the rest.
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    if (got < sizeof bytes) {
        explicit_bzero(bytes, sizeof bytes);
        return false;
    }
    static const char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < sizeof bytes; ++i) {
        // High half first: byte 0xA7 becomes "a7".
        secret[2 * i] = kHex[bytes[i] >> 4];
        secret[2 * i + 1] = kHex[bytes[i] & 0x0F];
    }
    secret[kBuiltinPasswordLength] = '\0';
    explicit_bzero(bytes, sizeof bytes);
    return true;
}

}  // namespace

ResultCode mpw(char* buffer, size_t size) {
    if (buffer == nullptr || size < kBuiltinPasswordLength + 1) return kInvalidArgument;
    if (secret[0] == '\0') {
        bool too_long = false;
        if (!take_setting(&too_long)) {
            if (too_long) return kInvalidArgument;
            if (!make_secret()) return kSystemIoError;
        }
    }
    std::memcpy(buffer, secret, strlen(secret) + 1);
    return kOk;
}

}  // namespace qx
