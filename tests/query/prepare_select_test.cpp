// A SELECT from its statement image to its rows over stored tables, plain and
// compressed: the image taken into use (prep_any_process), its tables (as the
// collecting step asks for them), prepared in PREP_PROCESS (prep_process), and rows
// fetched from the top Selection as the answer loader does, flat or compressed. The
// shapes: a whole-row scan, a restriction folded into the scan, and a filter over a
// computing scan under a projection.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/base/byte_order.h"
#include "common/base/statement_codes.h"
#include "isam/compression/record_compression.h"
#include "query/columns/projection_work.h"
#include "query/prepare/process_prep.h"
#include "query/prepare/query_services.h"
#include "query/process/query_server_services.h"
#include "query/process/result_description.h"
#include "query/process/server_process.h"
#include "query/select/selection_run.h"
#include "query/tree/node_allocator.h"
#include "query/tree/node_constructors.h"
#include "query/tree/tree_encoder.h"
#include "query/tree/tree_release.h"
#include "tests/isam/row_fixture.h"
#include "trans/hooks/server_services.h"
#include "values/row_layout.h"

namespace qx::test {
namespace {

namespace sh = statement_header;
namespace rf = request_fields;

const TypeWord kInt = make_type_word(kTypeInt, 0, 4);
const TypeWord kName = make_type_word(kTypeChar, 0, 8);
const TypeWord kPad = make_type_word(kTypeChar, 0, 120);
const TypeWord kTypes[] = {kInt, kName, kInt, kPad};
constexpr OperatorWord kLess = make_operator(kClassCompare, 2, 2);
constexpr OperatorWord kAdd = make_operator(kClassMath, 1, 2);
constexpr uint32_t kBase = 0x00010000;
constexpr int32_t kRows = 30;

// One stored row of the table: id, name, a (NULL for even ids), pad.
struct Source {
    int32_t id;
    std::string name;
    bool a_null;
    int32_t a;
    std::string pad;
};
Source source(int32_t id) {
    return {id, "n" + std::to_string(id), id % 2 == 0, id * 10, "pad" + std::to_string(id)};
}

// A value of an output column: NULL, an integer or a text.
struct Out {
    bool null;
    int32_t number;
    std::string text;
};

ResultCode describe(const void*, const QueryTableEntry&, TableColumns* out) {
    *out = TableColumns{4, kTypes, TableKeys{4, 0, nullptr, 0, nullptr}, nullptr};
    return 0;
}
ResultCode no_index(const void*, uint32_t, uint32_t, uint16_t*, const uint16_t**) {
    return kServerNotImplemented;
}
const TableColumnsSource kDictionary{nullptr, describe, no_index};

ServerProcess* current = nullptr;

ExpressionNode* column(int16_t c) {
    return &new_column_var(kInt, 0, c)->header;
}
ExpressionNode* literal(int32_t v) {
    return &new_literal_expr(kInt, v)->header;
}

class SelectEndToEnd : public RowTest {
  protected:
    void SetUp() override {
        RowTest::SetUp();
        init_arena(&process_->arena);
        current = process_.get();
        ServerGlobalServices global;
        global.current_process = [] { return current; };
        register_server_global(global);
        QueryServerServices services;
        services.unload_statement = [](uint8_t*, size_t) { return ResultCode{0}; };
        services.table_columns = &kDictionary;
        register_query_server_services(services);
        RowPlacement placement;
        for (TypeWord t : kTypes) {
            uint64_t value = 0, indicator = 0;
            place_column(&placement, t, &value, &indicator);
            layout_.push_back({static_cast<uint32_t>(value), static_cast<uint32_t>(indicator)});
        }
        length_ = static_cast<uint16_t>(row_length(placement));
    }
    void TearDown() override {
        unregister_query_server_services();
        set_new_node_func(nullptr, nullptr);
        close_arena(&process_->arena);
        current = nullptr;
        RowTest::TearDown();
    }

    Bytes stored(const Source& s) const {
        Bytes r(length_, 0);
        store_value<int32_t>(&r[layout_[0].value], s.id);
        put_text(r, layout_[1].value, s.name, 8);
        r[layout_[2].indicator] = s.a_null ? 1 : 0;
        if (s.a_null) std::memset(&r[layout_[2].value], 1, 4);
        else store_value<int32_t>(&r[layout_[2].value], s.a);
        put_text(r, layout_[3].value, s.pad, 120);
        return r;
    }

    IsamTable* loaded(bool compressed) {
        IsamTable* t = make_table(compressed ? "packed" : "plain", length_, {}, 0, compressed);
        for (int32_t id = 1; id <= kRows; ++id) EXPECT_EQ(IsNew(t, stored(source(id)).data()), 1);
        commit_current();
        begin_current();
        return t;
    }

    // The SELECT image of the query that `build` makes (built and given back with the
    // default allocator, as a client would).
    static Bytes image(const std::function<QueryHeader*()>& build) {
        set_new_node_func(nullptr, nullptr);
        QueryHeader* q = build();
        TreeImageWriter sizing{nullptr, 0, rf::kSelectFixedSize, kBase, nullptr};
        uint32_t reference = 0;
        EXPECT_EQ(encode_query_tree(&sizing, q, &reference), 0);
        Bytes bytes(sizing.length, 0);
        TreeImageWriter writer{bytes.data(), bytes.size(), rf::kSelectFixedSize, kBase, nullptr};
        EXPECT_EQ(encode_query_tree(&writer, q, &reference), 0);
        release_query_tree(q);
        store_le32(&bytes[sh::kRecordedAddress], kBase);
        store_le32(&bytes[sh::kLength], static_cast<uint32_t>(bytes.size()));
        bytes[sh::kStatementCode] = kStmtSelect;
        store_le32(&bytes[rf::kSelectQuery], reference);
        return bytes;
    }

    // The statement run by the process: taken into use, its tables collected and opened
    // on `table`, prepared; then every row fetched from the top Selection, compressed
    // rows expanded. *top_kind receives the top Selection's kind.
    std::vector<Bytes> run(const Bytes& statement, IsamTable* table, int32_t* top_kind,
                           const ResultDescription** d, bool* compressed) {
        reset_arena(&process_->arena);
        process_->error = 0;
        std::memcpy(process_->arena.area, statement.data(), statement.size());
        EXPECT_EQ(prep_any_process(process_.get()), 0);
        int16_t count = 0;
        Selection* top = nullptr;
        EXPECT_EQ(query_statement_tables(process_.get(), nullptr, 0, &count, &top), 0);
        EXPECT_EQ(count, 1);
        auto* set = static_cast<QueryTableSet*>(proc_alloc(sizeof(QueryTableSet)));
        set->entries = static_cast<QueryObject*>(proc_alloc(sizeof(QueryObject) * count));
        set->count = count;
        EXPECT_EQ(query_statement_tables(process_.get(), set->entries, count, &count, &set->selection), 0);
        EXPECT_EQ(set->selection, nullptr);
        set->entries[0].table = table;
        process_->table_list = set;
        process_->state = kStatePrepProcess;
        EXPECT_EQ(prep_process(process_.get()), 0);
        EXPECT_EQ(set->entries[0].lock_modes, 0x33) << "shared on both files";
        top = query_top_selection(process_.get());
        std::vector<Bytes> rows;
        if (top == nullptr) return rows;
        *top_kind = top->kind;
        *d = top->description;
        *compressed = top->compressed != 0;
        Bytes buffer(DSmaxlen(top->output_row_length) + 8);
        for (ResultCode code = 0; code == 0;) {
            std::fill(buffer.begin(), buffer.end(), 0);
            code = fetch_selection(top, buffer.data());
            if (code == kSliceUsedUp || code == kWaitAndRetry) {
                code = 0;
                continue;
            }
            if (code != 0) {
                EXPECT_EQ(code, kEndOfData);
                break;
            }
            if (!*compressed) {
                rows.emplace_back(buffer.begin(), buffer.begin() + top->output_row_length);
                continue;
            }
            Bytes flat(top->output_row_length);
            uint16_t size = static_cast<uint16_t>(flat.size());
            EXPECT_EQ(DSdecomp(buffer.data(), static_cast<size_t>(top->current_row_length), flat.data(), &size), 0);
            rows.push_back(flat);
        }
        EXPECT_EQ(close_selection(top), 0);
        return rows;
    }

    // The rows of a description from the values of each column (relation, column).
    static Bytes row_of(const ResultDescription* d, const std::function<Out(int16_t, int16_t)>& value) {
        Bytes r(d->row_length, 0);
        for (uint16_t i = 0; i < d->column_count; ++i) {
            const ResultColumn& c = d->columns[i];
            const Out v = value(c.relation, c.column);
            const uint32_t length = type_length(c.type);
            r[c.indicator_offset] = v.null ? 1 : 0;
            if (v.null) {
                std::memset(&r[c.value_offset], 1, length);
            } else if (type_code(c.type) == kTypeChar) {
                std::memset(&r[c.value_offset], ' ', length);
                std::memcpy(&r[c.value_offset], v.text.data(), v.text.size());
            } else {
                store_value<int32_t>(&r[c.value_offset], v.number);
            }
        }
        return r;
    }

    struct Place {
        uint32_t value;
        uint32_t indicator;
    };
    std::unique_ptr<ServerProcess> process_ = std::make_unique<ServerProcess>();
    std::vector<Place> layout_;
    uint16_t length_ = 0;
};

Out table_value(const Source& s, int16_t c) {
    switch (c) {
        case 1: return {false, s.id, {}};
        case 2: return {false, 0, s.name};
        case 3: return {s.a_null, s.a, {}};
        default: return {false, 0, s.pad};
    }
}

TEST_F(SelectEndToEnd, stored_tables_answer_by_their_prepared_shapes) {
    struct Shape {
        std::string name;
        std::function<QueryHeader*()> build;
        int32_t top_kind;
        bool compressed;
        std::function<bool(const Source&)> keep;
        std::function<Out(const Source&, int16_t, int16_t)> value;
    };
    const auto plain = [](const Source& s, int16_t, int16_t c) { return table_value(s, c); };
    const Shape shapes[] = {
        {"every column of the table: whole stored rows, compressed by the scan",
         [] {
             ProjectNode* p = new_project_rel(&new_base_rel(0, 0, 0)->header, 4);
             for (int16_t c = 1; c <= 4; ++c) append_project_spec(p, {{0, c}, nullptr});
             QueryHeader* q = new_query(&p->header, 1);
             q->tables[0] = {3, object_word(1, 1)};
             return q;
         },
         kSelSequentialScan, true, [](const Source&) { return true; }, plain},
        {"a restriction folded into the scan, narrow rows flat",
         [] {
             RestrictNode* r = new_restrict_rel(&new_base_rel(0, 0, 0)->header);
             r->condition = &new_binary_bool_expr(kLess, column(1), literal(12))->header;
             ProjectNode* p = new_project_rel(&r->header, 2);
             append_project_spec(p, {{0, 3}, nullptr});
             append_project_spec(p, {{0, 1}, nullptr});
             QueryHeader* q = new_query(&p->header, 1);
             q->tables[0] = {3, object_word(1, 1)};
             q->select_flags = kSelectAllRows;
             return q;
         },
         kSelRestrictSeqScan, false, [](const Source& s) { return s.id < 12; }, plain},
        {"a filter over a computing scan under a projection, compressed on top",
         [] {
             // Derived relations are numbered in pre-order: the outer projection -1,
             // the inner one -2.
             ProjectNode* inner = new_project_rel(&new_base_rel(0, 0, 0)->header, 3);
             append_project_spec(inner, {{0, 1}, nullptr});
             OperatorNode* add = new_operator_expr(kAdd, kInt);
             add->operands[0] = column(3);
             add->operands[1] = literal(1);
             append_project_spec(inner, {{-2, 2}, &add->header});
             append_project_spec(inner, {{0, 4}, nullptr});
             RestrictNode* r = new_restrict_rel(&inner->header);
             r->condition = &new_binary_bool_expr(kLess, literal(20), column(1))->header;
             ProjectNode* outer = new_project_rel(&r->header, 3);
             append_project_spec(outer, {{0, 4}, nullptr});
             append_project_spec(outer, {{-2, 2}, nullptr});
             append_project_spec(outer, {{0, 1}, nullptr});
             QueryHeader* q = new_query(&outer->header, 1);
             q->tables[0] = {3, object_word(1, 1)};
             q->select_flags = kSelectAllRows;
             return q;
         },
         kSelCompression, true, [](const Source& s) { return s.id > 20; },
         [](const Source& s, int16_t relation, int16_t c) {
             if (relation < 0) return Out{s.a_null, s.a + 1, {}};
             return table_value(s, c);
         }},
    };
    for (bool compressed_table : {false, true}) {
        IsamTable* t = loaded(compressed_table);
        for (const Shape& shape : shapes) {
            SCOPED_TRACE(shape.name + (compressed_table ? ", compressed table" : ", plain table"));
            int32_t top_kind = 0;
            const ResultDescription* d = nullptr;
            bool compressed = false;
            const std::vector<Bytes> rows = run(image(shape.build), t, &top_kind, &d, &compressed);
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(top_kind, shape.top_kind);
            EXPECT_EQ(compressed, shape.compressed);
            std::vector<Bytes> expected;
            for (int32_t id = 1; id <= kRows; ++id) {
                const Source s = source(id);
                if (!shape.keep(s)) continue;
                expected.push_back(row_of(d, [&](int16_t relation, int16_t c) { return shape.value(s, relation, c); }));
            }
            EXPECT_EQ(rows, expected);
        }
    }
}

}  // namespace
}  // namespace qx::test
