// Packed-decimal arithmetic against the machine's own integers (the physical floor):
// DECIMAL(15,2) addition and subtraction against an int64 add, an 8 x 8 byte product
// against a 128-bit multiply, and division against a 64-bit division.
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "bench/support/report.h"
#include "bench/support/timing.h"
#include "values/engine_state.h"
#include "values/packed_decimal.h"

using namespace qx;
using namespace qx::bench;

namespace {

constexpr int kValues = 4096;
constexpr int kPasses = 200;
constexpr int64_t kOperations = int64_t{kValues} * kPasses;

// The n-byte packed decimal of v (ten's complement for negatives).
void pack(int64_t v, uint32_t n, uint8_t* out) {
    bool negative = v < 0;
    uint64_t magnitude = negative ? static_cast<uint64_t>(-v) : static_cast<uint64_t>(v);
    std::memset(out, 0, n);
    for (uint32_t i = n; i-- > 0 && magnitude != 0;) {
        out[i] = static_cast<uint8_t>((magnitude % 10) | ((magnitude / 10 % 10) << 4));
        magnitude /= 100;
    }
    if (negative) decimal_neg(n, out, out);
}

struct Operands {
    std::vector<uint8_t> a, b, r;  // kValues values of n bytes, results of 2n
    std::vector<int64_t> x, y;
    std::vector<__int128> z;
};

Operands make(uint32_t n, int64_t limit, std::mt19937_64& random) {
    Operands o;
    o.a.resize(size_t{kValues} * n);
    o.b.resize(size_t{kValues} * n);
    o.r.resize(size_t{kValues} * 2 * n);
    o.z.resize(kValues);
    for (int i = 0; i < kValues; ++i) {
        int64_t x = static_cast<int64_t>(random() % static_cast<uint64_t>(limit));
        int64_t y = static_cast<int64_t>(random() % static_cast<uint64_t>(limit)) + 1;
        if (random() & 1) x = -x;
        if (random() & 1) y = -y;
        o.x.push_back(x);
        o.y.push_back(y);
        pack(x, n, &o.a[i * n]);
        pack(y, n, &o.b[i * n]);
    }
    return o;
}

// The peers, out of line like ours.
__attribute__((noinline)) void int64_add(int64_t* r, const int64_t* a, const int64_t* b) {
    *r = *a + *b;
}
__attribute__((noinline)) void int128_mul(__int128* r, const int64_t* a, const int64_t* b) {
    *r = static_cast<__int128>(*a) * *b;
}
__attribute__((noinline)) void int64_div(int64_t* r, const int64_t* a, const int64_t* b) {
    *r = *a / *b;
}

template <class Step>
void passes(Step step) {
    for (int pass = 0; pass < kPasses; ++pass)
        for (size_t i = 0; i < kValues; ++i) step(i);
}

}  // namespace

int main() {
    Report report;
    std::mt19937_64 random(11);
    // DECIMAL(15,2): 8 bytes, values up to 13 integer digits, no overflow.
    Operands d = make(8, 100000000000000LL, random);
    std::vector<int64_t> sums(kValues);
    auto add_ours = [&] {
        passes([&](size_t i) { decimal_add(8, &d.r[i * 8], &d.a[i * 8], &d.b[i * 8]); });
    };
    auto sub_ours = [&] {
        passes([&](size_t i) { decimal_sub(8, &d.r[i * 8], &d.a[i * 8], &d.b[i * 8]); });
    };
    auto add_peer = [&] { passes([&](size_t i) { int64_add(&sums[i], &d.x[i], &d.y[i]); }); };
    calc_error = 0;
    std::vector<double> t =
        time_interleaved({{"add", add_ours}, {"sub", sub_ours}, {"int64", add_peer}}, kOperations);
    report.add({"decimal_add", "DECIMAL(15,2), 8 bytes", t[0], "int64 add", t[2], 5.0});
    report.add({"decimal_sub", "DECIMAL(15,2), 8 bytes", t[1], "int64 add", t[2], 5.0});

    // 8 x 8 bytes into 16: operands of up to 15 digits.
    Operands m = make(8, 1000000000000000LL, random);
    auto mul_ours = [&] {
        passes([&](size_t i) { decimal_mul(16, &m.r[i * 16], &m.a[i * 8], &m.b[i * 8]); });
    };
    auto mul_peer = [&] { passes([&](size_t i) { int128_mul(&m.z[i], &m.x[i], &m.y[i]); }); };
    t = time_interleaved({{"mul", mul_ours}, {"int128", mul_peer}}, kOperations);
    report.add({"decimal_mul", "8 bytes x 8 bytes", t[0], "128-bit multiply", t[1], 20.0});

    // Division of DECIMAL(15,2) values into scale 2.
    constexpr int kDivisions = 256;
    auto div_ours = [&] {
        for (size_t i = 0; i < kDivisions; ++i)
            decimal_div(8, 2, &d.r[i * 8], 2, &d.a[i * 8], 2, &d.b[i * 8]);
    };
    auto div_peer = [&] {
        for (size_t i = 0; i < kDivisions; ++i) int64_div(&sums[i], &d.x[i], &d.y[i]);
    };
    t = time_interleaved({{"div", div_ours}, {"int64", div_peer}}, kDivisions, 15);
    report.add({"decimal_div", "DECIMAL(15,2) / DECIMAL(15,2)", t[0], "int64 divide", t[1], 0});
    calc_error = 0;
    return report.finish();
}
