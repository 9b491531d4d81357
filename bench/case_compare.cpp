// Case-blind comparison of names against glibc's strcasecmp family: names of 8 to 64
// characters, equal but for case or differing only at the end.
#include <strings.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/support/report.h"
#include "bench/support/timing.h"
#include "common/text/case_compare.h"
#include "common/text/object_names.h"

using namespace qx;
using namespace qx::bench;

namespace {

constexpr int kPairs = 4096;
constexpr int kPasses = 100;
// One operation is one comparison, so a timed run() counts 4096 * 100 = 409600 of them. This must
// match the loops in run(), or the reported time per comparison is off.
constexpr int64_t kOperations = int64_t{kPairs} * kPasses;

struct Pairs {
    // a[i] and b[i] form one pair and have the same length, which lets run() pass the length of
    // a[i] as the bound for both.
    std::vector<std::string> a, b;
};

// Names of letters, digits and '_' of 8 to 64 characters; b is a in another case,
// with its last character changed when `differ_at_end`.
Pairs make_pairs(bool differ_at_end, std::mt19937& random) {
    const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";
    Pairs p;
    for (int i = 0; i < kPairs; ++i) {
        // The remainder runs from 0 to 56, giving lengths from 8 to 64.
        size_t length = 8 + random() % 57;
        std::string a, b;
        for (size_t k = 0; k < length; ++k) {
            // The - 1 leaves out the literal's terminating zero, which would otherwise end a name
            // early for the C string functions.
            char c = alphabet[random() % (sizeof alphabet - 1)];
            a += c;
            // About half of the lower-case letters are raised, 'a' (97) to 'A' (65). Capitals,
            // digits and '_' stay as they are, because subtracting 32 from them would give a
            // different character, not another case.
            b += (random() & 1) && c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
        }
        if (differ_at_end) b.back() = b.back() == 'x' ? 'y' : 'x';
        p.a.push_back(a);
        p.b.push_back(b);
    }
    return p;
}

template <class Compare>
void run(const Pairs& p, Compare compare) {
    for (int pass = 0; pass < kPasses; ++pass) {
        // keep() takes every result so that the optimiser cannot drop the calls being timed.
        for (int i = 0; i < kPairs; ++i) keep(compare(p.a[i].c_str(), p.b[i].c_str(), p.a[i].size()));
    }
}

}  // namespace

int main() {
    Report report;
    std::mt19937 random(7);
    Pairs equal = make_pairs(false, random);
    Pairs end = make_pairs(true, random);
    // Both sides are called through a function pointer, so neither gets its call inlined.
    using Compare = int (*)(const char*, const char*, size_t);
    // A lambda without captures converts to a plain function pointer. The unused length gives
    // bounded and unbounded routines one signature.
    const Compare strcase = [](const char* a, const char* b, size_t) { return strcasecmp(a, b); };
    const Compare strncase = [](const char* a, const char* b, size_t n) {
        return strncasecmp(a, b, n);
    };

    struct Case {
        const char* routine;
        const Pairs* pairs;
        const char* scenario;
        Compare ours;
        // Selects the peer: strncasecmp when our routine takes a length, strcasecmp when it stops
        // at the terminator.
        bool bounded;
    };
    const Case cases[] = {
        {"strcicmp", &equal, "8-64 chars, equal but for case",
         [](const char* a, const char* b, size_t) { return strcicmp(a, b); }, false},
        {"strcicmp", &end, "8-64 chars, differing at the end",
         [](const char* a, const char* b, size_t) { return strcicmp(a, b); }, false},
        {"strcincmp", &equal, "8-64 chars, equal but for case, n = length",
         [](const char* a, const char* b, size_t n) { return strcincmp(a, b, n); }, true},
        {"strncicmp", &equal, "8-64 chars, equal but for case, both bounds = length",
         [](const char* a, const char* b, size_t n) { return strncicmp(a, b, n, n); }, true},
        {"objname_cmp", &equal, "8-64 chars, equal but for case",
         [](const char* a, const char* b, size_t) { return objname_cmp(a, b); }, false},
    };
    for (const Case& c : cases) {
        std::vector<double> t = time_interleaved(
            {{"ours", [&] { run(*c.pairs, c.ours); }},
             {"peer", [&] { run(*c.pairs, c.bounded ? strncase : strcase); }}},
            kOperations);
        // t follows the order of the contenders above, ours then peer. The peer's name is chosen
        // by the same flag as its function, so the two must change together.
        report.add({c.routine, c.scenario, t[0], c.bounded ? "strncasecmp" : "strcasecmp", t[1],
                    1.5});
    }
    return report.finish();
}
