// The run-time parts of the triggers called directly in a session of the fixture.
#include <gtest/gtest.h>

#include "client/cursors/cursor_class.h"
#include "client/cursors/cursor_record.h"
#include "client/triggers/triggers.h"
#include "common/memory/small_objects.h"
#include "dal/symbols/symbol_lookup.h"
#include "query/dml/dml_layout.h"
#include "query/tree/node_allocator.h"
#include "query/tree/node_constructors.h"
#include "tests/client/triggers/trigger_fixture.h"

namespace qx::test {
namespace {

// update_current_cursor changes the cursor's current row alone, every value computed
// from that row before the change.
TEST_F(TriggerRuns, the_current_row_alone_is_updated) {
    const Run fetched =
        run("select a, b from orders order by a into c for extract; fetch next of c; fetch next of "
            "c; print c->a;");
    ASSERT_EQ(fetched.items, Items{"2"}) << fetched.details;
    const InterpreterContext saved = current;
    current = InterpreterContext{};
    current.process = process_;
    CursorRecord* cursor =
        client::cursor_of(client::cursor_object_of(vm::find_symbol(0, "c", nullptr, nullptr)));
    ASSERT_NE(cursor, nullptr);
    // SET a = 20, b = <a before the change, converted>.
    TreeStatement* record = new_tree_statement(
        kStmtUpdate,
        static_cast<uint32_t>(dml_fields::kUpdateEntries + 2 * dml_fields::kUpdateEntrySize));
    ASSERT_NE(record, nullptr);
    store_le16(record->record + dml_fields::kUpdateCount, 2);
    for (uint16_t i = 0; i < 2; ++i)
        store_le16(record->record + dml_fields::kUpdateEntries + dml_fields::kUpdateEntrySize * i +
                       dml_fields::kAssignmentColumn,
                   static_cast<uint16_t>(i + 1));
    set_new_node_func(nullptr, nullptr);  // the small-object allocator, as the client has
    record->assignments = static_cast<ExpressionNode**>(calloc_memory(2, sizeof(ExpressionNode*)));
    ASSERT_NE(record->assignments, nullptr);
    record->assignment_count = 2;
    record->assignments[0] = &new_literal_expr(cursor->columns[0].type, 20)->header;
    record->assignments[1] =
        &new_convert_expr(cursor->columns[1].type,
                          &new_column_var(cursor->columns[0].type, 0, 1)->header)
             ->header;
    EXPECT_EQ(client::update_current_cursor(record, cursor), 1);
    free_statement(record);
    current = saved;
    const Run all = run("fetch first of c; printall c;");
    EXPECT_EQ(all.items, (Items{"1", "one", "20", "2", "3", "three"})) << all.details;
    EXPECT_EQ(rows(), (Items{"1", "one", "2", "two", "3", "three"})) << "nothing is sent";
}

}  // namespace
}  // namespace qx::test
