// The comparisons skip runs of bytes that are equal but for the case of ASCII letters,
// and hold no NUL, a block at a time: 32 bytes with AVX2 where the processor has it,
// 16 with SSE2 otherwise (8 with a word where SSE2 is missing). At the first byte that
// may differ under the table, or a NUL, the table decides, one byte at a time, so every
// result is the byte loop's.
#include "common/text/case_compare.h"

#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <immintrin.h>
#endif

#include "common/text/case_compare_variants.h"
#include "common/text/char_classes.h"
#include "common/text/object_names.h"

// The processor's widest blocks are picked once, when the program is loaded (an
// indirect function), so a call costs no test of its own.
#if defined(__SSE2__) && defined(__x86_64__) && defined(__ELF__) && defined(__GLIBC__)
#define QX_CASE_COMPARE_AVX2 1
#endif

namespace qx {

namespace {

inline int upper(char c) {
    return cupper_sql[static_cast<unsigned char>(c)];
}

constexpr uintptr_t kPageSize = 4096;
// The bytes that one test of both addresses clears for loading.
constexpr size_t kStride = 64;

// A load of `width` bytes never crosses into the next page, which may not be mapped.
inline bool fits_page(const char* p, uintptr_t width) {
    return (reinterpret_cast<uintptr_t>(p) & (kPageSize - 1)) <= kPageSize - width;
}

// kStride bytes from both a and b stay in their pages: the page offset of a | b is at
// least that of either address.
inline bool stride_fits(const char* a, const char* b) {
    return ((reinterpret_cast<uintptr_t>(a) | reinterpret_cast<uintptr_t>(b)) &
            (kPageSize - 1)) <= kPageSize - kStride;
}

// Loads that may pass a NUL are not the address checker's business (see below).
#ifdef QX_SANITIZE
#define QX_UNCHECKED_LOADS __attribute__((no_sanitize_address))
#else
#define QX_UNCHECKED_LOADS inline
#endif

// A block reader: `stops` gives one bit per byte of the kWidth bytes at a and b (the
// lowest for the first) that ends the run; every bit from the first set one up may be
// set. A byte ends the run where a holds a NUL or where the two differ other than by the
// case bit of an ASCII letter. Equal bytes never end it, so bytes of 0x80 and above reach
// the table only where they differ; a NUL in b alone differs from a.
#ifdef __SSE2__
struct Sse2Blocks {
    static constexpr size_t kWidth = 16;
    QX_UNCHECKED_LOADS static unsigned stops(const char* a, const char* b) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
        const __m128i case_bit = _mm_set1_epi8(0x20);
        // x | 0x20 moved to the bottom of the signed range: a-z end below -102 there.
        const __m128i letter = _mm_cmplt_epi8(
            _mm_add_epi8(_mm_or_si128(x, case_bit), _mm_set1_epi8(0x80 - 'a')),
            _mm_set1_epi8(-128 + 26));
        const __m128i bad =
            _mm_andnot_si128(_mm_and_si128(letter, case_bit), _mm_xor_si128(x, y));
        // 0xFF where the pair passes, then 0 where it does not or x is NUL.
        const __m128i pass = _mm_min_epu8(_mm_cmpeq_epi8(bad, _mm_setzero_si128()), x);
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(pass, _mm_setzero_si128())));
    }
};
using NarrowBlocks = Sse2Blocks;
#else
// Eight bytes that are plain ASCII without NUL on both sides and equal but for case
// pass whole; any other word stops at its first byte and the table takes it.
struct WordBlocks {
    static constexpr size_t kWidth = 8;
    static constexpr uint64_t kOnes = 0x0101010101010101u;
    static constexpr uint64_t kHighBits = 0x8080808080808080u;
    // a-z to A-Z in a word of bytes below 0x80.
    static uint64_t folded(uint64_t v) {
        uint64_t lower = (v + 0x1F * kOnes) & ~(v + 0x05 * kOnes) & kHighBits;
        return v - (lower >> 2);  // 0x80 >> 2 is the case bit
    }
    QX_UNCHECKED_LOADS static unsigned stops(const char* a, const char* b) {
        uint64_t x, y;
        std::memcpy(&x, a, 8);
        std::memcpy(&y, b, 8);
        if (((x | y) & kHighBits) != 0) return ~0u;
        // Without high bits, a byte borrows only when it or one before it is 0.
        if (((x - kOnes) & kHighBits) != 0 || ((y - kOnes) & kHighBits) != 0) return ~0u;
        return x == y || folded(x) == folded(y) ? 0u : ~0u;
    }
};
using NarrowBlocks = WordBlocks;
#endif

#ifdef QX_CASE_COMPARE_AVX2
// The same test on 32 bytes; run only where the processor has AVX2.
struct Avx2Blocks {
    static constexpr size_t kWidth = 32;
    __attribute__((target("avx2"))) QX_UNCHECKED_LOADS static unsigned stops(const char* a,
                                                                              const char* b) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b));
        const __m256i case_bit = _mm256_set1_epi8(0x20);
        const __m256i letter = _mm256_cmpgt_epi8(
            _mm256_set1_epi8(-128 + 26),
            _mm256_add_epi8(_mm256_or_si256(x, case_bit), _mm256_set1_epi8(0x80 - 'a')));
        const __m256i bad =
            _mm256_andnot_si256(_mm256_and_si256(letter, case_bit), _mm256_xor_si256(x, y));
        const __m256i pass =
            _mm256_min_epu8(_mm256_cmpeq_epi8(bad, _mm256_setzero_si256()), x);
        return static_cast<unsigned>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(pass, _mm256_setzero_si256())));
    }
};
#endif

// The stop bits of the block at i, with every byte from `limit` on stopping too.
template <class Blocks, bool kBounded>
QX_UNCHECKED_LOADS unsigned block_stops(const char* a, const char* b, size_t i, size_t limit) {
    unsigned stop = Blocks::stops(a + i, b + i);
    if (kBounded && limit - i < Blocks::kWidth) stop |= ~0u << (limit - i);
    return stop;
}

// The number of leading bytes, at most `limit`, that are equal but for case and hold no
// NUL; the byte there (if any) needs the table. A load may take bytes after a NUL or
// after `limit` inside the same page; those bytes never decide anything, so the address
// checker is not asked about them.
template <class Blocks, bool kBounded>
QX_UNCHECKED_LOADS size_t equal_run(const char* a, const char* b, size_t limit) {
    constexpr size_t kWidth = Blocks::kWidth;
    size_t i = 0;
    for (;;) {
        if (kBounded && i >= limit) return limit;
        unsigned stop;
        if (stride_fits(a + i, b + i)) {
            for (size_t k = 0; k < kStride / kWidth; ++k, i += kWidth) {
                if ((stop = block_stops<Blocks, kBounded>(a, b, i, limit)) != 0) {
                    return i + static_cast<size_t>(__builtin_ctz(stop));
                }
            }
            continue;
        }
        if (!fits_page(a + i, kWidth) || !fits_page(b + i, kWidth)) return i;  // by table
        if ((stop = block_stops<Blocks, kBounded>(a, b, i, limit)) != 0) {
            return i + static_cast<size_t>(__builtin_ctz(stop));
        }
        i += kWidth;
    }
}

// The first stride of a comparison, straight through: most names end in it. Where the
// stride may be loaded, the first of its bytes, at most `limit`, that needs the table
// (kStride when none does); otherwise kNoHead.
constexpr size_t kNoHead = SIZE_MAX;

template <class Blocks, bool kBounded>
QX_UNCHECKED_LOADS size_t head_run(const char* a, const char* b, size_t limit) {
    // Loads stay in the pages of bytes inside the bounds: none for empty bounds.
    if (kBounded && limit == 0) return 0;
    if (!stride_fits(a, b)) return kNoHead;
    for (size_t i = 0; i < kStride; i += Blocks::kWidth) {
        unsigned stop = block_stops<Blocks, kBounded>(a, b, i, limit);
        if (stop != 0) return i + static_cast<size_t>(__builtin_ctz(stop));
    }
    return kStride;
}

// Each comparison runs its head, decides there when the head stopped, and goes on from
// the byte after (or from the start when the head could not run) with equal_run.

template <class Blocks>
int compare_rest(const char* a, const char* b, size_t i, size_t* at) {
    for (;;) {
        i += equal_run<Blocks, false>(a + i, b + i, 0);
        int d = upper(a[i]) - upper(b[i]);
        if (d != 0 || a[i] == '\0') {
            *at = i;
            return d;
        }
        ++i;
    }
}

template <class Blocks>
int compare_where(const char* a, const char* b, size_t* at) {
    size_t i = head_run<Blocks, false>(a, b, 0);
    if (i == kNoHead) {
        i = 0;
    } else if (i < kStride) {
        int d = upper(a[i]) - upper(b[i]);
        if (d != 0 || a[i] == '\0') {
            *at = i;
            return d;
        }
        ++i;
    }
    return compare_rest<Blocks>(a, b, i, at);
}

template <class Blocks>
int compare(const char* a, const char* b) {
    size_t at;
    return compare_where<Blocks>(a, b, &at);
}

// After a difference only the lengths of the rests can still tell a shorter name; kept
// out of line so that equal names pay for no more than the comparison.
[[gnu::noinline]] int order_after_difference(const char* a, const char* b, int difference) {
    size_t la = std::strlen(a);
    size_t lb = std::strlen(b);
    if (la != lb) return la < lb ? -1 : 1;
    return difference;
}

// Equal names have equal lengths, so neither name is measured first.
template <class Blocks>
int compare_names(const char* a, const char* b) {
    size_t at;
    int d = compare_where<Blocks>(a, b, &at);
    if (d == 0) return 0;
    return order_after_difference(a + at, b + at, d);
}

template <class Blocks>
int compare_n(const char* a, const char* b, size_t n) {
    size_t i = head_run<Blocks, true>(a, b, n);
    if (i == kNoHead) {
        i = 0;
    } else if (i < kStride) {
        if (i == n) return 0;
        int d = upper(a[i]) - upper(b[i]);
        if (d != 0 || a[i] == '\0') return d;
        ++i;
    }
    while (i < n) {
        i += equal_run<Blocks, true>(a + i, b + i, n - i);
        if (i == n) break;
        int d = upper(a[i]) - upper(b[i]);
        if (d != 0 || a[i] == '\0') return d;
        ++i;
    }
    return 0;
}

// Both sides upper-case NUL only to NUL, so equal values of 0 mean both ended.
inline bool bounded_decides(const char* a, const char* b, size_t length, size_t n, size_t i,
                            int* difference) {
    int ca = i < length ? upper(a[i]) : 0;
    int cb = i < n ? upper(b[i]) : 0;
    *difference = ca - cb;
    return ca != cb || ca == 0;
}

template <class Blocks>
int compare_bounded(const char* a, const char* b, size_t length, size_t n) {
    const size_t bound = length < n ? length : n;
    int d;
    size_t i = head_run<Blocks, true>(a, b, bound);
    if (i == kNoHead) {
        i = 0;
    } else if (i < kStride) {
        if (bounded_decides(a, b, length, n, i, &d)) return d;
        ++i;
    }
    for (;;) {
        if (i < bound) i += equal_run<Blocks, true>(a + i, b + i, bound - i);
        if (bounded_decides(a, b, length, n, i, &d)) return d;
        ++i;
    }
}

template <class Blocks>
int compare_prefix(const char* prefix, const char* name) {
    size_t i = head_run<Blocks, false>(prefix, name, 0);
    if (i == kNoHead) {
        i = 0;
    } else if (i < kStride) {
        if (prefix[i] == '\0') return 0;
        int d = upper(prefix[i]) - upper(name[i]);
        if (d != 0) return d;
        ++i;
    }
    for (;;) {
        i += equal_run<Blocks, false>(prefix + i, name + i, 0);
        if (prefix[i] == '\0') return 0;
        int d = upper(prefix[i]) - upper(name[i]);
        if (d != 0) return d;
        ++i;
    }
}

// One set of entry points per block reader.
int strcicmp_narrow(const char* a, const char* b) {
    return compare<NarrowBlocks>(a, b);
}
int strcicmp_where_narrow(const char* a, const char* b, size_t* at) {
    return compare_where<NarrowBlocks>(a, b, at);
}
int strcincmp_narrow(const char* a, const char* b, size_t n) {
    return compare_n<NarrowBlocks>(a, b, n);
}
int strncicmp_narrow(const char* a, const char* b, size_t length, size_t n) {
    return compare_bounded<NarrowBlocks>(a, b, length, n);
}
int match_name_narrow(const char* prefix, const char* name) {
    return compare_prefix<NarrowBlocks>(prefix, name);
}
int objname_cmp_narrow(const char* a, const char* b) {
    return compare_names<NarrowBlocks>(a, b);
}

#ifdef QX_CASE_COMPARE_AVX2
// Every call inside is inlined, so the AVX2 blocks are too.
#define QX_AVX2_ENTRY __attribute__((target("avx2"), flatten))

QX_AVX2_ENTRY int strcicmp_avx2(const char* a, const char* b) {
    return compare<Avx2Blocks>(a, b);
}
QX_AVX2_ENTRY int strcicmp_where_avx2(const char* a, const char* b, size_t* at) {
    return compare_where<Avx2Blocks>(a, b, at);
}
QX_AVX2_ENTRY int strcincmp_avx2(const char* a, const char* b, size_t n) {
    return compare_n<Avx2Blocks>(a, b, n);
}
QX_AVX2_ENTRY int strncicmp_avx2(const char* a, const char* b, size_t length, size_t n) {
    return compare_bounded<Avx2Blocks>(a, b, length, n);
}
QX_AVX2_ENTRY int match_name_avx2(const char* prefix, const char* name) {
    return compare_prefix<Avx2Blocks>(prefix, name);
}
QX_AVX2_ENTRY int objname_cmp_avx2(const char* a, const char* b) {
    return compare_names<Avx2Blocks>(a, b);
}
#endif

const CaseCompareVariant kVariants[] = {
#ifdef __SSE2__
    {"16-byte SSE2 blocks", strcicmp_narrow, strcicmp_where_narrow, strcincmp_narrow,
     strncicmp_narrow, match_name_narrow, objname_cmp_narrow},
#else
    {"8-byte word blocks", strcicmp_narrow, strcicmp_where_narrow, strcincmp_narrow,
     strncicmp_narrow, match_name_narrow, objname_cmp_narrow},
#endif
#ifdef QX_CASE_COMPARE_AVX2
    {"32-byte AVX2 blocks", strcicmp_avx2, strcicmp_where_avx2, strcincmp_avx2, strncicmp_avx2,
     match_name_avx2, objname_cmp_avx2},
#endif
};

}  // namespace

size_t case_compare_variants(const CaseCompareVariant** variants) {
    size_t count = sizeof kVariants / sizeof kVariants[0];
#ifdef QX_CASE_COMPARE_AVX2
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2")) --count;
#endif
    *variants = kVariants;
    return count;
}

#ifdef QX_CASE_COMPARE_AVX2
}  // namespace qx

// The resolvers run while the program is being loaded, before the sanitizers' runtime
// is ready: nothing in them is instrumented.
#define QX_UNINSTRUMENTED __attribute__((no_sanitize_address, no_sanitize("undefined")))
#define QX_RESOLVER extern "C" QX_UNINSTRUMENTED

namespace {
QX_UNINSTRUMENTED bool resolve_avx2() {
    __builtin_cpu_init();  // the compiler's own detection may not have run yet
    return __builtin_cpu_supports("avx2");
}
}  // namespace

QX_RESOLVER decltype(&qx::strcicmp_narrow) qx_resolve_strcicmp() {
    return resolve_avx2() ? qx::strcicmp_avx2 : qx::strcicmp_narrow;
}
QX_RESOLVER decltype(&qx::strcicmp_where_narrow) qx_resolve_strcicmp_where() {
    return resolve_avx2() ? qx::strcicmp_where_avx2 : qx::strcicmp_where_narrow;
}
QX_RESOLVER decltype(&qx::strcincmp_narrow) qx_resolve_strcincmp() {
    return resolve_avx2() ? qx::strcincmp_avx2 : qx::strcincmp_narrow;
}
QX_RESOLVER decltype(&qx::strncicmp_narrow) qx_resolve_strncicmp() {
    return resolve_avx2() ? qx::strncicmp_avx2 : qx::strncicmp_narrow;
}
QX_RESOLVER decltype(&qx::match_name_narrow) qx_resolve_match_name() {
    return resolve_avx2() ? qx::match_name_avx2 : qx::match_name_narrow;
}
QX_RESOLVER decltype(&qx::objname_cmp_narrow) qx_resolve_objname_cmp() {
    return resolve_avx2() ? qx::objname_cmp_avx2 : qx::objname_cmp_narrow;
}

namespace qx {

int strcicmp(const char* a, const char* b) __attribute__((ifunc("qx_resolve_strcicmp")));
int strcicmp_where(const char* a, const char* b, size_t* at)
    __attribute__((ifunc("qx_resolve_strcicmp_where")));
int strcincmp(const char* a, const char* b, size_t n) __attribute__((ifunc("qx_resolve_strcincmp")));
int strncicmp(const char* a, const char* b, size_t length, size_t n)
    __attribute__((ifunc("qx_resolve_strncicmp")));
int match_name(const char* prefix, const char* name) __attribute__((ifunc("qx_resolve_match_name")));
int objname_cmp(const char* a, const char* b) __attribute__((ifunc("qx_resolve_objname_cmp")));
int objname_diff(const char* a, const char* b) __attribute__((ifunc("qx_resolve_strcicmp")));
#else
int strcicmp(const char* a, const char* b) {
    return strcicmp_narrow(a, b);
}
int strcicmp_where(const char* a, const char* b, size_t* at) {
    return strcicmp_where_narrow(a, b, at);
}
int strcincmp(const char* a, const char* b, size_t n) {
    return strcincmp_narrow(a, b, n);
}
int strncicmp(const char* a, const char* b, size_t length, size_t n) {
    return strncicmp_narrow(a, b, length, n);
}
int match_name(const char* prefix, const char* name) {
    return match_name_narrow(prefix, name);
}
int objname_cmp(const char* a, const char* b) {
    return objname_cmp_narrow(a, b);
}
int objname_diff(const char* a, const char* b) {
    return strcicmp_narrow(a, b);
}
#endif

const char* strcistr(const char* text, const char* pattern) {
    if (*pattern == '\0') return nullptr;
    for (; *text != '\0'; ++text) {
        if (match_name(pattern, text) == 0) return text;
    }
    return nullptr;
}

}  // namespace qx
