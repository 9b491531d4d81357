// Fixture of the Selection tests: a test virtual table whose rows the test holds,
// registered as the virtual-scan services, that returns a chosen status at chosen
// calls; Selections built from the process arena as preparation builds them; and a
// driver that pulls every row, repeating calls answered -12892 or -12890.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "isam/compression/record_compression.h"
#include "query/process/query_server_services.h"
#include "query/process/result_description.h"
#include "query/process/virtual_table_scan.h"
#include "query/select/result_columns.h"
#include "query/select/row_transforms.h"
#include "query/select/selection_run.h"
#include "query/select/unary_selection.h"
#include "tests/query/eval_fixture.h"
#include "values/packed_decimal.h"
#include "values/row_layout.h"

namespace qx::test {

// A cell: NULL, an integer, a real (REAL and DECIMAL columns) or a text (CHAR and
// VARCHAR columns).
struct Cell {
    bool null = true;
    int32_t number = 0;
    std::string text;
    double real = 0;
};
inline Cell num(int32_t v) {
    return Cell{false, v, {}};
}
inline Cell txt(std::string v) {
    return Cell{false, 0, std::move(v)};
}
inline Cell real(double v) {
    return Cell{false, 0, {}, v};
}
inline const Cell kNull{};

using Bytes = std::vector<uint8_t>;

// Writes a cell into a row laid out with these offsets.
inline void put_cell(uint8_t* row, TypeWord type, uint32_t value, uint32_t indicator,
                     const Cell& cell, uint8_t null_fill = 1) {
    const uint32_t length = type_length(type);
    if (cell.null) {
        row[indicator] = 1;
        std::memset(row + value, null_fill, length);
        return;
    }
    row[indicator] = 0;
    if (type_code(type) == kTypeVarchar) {
        const auto n = static_cast<uint16_t>(cell.text.size());
        std::memcpy(row + value, &n, 2);
        std::memcpy(row + value + 2, cell.text.data(), cell.text.size());
        std::memset(row + value + 2 + n, 0, length - 2 - n);
    } else if (type_code(type) == kTypeChar) {
        std::memset(row + value, ' ', length);
        std::memcpy(row + value, cell.text.data(), std::min<size_t>(length, cell.text.size()));
    } else if (type_code(type) == kTypeReal) {
        std::memcpy(row + value, &cell.real, sizeof cell.real);
    } else if (type_code(type) == kTypeDecimal) {  // from the real, at the column's scale
        uint32_t size = length;
        real_to_dec(&size, static_cast<int32_t>(type_scale(type)), row + value, sizeof cell.real, 0, &cell.real);
    } else {
        std::memcpy(row + value, &cell.number, std::min<size_t>(length, sizeof cell.number));
    }
}

// A table without a stored file: its rows are laid out as stored rows.
struct TestTable {
    std::vector<TypeWord> types;
    std::vector<StoredColumn> layout;
    uint32_t row_length = 0;
    std::vector<std::vector<Cell>> rows;
    std::map<int, ResultCode> inject;  // call number of return_virtual_row → status
    int calls = 0;
    size_t position = 0;
    int32_t counter = 0;
    int terminated = 0;
    Bytes row;
    bool rewindable = true;

    explicit TestTable(std::vector<TypeWord> column_types) : types(std::move(column_types)) {
        RowPlacement placement;
        for (TypeWord t : types) {
            uint64_t value = 0, indicator = 0;
            place_column(&placement, t, &value, &indicator);
            layout.push_back({static_cast<uint32_t>(value), static_cast<uint32_t>(indicator), t, 0});
        }
        row_length = static_cast<uint32_t>(qx::row_length(placement));
        row.assign(row_length, 0);
    }
    Bytes stored(const std::vector<Cell>& cells) const {
        Bytes r(row_length, 0);
        for (size_t i = 0; i < types.size(); ++i)
            put_cell(r.data(), types[i], layout[i].value_offset, layout[i].indicator_offset,
                     cells[i]);
        return r;
    }

    static inline TestTable* opening = nullptr;

    static ResultCode produce(VirtualTableScan* scan) {
        auto* t = static_cast<TestTable*>(scan->state);
        if (t->position >= t->rows.size()) return kEndOfData;
        const Bytes r = t->stored(t->rows[t->position++]);
        std::memcpy(scan->row, r.data(), r.size());
        t->counter = static_cast<int32_t>(t->position);
        return 0;
    }
    static ResultCode rewind(VirtualTableScan* scan) {
        static_cast<TestTable*>(scan->state)->position = 0;
        return 0;
    }
    static ResultCode terminate(VirtualTableScan* scan) {
        ++static_cast<TestTable*>(scan->state)->terminated;
        return 0;
    }
    static ResultCode init(VirtualTableScan* scan, const QueryObject*) {
        TestTable* t = opening;
        *scan = VirtualTableScan{};
        scan->state = t;
        scan->row = t->row.data();
        scan->row_size = t->row_length;
        scan->row_counter = &t->counter;
        scan->produce = produce;
        scan->rewind = t->rewindable ? rewind : nullptr;
        scan->terminate = terminate;
        return 0;
    }
    // The virtual row of the test: the injected status at its call, else the next row
    // through the Selection's row transform.
    static ResultCode next(Selection* s, uint8_t* out) {
        VirtualTableScan* scan = s->virtual_scan;
        auto* t = static_cast<TestTable*>(scan->state);
        const auto injected = t->inject.find(t->calls++);
        if (injected != t->inject.end()) return injected->second;
        ResultCode code = scan->produce(scan);
        if (code != 0) return code;
        code = s->row_transform(s, scan->row, scan->row_size, out);
        if (code == 0) ++s->rows;
        return code;
    }
};

// One column of a description: its reference and type.
struct Described {
    int16_t relation;
    int16_t column;
    TypeWord type;
};

class SelectTest : public EvalTest {
  public:
    void SetUp() override {
        EvalTest::SetUp();
        QueryServerServices services;
        services.init_virtual_scan = TestTable::init;
        services.return_virtual_row = TestTable::next;
        virtual_tables_.emplace(services);
    }
    void TearDown() override {
        for (Selection* s : roots_) EXPECT_EQ(close_selection(s), 0);
        for (RelationNode* n : nodes_) release_relation_tree(n);
        virtual_tables_.reset();
        EvalTest::TearDown();
    }

    template <class T>
    T* arena(size_t count = 1) {
        return static_cast<T*>(proc_alloc(sizeof(T) * count));
    }

    ResultDescription* describe(const std::vector<Described>& columns, uint8_t result_flags = 0) {
        auto* d = arena<ResultDescription>();
        d->column_count = static_cast<uint16_t>(columns.size());
        d->columns = arena<ResultColumn>(columns.size() + 1);
        RowPlacement placement;
        for (size_t i = 0; i < columns.size(); ++i) {
            uint64_t value = 0, indicator = 0;
            place_column(&placement, columns[i].type, &value, &indicator);
            ResultColumn& c = d->columns[i];
            c.relation = columns[i].relation;
            c.column = columns[i].column;
            c.type = columns[i].type;
            c.value_offset = static_cast<uint32_t>(value);
            c.indicator_offset = static_cast<uint32_t>(indicator);
        }
        d->row_length = columns.empty() ? 0 : static_cast<uint32_t>(row_length(placement));
        d->result_flags = result_flags;
        if (columns.empty()) d->access_flags |= kDescNoColumns;
        return d;
    }

    // Every column of a table, in order.
    std::vector<Described> all_columns(const TestTable& t) {
        std::vector<Described> columns;
        for (size_t i = 0; i < t.types.size(); ++i)
            columns.push_back({0, static_cast<int16_t>(i + 1), t.types[i]});
        return columns;
    }

    // A Virtual_Scan over the table as preparation makes it, executing `node` (a base
    // or projection node) with this description.
    Selection* leaf(TestTable& table, ResultDescription* d, RelationNode* node = nullptr) {
        auto* s = arena<Selection>();
        s->kind = kSelVirtualScan;
        s->flags = kSelStoredRows;
        s->row_length = static_cast<int32_t>(table.row_length);
        s->row_buffer = arena<uint8_t>(table.row_length);
        s->description = d;
        s->output_row_length = d->row_length;
        s->logical_node = node;
        s->stored_columns = table.layout.data();
        s->stored_column_count = static_cast<uint16_t>(table.layout.size());
        s->virtual_scan = arena<VirtualTableScan>();
        TestTable::opening = &table;
        EXPECT_EQ(init_virtual_scan(s->virtual_scan, nullptr), 0);
        return s;
    }

    // A one-child operator of `kind` over `child`.
    Selection* above(int32_t kind, Selection* child, ResultDescription* d,
                     RelationNode* node = nullptr) {
        Selection* s = nullptr;
        new_unary_selection(kind, child, &s);
        s->description = d;
        s->logical_node = node;
        s->output_row_length = d->row_length;
        return s;
    }

    // A table that lives as long as the test (after the roots are closed).
    TestTable& make_table(std::vector<TypeWord> types) {
        tables_.push_back(std::make_unique<TestTable>(std::move(types)));
        return *tables_.back();
    }

    Selection* root(Selection* s) {
        roots_.push_back(s);
        return s;
    }
    RelationNode* node(RelationNode* n) {
        nodes_.push_back(n);
        return n;
    }

    // Every row of a root; compressed rows expanded to their flat form. Calls answered
    // -12892 or -12890 are repeated; `error` gets any other failure.
    std::vector<Bytes> pull(Selection* s, ResultCode* error = nullptr, int* pauses = nullptr) {
        std::vector<Bytes> out;
        Bytes buffer(DSmaxlen(s->output_row_length) + 8);
        for (int guard = 0; guard < 1000000; ++guard) {
            std::fill(buffer.begin(), buffer.end(), 0);  // bytes between columns stay 0
            before_fetch();
            const ResultCode code = fetch_selection(s, buffer.data());
            if (code == kSliceUsedUp || code == kWaitAndRetry) {
                if (pauses != nullptr) ++*pauses;
                continue;
            }
            if (code == kEndOfData) break;
            if (code != 0) {
                if (error != nullptr) *error = code;
                break;
            }
            out.push_back(flat(s, buffer));
        }
        return out;
    }
    // Called before every fetch of pull (a fixture's slice, for instance).
    virtual void before_fetch() {}

    static Bytes flat(const Selection* s, const Bytes& buffer) {
        if (s->compressed == 0)
            return Bytes(buffer.begin(), buffer.begin() + s->output_row_length);
        Bytes expanded(s->output_row_length);
        uint16_t size = static_cast<uint16_t>(expanded.size());
        EXPECT_EQ(DSdecomp(buffer.data(), static_cast<size_t>(s->current_row_length),
                           expanded.data(), &size),
                  0);
        EXPECT_EQ(size, expanded.size());
        return expanded;
    }

    // A row of a description from cells; NULL values filled with `null_fill`.
    static Bytes row_of(const ResultDescription* d, const std::vector<Cell>& cells,
                        uint8_t null_fill = 1) {
        Bytes r(d->row_length, 0);
        for (uint16_t i = 0; i < d->column_count; ++i)
            put_cell(r.data(), d->columns[i].type, d->columns[i].value_offset,
                     d->columns[i].indicator_offset, cells[i], null_fill);
        return r;
    }

    std::vector<std::unique_ptr<TestTable>> tables_;
    std::vector<Selection*> roots_;
    std::vector<RelationNode*> nodes_;
    std::optional<ScopedQueryServerServices> virtual_tables_;
};

}  // namespace qx::test
