#include "datadic/passwords/password_scrambling.h"

#include <string.h>
#include <sys/random.h>

#include <cstdlib>
#include <cstring>

namespace qx {
namespace {

constexpr unsigned kShift = 3;

bool field_length_ok(size_t length) {
    return length >= kMinPasswordField && length <= kMaxPasswordField;
}

// Random bytes for the field; the standard generator only when the host has none.
void fill_random(uint8_t* bytes, size_t length) {
    size_t got = 0;
    while (got < length) {
        const ssize_t n = getrandom(bytes + got, length - got, 0);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    for (; got < length; ++got) bytes[got] = static_cast<uint8_t>(std::rand());
}

// The block as one bit string shifted left by 3: each byte takes the top bits of the
// next, the last those of `after`.
void shift_left(uint8_t* w, size_t n, uint8_t after) {
    for (size_t i = 0; i < n; ++i) {
        const uint8_t next = i + 1 < n ? w[i + 1] : after;
        w[i] = static_cast<uint8_t>((w[i] << kShift) | (next >> (8 - kShift)));
    }
}

// Shifted right by 3: each byte takes the low bits of the previous, the first zeros.
void shift_right(uint8_t* w, size_t n) {
    for (size_t i = n; i-- > 0;) {
        const uint8_t previous = i > 0 ? w[i - 1] : 0;
        w[i] = static_cast<uint8_t>((w[i] >> kShift) | (previous << (8 - kShift)));
    }
}

// k of a field: the one's complement of byte L - 2, less the salt.
size_t block_length(const uint8_t* field, size_t length) {
    const uint8_t salt = field[length - 1];
    return static_cast<uint8_t>(static_cast<uint8_t>(~field[length - 2]) - salt);
}

}  // namespace

void enc_swap(uint8_t* buffer, size_t n) {
    n %= 256;
    if (n < 2) return;
    const size_t h = n / 2;
    for (size_t i = 0; i < h; ++i) {
        const uint8_t t = buffer[i];
        buffer[i] = buffer[n - h + i];
        buffer[n - h + i] = t;
    }
    enc_swap(buffer, h);
    enc_swap(buffer + n - h, h);
}

bool is_scrambled_field(const uint8_t* field, size_t length) {
    if (!field_length_ok(length)) return false;
    const size_t k = block_length(field, length);
    return k >= 2 && k <= length - 2;
}

void _mvptr(const char* password, uint8_t* field, size_t length) {
    if (!field_length_ok(length)) return;
    const size_t n = strnlen(password, scramble_capacity(length));
    fill_random(field, length);
    const uint8_t salt = field[length - 1];
    uint8_t w[kMaxPasswordField];
    w[0] = static_cast<uint8_t>(field[7] << kShift);
    for (size_t i = 0; i < n; ++i) {
        w[i + 1] = static_cast<uint8_t>(static_cast<uint8_t>(password[i]) + salt);
    }
    shift_left(w, n + 1, 0);
    enc_swap(w, n + 1);
    w[n + 1] = static_cast<uint8_t>(field[n + 1] >> kShift);
    const size_t k = n + 2;
    shift_right(w, k);
    std::memcpy(field + (length - k - 2) / 2, w, k);
    field[length - 2] = static_cast<uint8_t>(~static_cast<uint8_t>(salt + k));
    explicit_bzero(w, sizeof w);
}

void _copystack(const uint8_t* field, char* out, size_t length) {
    if (!field_length_ok(length)) {
        if (length > 0) out[0] = '\0';
        return;
    }
    uint8_t copy[kMaxPasswordField];
    std::memcpy(copy, field, length);
    const size_t k = block_length(copy, length);
    if (k < 2 || k > length - 2) {
        // Invariant 2: the plain password.
        const size_t n = strnlen(reinterpret_cast<const char*>(copy), length - 1);
        std::memcpy(out, copy, n);
        out[n] = '\0';
        explicit_bzero(copy, sizeof copy);
        return;
    }
    const uint8_t salt = copy[length - 1];
    uint8_t w[kMaxPasswordField];
    std::memcpy(w, copy + (length - k - 2) / 2, k);
    shift_left(w, k, copy[0]);
    enc_swap(w, k - 1);
    shift_right(w, k - 1);
    for (size_t i = 1; i + 1 < k; ++i) {
        out[i - 1] = static_cast<char>(static_cast<uint8_t>(w[i] - salt));
    }
    out[k - 2] = '\0';
    explicit_bzero(w, sizeof w);
    explicit_bzero(copy, sizeof copy);
}

}  // namespace qx
