// Fixture of the expression tests: a current ServerProcess whose arena serves
// proc_alloc, the collating sequences of the test, and one test row whose columns
// (relation 0, numbered from 1) the BindingSource places by the stored-row layout.
// Trees built with `keep` are released at the end.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "query/eval/expression_binding.h"
#include "query/eval/expression_eval.h"
#include "query/process/query_server_services.h"
#include "query/process/query_tables.h"
#include "query/process/server_process.h"
#include "tests/query/current_process_fixture.h"
#include "tests/query/tree_builder.h"
#include "values/truth_value.h"

namespace qx::test {

// Gives the expression tests short ways to build trees, a single row in memory to read columns
// from, and one call that binds and evaluates a tree. A test first lays out the row with
// columns(), fills it with the setters and then passes a tree to eval() or truth(). Binding asks
// source() for each column's place in the row, and evaluation returns a Value with a copy of the
// result. Trees handed to the fixture belong to it until TearDown.
inline constexpr TypeWord kReal8 = 0x800E;
// The length in the type word includes the two-byte count in front of the text, so 22 bytes hold
// 20 characters.
inline constexpr TypeWord kVarchar20 = make_type_word(kTypeVarchar, 0, 22);
inline TypeWord decimal_type(uint32_t digits_bytes, uint32_t scale) {
    return make_type_word(kTypeDecimal, scale, digits_bytes);
}

// The node is made from the word and the type alone, so its room for operands follows from the
// count in the word. The list must not hold more operands than that.
inline ExpressionNode* op(OperatorWord word, TypeWord type,
                          std::initializer_list<ExpressionNode*> operands) {
    OperatorNode* node = new_operator_expr(word, type);
    uint32_t i = 0;
    for (ExpressionNode* e : operands) node->operands[i++] = e;
    return &node->header;
}
inline ExpressionNode* vtext(const char* value, TypeWord type = kVarchar20) {
    return text(value, type);
}

// The result of one evaluation.
struct Value {
    // False means that the evaluation failed and calc_error holds the reason. A NULL result has ok
    // true and indicator 1.
    bool ok = false;
    uint8_t indicator = 0;
    std::vector<uint8_t> bytes;
    // Copies at most four bytes into a zeroed integer, so a failed evaluation, which has no bytes,
    // reads as 0.
    int32_t as_int() const {
        int32_t v = 0;
        std::memcpy(&v, bytes.data(), std::min<size_t>(4, bytes.size()));
        return v;
    }
    double as_real() const {
        double v = 0;
        std::memcpy(&v, bytes.data(), std::min<size_t>(8, bytes.size()));
        return v;
    }
    // Needs a successful VARCHAR result: the count is read from the first two bytes, and bytes
    // behind the counted text are ignored.
    std::string as_text() const {  // VARCHAR: the counted text
        uint16_t n = 0;
        std::memcpy(&n, bytes.data(), 2);
        return std::string(reinterpret_cast<const char*>(bytes.data()) + 2, n);
    }
};

class EvalTest : public CurrentProcessTest {
  public:
    // Static because the service functions below capture nothing. They read these pointers when
    // called, so a test can set them after SetUp.
    static inline const void* sequence_table = nullptr;
    static inline const void* unicode_sequence = nullptr;

    void SetUp() override {
        CurrentProcessTest::SetUp();
        QueryServerServices services;
        services.load_sequence = [](int32_t, uint32_t, const void** out) -> ResultCode {
            *out = sequence_table;
            // Without a table the load fails, so a test that needs a collating sequence has to
            // supply one first.
            return sequence_table != nullptr ? 0 : kCollationLoadFailed;
        };
        services.default_sequence = [] { return unicode_sequence; };
        sequences_.emplace(services);
        sequence_table = nullptr;
        unicode_sequence = nullptr;
    }
    // Goes in the reverse order of SetUp: the trees are released while the process whose arena
    // serves them is still there.
    void TearDown() override {
        for (ExpressionNode* e : kept_) release_expression_tree(e);
        sequences_.reset();
        CurrentProcessTest::TearDown();
    }

    // Hands the tree over to the fixture. Pass each tree once, as every entry is released in
    // TearDown.
    ExpressionNode* keep(ExpressionNode* e) {
        kept_.push_back(e);
        return e;
    }

    // The test row: columns of these types, all NULL until set.
    void columns(std::initializer_list<TypeWord> types) {
        types_ = types;
        ColumnPlace last;
        // No row exists yet; the call is made only for the row length that comes back with the
        // place.
        place_stored_column(nullptr, types_.data(), static_cast<int32_t>(types_.size()), 1, &last);
        // Filling with 1 also sets the value bytes, so a column that was never set does not look
        // like a zero.
        row_.assign(last.row_length, 1);
        for (size_t i = 0; i < types_.size(); ++i) *indicator(i + 1) = 1;
    }
    ColumnPlace place(int16_t column) {
        ColumnPlace p;
        EXPECT_EQ(place_stored_column(row_.data(), types_.data(),
                                      static_cast<int32_t>(types_.size()), column, &p),
                  0);
        return p;
    }
    uint8_t* indicator(size_t column) {
        return row_.data() + place(static_cast<int16_t>(column)).indicator_offset;
    }
    // Copies the bytes as they are and marks the column not NULL. The width is not compared with
    // the column's, so n must fit its type.
    void set(size_t column, const void* bytes, size_t n) {
        ColumnPlace p = place(static_cast<int16_t>(column));
        std::memcpy(row_.data() + p.value_offset, bytes, n);
        row_[p.indicator_offset] = 0;
    }
    void set_int(size_t column, int32_t v) { set(column, &v, 4); }
    void set_null(size_t column) { *indicator(column) = 1; }
    void set_varchar(size_t column, const std::string& s) {
        std::vector<uint8_t> bytes(2 + s.size());
        const auto n = static_cast<uint16_t>(s.size());
        std::memcpy(bytes.data(), &n, 2);
        std::memcpy(bytes.data() + 2, s.data(), s.size());
        set(column, bytes.data(), bytes.size());
    }

    BindingSource source() {
        BindingSource s;
        // The functions below capture nothing either and get the fixture back through this
        // pointer.
        s.relation = this;
        s.locate_column = [](void* relation, ColumnReference column,
                             ColumnPlace* out) -> ResultCode {
            auto* self = static_cast<EvalTest*>(relation);
            if (column.relation != 0) return kColumnLinkError;
            // Uses the row as it is at binding time, so columns() must come before the first
            // eval() of a tree.
            const ResultCode code = place_stored_column(
                self->row_.data(), self->types_.data(),
                static_cast<int32_t>(self->types_.size()), column.column, out);
            out->database = 1;
            out->sequence_word = self->sequence_word_;
            return code;
        };
        // The member stays unset unless the test asks for it, so binding can be tried with and
        // without record ids.
        if (with_record_id_)
            s.record_id = [](void* relation) -> uint8_t* {
                return static_cast<EvalTest*>(relation)->record_id_;
            };
        return s;
    }

    // The tree is kept before it is prepared, so it is released even when binding fails.
    ResultCode bind(ExpressionNode* e) { return prep_expression(keep(e), source()); }

    // Binds (once) and evaluates the tree.
    Value eval(ExpressionNode* e) {
        Value v;
        // Being in kept_ counts as being bound. A tree can so be evaluated again after the row has
        // changed, but one passed to keep() by the test must be prepared by the test as well.
        if (std::find(kept_.begin(), kept_.end(), e) == kept_.end()) {
            const ResultCode code = bind(e);
            EXPECT_EQ(code, 0) << "binding failed";
            if (code != 0) return v;
        }
        const uint8_t* p = evaluate_expr_node(e, &v.indicator);
        v.ok = p != nullptr;
        // Copies the full length of the result type, including whatever follows a shorter text.
        if (v.ok) v.bytes.assign(p, p + type_length(e->type));
        return v;
    }
    // The truth value of a predicate, 0xFF on error.
    uint8_t truth(ExpressionNode* e) {
        Value v = eval(e);
        if (!v.ok) return 0xFF;
        // Maybe is a truth value of its own and is not reported as a NULL.
        EXPECT_EQ(v.indicator, 0) << "a predicate's indicator";
        return v.bytes[0];
    }

    std::vector<TypeWord> types_;
    std::vector<uint8_t> row_;
    std::vector<ExpressionNode*> kept_;
    uint32_t sequence_word_ = 0;
    bool with_record_id_ = false;
    uint8_t record_id_[4] = {7, 0, 0, 0};
    // Optional so that the services can be installed in SetUp and removed before the base class
    // takes the process down.
    std::optional<ScopedQueryServerServices> sequences_;
};

}  // namespace qx::test
