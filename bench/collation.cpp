// Unicode collation against ICU's root collator: random pairs of realistic words,
// sorting 100k words, sort keys, and the cost per character under BACKWARDS at
// lengths 10 and 10,000. Runs in a temporary installation whose "unicode" folder is
// the one the build generated. Without ICU the ICU rows are skipped with a message.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/support/report.h"
#include "bench/support/timing.h"
#include "values/unicode/collation.h"

#ifdef QX_BENCH_HAVE_ICU
#include <unicode/ucol.h>
#endif

using namespace qx;
using namespace qx::bench;
namespace fs = std::filesystem;

namespace {

using Word = std::vector<UniChar>;

// English-like letters; some words capitalised, some with an accented Latin-1 letter.
std::vector<Word> make_words(size_t count, std::mt19937& random) {
    // Letters are repeated by weight, so a uniform index gives a skewed choice: e fills many
    // slots, z one. The draw below uses sizeof minus 1 to leave out the terminating NUL.
    const char letters[] = "eeeeeeeeeeeetttttttttaaaaaaaaoooooooiiiiiiinnnnnnnsssssshhhhhhrrrrrr"
                           "ddddlllluuucccmmmwwffggyyppbbvkjxqz";
    // The draw below takes its index modulo 10, which must stay equal to the number of entries
    // here.
    const UniChar accented[] = {0xE9, 0xE8, 0xFC, 0xF6, 0xE4, 0xF1, 0xE7, 0xE0, 0xEA, 0xF8};
    std::vector<Word> words;
    for (size_t i = 0; i < count; ++i) {
        // Lengths run from 2 to 13 (2 + 4 + 4 + 3 at most); summing three draws makes middling
        // lengths commoner than the extremes.
        size_t length = 2 + random() % 5 + random() % 5 + random() % 4;
        Word w;
        for (size_t k = 0; k < length; ++k)
            w.push_back(static_cast<UniChar>(letters[random() % (sizeof letters - 1)]));
        // Subtracting 32 is right only for ASCII a to z (e, 101, becomes E, 69), so this comes
        // before the accents are put in.
        if (random() % 100 < 15) w[0] = static_cast<UniChar>(w[0] - 32);
        // May land on position 0 and replace a capital with a small accented letter.
        if (random() % 100 < 6) w[random() % length] = accented[random() % 10];
        words.push_back(w);
    }
    return words;
}

int compare(const Word& a, const Word& b, CollationSequence* s) {
    // Uni_compare is given lengths in bytes, two per character: a word of 5 characters passes 10.
    return Uni_compare(static_cast<int32_t>(a.size() * 2), a.data(), static_cast<int32_t>(b.size() * 2),
                       b.data(), s);
}

// A temporary installation: QUARLINDEHOME with the generated unicode folder.
struct Installation {
    fs::path root;
    Installation() {
        // mkdtemp writes the final name over the X's, so the pattern has to be a writable array.
        char pattern[] = "/tmp/qx-bench-XXXXXX";
        root = mkdtemp(pattern);
        fs::path folder = root / "home" / "setup" / "unicode";
        fs::create_directories(folder);
        for (const char* name :
             {"UnicodeData.txt", "CompositionExclusions.txt", "basekeys.txt", "compkeys.txt"})
            fs::copy(fs::path(QX_UNICODE_DATA_DIR) / name, folder / name);
        setenv("QUARLINDEHOME", (root / "home").c_str(), 1);
        fs::current_path(root);
    }
    ~Installation() {
        // The constructor made the tree the working directory, so step out of it before removing
        // it. The error_code overload keeps a failed removal from throwing out of the destructor.
        fs::current_path("/");
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

bool open_sequence(CollationSequence* s, const char* text) {
    // Both calls answer 0 for success; the sequence is opened only once its text has been
    // accepted.
    if (Uni_InitSequence(s, text, static_cast<int32_t>(std::strlen(text))) != 0) return false;
    return Uni_OpenSequence(s) == 0;
}

}  // namespace

int main() {
    Report report;
    // Built before the sequences are opened, because it sets the environment and copies the data
    // files; its destructor clears up on the early returns too.
    Installation installation;
    CollationSequence root{}, backwards{};
    if (!open_sequence(&root, "LANGUAGE=ROOT") || !open_sequence(&backwards, "BACKWARDS=ON")) {
        Report::note("collation: the generated unicode folder could not be loaded");
        return 1;
    }
    // The fixed seed makes runs of one build use the same words and pairs. The draws share one
    // generator, so an extra draw changes everything after it.
    std::mt19937 random(3);
    std::vector<Word> words = make_words(100000, random);
    constexpr size_t kPairs = 20000;
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    for (size_t i = 0; i < kPairs; ++i)
        pairs.emplace_back(random() % words.size(), random() % words.size());
    auto pairs_ours = [&] {
        for (auto [i, j] : pairs) keep(compare(words[i], words[j], &root));
    };
    auto sort_ours = [&] {
        // Sorts indices and leaves the words in place, so each round, and the ICU contender,
        // starts from the same unsorted order.
        std::vector<uint32_t> order(words.size());
        for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
        std::sort(order.begin(), order.end(),
                  [&](uint32_t a, uint32_t b) { return compare(words[a], words[b], &root) < 0; });
        keep(order[0]);
    };
    UniCollation* c = Uni_SetSequence(&root);
    auto keys_ours = [&] {
        for (size_t i = 0; i < kPairs; ++i) {
            // The length here is in characters, not in bytes as in compare: 5 for a word of 5.
            StringBuffer text{static_cast<int32_t>(words[i].size()), 0, words[i].data()};
            keep(Uni_getSortKey(c, &text, 1));
        }
    };
    // Equal but for the case of the last letter: every level is compared.
    Word long_a, long_b;
    for (size_t k = 0; k < 10000; ++k) long_a.push_back(static_cast<UniChar>('a' + random() % 26));
    long_b = long_a;
    long_b.back() = static_cast<UniChar>(long_b.back() - 32);
    // Both short words are cut from long_a, which has no capital, so their tenth letter is changed
    // separately below.
    Word short_a(long_a.begin(), long_a.begin() + 10), short_b = short_a;
    short_b.back() = static_cast<UniChar>(short_b.back() - 32);
    auto backwards_ours = [&](const Word& a, const Word& b, int times) {
        // The words are captured by reference and must outlive the returned lambda; times is a
        // parameter of the outer one, so it is copied.
        return [&a, &b, times, &backwards] {
            for (int i = 0; i < times; ++i) keep(compare(a, b, &backwards));
        };
    };

#ifdef QX_BENCH_HAVE_ICU
    // ICU calls do nothing once the status holds a failure, so one check after all three is
    // enough.
    UErrorCode status = U_ZERO_ERROR;
    UCollator* icu = ucol_open("", &status);
    UCollator* icu_french = ucol_open("", &status);
    // Compares accent differences from the end of the string, the counterpart of BACKWARDS=ON.
    ucol_setAttribute(icu_french, UCOL_FRENCH_COLLATION, UCOL_ON, &status);
    if (U_FAILURE(status)) {
        Report::note("collation: ICU's root collator could not be opened");
        return 1;
    }
    auto icu_compare = [](UCollator* collator, const Word& a, const Word& b) {
        return ucol_strcoll(collator, reinterpret_cast<const UChar*>(a.data()),
                            static_cast<int32_t>(a.size()), reinterpret_cast<const UChar*>(b.data()),
                            static_cast<int32_t>(b.size()));
    };
    auto pairs_icu = [&] {
        for (auto [i, j] : pairs) keep(icu_compare(icu, words[i], words[j]));
    };
    auto sort_icu = [&] {
        std::vector<uint32_t> order(words.size());
        for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
        std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
            // Only UCOL_LESS counts as true: std::sort needs a strict order, in which equal words
            // are not less than each other.
            return icu_compare(icu, words[a], words[b]) == UCOL_LESS;
        });
        keep(order[0]);
    };
    auto keys_icu = [&] {
        uint8_t key[256];
        for (size_t i = 0; i < kPairs; ++i)
            keep(ucol_getSortKey(icu, reinterpret_cast<const UChar*>(words[i].data()),
                                 static_cast<int32_t>(words[i].size()), key, sizeof key));
    };
    auto backwards_icu = [&](const Word& a, const Word& b, int times) {
        return [&a, &b, times, &icu_compare, icu_french] {
            for (int i = 0; i < times; ++i) keep(icu_compare(icu_french, a, b));
        };
    };

    // Results come back in the order of the contenders, t[0] ours and t[1] ICU, divided by the
    // count given.
    std::vector<double> t = time_interleaved({{"ours", pairs_ours}, {"icu", pairs_icu}}, kPairs);
    report.add({"Uni_compare", "random pairs of words, root order", t[0], "ucol_strcoll", t[1], 1.5});
    t = time_interleaved({{"ours", sort_ours}, {"icu", sort_icu}}, int64_t(words.size()), 5);
    report.add({"Uni_compare", "sorting 100k words, per word", t[0], "ucol_strcoll", t[1], 1.5});
    t = time_interleaved({{"ours", keys_ours}, {"icu", keys_icu}}, kPairs);
    report.add({"Uni_getSortKey", "key of a word", t[0], "ucol_getSortKey", t[1], 0});
    t = time_interleaved({{"ours", backwards_ours(short_a, short_b, 20000)},
                          {"icu", backwards_icu(short_a, short_b, 20000)}},
                         20000 * 10);
    // Saved now because t is overwritten by the long run, and the last row needs it.
    double per_char_10 = t[0];
    report.add({"Uni_compare BACKWARDS", "length 10, per character", t[0],
                "ucol_strcoll (French secondary)", t[1], 0});
    // 20 comparisons of 10,000 characters make 200,000, the same total as 20,000 of 10, so the
    // per-character figures compare directly.
    t = time_interleaved({{"ours", backwards_ours(long_a, long_b, 20)},
                          {"icu", backwards_icu(long_a, long_b, 20)}},
                         20 * 10000);
    report.add({"Uni_compare BACKWARDS", "length 10k, per character", t[0],
                "ucol_strcoll (French secondary)", t[1], 0});
    // Ours against ours: linear cost gives a ratio near 1, whereas quadratic cost would bring it
    // towards 1,000 (10,000 / 10).
    report.add({"Uni_compare BACKWARDS", "per character at length 10k vs 10", t[0],
                "ours at length 10", per_char_10, 2.0});
    ucol_close(icu);
    ucol_close(icu_french);
#else
    Report::note("collation: ICU (libicu-dev) is not installed; the ICU rows are skipped");
    // The growth of BACKWARDS with length needs no peer, so this row is still measured without
    // ICU.
    std::vector<double> t =
        time_interleaved({{"short", backwards_ours(short_a, short_b, 20000)}}, 20000 * 10);
    double per_char_10 = t[0];
    t = time_interleaved({{"long", backwards_ours(long_a, long_b, 20)}}, 20 * 10000);
    report.add({"Uni_compare BACKWARDS", "per character at length 10k vs 10", t[0],
                "ours at length 10", per_char_10, 2.0});
    (void)pairs_ours;
    (void)sort_ours;
    (void)keys_ours;
#endif
    // The sequences are closed while the installation still exists; its folder goes when main
    // returns.
    Uni_CloseSequence(&root);
    Uni_CloseSequence(&backwards);
    return report.finish();
}
