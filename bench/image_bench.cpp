// Statement images: flattening, unloading and the sending conversion of a 30-node
// SELECT and of a 60 KB INSERT of values, each beside a memcpy of the same bytes in
// the same run (the floor of any routine that touches every byte once). Flattening
// copies each record once without allocating; unloading checks and walks in place.
// Figures of an unoptimised or sanitized build mean nothing: such a build only says
// how to make the optimised one (bench/README.md).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/support/report.h"
#include "bench/support/timing.h"
#include "common/base/byte_order.h"
#include "common/base/statement_header.h"
#include "comms/byteorder/byte_swap.h"
#include "comms/images/statement_image.h"
#include "comms/images/statement_layout.h"
#include "comms/images/statement_loader.h"
#include "comms/images/statement_unloader.h"
#include "query/tree/node_constructors.h"
#include "query/tree/tree_release.h"
#include "values/conversion_control.h"

using namespace qx;
using namespace qx::bench;

namespace {

constexpr int kImages = 2000;

__attribute__((noinline)) void copy_bytes(uint8_t* to, const uint8_t* from, size_t n) {
    std::memcpy(to, from, n);
}

// restrict(base, c1 = 1 AND ... AND c7 = 7) under a query header: 30 records.
QueryHeader* select_of_30_nodes() {
    ExpressionNode* condition = nullptr;
    for (int16_t i = 1; i <= 7; ++i) {
        ExpressionNode* eq = &new_binary_bool_expr(make_operator(kClassCompare, 3, 2),
                                                   &new_column_var(kInt4Type, 0, i)->header,
                                                   &new_literal_expr(kInt4Type, i)->header)
                                  ->header;
        condition = condition == nullptr
                        ? eq
                        : &new_binary_bool_expr(make_operator(kClassBoolean, 2, 2), condition, eq)->header;
    }
    RestrictNode* r = new_restrict_rel(&new_base_rel(0, 0, 0)->header);
    r->condition = condition;
    QueryHeader* q = new_query(&r->header, 1);
    q->tables[0] = {3, 0x1001};
    return q;
}

std::vector<uint8_t> record(uint8_t code, size_t size) {
    std::vector<uint8_t> r(size, 0);
    r[statement_header::kStatementCode] = code;
    return r;
}

struct Case {
    const char* name;
    StatementTree tree;
};

void measure(Report& report, const char* scenario, const StatementTree& tree) {
    const uint32_t length = load_statement(0, nullptr, &tree, nullptr);
    std::vector<uint8_t> image(length);
    load_statement(image.size(), image.data(), &tree, nullptr);
    store_le32(image.data() + statement_header::kRecordedAddress, kImageBase);
    store_le32(image.data() + statement_header::kLength, length);
    std::vector<uint8_t> sent = image;
    correct_reserve_for_sending(sent.data());
    std::vector<uint8_t> work(length);
    std::vector<uint8_t> copy(length);

    auto flatten = [&] {
        for (int i = 0; i < kImages; ++i) keep(load_statement(work.size(), work.data(), &tree, nullptr));
    };
    auto unload = [&] {
        for (int i = 0; i < kImages; ++i) keep(unload_statement(work.data(), work.size()));
    };
    auto convert = [&] {
        for (int i = 0; i < kImages; ++i) {
            copy_bytes(work.data(), sent.data(), sent.size());  // back to this host's order
            keep(byte_swap_statement(work.data(), work.size(), 0, 0));
        }
    };
    auto memcpy_peer = [&] {
        for (int i = 0; i < kImages; ++i) copy_bytes(copy.data(), image.data(), image.size());
    };
    const std::vector<double> t = time_interleaved(
        {{"flatten", flatten},
         {"unload", unload, [&] { copy_bytes(work.data(), image.data(), image.size()); }},
         {"convert", convert},
         {"memcpy", memcpy_peer}},
        kImages);
    // The conversion's batch copies the image back first: that copy is taken off.
    const double converting = t[2] - t[3];
    report.add({"load_statement", scenario, t[0], "memcpy", t[3], 5.0});
    report.add({"unload_statement", scenario, t[1], "memcpy", t[3], 3.0});
    report.add({"byte_swap_statement", scenario, converting, "memcpy", t[3], 0});
    char line[200];
    auto mbps = [&](double ns) { return ns > 0 ? double(length) / ns * 1000.0 : 0.0; };
    std::snprintf(line, sizeof line,
                  "%s: %u bytes; MB/s flatten %.0f, unload %.0f, convert %.0f, memcpy %.0f", scenario,
                  length, mbps(t[0]), mbps(t[1]), mbps(converting), mbps(t[3]));
    Report::note(line);
}

}  // namespace

int main() {
#if !defined(__OPTIMIZE__) || defined(QX_SANITIZE)
    std::fprintf(stderr,
                 "image_bench: this build is unoptimised or sanitized, its times mean nothing;\n"
                 "  build bench with -DCMAKE_BUILD_TYPE=Release (make bench, or bench/README.md)\n");
    return 2;
#endif
    set_conversion_control_dflts(&cc);
    Report report;
    namespace sb = statement_body;

    std::vector<uint8_t> select = record(sb::kSelect, sb::kSelectSize);
    StatementTree select_tree{select.data(), select.size()};
    select_tree.query = select_of_30_nodes();
    measure(report, "SELECT of 30 nodes", select_tree);
    release_query_tree(const_cast<QueryHeader*>(select_tree.query));

    // INSERT of values: a 61440-byte row and 8 column numbers.
    const uint16_t row = 61440;
    std::vector<uint8_t> insert = record(sb::kInsert, sb::kInsertValuesFixed + row);
    for (size_t i = sb::kInsertValuesFixed + 8; i < insert.size(); ++i) insert[i] = static_cast<uint8_t>(i);
    store_le16(insert.data() + sb::kInsertKind, 0);
    store_le16(insert.data() + sb::kInsertValueCount, 8);
    store_le16(insert.data() + sb::kInsertRowLength, row);
    const uint8_t numbers[16] = {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8, 0};
    StatementTree insert_tree{insert.data(), insert.size()};
    insert_tree.array = {numbers, sizeof numbers};
    measure(report, "INSERT of 60 KB of values", insert_tree);
    return report.finish();
}
