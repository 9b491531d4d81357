// Rows per second through the Selections over a million in-memory rows shaped like the
// anchor table (id, k INTEGER; c, pad CHAR(60)), held by a virtual table whose producer
// copies each row into the scan's row:
//
//   1. the Virtual_Scan leaf alone, rows moved whole;
//   2. a Restriction_Filter with `k > 500000 AND c LIKE 'a*'` above it;
//   3. a Projecting Selection computing (id, k % 100) above it;
//   4. the leaf compressing its own rows (the answer of a wide SELECT).
//
// Figures are nanoseconds per input row, CPU time, median of interleaved rounds; no
// peer runs here: the anchors' per-row budget (a full-scan aggregate at 13.2M rows/s,
// about 76 ns a row) is printed beside them. An unoptimised or sanitized build prints
// no figures.
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/support/report.h"
#include "bench/support/timing.h"
#include "common/base/codes.h"
#include "isam/compression/record_compression.h"
#include "query/eval/expression_binding.h"
#include "query/process/query_server_services.h"
#include "query/process/result_description.h"
#include "query/process/server_process.h"
#include "query/process/virtual_table_scan.h"
#include "query/select/result_columns.h"
#include "query/select/row_transforms.h"
#include "query/select/selection_run.h"
#include "query/select/unary_selection.h"
#include "query/tree/node_constructors.h"
#include "trans/hooks/server_services.h"
#include "values/conversion_control.h"
#include "values/row_layout.h"

namespace qx {
namespace {

// Serves as table size, as the range of k and as the divisor of the timings. k falls in 0..999999,
// so k > 500000 lets about half the rows through.
constexpr int64_t kRows = 1000000;
// Printed next to each figure and compared with nothing. It is 1e9 / 13.2M rows, about 75.8,
// rounded up.
constexpr double kAnchorNs = 76.0;

const TypeWord kChar60 = make_type_word(kTypeChar, 0, 60);
const TypeWord kTypes[4] = {kInt4Type, kInt4Type, kChar60, kChar60};

// The process that the registered service hands back. It sits at namespace scope because the
// lambda given to the services captures nothing, and main sets it before registering that lambda.
ServerProcess* current = nullptr;

// The rows and the scan state in one object. The four cases each build their own leaf, yet their
// scans share this position and this one row buffer, so cases must run one after another and
// rewind before reading.
struct Table {
    StoredColumn layout[4] = {};
    uint32_t row_length = 0;
    std::vector<uint8_t> rows;
    std::vector<uint8_t> row;
    int64_t position = 0;
    int32_t counter = 0;
};
Table table;

ResultCode produce(VirtualTableScan* scan) {
    if (table.position >= kRows) return kEndOfData;
    // scan->row points at table.row, set by init, so this copy is the producer's cost in each of
    // the four figures. next_row then transforms the copy, not the stored row.
    std::memcpy(scan->row, table.rows.data() + table.position * table.row_length,
                table.row_length);
    // The position moves on first, so the counter is 1 after the first row and equals that row's
    // id.
    table.counter = static_cast<int32_t>(++table.position);
    return 0;
}
ResultCode rewind(VirtualTableScan*) {
    table.position = 0;
    return 0;
}
// Points a fresh scan at the shared table, ignoring the query object. It leaves the position
// alone; going back to the first row is the job of rewind.
ResultCode init(VirtualTableScan* scan, const QueryObject*) {
    *scan = VirtualTableScan{};
    scan->state = &table;
    scan->row = table.row.data();
    scan->row_size = table.row_length;
    scan->row_counter = &table.counter;
    scan->produce = produce;
    scan->rewind = rewind;
    return 0;
}
ResultCode next_row(Selection* s, uint8_t* out) {
    VirtualTableScan* scan = s->virtual_scan;
    ResultCode code = scan->produce(scan);
    // kEndOfData goes up unchanged as well as any other nonzero code, and the output buffer is not
    // written for it.
    if (code != 0) return code;
    code = s->row_transform(s, scan->row, scan->row_size, out);
    // A row counts once its transform has succeeded, so s->rows holds rows delivered and not rows
    // produced.
    if (code == 0) ++s->rows;
    return code;
}

// Lays out the four columns first, since the row length is known only after the last one is
// placed, then fills the rows. The leaves read both layout and length, so this must run before any
// of them is built.
void make_rows() {
    RowPlacement placement;
    for (int i = 0; i < 4; ++i) {
        uint64_t value = 0, indicator = 0;
        place_column(&placement, kTypes[i], &value, &indicator);
        table.layout[i] = {static_cast<uint32_t>(value), static_cast<uint32_t>(indicator),
                           kTypes[i], 0};
    }
    table.row_length = static_cast<uint32_t>(row_length(placement));
    table.row.assign(table.row_length, 0);
    // The loop below writes values alone, so this zero fill is what sets the indicator bytes of
    // every row.
    table.rows.assign(static_cast<size_t>(kRows) * table.row_length, 0);
    // The fixed seed gives each run the same rows, so the rows delivered and the timings can be
    // compared between builds.
    std::mt19937 random(46);
    for (int64_t r = 0; r < kRows; ++r) {
        uint8_t* row = table.rows.data() + r * table.row_length;
        const int32_t id = static_cast<int32_t>(r + 1);
        const int32_t k = static_cast<int32_t>(random() % kRows);
        std::memcpy(row + table.layout[0].value_offset, &id, 4);
        std::memcpy(row + table.layout[1].value_offset, &k, 4);
        for (int c = 2; c < 4; ++c) {
            uint8_t* text = row + table.layout[c].value_offset;
            std::memset(text, ' ', 60);
            // Only the first 40 of the 60 bytes are letters; the rest keep the blanks set above.
            // About one row in 26 starts with 'a', which decides how often the LIKE operand
            // matches.
            for (int i = 0; i < 40; ++i) text[i] = static_cast<uint8_t>('a' + random() % 26);
        }
    }
}

// Raw storage from the process allocator, cast and not constructed. The callers therefore fill in
// the fields by hand.
template <class T>
T* arena(size_t count = 1) {
    return static_cast<T*>(proc_alloc(sizeof(T) * count));
}

// Places the columns in the order of the list, by the same place_column calls that make_rows uses.
// The same types in the same order therefore give the same offsets, so table_description agrees
// with table.layout and the leaf can move a stored row whole.
ResultDescription* describe(const std::vector<std::pair<ColumnReference, TypeWord>>& columns) {
    auto* d = arena<ResultDescription>();
    d->column_count = static_cast<uint16_t>(columns.size());
    d->columns = arena<ResultColumn>(columns.size());
    RowPlacement placement;
    for (size_t i = 0; i < columns.size(); ++i) {
        uint64_t value = 0, indicator = 0;
        place_column(&placement, columns[i].second, &value, &indicator);
        ResultColumn& c = d->columns[i];
        c.relation = columns[i].first.relation;
        c.column = columns[i].first.column;
        c.type = columns[i].second;
        c.value_offset = static_cast<uint32_t>(value);
        c.indicator_offset = static_cast<uint32_t>(indicator);
    }
    d->row_length = static_cast<uint32_t>(row_length(placement));
    return d;
}

ResultDescription* table_description() {
    return describe({{{0, 1}, kTypes[0]}, {{0, 2}, kTypes[1]}, {{0, 3}, kTypes[2]},
                     {{0, 4}, kTypes[3]}});
}

// Builds a scan leaf by hand. The flags and the arguments of choose_project_func must agree:
// compressed appears in both. init_virtual_scan needs the query services, which main registers
// before it builds the cases.
Selection* leaf(bool compressed) {
    auto* s = arena<Selection>();
    s->kind = kSelVirtualScan;
    s->flags = kSelStoredRows | kSelMoveWhole | (compressed ? kSelCompressOut : 0);
    s->row_length = static_cast<int32_t>(table.row_length);
    s->row_buffer = arena<uint8_t>(table.row_length);
    s->description = table_description();
    s->output_row_length = s->description->row_length;
    s->stored_columns = table.layout;
    s->stored_column_count = 4;
    s->virtual_scan = arena<VirtualTableScan>();
    init_virtual_scan(s->virtual_scan, nullptr);
    choose_project_func(s, false, true, compressed, false);
    return s;
}

// Puts a one-input Selection over child. The output row length is taken from d, so d must be fully
// placed; node is null for the restriction and the projection tree for the projection.
Selection* above(int32_t kind, Selection* child, ResultDescription* d, RelationNode* node) {
    Selection* s = nullptr;
    new_unary_selection(kind, child, &s);
    s->description = d;
    s->logical_node = node;
    s->output_row_length = d->row_length;
    return s;
}

// c counts from 1 while kTypes counts from 0: column(3) is c, of type kTypes[2].
ExpressionNode* column(int16_t c) {
    return &new_column_var(kTypes[c - 1], 0, c)->header;
}
ExpressionNode* binary(uint32_t op_class, uint32_t opcode, TypeWord type, ExpressionNode* a,
                       ExpressionNode* b) {
    OperatorNode* node = new_operator_expr(make_operator(op_class, opcode, 2), type);
    // Operand order matters here: k > 500000 and k % 100 both need the column first.
    node->operands[0] = a;
    node->operands[1] = b;
    return &node->header;
}

Selection* restriction() {
    Selection* s = above(kSelRestriction, leaf(false), table_description(), nullptr);
    ExpressionNode* k_large = binary(kClassCompare, kCompGreater, kBooleanType, column(2),
                                     &new_literal_expr(kInt4Type, 500000)->header);
    ExpressionNode* c_like =
        binary(kClassCompare, kCompLike, kBooleanType, column(3),
               &new_char_literal_expr(make_type_word(kTypeVarchar, 0, 4), "a*")->header);
    s->predicate = binary(kClassBoolean, 2, kBooleanType, k_large, c_like);
    // The predicate is bound to the Selection's input before the result columns are set. A failure
    // in either step gives a null root, which main reports and skips.
    if (prep_expression(s->predicate, selection_binding_source(s)) != 0 ||
        set_result_columns(s) != 0)
        return nullptr;
    return s;
}

Selection* projection() {
    ProjectNode* p = new_project_rel(nullptr, 2);
    // The numbers {-1, 1} and {-1, 2} tie each computed expression to the column of the same
    // number in the description given to above(), so the two lists must change together.
    append_project_spec(p, {{-1, 1}, column(1)});
    append_project_spec(p, {{-1, 2}, binary(kClassMath, kMathRem, kInt4Type, column(2),
                                             &new_literal_expr(kInt4Type, 100)->header)});
    Selection* s = above(kSelProjection, leaf(false),
                         describe({{{-1, 1}, kInt4Type}, {{-1, 2}, kInt4Type}}), &p->header);
    if (bind_projection(s) != 0 || set_result_columns(s) != 0) return nullptr;
    return s;
}

// Pulls every row of the root after rewinding it; the rows delivered.
int64_t run(Selection* root, std::vector<uint8_t>& buffer) {
    // Each timing round drains the same root. Without the rewind, the second round would find the
    // position at the end and deliver no rows.
    rewind_selection(root);
    int64_t rows = 0;
    while (fetch_selection(root, buffer.data()) == 0) ++rows;
    bench::keep(rows);
    return rows;
}

}  // namespace
}  // namespace qx

// Set-up order matters: the arena, then the current process, then both service tables, then the
// rows, and last the cases, whose trees use all of these. An unoptimised or sanitized build leaves
// with 2 before any of it.
int main() {
    using namespace qx;
#if !defined(__OPTIMIZE__) || defined(QX_SANITIZE)
    std::fprintf(stderr,
                 "query_eval: this build is unoptimised or sanitized, its times mean nothing;\n"
                 "  build bench with -DCMAKE_BUILD_TYPE=Release (make bench, or bench/README.md)\n");
    return 2;
#endif
    set_conversion_control_dflts(&cc);
    auto process = std::make_unique<ServerProcess>();
    init_arena(&process->arena);
    current = process.get();
    ServerGlobalServices global;
    global.current_process = [] { return current; };
    register_server_global(global);
    QueryServerServices services;
    services.init_virtual_scan = init;
    services.return_virtual_row = next_row;
    register_query_server_services(services);
    make_rows();

    struct Case {
        const char* name;
        Selection* root;
    };
    const Case cases[] = {
        {"Virtual_Scan alone, rows moved whole", leaf(false)},
        {"Restriction_Filter k > 500000 AND c LIKE 'a*'", restriction()},
        {"Projecting (id, k % 100)", projection()},
        {"Virtual_Scan compressing its rows", leaf(true)},
    };
    bench::Report report;
    // One buffer serves all cases. The compressing leaf decides its size, which is why it comes
    // from DSmaxlen and not from the plain row length.
    std::vector<uint8_t> buffer(DSmaxlen(table.row_length) + 8);
    for (const Case& c : cases) {
        if (c.root == nullptr) {
            bench::Report::note(std::string("query_eval: ") + c.name + " could not be prepared");
            continue;
        }
        int64_t delivered = 0;
        // The divisor is the input row count, so the restriction's figure is the cost per row
        // examined, not per row that passes.
        const std::vector<double> ns = bench::time_interleaved(
            {{c.name, [&] { delivered = run(c.root, buffer); }}}, kRows, 5);
        report.add({"fetch_selection", c.name, ns[0], "", 0, 0});
        char line[200];
        // Nanoseconds per row turn into millions of rows per second as 1e3 / ns: 50 ns gives
        // 20.0M.
        std::snprintf(line, sizeof line,
                      "query_eval: %s: %.1fM input rows/s, %lld rows delivered "
                      "(anchor budget %.0f ns a row, 13.2M rows/s)",
                      c.name, 1e3 / ns[0], static_cast<long long>(delivered), kAnchorNs);
        bench::Report::note(line);
        close_selection(c.root);
    }
    // The services go before the arena, since the current process they hand out owns it.
    unregister_query_server_services();
    unregister_server_global();
    close_arena(&process->arena);
    return report.finish();
}
