// Record compression over rows shaped like a compressed table's: 200-byte rows of
// integers, blank-padded text columns and NULL columns (indicator and value bytes of
// 1), and rows of random bytes that hold no run.
//
// Each batch handles 1M rows, cycling through 65536 distinct rows (13 MB, more than the
// caches hold); DScomp is timed per input row, DSdecomp per expanded row beside a
// memcpy of the same 200 bytes (the floor of any expansion). Notes give MB/s (of input
// for DScomp, of output for DSdecomp) and the compressed size as a share of the input.
// Expectation: expansion above 1 GB/s and compression at several hundred MB/s on the
// table rows, so that a full scan of a compressed table is not bound by expansion.
// An unoptimised or sanitized build prints no figures, only how to make the optimised
// one (bench/README.md).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/support/report.h"
#include "bench/support/timing.h"
#include "isam/compression/record_compression.h"

namespace {

using namespace qx;

constexpr size_t kRowLength = 200;
constexpr size_t kDistinct = 65536;
constexpr int64_t kRows = 1000000;

// One row of the table: (indicator, value) columns until 200 bytes are filled.
void table_row(std::mt19937_64& random, uint8_t* row) {
    size_t at = 0;
    int column = 0;
    while (at < kRowLength) {
        const bool is_text = column % 3 == 2;
        const size_t width = is_text ? 10 + random() % 40 : (column % 2 == 0 ? 4 : 8);
        const size_t take = std::min(width + 1, kRowLength - at);
        const bool null = random() % 5 == 0;
        std::memset(row + at, null ? 1 : 0, take);
        if (!null) {
            if (is_text) {
                const size_t used = std::min(take - 1, size_t{1} + random() % (width / 2 + 1));
                for (size_t i = 1; i < take; ++i) row[at + i] = i <= used ? static_cast<uint8_t>('a' + random() % 26) : ' ';
            } else {
                uint64_t value = random() % 100000;
                for (size_t i = 1; i < take; ++i, value >>= 8) row[at + i] = static_cast<uint8_t>(value);
            }
        }
        at += take;
        ++column;
    }
}

struct Workload {
    std::vector<uint8_t> rows;        // kDistinct rows of kRowLength
    std::vector<uint8_t> packed;      // their compressed forms, back to back
    std::vector<uint32_t> offset;     // of each form in packed
    std::vector<uint16_t> length;     // of each form
};

Workload make(bool table_rows) {
    std::mt19937_64 random(table_rows ? 200 : 201);
    Workload w;
    w.rows.resize(kDistinct * kRowLength);
    for (size_t r = 0; r < kDistinct; ++r) {
        uint8_t* row = &w.rows[r * kRowLength];
        if (table_rows) {
            table_row(random, row);
        } else {
            for (size_t i = 0; i < kRowLength; ++i) row[i] = static_cast<uint8_t>(random());
        }
        uint8_t form[65535];
        uint16_t size = DSmaxlen(kRowLength);
        if (DScomp(row, kRowLength, form, &size) != 0) {
            std::fprintf(stderr, "isam_compress: DScomp failed on row %zu\n", r);
            std::exit(3);
        }
        w.offset.push_back(static_cast<uint32_t>(w.packed.size()));
        w.length.push_back(size);
        w.packed.insert(w.packed.end(), form, form + size);
    }
    return w;
}

void measure(const char* name, const Workload& w, bench::Report& report) {
    uint8_t form[65535];
    uint8_t row[kRowLength];
    auto compress_all = [&] {
        for (int64_t i = 0; i < kRows; ++i) {
            uint16_t size = DSmaxlen(kRowLength);
            DScomp(&w.rows[static_cast<size_t>(i % kDistinct) * kRowLength], kRowLength, form, &size);
            bench::keep(size);
        }
    };
    auto expand_all = [&] {
        for (int64_t i = 0; i < kRows; ++i) {
            const size_t r = static_cast<size_t>(i % kDistinct);
            uint16_t size = kRowLength;
            DSdecomp(&w.packed[w.offset[r]], w.length[r], row, &size);
            bench::keep(row[0]);
        }
    };
    auto copy_all = [&] {
        for (int64_t i = 0; i < kRows; ++i) {
            std::memcpy(row, &w.rows[static_cast<size_t>(i % kDistinct) * kRowLength], kRowLength);
            bench::keep(row[0]);
        }
    };
    const std::vector<double> ns =
        bench::time_interleaved({{"DScomp", compress_all}, {"DSdecomp", expand_all}, {"memcpy", copy_all}}, kRows);
    const std::string scenario = std::string("1M rows of 200 bytes, ") + name;
    report.add({"DScomp", scenario, ns[0], "", 0, 0});
    report.add({"DSdecomp", scenario, ns[1], "memcpy", ns[2], 0});
    char text[200];
    std::snprintf(text, sizeof text, "%s: DScomp %.0f MB/s, DSdecomp %.0f MB/s, memcpy %.0f MB/s; compressed to %.1f%%",
                  name, kRowLength / ns[0] * 1e3, kRowLength / ns[1] * 1e3, kRowLength / ns[2] * 1e3,
                  100.0 * static_cast<double>(w.packed.size()) / static_cast<double>(w.rows.size()));
    bench::Report::note(text);
}

}  // namespace

int main() {
#if !defined(__OPTIMIZE__) || defined(QX_SANITIZE)
    std::fprintf(stderr,
                 "isam_compress: this build is unoptimised or sanitized, its times mean nothing;\n"
                 "  build bench with -DCMAKE_BUILD_TYPE=Release (make bench, or bench/README.md)\n");
    return 2;
#endif
    bench::Report report;
    measure("table rows", make(true), report);
    measure("incompressible", make(false), report);
    return report.finish();
}
