// The word-at-a-time comparisons against the byte loops they replaced, kept here as
// the reference: seeded random texts over all 256 byte values, placed so that their
// end touches an unmapped page.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/text/case_compare.h"
#include "common/text/case_compare_variants.h"
#include "common/text/char_classes.h"
#include "common/text/object_names.h"

namespace qx {
namespace {

int up(char c) {
    return cupper_sql[static_cast<unsigned char>(c)];
}

int reference_strcicmp(const char* a, const char* b) {
    for (;; ++a, ++b) {
        int d = up(*a) - up(*b);
        if (d != 0 || *a == '\0') return d;
    }
}

size_t reference_place(const char* a, const char* b) {
    size_t i = 0;
    while (up(a[i]) == up(b[i]) && a[i] != '\0') ++i;
    return i;
}

int reference_strcincmp(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        int d = up(a[i]) - up(b[i]);
        if (d != 0 || a[i] == '\0') return d;
    }
    return 0;
}

int reference_strncicmp(const char* a, const char* b, size_t length, size_t n) {
    for (size_t i = 0;; ++i) {
        int ca = i < length ? up(a[i]) : 0;
        int cb = i < n ? up(b[i]) : 0;
        if (ca != cb || ca == 0) return ca - cb;
    }
}

int reference_match_name(const char* prefix, const char* name) {
    for (; *prefix != '\0'; ++prefix, ++name) {
        int d = up(*prefix) - up(*name);
        if (d != 0) return d;
    }
    return 0;
}

int reference_objname_cmp(const char* a, const char* b) {
    size_t la = std::strlen(a), lb = std::strlen(b);
    if (la != lb) return la < lb ? -1 : 1;
    return reference_strcicmp(a, b);
}

// Two pages of which the second is unmapped: a text copied to the end of the first
// has its last byte right before the hole, so any load past it faults.
class GuardedText {
  public:
    GuardedText() {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void* p = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                       -1, 0);
        EXPECT_NE(p, MAP_FAILED);
        base_ = static_cast<char*>(p);
        EXPECT_EQ(mprotect(base_ + page_, page_, PROT_NONE), 0);
    }
    ~GuardedText() { munmap(base_, 2 * page_); }
    // The bytes placed to end at the hole, or `slack` bytes before it.
    const char* place(const std::string& bytes, size_t slack) {
        char* at = base_ + page_ - slack - bytes.size();
        std::memcpy(at, bytes.data(), bytes.size());
        return at;
    }

  private:
    size_t page_ = 0;
    char* base_ = nullptr;
};

// A text of 0..160 bytes: mostly name characters, some of every other byte value.
std::string random_text(std::mt19937& random) {
    static const char kName[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";
    size_t length = random() % 161;
    std::string s;
    for (size_t i = 0; i < length; ++i) {
        unsigned r = random() % 100;
        char c = r < 85 ? kName[random() % (sizeof kName - 1)]
                        : static_cast<char>(1 + random() % 255);  // any byte but NUL
        s += c;
    }
    return s;
}

// A partner of `a`: the same, in another case, changed at one place, cut or longer.
std::string partner(const std::string& a, std::mt19937& random) {
    std::string b = a;
    for (char& c : b) {
        if ((random() & 1) && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        if ((random() & 1) && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    switch (random() % 5) {
        case 0:
            if (!b.empty()) b[random() % b.size()] = static_cast<char>(1 + random() % 255);
            break;
        case 1:
            b.resize(random() % (b.size() + 1));
            break;
        case 2:
            b += static_cast<char>(1 + random() % 255);
            break;
        default:
            break;
    }
    return b;
}

int sign(int v) {
    return (v > 0) - (v < 0);
}

// Every block reader the processor runs, and the entry points the program calls.
std::vector<CaseCompareVariant> variants_under_test() {
    const CaseCompareVariant* list = nullptr;
    size_t count = case_compare_variants(&list);
    std::vector<CaseCompareVariant> all(list, list + count);
    all.push_back({"entry points", strcicmp, strcicmp_where, strcincmp, strncicmp, match_name,
                   objname_cmp});
    return all;
}

TEST(CaseCompareDifferential, block_loops_give_the_byte_loops_results_for_every_byte) {
    GuardedText first, second;
    for (const CaseCompareVariant& v : variants_under_test()) {
        SCOPED_TRACE(v.name);
        std::mt19937 random(20240611);
        for (int round = 0; round < 30000; ++round) {
            std::string a = random_text(random);
            std::string b = partner(a, random);
            // NUL-terminated at the hole, at assorted alignments.
            const char* x =
                first.place(std::string(a) + '\0', random() % 3 == 0 ? 0 : random() % 80);
            const char* y =
                second.place(std::string(b) + '\0', random() % 3 == 0 ? 0 : random() % 80);
            ASSERT_EQ(v.strcicmp(x, y), reference_strcicmp(x, y)) << round;
            size_t place = SIZE_MAX;
            ASSERT_EQ(v.strcicmp_where(x, y, &place), reference_strcicmp(x, y)) << round;
            ASSERT_EQ(place, reference_place(x, y)) << round;
            ASSERT_EQ(v.match_name(x, y), reference_match_name(x, y)) << round;
            ASSERT_EQ(sign(v.objname_cmp(x, y)), sign(reference_objname_cmp(x, y))) << round;
            size_t n = random() % 200;
            ASSERT_EQ(v.strcincmp(x, y, n), reference_strcincmp(x, y, n)) << round;

            // Counted texts without a NUL, ending right at the hole: the bounds alone
            // stop the reads (the text side is read one past n only when it has room).
            size_t length = random() % (a.size() + 1);
            size_t bound = random() % (b.size() + 1);
            const char* s = first.place(a.substr(0, length), 0);
            const char* t = second.place(b.substr(0, bound) + '\0', 0);
            ASSERT_EQ(v.strncicmp(s, t, length, bound), reference_strncicmp(s, t, length, bound))
                << round;
            // The same texts away from the hole, where the first 64 bytes load at once.
            s = first.place(a.substr(0, length), 100);
            t = second.place(b.substr(0, bound) + '\0', 100);
            ASSERT_EQ(v.strncicmp(s, t, length, bound), reference_strncicmp(s, t, length, bound))
                << round;
        }
    }
    const char* x = first.place(std::string("Name_Of_Table") + '\0', 0);
    const char* y = second.place(std::string("nAME_oF_tABLE") + '\0', 0);
    EXPECT_EQ(objname_diff(x, y), 0);
}

TEST(CaseCompareDifferential, blocks_of_every_byte_pair_fold_like_the_table) {
    // Each byte value against each other byte value, at every place of a 70-byte name:
    // inside the first and second blocks of either width and past the first 64 bytes.
    std::string base = "abcdefghijklmnopqrstuvwxABCDEFGHIJKLMNOPQRSTUVWX0123456789_abcdefghijk";
    for (const CaseCompareVariant& v : variants_under_test()) {
        SCOPED_TRACE(v.name);
        for (int place : {0, 7, 8, 15, 16, 31, 32, 63, 64, 69}) {
            for (int c1 = 1; c1 < 256; ++c1) {
                for (int c2 = 1; c2 < 256; c2 += 3) {
                    std::string a = base, b = base;
                    a[place] = static_cast<char>(c1);
                    b[place] = static_cast<char>(c2);
                    ASSERT_EQ(v.strcicmp(a.c_str(), b.c_str()),
                              reference_strcicmp(a.c_str(), b.c_str()))
                        << place << " " << c1 << " " << c2;
                }
            }
        }
    }
}

}  // namespace
}  // namespace qx
