// The comparisons skip runs of bytes that are plain ASCII without a NUL on both sides
// and equal but for case: sixteen bytes at a time with SSE2 (eight with a word where
// SSE2 is missing), folding a-z to A-Z with a mask. At the first byte of 0x80 or above,
// a NUL or a difference the table decides, one byte at a time, so every result is the
// byte loop's.
#include "common/text/case_compare.h"

#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "common/text/char_classes.h"

namespace qx {

namespace {

inline int upper(char c) {
    return cupper_sql[static_cast<unsigned char>(c)];
}

constexpr uintptr_t kPageSize = 4096;

// A load of `width` bytes never crosses into the next page, which may not be mapped.
inline bool fits_page(const char* p, uintptr_t width) {
    return (reinterpret_cast<uintptr_t>(p) & (kPageSize - 1)) <= kPageSize - width;
}

// Loads that may pass a NUL are not the address checker's business (see below).
#ifdef QX_SANITIZE
#define QX_UNCHECKED_LOADS __attribute__((no_sanitize_address))
#else
#define QX_UNCHECKED_LOADS inline
#endif

// The number of leading bytes, at most `limit`, that are plain ASCII without NUL on
// both sides and equal but for case; the byte there (if any) needs the table. A load
// may take bytes after a NUL or after `limit` inside the same page; those bytes never
// decide anything, so the address checker is not asked about them.
#ifdef __SSE2__
template <bool kBounded>
QX_UNCHECKED_LOADS size_t equal_run(const char* a, const char* b, size_t limit) {
    // x | 0x20 moved to the bottom of the signed range: a-z end below -102 there.
    const __m128i shift = _mm_set1_epi8(static_cast<char>(0x80 - 'a'));
    const __m128i last_letter = _mm_set1_epi8(static_cast<char>(-128 + 26));
    const __m128i case_bit = _mm_set1_epi8(0x20);
    const __m128i zero = _mm_setzero_si128();
    size_t i = 0;
    while ((!kBounded || i < limit) && fits_page(a + i, 16) && fits_page(b + i, 16)) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        // Equal, or a letter against the same letter in the other case.
        __m128i letter =
            _mm_cmplt_epi8(_mm_add_epi8(_mm_or_si128(x, case_bit), shift), last_letter);
        __m128i other_case = _mm_and_si128(_mm_cmpeq_epi8(_mm_xor_si128(x, y), case_bit), letter);
        __m128i same = _mm_or_si128(_mm_cmpeq_epi8(x, y), other_case);
        // A NUL in b alone differs from a; a NUL in both needs a's NUL.
        same = _mm_andnot_si128(_mm_cmpeq_epi8(x, zero), same);
        unsigned stop = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(x, y))) |
                        (static_cast<unsigned>(_mm_movemask_epi8(same)) ^ 0xFFFFu);
        if (kBounded && limit - i < 16) stop |= ~0u << (limit - i);
        if (stop != 0) return i + static_cast<size_t>(__builtin_ctz(stop));
        i += 16;
    }
    return !kBounded || i < limit ? i : limit;
}
#else
constexpr uint64_t kOnes = 0x0101010101010101u;
constexpr uint64_t kHighBits = 0x8080808080808080u;

// a-z to A-Z in a word of bytes below 0x80.
inline uint64_t folded(uint64_t v) {
    uint64_t lower = (v + 0x1F * kOnes) & ~(v + 0x05 * kOnes) & kHighBits;
    return v - (lower >> 2);  // 0x80 >> 2 is the case bit
}

template <bool kBounded>
QX_UNCHECKED_LOADS size_t equal_run(const char* a, const char* b, size_t limit) {
    size_t i = 0;
    while (limit - i >= 8 && fits_page(a + i, 8) && fits_page(b + i, 8)) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (((x | y) & kHighBits) != 0) break;
        // Without high bits, a byte borrows only when it or one before it is 0.
        if (((x - kOnes) & kHighBits) != 0 || ((y - kOnes) & kHighBits) != 0) break;
        if (x != y && folded(x) != folded(y)) break;
        i += 8;
    }
    return i;
}
#endif

constexpr size_t kUnbounded = SIZE_MAX;

}  // namespace

int strcicmp_where(const char* a, const char* b, size_t* at) {
    size_t i = 0;
    for (;;) {
        i += equal_run<false>(a + i, b + i, kUnbounded - i);
        int d = upper(a[i]) - upper(b[i]);
        if (d != 0 || a[i] == '\0') {
            *at = i;
            return d;
        }
        ++i;
    }
}

int strcicmp(const char* a, const char* b) {
    size_t at;
    return strcicmp_where(a, b, &at);
}

int objname_diff(const char* a, const char* b) {
    return strcicmp(a, b);
}

int strcincmp(const char* a, const char* b, size_t n) {
    size_t i = 0;
    while (i < n) {
        i += equal_run<true>(a + i, b + i, n - i);
        if (i == n) break;
        int d = upper(a[i]) - upper(b[i]);
        if (d != 0 || a[i] == '\0') return d;
        ++i;
    }
    return 0;
}

int strncicmp(const char* a, const char* b, size_t length, size_t n) {
    const size_t bound = length < n ? length : n;
    size_t i = 0;
    for (;;) {
        if (i < bound) i += equal_run<true>(a + i, b + i, bound - i);
        int ca = i < length ? upper(a[i]) : 0;
        int cb = i < n ? upper(b[i]) : 0;
        // Both sides upper-case NUL only to NUL, so equal values of 0 mean both ended.
        if (ca != cb || ca == 0) return ca - cb;
        ++i;
    }
}

int match_name(const char* prefix, const char* name) {
    size_t i = 0;
    for (;;) {
        i += equal_run<false>(prefix + i, name + i, kUnbounded - i);
        if (prefix[i] == '\0') return 0;
        int d = upper(prefix[i]) - upper(name[i]);
        if (d != 0) return d;
        ++i;
    }
}

const char* strcistr(const char* text, const char* pattern) {
    if (*pattern == '\0') return nullptr;
    for (; *text != '\0'; ++text) {
        if (match_name(pattern, text) == 0) return text;
    }
    return nullptr;
}

}  // namespace qx
