// The process table, cursor handles, the run queue and invalid processes.
#include <gtest/gtest.h>

#include "common/base/byte_order.h"

#include <vector>

#include "common/base/statement_codes.h"
#include "server/answers/answer_sending.h"
#include "server/core/server_global.h"
#include "server/processes/process_steps.h"
#include "server/processes/process_table.h"
#include "server/transactions/server_transactions.h"
#include "tests/server/process_fixture.h"
#include "trans/hooks/server_services.h"

namespace qx::test {
namespace {

using ProcessTable = ProcessTest;

TEST_F(ProcessTable, grows_by_16_and_a_reused_slot_does_not_resolve_the_old_handle) {
    std::vector<ServerProcess*> made;
    // Slots count from 0, so the seventeenth process gets slot 16, the first one past the initial
    // 16, and makes the table grow to 32.
    for (int i = 0; i < 17; ++i) made.push_back(make_process(kStmtSelect));
    EXPECT_EQ(server_global.process_capacity, 32);
    EXPECT_EQ(made[16]->table_slot, 16);
    uint32_t old_handle = made[3]->cursor_handle;
    // The serial is in the high half and the slot in the low half: serial 4 in slot 3 would be
    // 0x00040003. A new process in the same slot has another serial, so the old handle no longer
    // matches.
    EXPECT_EQ(old_handle, made[3]->serial << 16 | 3u);
    kill_server_process(made[3]);
    ServerProcess* reused = make_process(kStmtSelect);
    EXPECT_EQ(reused->table_slot, 3);
    EXPECT_EQ(server_cursor_to_process(old_handle), nullptr);
    EXPECT_EQ(server_cursor_to_process(reused->cursor_handle), reused);
    // The low half is 0x40, slot 64, while the table has 32 slots.
    EXPECT_EQ(server_cursor_to_process(0xFFFF0040u), nullptr) << "slot beyond the table";
}

TEST_F(ProcessTable, run_queue_holds_a_process_once_and_unlinks_from_anywhere) {
    ServerProcess* a = make_process(kStmtSelect);
    ServerProcess* b = make_process(kStmtSelect);
    ServerProcess* c = make_process(kStmtSelect);
    load_queue_entry(a);
    load_queue_entry(b);
    // Already queued, so this load adds nothing: four loads leave three entries.
    load_queue_entry(a);
    load_queue_entry(c);
    EXPECT_EQ(server_global.run_length, 3);
    // Taken from the middle, with a neighbour on each side, so a has to be linked to c for the
    // next two reads to come out right.
    remove_process_queue_entry(b);
    EXPECT_EQ(get_process_queue_entry(), a);
    EXPECT_EQ(get_process_queue_entry(), c);
    EXPECT_EQ(get_process_queue_entry(), nullptr);
    // Reset unlinks a queued process first.
    load_queue_entry(b);
    reset_server_process(b);
    EXPECT_EQ(server_global.run_length, 0);
    EXPECT_EQ(server_global.run_head, nullptr);
}

TEST_F(ProcessTable, invalid_process_or_state_is_a_bad_process_state) {
    ServerProcess* p = make_process(kStmtSelect);
    // States run from 0 to 10, so this is the first number past them.
    p->state = 11;
    EXPECT_EQ(result_primary(do_process(p)), kBadProcessState);
    EXPECT_EQ(static_cast<ResultCode>(p->error), kBadProcessState);
    // The state is made valid again so that the next failure can only come from the serial, which
    // is above the last one given out.
    p->state = kStateEmpty;
    p->serial = server_global.process_serial + 1;
    EXPECT_EQ(result_primary(do_process(p)), kBadProcessState);
    // This is the only process made, so the last serial given out is its own; the record is whole
    // again before it is killed.
    p->serial = server_global.process_serial;
    // A handle that no longer resolves wakes nobody.
    uint32_t handle = p->cursor_handle;
    kill_server_process(p);
    server_process_signal(reinterpret_cast<void*>(static_cast<uintptr_t>(handle)), 0);
    EXPECT_EQ(server_global.run_length, 0);
}

TEST_F(ProcessTable, reset_keeps_flags_01_02_80_and_takes_row_locking_from_the_server) {
    ServerProcess* p = make_process(kStmtSelect);
    // With each bit set beforehand, a flag that the reset should clear but leaves would show up in
    // the comparison.
    p->flags = 0xFF;
    server_global.flags = kServerRowLocking;
    reset_server_process(p);
    EXPECT_EQ(p->flags, kProcKept01 | kProcRecordPlan | kProcKept80 | kProcRowLocking);
    // The second reset starts with the row-locking bit set in the process and must clear it, which
    // shows that the bit follows the server's flag in both directions.
    server_global.flags = 0;
    reset_server_process(p);
    EXPECT_EQ(p->flags, kProcKept01 | kProcRecordPlan | kProcKept80);
    EXPECT_EQ(p->arena.used, kStatementAreaStart);
}

TEST_F(ProcessTable, kill_cursors_marks_and_queues_the_transactions_processes) {
    ServerProcess* mine = make_process(kStmtCommit);
    ServerProcess* cursor = make_process(kStmtSelect);
    ServerProcess* other = make_process(kStmtSelect);
    mine->transaction = cursor->transaction = 7;
    other->transaction = 8;
    cursor->state = kStateLoadRows;
    cursor->flags |= kProcClientWaits;
    // The second argument is spared although it belongs to transaction 7 as well; the process of
    // transaction 8 shows that others are not touched.
    kill_cursors(7, mine);
    EXPECT_EQ(cursor->state, kStateKillProcess);
    EXPECT_FALSE(cursor->flags & kProcClientWaits);
    EXPECT_TRUE(cursor->queued);
    EXPECT_EQ(mine->state, kStateEmpty);
    EXPECT_EQ(other->state, kStateEmpty);
    EXPECT_FALSE(other->queued);
    mine->transaction = 255;
    other->transaction = 255;
    // One step only: the marked cursor was the single process put on the queue.
    EXPECT_EQ(run(), "K");
}

TEST_F(ProcessTable, the_transaction_system_reaches_processes_through_the_registrations) {
    ServerProcess* p = make_process(kStmtSelect);
    // These calls go through the hooks that the fixture's setup installed, and must agree with the
    // fields of the process record itself.
    EXPECT_EQ(cursor_to_process(p->cursor_handle), p);
    EXPECT_EQ(process_to_cursor(p), p->cursor_handle);
    EXPECT_STREQ(statement_name(kStmtSelect), "SELECT");
    EXPECT_EQ(server_process_field(p, kSpNumber), p->serial);
    EXPECT_EQ(server_process_field(p, kSpStatement), kStmtSelect);
    set_server_process_field(p, kSpSubTransaction, 3);
    EXPECT_EQ(p->sub_transaction, 3);
}

TEST_F(ProcessTable, a_select_whose_background_process_cannot_be_made_answers_no_memory) {
    rows_.top.output_row_length = static_cast<uint32_t>(8);
    // One row and then a slice end: the page is not full and the end not reached, so the SELECT
    // has to go on in the background, which needs a second process as heir.
    rows_.script = {{0, 8, 0}, {kSliceUsedUp, 0, 0}};
    ServerProcess* p = make_process(kStmtSelect);
    give_selection(p, &rows_);
    p->table_list = &rows_.set;
    start(p, kStateGetSetLocks);
    // Set only after the SELECT's own process exists, so that the refusal meets the making of the
    // heir; it is lifted again once the step has run.
    heap_.refuse_from(sizeof(ServerProcess));
    EXPECT_EQ(run(), "G");
    heap_.refuse_from(0);
    ASSERT_NE(p->answer, nullptr);
    EXPECT_EQ(p->answer[22], 21);
    EXPECT_EQ(static_cast<ResultCode>(load_le32(p->answer + 16)), kServerNoMemory);
    EXPECT_EQ(server_global.processes_in_use, 1) << "no heir was made";
    send_answer_completion(p->connection, p->cursor_handle, 0);
    // Without an heir the SELECT still serves its connection, so after the error answer it is
    // reset and not killed.
    EXPECT_EQ(p->state, kStateEmpty);
}

}  // namespace
}  // namespace qx::test
