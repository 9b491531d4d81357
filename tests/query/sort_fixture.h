// Fixture of the sort tests: test virtual tables under sort nodes prepared through
// prep_relation (node kind 0 makes a Virtual_Scan over the table of its object
// number), the page store over an in-memory swap file, a tick source that advances one
// tick per reading with a slice deadline the driver sets, and the current process's
// transaction handle under the test's control.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "common/process/ticks_and_wait.h"
#include "query/prepare/relation_prep.h"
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
        install_sort_operators();
        set_relation_preparer(kRelBase, [](RelationNode* n, Selection** out) -> ResultCode {
            TestTable& table = *self->tables_.at(static_cast<size_t>(as<BaseNode>(n)->object));
            *out = self->leaf(table, n->description, n);
            (*out)->relation_id = n->relation;
            return choose_project_func(*out, false, true, false, false);
        });
    }
    void TearDown() override {
        SelectTest::TearDown();  // closes the roots: their pages go back
        reset_relation_preparers();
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
        slices = slice != 0;
        std::vector<Bytes> out;
        Bytes buffer(s->output_row_length + 8);
        for (int guard = 0; guard < 1000000; ++guard) {
            deadline = now + slice;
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
            out.emplace_back(buffer.begin(), buffer.begin() + s->output_row_length);
        }
        slices = false;
        return out;
    }

    static SortState* state(const Selection* s) { return sort_state(s); }
};

}  // namespace qx::test
