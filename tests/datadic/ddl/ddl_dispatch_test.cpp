// The dispatch of dictionary statements (its codes, its type-21 answers, the steps
// after the operation) and object ids from the SysVariables counters.
#include <gtest/gtest.h>

#include "common/hooks/settings_access.h"
#include "datadic/catalogue/catalogue_row.h"
#include "datadic/ddl/object_ids.h"
#include "datadic/memory/dictionary_block.h"
#include "datadic/memory/dictionary_orders.h"
#include "tests/datadic/ddl/ddl_fixture.h"
#include "tests/datadic/patch_statements.h"
#include "trans/locks/lock_manager.h"

namespace qx::test {
namespace {

namespace sh = statement_header;
namespace sa = server_answer;

// Two groups of gtest cases on a freshly bootstrapped installation. The first sends statement
// images through the dispatch and compares the returned result with the one written into the
// answer record; it also calls the steps after an operation directly, with a result of its own
// choosing. The second drives the id counters kept as rows of SysVariables: a test writes a
// counter's bytes, draws ids inside the fake process's transaction, then commits or rolls back and
// reads the stored bytes again. What survives the rollback shows which transaction took the id.
class DdlDispatch : public DdlTest {};

// What a code answers: 5, 22 to 27, 33 to 45, 47 and 48 to 56 run,
// everything else -12456.
Result32 expected_for(unsigned code) {
    switch (code) {
        case kStmtCreateUser:
        case kStmtAlterUser:
        case kStmtDropUser:
        case kStmtDropGroup:
            return 0;  // nothing to do for no names
        case kStmtAddUserToGroup:
        case kStmtRemoveUserFromGroup:
        case kStmtCreateGroup:
            return make_result(kGroupInMasterDatabase);  // they ran: not in the Master
        case kStmtGrant:
        case kStmtRevoke:
            return make_result(kDatabaseNotOpen);  // they ran: the body's database 0 is not open
        case kStmtCloseDatabase:
        case kStmtComment:
            return make_result(kDatabaseNotOpen);  // it ran: database 0 is not open
        case kStmtRenameObject:
            return make_result(kQueryStructureBad);  // it ran: the new name is empty
        case kStmtCreateTable:
        case kStmtCreateDefault:
        case kStmtDropKey:
        case kStmtDropIndex:
            return make_result(kDatabaseNotOpen);  // they ran: database 0 is not open
        case kStmtCreateDomain:
        case kStmtCreateKey:
        case kStmtCreateIndex:
            return make_result(kQueryStructureBad);  // they ran: the body is shorter than their fields
        case kStmtDropDomain:
        case kStmtDropTable:
        case kStmtDropDefault:
            return make_result(kQueryStructureBad);  // they ran: no object to drop
        case kStmtAlterTable:
            return make_result(kOperationNotAllowed);  // it ran: table 0 is a system table's id
        case kStmtCreateRule:
        case kStmtDropRule:
        case kStmtCreateView:
        case kStmtDropView:
            return make_result(kQueryStructureBad);  // they ran: no tree, no text, no drop count
        case kStmtCreateVariable:
        case kStmtSetVariable:
            return make_result(kQueryStructureBad);  // they ran: no definition text, no value
        case kStmtDropVariable:
            return make_result(kDatabaseNotOpen);  // it ran: database 0 is not open
        default:
            break;
    }
    return make_result(kOperationNotImplemented);
}

TEST_F(DdlDispatch, every_code_runs_waits_or_is_refused_and_answers_with_type_21) {
    open("Master", kMasterDatabaseId);
    // The counter is wider than the one-byte statement code; a uint8_t would wrap from 255 to 0
    // and never reach the bound.
    for (unsigned code = 0; code < 256; ++code) {
        SCOPED_TRACE(code);
        std::vector<uint8_t> s;
        // Codes 48 to 54 without 51 and 52. With no items, the 84-byte user layout and the 32-byte
        // name layout shrink to the same 12-byte head with count 0, so one builder serves them
        // all.
        if (code >= kStmtCreateUser && code <= kStmtDropGroup && code != kStmtAddUserToGroup &&
            code != kStmtRemoveUserFromGroup) {
            s = names_statement(static_cast<uint8_t>(code), kMasterDatabaseId, {});
        } else if (code == kStmtAddUserToGroup || code == kStmtRemoveUserFromGroup) {
            s = group_statement(static_cast<uint8_t>(code), kMasterDatabaseId, "public", {});
        } else {
            // The 64 body bytes are all zero, so a statement that reads a database id from them
            // gets 0, which is never opened here.
            s = statement_image(static_cast<uint8_t>(code), 64);
        }
        const Result32 expected = expected_for(code);
        EXPECT_EQ(run(s), expected);
        EXPECT_EQ(answer_type(), sa::kResNoData);
        EXPECT_EQ(request_.answer_length, sa::kHeaderSize);
        // The error word is read from the answer record, not from the return value. run() drops
        // the previous answer first, so a record left by an earlier code cannot satisfy these
        // checks.
        EXPECT_EQ(answer_error(), expected);
    }
}

TEST_F(DdlDispatch, an_image_shorter_than_its_header_is_refused_as_broken) {
    std::vector<uint8_t> s = statement_image(kStmtCreateUser, 0);
    // Only the image is cut. The length field inside it still holds the full header size, while
    // run() passes 20 as the statement length.
    s.resize(20);
    EXPECT_EQ(run(s), make_result(kQueryStructureBad));
    EXPECT_EQ(answer_error(), make_result(kQueryStructureBad));
}

TEST_F(DdlDispatch, the_memory_dictionary_follows_a_non_negative_result_and_its_failure_replaces_the_answer) {
    open("model", kModelDatabaseId);
    // The rename itself is never executed. The image only tells the later steps which object
    // changed and what its new name is, so no catalogue row is touched.
    std::vector<uint8_t> rename = rename_statement(kModelDatabaseId, word(dic::kKindTable, kSysUsers),
                                                   "AMuchLongerNameThanAnyBefore_");
    // run() is bypassed, so the request is filled by hand. It keeps a bare pointer into the
    // vector, which therefore has to outlive every call below.
    request_.statement = rename.data();
    request_.statement_length = static_cast<uint32_t>(rename.size());
    // An answer the operation left (type 20) with memory for the patch refused.
    ASSERT_TRUE(dd::make_answer(&request_, 32, sa::kResDd));
    set_dictionary_allocation_failure(true);
    const Result32 failed = dd::dictionary_after_steps(&request_, 0);
    // Cleared before any check, because the second half of the test needs the same patch to get
    // its memory.
    set_dictionary_allocation_failure(false);
    EXPECT_EQ(result_primary(failed), kDictionaryNoMemory) << "-12591 is reported as -12592";
    EXPECT_EQ(answer_type(), sa::kResNoData) << "a fresh answer";
    EXPECT_EQ(request_.answer_length, sa::kHeaderSize);
    EXPECT_EQ(answer_error(), failed);

    // With memory the patch runs: the dictionary knows the new name.
    ASSERT_TRUE(dd::make_answer(&request_, 32, sa::kResDd));
    EXPECT_EQ(dd::dictionary_after_steps(&request_, 0), 0);
    EXPECT_EQ(answer_type(), sa::kResDd) << "the operation's answer stays";
    const MemoryDictionary* d = dd::get_database(kModelDatabaseId);
    ASSERT_NE(d, nullptr);
    EXPECT_NE(find_obj_by_name(const_cast<MemoryDictionary*>(d), "System", "AMuchLongerNameThanAnyBefore_"), 0u);

    // A negative result is answered as it is; the dictionary is not asked.
    ASSERT_TRUE(dd::make_answer(&request_, 32, sa::kResDd));
    // The secondary code -5 must come through together with the primary one, both in the return
    // value and in the answer's error word.
    EXPECT_EQ(dd::dictionary_after_steps(&request_, make_result(kUnknownUser, -5)), make_result(kUnknownUser, -5));
    EXPECT_EQ(answer_type(), sa::kResNoData);
    EXPECT_EQ(answer_error(), make_result(kUnknownUser, -5));
}

class ObjectIds : public DdlTest {
  protected:
    // Commits the value in a transaction of its own, so a later rollback in the test cannot take
    // this starting point away.
    void set_counter(int32_t counter, uint32_t value) {
        begin_current();
        Result32 error = 0;
        // The fourth argument is 5 where these tests go on to rewrite a row and 3 where they only
        // read it.
        dd::SystemTableAccessor* a = dd::init_table(kModelDatabaseId, kSysVariables, 5, &error);
        ASSERT_EQ(dd::find_row(a, 0, &counter, &error), 1);
        store_be32(a->row + kCounterValue, value);
        ASSERT_EQ(dd::update_row(a), 0);
        dd::exit_table(a);
        commit_current();
    }
    // Returns the four raw bytes instead of a number, so that the byte order is checked too. If
    // the row is not found the vector stays empty and the comparison with four bytes fails.
    std::vector<uint8_t> counter_bytes(int32_t counter) {
        begin_current();
        Result32 error = 0;
        dd::SystemTableAccessor* a = dd::init_table(kModelDatabaseId, kSysVariables, 3, &error);
        std::vector<uint8_t> bytes;
        if (dd::find_row(a, 0, &counter, &error) == 1) bytes.assign(a->row + kCounterValue, a->row + kCounterValue + 4);
        dd::exit_table(a);
        commit_current();
        return bytes;
    }
    uint32_t index_set() {
        IsamTable* t = nullptr;
        EXPECT_EQ(dd::open_table(&t, kModelDatabaseId, kSysVariables, 0), 0);
        // Copied out before the table is closed, so t is not used afterwards. The lock tests name
        // the table's index by this id.
        const uint32_t set = t->index_file->set_id;
        dd::close_table(kModelDatabaseId, kSysVariables);
        return set;
    }
    // The process's transaction can be lent, as the data server's processes let it.
    static ServerProcessServices lendable() {
        ServerProcessServices s{};
        s.set_field = [](ServerProcess*, ServerProcessField field, int64_t value) {
            // Whichever process is named, the value lands in the one fake process, and fields
            // other than the transaction are ignored. This lets a test see whether the handle was
            // put back.
            if (field == kSpTransaction) fake_process().transaction = static_cast<TransactionHandle>(value);
        };
        return s;
    }
    // Built with the fixture object, so it is in place before SetUp runs and goes away only after
    // TearDown.
    ScopedServerProcesses lendable_{lendable()};
    // Byte offset of the value in a SysVariables row; it fills bytes 2082 to 2085.
    static constexpr size_t kCounterValue = 2082;
};

TEST_F(ObjectIds, a_counter_holding_255_hands_out_256_stored_big_endian_and_then_the_next_ones) {
    set_counter(dd::kTableCounter, 255);
    int32_t id = 0;
    begin_current();
    ASSERT_EQ(dd::dbID_new_ID(kModelDatabaseId, dd::kTableCounter, &id), 0);
    commit_current();
    EXPECT_EQ(id, 256);
    // 255 is stored as 0, 0, 0, 255, so the next id has to carry into the third byte. In
    // little-endian order 256 would read 0, 1, 0, 0.
    EXPECT_EQ(counter_bytes(dd::kTableCounter), (std::vector<uint8_t>{0, 0, 1, 0}));
    for (int32_t next = 257; next < 260; ++next) {
        begin_current();
        ASSERT_EQ(dd::dbID_new_ID(kModelDatabaseId, dd::kTableCounter, &id), 0);
        commit_current();
        EXPECT_EQ(id, next);
    }
    // Opened only now: the calls above take a database id and work without it, while dd_new_ID
    // needs the memory dictionary. The loop ended at 259, so the next id is 260.
    open("model", kModelDatabaseId);
    begin_current();
    ASSERT_EQ(dd::dd_new_ID(dd::get_database(kModelDatabaseId), dd::kTableCounter, &id), 0);
    commit_current();
    EXPECT_EQ(id, 260) << "through the dictionary's database";
}

TEST_F(ObjectIds, a_counter_without_a_value_hands_out_1_first) {
    begin_current();
    Result32 error = 0;
    dd::SystemTableAccessor* a = dd::init_table(kModelDatabaseId, kSysVariables, 5, &error);
    int32_t counter = dd::kViewCounter;
    ASSERT_EQ(dd::find_row(a, 0, &counter, &error), 1);
    dd::CatalogueRow row;
    // The row is bound to the accessor's own buffer, so put_null changes the very bytes update_row
    // writes. find_row has to come first, as it loads the row into that buffer.
    dd::bind_catalogue_row(&row, kSysVariables, dd::table_row_buffer(a));
    dd::put_null(&row, 9);  // the value
    ASSERT_EQ(dd::update_row(a), 0);
    dd::exit_table(a);
    commit_current();
    int32_t id = 0;
    // The first pass starts from null; the second gives 2 only if the first really stored its 1.
    for (int32_t next = 1; next <= 2; ++next) {
        begin_current();
        ASSERT_EQ(dd::dbID_new_ID(kModelDatabaseId, dd::kViewCounter, &id), 0);
        commit_current();
        EXPECT_EQ(id, next);
    }
    EXPECT_EQ(counter_bytes(dd::kViewCounter), (std::vector<uint8_t>{0, 0, 0, 2}));
}

TEST_F(ObjectIds, a_missing_counter_row_is_the_isam_error_with_the_sysvariables_code) {
    int32_t id = -1;
    begin_current();
    // No counter row has the number 77. The id starts at -1 to show that a failed call leaves the
    // caller's variable alone.
    const Result32 result = dd::dbID_new_ID(kModelDatabaseId, 77, &id);
    rollback_current();
    EXPECT_EQ(result_primary(result), kKeyNotFound);
    EXPECT_EQ(result_secondary(result), kSysVariablesError);
    EXPECT_EQ(id, -1);
}

TEST_F(ObjectIds, an_own_transaction_commits_at_once_and_gives_the_process_its_own_back) {
    settings_.set(kItemTableLockSwitch.id, 1);
    set_counter(dd::kViewCounter, 40);
    const TransactionHandle caller = begin_current();
    Result32 error = 0;
    dd::SystemTableAccessor* a = dd::init_table(kModelDatabaseId, kSysVariables, 0, &error);
    ASSERT_NE(a, nullptr);
    int32_t id = 0;
    // The last argument asks for a separate transaction. It takes effect only while the switch set
    // above is 1, as the second half shows with the same argument.
    EXPECT_EQ(dd::new_ID(a, dd::kViewCounter, &id, true), 0);
    EXPECT_EQ(id, 41);
    EXPECT_EQ(fake_process().transaction, caller) << "the process's transaction is current again";
    dd::exit_table(a);
    // Undoes the caller's work only. The step from 40 to 41 was committed separately and stays, so
    // an id is not handed out twice.
    rollback_current();
    EXPECT_EQ(counter_bytes(dd::kViewCounter), (std::vector<uint8_t>{0, 0, 0, 41})) << "committed on its own";

    // Without the switch the caller's transaction takes the id and its rollback undoes it.
    settings_.set(kItemTableLockSwitch.id, 0);
    begin_current();
    a = dd::init_table(kModelDatabaseId, kSysVariables, 0, &error);
    EXPECT_EQ(dd::new_ID(a, dd::kViewCounter, &id, true), 0);
    EXPECT_EQ(id, 42);
    dd::exit_table(a);
    // Here 42 was drawn inside the caller's transaction, so the stored value falls back to 41 and
    // the next draw would give 42 again.
    rollback_current();
    EXPECT_EQ(counter_bytes(dd::kViewCounter), (std::vector<uint8_t>{0, 0, 0, 41}));
}

TEST_F(ObjectIds, an_own_transaction_does_not_wait_for_a_held_lock_and_rolls_back_on_failure) {
    settings_.set(kItemTableLockSwitch.id, 1);
    // Must precede the foreign lock taken below, since this update writes to the same table.
    set_counter(dd::kViewCounter, 40);
    const uint32_t set = index_set();
    const TransactionHandle other = begin();
    ASSERT_EQ(result_primary(sql_lock_set(other, set, static_cast<SetLockMode>(3), nullptr, nullptr)), 0);
    const TransactionHandle caller = begin_current();
    Result32 error = 0;
    dd::SystemTableAccessor* a = dd::init_table(kModelDatabaseId, kSysVariables, 0, &error);
    ASSERT_NE(a, nullptr);
    int32_t id = -1;
    // The lock's holder is released further down in this same thread, so a call that waited here
    // would never return.
    const Result32 refused = dd::new_ID(a, dd::kViewCounter, &id, true);
    EXPECT_EQ(result_primary(refused), kObjectLocked) << "refused at once";
    EXPECT_EQ(result_secondary(refused), kSysVariablesError);
    EXPECT_EQ(id, -1);
    EXPECT_EQ(fake_process().transaction, caller);
    // Released before the next case, so that its failure comes from the missing row and not from
    // this lock.
    tm_rollback(other);

    // A missing counter: the own transaction is rolled back and holds nothing after.
    EXPECT_EQ(result_secondary(dd::new_ID(a, 77, &id, true)), kSysVariablesError);
    EXPECT_EQ(fake_process().transaction, caller);
    dd::exit_table(a);
    commit_current();
    // Taken after the caller has ended, so a lock that still stood in the way could only come from
    // one of the separate transactions.
    const TransactionHandle probe = begin();
    EXPECT_EQ(result_primary(sql_lock_set(probe, set, static_cast<SetLockMode>(5), nullptr, nullptr)), 0)
        << "no lock left behind";
    tm_rollback(probe);
    // Neither failed call used up an id: the value is still the 40 set at the start.
    EXPECT_EQ(counter_bytes(dd::kViewCounter), (std::vector<uint8_t>{0, 0, 0, 40}));
}

}  // namespace
}  // namespace qx::test
