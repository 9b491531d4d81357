// Fixture of the preparation tests: the Selection fixture's test tables described to
// the projection pass through the registered dictionary source (table i + 1 of the
// query's entries is the i-th table made), query trees built with proc_alloc as the
// NodeAllocator, and prep_query run into a table set of the current process.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "common/base/statement_codes.h"
#include "query/columns/projection_work.h"
#include "query/prepare/query_prep.h"
#include "query/prepare/relation_prep.h"
#include "query/prepare/statement_locks.h"
#include "query/tree/node_allocator.h"
#include "tests/query/select_fixture.h"
#include "tests/query/tree_builder.h"

namespace qx::test {

class PrepareTest : public SelectTest {
  public:
    static inline std::vector<TestTable*> described;

    static ResultCode describe_table(const void*, const QueryTableEntry& entry, TableColumns* out) {
        const uint32_t index = object_id(entry.object_word) - 1;
        if (index >= described.size()) return kServerNotImplemented;
        const TestTable* t = described[index];
        const auto count = static_cast<uint16_t>(t->types.size());
        *out = TableColumns{count, t->types.data(), TableKeys{count, 0, nullptr, 0, nullptr}, nullptr};
        return 0;
    }
    static ResultCode no_index(const void*, uint32_t, uint32_t, uint16_t*, const uint16_t**) {
        return kServerNotImplemented;
    }
    static ResultCode open_virtual(VirtualTableScan* scan, const QueryObject* object) {
        if (object != nullptr) TestTable::opening = described[object_id(object->object) - 1];
        return TestTable::init(scan, object);
    }
    static inline const TableColumnsSource kSource{nullptr, describe_table, no_index};

  protected:
    void SetUp() override {
        SelectTest::SetUp();
        described.clear();
        // The arena begins past a statement header, as after prep_any_process.
        process_->arena.used = kStatementAreaStart + 64;
        set_new_node_func(proc_alloc, proc_free);
        QueryServerServices services;
        services.init_virtual_scan = open_virtual;
        services.return_virtual_row = TestTable::next;
        services.table_columns = [] () -> const TableColumnsSource& { return kSource; };
        prepare_services_.emplace(services);
        process_->arena.area[statement_header::kStatementCode] = kStmtSelect;
        set_prepared_statement(PreparedStatement{process_.get(), kStmtSelect, false, false});
    }
    void TearDown() override {
        set_prepared_statement(PreparedStatement{});
        set_query_object_array(nullptr, 0);
        prepare_services_.reset();
        SelectTest::TearDown();
    }

    // A table the queries name as relation described.size().
    TestTable& table(std::vector<TypeWord> types) {
        TestTable& t = make_table(std::move(types));
        described.push_back(&t);
        return t;
    }

    // A table set of the query's tables in the current process, linked to the query.
    QueryTableSet* table_set(QueryHeader* q) {
        auto* set = arena<QueryTableSet>();
        set->count = static_cast<int16_t>(q->table_count);
        set->entries = arena<QueryObject>(q->table_count);
        for (uint16_t i = 0; i < q->table_count; ++i) {
            set->entries[i].database = static_cast<int32_t>(q->tables[i].database);
            set->entries[i].object = q->tables[i].object_word;
        }
        q->table_set = set;
        process_->table_list = set;
        process_->query = q;
        return set;
    }

    // prep_query with lock mode 0; the root (when made) is closed at the end.
    ResultCode prepare(QueryHeader* q, Selection** root = nullptr) {
        QueryTableSet* set = table_set(q);
        const ResultCode code = prep_query(q, process_.get(), 0);
        if (set->selection != nullptr) roots_.push_back(set->selection);
        if (root != nullptr) *root = set->selection;
        return code;
    }

    std::optional<ScopedQueryServerServices> prepare_services_;
};

}  // namespace qx::test
