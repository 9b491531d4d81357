// Fixture of the sort tests: test virtual tables under sort nodes prepared through
// prep_relation (node kind 0 makes, through the relation-leaf seam, a Virtual_Scan over
// the table of its object number), the page store over an in-memory swap file, a tick source that advances one
// tick per reading with a slice deadline the driver sets, and the current process's
// transaction handle under the test's control.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "common/process/ticks_and_wait.h"
#include "query/prepare/relation_leaves.h"
#include "query/prepare/relation_prep.h"
#include "query/process/compare_item.h"
#include "query/select/row_transforms.h"
#include "query/sort/sort_relation.h"
#include "query/sort/sort_state.h"
#include "query/tree/node_constructors.h"
#include "tests/common/memory_test_support.h"
#include "tests/query/select_fixture.h"
#include "trans/hooks/server_services.h"

namespace qx::test {

class SortTest : public SelectTest {
  public:
    static inline SortTest* self = nullptr;
    static inline uint32_t now = 0;
    static inline uint32_t deadline = 0;
    static inline bool slices = false;
    static inline TransactionHandle transaction = kNoTransaction;

    void SetUp() override {
        SelectTest::SetUp();
        self = this;
        now = 0;
        deadline = 0;
        slices = false;
        transaction = kNoTransaction;
        FakeSettings::install({});
        FakeSwap::install();
        register_tick_source({[] { return ++now; }});
        ServerGlobalServices global;
        global.current_process = [] { return CurrentProcessTest::current; };
        global.slice_deadline = [](uint32_t* tick) {
            *tick = deadline;
            return slices;
        };
        register_server_global(global);
        ServerProcessServices processes;
        processes.get_field = [](const ServerProcess*, ServerProcessField field) -> int64_t {
            return field == kSpTransaction ? int64_t{transaction} : 0;
        };
        register_server_processes(processes);
        RelationLeafServices leaves;
        leaves.prepare_leaf = [](RelationNode* n, Selection** out) -> ResultCode {
            TestTable& table = *self->tables_.at(static_cast<size_t>(as<BaseNode>(n)->object));
            table.position = 0;  // a table read again by another tree starts over
            Selection* leaf = self->leaf(table, n->description, n);
            *out = leaf;
            leaf->relation_id = n->relation;
            const std::vector<CompareItem>& order = self->child_order_;
            if (!order.empty()) {
                leaf->order_items = self->arena<CompareItem>(order.size());
                std::copy(order.begin(), order.end(), leaf->order_items);
                leaf->order_count = static_cast<uint16_t>(order.size());
            }
            if (self->child_compressed_) leaf->flags |= kSelCompressOut;
            leaf->object = self->leaf_object_;
            return choose_project_func(leaf, false, true, false, false);
        };
        leaves_.emplace(leaves);
    }
    void TearDown() override {
        leaves_.reset();
        SelectTest::TearDown();  // closes the roots: their pages go back
        unregister_server_processes();
        unregister_tick_source();
        VM_Terminate();
        clear_memory_registrations();
        self = nullptr;
    }

    // A base node over table `index` (made with make_table), every column described.
    RelationNode* base(size_t index) {
        BaseNode* b = new_base_rel(static_cast<int16_t>(index), 0, 0);
        b->header.description = describe(all_columns(*tables_.at(index)));
        return &b->header;
    }
    struct Key {
        int16_t column;
        bool descending = false;
    };
    // A sort node over `child` by these columns of relation 0; its description is the
    // child's unless given.
    SortNode* sort_node(RelationNode* child, const std::vector<Key>& keys,
                        ResultDescription* d = nullptr) {
        SortNode* s = new_sort_rel(child, static_cast<uint16_t>(keys.size()));
        for (const Key& k : keys) {
            EXPECT_EQ(append_order(s, ColumnReference{0, k.column}), kOk);
            s->items[s->count - 1].descending = k.descending ? 1 : 0;
        }
        s->header.description = d != nullptr ? d : child->description;
        node(&s->header);
        return s;
    }
    // Prepares the tree; the Selection closes with the test.
    Selection* prepare(SortNode* n, ResultCode expected = kOk) {
        Selection* s = nullptr;
        EXPECT_EQ(prep_relation(&n->header, &s), expected);
        if (s != nullptr) root(s);
        return s;
    }

    // Every row, with a slice of `slice` ticks for each call (0: no slices); calls
    // answered -12892 or -12890 are repeated.
    std::vector<Bytes> drain(Selection* s, uint32_t slice = 0, ResultCode* error = nullptr,
                             int* pauses = nullptr) {
        slice_ = slice;
        slices = slice != 0;
        std::vector<Bytes> out = pull(s, error, pauses);
        slices = false;
        return out;
    }
    void before_fetch() override { deadline = now + slice_; }

    static SortState* state(const Selection* s) { return sort_state(s); }

    // The order the leaves claim to deliver in (their order items, by column index of
    // their description), and whether they deliver compressed rows.
    void child_order(const std::vector<Key>& keys, uint32_t constant_before = 0xFFFF) {
        child_order_.clear();
        for (uint32_t i = 0; i < keys.size(); ++i) {
            if (i == constant_before) {
                CompareItem c{};
                c.flags = item_flags_with_column(kItemConstant, 2);  // the third column
                child_order_.push_back(c);
            }
            CompareItem k{};
            k.flags = item_flags_with_column(keys[i].descending ? kItemDescending : 0,
                                             static_cast<uint32_t>(keys[i].column - 1));
            child_order_.push_back(k);
        }
    }

    uint32_t slice_ = 0;
    std::vector<CompareItem> child_order_;
    bool child_compressed_ = false;
    QueryObject* leaf_object_ = nullptr;  // the table the leaves read
    std::optional<ScopedRelationLeaves> leaves_;
};

}  // namespace qx::test
