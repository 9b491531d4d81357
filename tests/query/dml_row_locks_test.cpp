// INSERT, UPDATE and DELETE with the server's row locking on: the choice of the lock
// level, rows changed in a second transaction whose undo is an entry of the user's
// logical undo log, the user transaction current and holding the changed row, and a
// rollback of the user's transaction undoing the rows through that log.
#include "tests/query/dml_row_locks_fixture.h"

namespace qx::test {
namespace {

TEST_F(RowLockedDmlTest, an_insert_of_values_runs_in_a_second_transaction_the_user_holding_the_row) {
    load(sample_rows());
    const TransactionHandle user = process_->transaction;
    const Outcome out = run(insert_values(stored({50, 1, std::string("row"), "r"})));
    ASSERT_EQ(out.prepared, 0);
    ASSERT_EQ(out.result, 0);
    EXPECT_EQ(out.count, 1u);
    EXPECT_EQ(process_->flags & kProcTableExclusive, 0);
    EXPECT_EQ(process_->transaction, user);
    EXPECT_EQ(process_->other_transaction, kNoTransaction);
    EXPECT_EQ(process_->flags & (kCurrentBySystemTrans | kOtherBySystemTrans), 0);
    Bytes r(length_);
    ASSERT_EQ(IsRead(table_, int4_key(50).data(), 0, r.data()), 1);
    const int32_t record = table_->position.record;
    EXPECT_EQ(obj_lock(user, table_->data_file->set_id, object_of(record)),
              static_cast<Result32>(ObjectLockMode::ExclusiveLock));
    commit_user();
    std::vector<Anchor> expected = sample_rows();
    expected.push_back({50, 1, std::string("row"), "r"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(rows(), expected);
    expect_indexes_agree();
}

TEST_F(RowLockedDmlTest, a_rolled_back_user_transaction_takes_its_inserted_rows_back) {
    load(sample_rows());
    for (int32_t id : {60, 61, 62}) ASSERT_EQ(run(insert_values(stored({id, id % 4, std::nullopt, ""}))).result, 0);
    EXPECT_EQ(rows().size(), sample_rows().size() + 3);
    roll_back_user();
    EXPECT_EQ(rows(), sample_rows());
    Bytes r(length_);
    EXPECT_EQ(IsRead(table_, int4_key(61).data(), 0, r.data()), 0);
}

TEST_F(RowLockedDmlTest, a_duplicate_key_rolls_the_second_transaction_back_and_leaves_the_user_current) {
    load(sample_rows());
    const TransactionHandle user = process_->transaction;
    const Outcome out = run(insert_values(stored({2, 0, std::nullopt, ""})));
    EXPECT_EQ(out.result, kDuplicateKey);
    EXPECT_EQ(process_->transaction, user);
    EXPECT_EQ(process_->other_transaction, kNoTransaction);
    EXPECT_EQ(rows(), sample_rows());
    expect_indexes_agree();
}

// The two halves of a moved row (UPDATE's steps 6 and 5): the old version's index
// entries go in the second transaction, which stays open until the new version is in;
// both halves commit together, the old item is marked deleted by the user, and the
// user's rollback puts the row back at its old record id.
TEST_F(RowLockedDmlTest, a_moved_row_commits_both_halves_together_and_rolls_back_to_its_old_record) {
    load(sample_rows());
    Bytes r(length_);
    ASSERT_EQ(IsRead(table_, int4_key(3).data(), 0, r.data()), 1);
    const int32_t old_record = table_->position.record;
    take(insert_values(stored({99, 0, std::nullopt, ""})));
    ASSERT_EQ(prep_process(process_), 0);
    ASSERT_EQ(process_->flags & kProcTableExclusive, 0);
    const TransactionHandle user = process_->transaction;
    dml_state(process_)->target->record_id = old_record;
    Bytes old_version(2 * length_);
    ASSERT_EQ(del_trans(process_, table_, old_version.data(), 1), 0);
    EXPECT_EQ(anchor(old_version.data()), sample_rows()[2]);
    EXPECT_NE(process_->other_transaction, kNoTransaction) << "the delete half stays open";
    EXPECT_EQ(process_->transaction, user);
    const Anchor moved{3, 2, std::string("moved and longer"), "m"};
    ASSERT_EQ(ins_trans(process_, table_, stored(moved).data()), 0);
    EXPECT_EQ(process_->other_transaction, kNoTransaction);
    EXPECT_EQ(process_->transaction, user);
    std::vector<Anchor> expected = sample_rows();
    expected[2] = moved;
    EXPECT_EQ(rows(), expected);
    EXPECT_EQ(IsRead(table_, int4_key(3).data(), 0, r.data()), 1);
    EXPECT_NE(table_->position.record, old_record);
    close_statement();
    roll_back_user();
    EXPECT_EQ(rows(), sample_rows());
    ASSERT_EQ(IsRead(table_, int4_key(3).data(), 0, r.data()), 1);
    EXPECT_EQ(table_->position.record, old_record);
}

// A statement that fails half-way with -803 inside a user transaction is undone alone
// through its sub-transaction (an old client always asks for one): at table level an
// INSERT ... SELECT whose last row collides, under row locks an INSERT of a duplicate
// after row-locked inserts; the earlier statements' rows stay and commit.
TEST_F(RowLockedDmlTest, a_failing_statement_is_undone_alone_through_its_sub_transaction) {
    session_.client_version = 0;
    std::vector<Anchor> start = sample_rows();
    start.push_back({20, 0, std::nullopt, "last"});
    load(start);
    struct Case {
        const char* name;
        bool row_locks;
        std::function<Bytes()> failing;
    };
    const std::vector<Case> cases = {
        {"table level: the copy of id 8 as 20 collides after seven rows", false,
         [this] { return insert_query(client_tree([] { return copy_query(12); }), {1, 2, 3, 4}); }},
        {"row locks: a duplicate after two row-locked inserts", true,
         [this] { return insert_values(stored({3, 0, std::nullopt, ""})); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.row_locks) {
            process_->flags |= kProcRowLocking;
        } else {
            process_->flags &= static_cast<uint8_t>(~kProcRowLocking);
        }
        std::vector<Anchor> kept = start;
        for (int32_t id : {50, 51}) {
            const Outcome out = run(insert_values(stored({id, 1, std::nullopt, "kept"})));
            ASSERT_EQ(out.result, 0);
            EXPECT_NE(process_->sub_transaction, 0);
            close_as_server(out.result);
            kept.push_back({id, 1, std::nullopt, "kept"});
        }
        std::sort(kept.begin(), kept.end());
        const Outcome failed = run(c.failing());
        ASSERT_EQ(failed.prepared, 0);
        EXPECT_EQ(failed.result, kDuplicateKey);
        EXPECT_NE(process_->sub_transaction, 0);
        close_as_server(failed.result);
        EXPECT_EQ(rows(), kept);
        expect_indexes_agree();
        commit_user();
        EXPECT_EQ(rows(), kept);
        // The next case starts from the same rows.
        for (int32_t id : {50, 51}) {
            Bytes r(length_);
            ASSERT_EQ(IsRecLk(table_, int4_key(id).data(), 0, r.data()), 1);
            ASSERT_EQ(IsDel(table_), 1);
        }
        commit_user();
    }
}

// A row another transaction holds: the delete waits (-12890) before anything changes,
// and the repeated call after the holder's commit deletes the row.
TEST_F(RowLockedDmlTest, a_delete_of_a_row_another_holds_waits_and_resumes_unchanged) {
    load(sample_rows());
    Bytes r(length_);
    ASSERT_EQ(IsRead(table_, int4_key(4).data(), 0, r.data()), 1);
    const int32_t record = table_->position.record;
    const TransactionHandle other = hold_record(record);
    ASSERT_NE(other, kNoTransaction);
    take(insert_values(stored({99, 0, std::nullopt, ""})));
    ASSERT_EQ(prep_process(process_), 0);
    const TransactionHandle user = process_->transaction;
    dml_state(process_)->target->record_id = record;
    Bytes old_version(2 * length_);
    EXPECT_EQ(del_trans(process_, table_, old_version.data(), 0), kWaitAndRetry);
    EXPECT_EQ(process_->transaction, user);
    EXPECT_EQ(rows(), sample_rows());
    ASSERT_EQ(tm_commit(other), 0);
    EXPECT_EQ(del_trans(process_, table_, old_version.data(), 0), 0);
    EXPECT_EQ(process_->transaction, user);
    EXPECT_EQ(process_->other_transaction, kNoTransaction);
    EXPECT_EQ(IsRead(table_, int4_key(4).data(), 0, r.data()), 0);
    close_statement();
    roll_back_user();
    EXPECT_EQ(rows(), sample_rows());
}

// A row-locked INSERT whose second transaction meets a lock another transaction holds
// (the index file, the data file's header or its free-space root) answers -12890 with
// the user current and the second transaction kept for the retry; repeated after the
// holder's commit it stores the row once, as an uninterrupted run does.
TEST_F(RowLockedDmlTest, an_insert_waiting_for_a_lock_resumes_to_the_same_rows) {
    wait_time_ = -1;
    load(sample_rows());
    const TransactionHandle user = process_->transaction;
    const uint32_t data_set = table_->data_file->set_id;
    const uint32_t index_set = table_->index_file->set_id;
    struct Case {
        const char* name;
        std::function<Result32(TransactionHandle)> hold;
    };
    const std::vector<Case> cases = {
        {"the index file", [&](TransactionHandle t) { return sql_lock_set(t, index_set, SetLockMode::SharedLock, nullptr, nullptr); }},
        {"the data file's header", [&](TransactionHandle t) {
             return sql_lock_obj(t, data_set, 0, ObjectLockMode::SharedLock, nullptr, nullptr);
         }},
        {"the free-space root", [&](TransactionHandle t) {
             return sql_lock_obj(t, data_set, 512, ObjectLockMode::SharedLock, nullptr, nullptr);
         }},
    };
    std::vector<Anchor> expected = sample_rows();
    int32_t id = 70;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TransactionHandle other = kNoTransaction;
        ASSERT_EQ(tm_begin(&other, nullptr, 0, 0), 0);
        ASSERT_GE(result_primary(c.hold(other)), 0);
        int waits = 0;
        on_wait_ = [&] {
            ++waits;
            EXPECT_EQ(process_->transaction, user);
            EXPECT_NE(process_->other_transaction, kNoTransaction);
            EXPECT_EQ(process_->flags & (kCurrentBySystemTrans | kOtherBySystemTrans), kOtherBySystemTrans);
            ASSERT_EQ(tm_commit(other), 0);
            other = kNoTransaction;
        };
        const Anchor row{id++, 1, std::nullopt, "w"};
        const Outcome out = run(insert_values(stored(row)));
        on_wait_ = nullptr;
        if (other != kNoTransaction) tm_rollback(other);
        EXPECT_EQ(waits, 1);
        EXPECT_EQ(out.result, 0);
        EXPECT_EQ(out.count, 1u);
        EXPECT_EQ(process_->transaction, user);
        EXPECT_EQ(process_->other_transaction, kNoTransaction);
        EXPECT_EQ(process_->flags & (kCurrentBySystemTrans | kOtherBySystemTrans), 0);
        close_statement();
        expected.push_back(row);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(rows(), expected);
        expect_indexes_agree();
    }
    roll_back_user();
    EXPECT_EQ(rows(), sample_rows());
}

// A row-locked DELETE, and an UPDATE's delete half followed by its insert half, meeting
// a lock another transaction holds at each lock their steps take (the record, the index
// file, the data file's header, its free-space root): a wait answers -12890 with the
// user current and nothing changed; repeated after the holder's commit the step ends
// as an uninterrupted run does. Locks a step does not take let it run through.
TEST_F(RowLockedDmlTest, deletes_and_moved_rows_waiting_at_each_lock_resume_to_the_same_rows) {
    wait_time_ = -1;
    load(sample_rows());
    const TransactionHandle user = process_->transaction;
    const uint32_t data_set = table_->data_file->set_id;
    const uint32_t index_set = table_->index_file->set_id;
    struct Holder {
        const char* name;
        std::function<Result32(TransactionHandle, uint32_t record_object)> hold;
        bool waits;
    };
    const std::vector<Holder> holders = {
        {"the record", [&](TransactionHandle t, uint32_t object) {
             return sql_lock_obj(t, data_set, object, ObjectLockMode::SharedLock, nullptr, nullptr);
         }, true},
        {"the index file", [&](TransactionHandle t, uint32_t) {
             return sql_lock_set(t, index_set, SetLockMode::SharedLock, nullptr, nullptr);
         }, true},
        {"the data file's header", [&](TransactionHandle t, uint32_t) {
             return sql_lock_obj(t, data_set, 0, ObjectLockMode::SharedLock, nullptr, nullptr);
         }, false},
        {"the free-space root", [&](TransactionHandle t, uint32_t) {
             return sql_lock_obj(t, data_set, 512, ObjectLockMode::SharedLock, nullptr, nullptr);
         }, false},
    };
    std::vector<Anchor> expected = sample_rows();
    int32_t id = 1;
    for (const bool moved : {false, true}) {
        for (const Holder& h : holders) {
            SCOPED_TRACE(std::string(moved ? "moved row: " : "delete: ") + h.name);
            Bytes r(length_);
            ASSERT_EQ(IsRead(table_, int4_key(id).data(), 0, r.data()), 1);
            const int32_t record = table_->position.record;
            TransactionHandle other = kNoTransaction;
            ASSERT_EQ(tm_begin(&other, nullptr, 0, 0), 0);
            ASSERT_GE(result_primary(h.hold(other, object_of(record))), 0);
            take(insert_values(stored({99, 0, std::nullopt, ""})));
            ASSERT_EQ(prep_process(process_), 0);
            dml_state(process_)->target->record_id = record;
            Bytes old_version(2 * length_);
            int waits = 0;
            ResultCode code = del_trans(process_, table_, old_version.data(), moved ? 1 : 0);
            while (code == kWaitAndRetry && waits < 3) {
                ++waits;
                EXPECT_EQ(process_->transaction, user);
                EXPECT_EQ(rows(), expected) << "nothing changed before the wait";
                ASSERT_EQ(tm_commit(other), 0);
                other = kNoTransaction;
                code = del_trans(process_, table_, old_version.data(), moved ? 1 : 0);
            }
            if (other != kNoTransaction) {
                ASSERT_EQ(tm_commit(other), 0);
            }
            EXPECT_EQ(code, 0);
            EXPECT_EQ(waits, h.waits ? 1 : 0);
            EXPECT_EQ(process_->transaction, user);
            EXPECT_EQ(anchor(old_version.data()), expected[0]);
            expected.erase(expected.begin());
            if (moved) {
                const Anchor row{id + 100, id, std::string("moved"), "m"};
                ASSERT_EQ(ins_trans(process_, table_, stored(row).data()), 0);
                expected.push_back(row);
                std::sort(expected.begin(), expected.end());
            }
            EXPECT_EQ(process_->other_transaction, kNoTransaction);
            close_statement();
            EXPECT_EQ(rows(), expected);
            // The deleted items stay until the user's commit: each index holds the rows.
            std::vector<int32_t> ids;
            for (const Anchor& a : expected) ids.push_back(a.id);
            std::vector<int32_t> by_k = ids_by_index(1);
            std::sort(by_k.begin(), by_k.end());
            EXPECT_EQ(ids_by_index(0), ids);
            EXPECT_EQ(by_k, ids);
            ++id;
        }
    }
    roll_back_user();
    EXPECT_EQ(rows(), sample_rows());
    expect_indexes_agree();
}

// An insert (row-locked, or at table level after the server locked both files for an
// earlier statement), then a table-level update of every row in place, then an insert
// failing with -803, each statement in its own sub-transaction: only the failing
// statement is undone; the inserted row, as the update left it, stays and commits.
TEST_F(RowLockedDmlTest, a_failing_statement_after_an_insert_and_an_update_is_undone_alone) {
    session_.client_version = 0;
    load(sample_rows());
    const Anchor inserted{50, 1, std::nullopt, "r"};
    for (const bool row_locked : {true, false}) {
        SCOPED_TRACE(row_locked ? "row-locked insert" : "table-level insert");
        const auto lock_files = [this] {
            for (uint32_t set : {table_->data_file->set_id, table_->index_file->set_id})
                ASSERT_GE(result_primary(sql_lock_set(process_->transaction, set, SetLockMode::ExclusiveLock, nullptr,
                                                      nullptr)),
                          0);
        };
        if (!row_locked) lock_files();
        Outcome out = run(insert_values(stored(inserted)));
        ASSERT_EQ(out.result, 0);
        EXPECT_EQ((process_->flags & kProcTableExclusive) == 0, row_locked);
        close_as_server(out.result);
        lock_files();
        out = run(update(nullptr, {{4, client_tree([] { return &new_char_literal_expr(kDmlPad, "padded every")->header; })}}));
        ASSERT_EQ(out.result, kEndOfData);
        close_as_server(out.result);
        std::vector<Anchor> expected = sample_rows();
        expected.push_back(inserted);
        for (Anchor& a : expected) a.pad = "padded every";
        EXPECT_EQ(rows(), expected);
        out = run(insert_values(stored({2, 0, std::nullopt, ""})));
        EXPECT_EQ(out.result, kDuplicateKey);
        EXPECT_NE(process_->flags & kProcTableExclusive, 0);
        close_as_server(out.result);
        EXPECT_EQ(rows(), expected);
        commit_user();
        EXPECT_EQ(rows(), expected);
        expect_indexes_agree();
        // The next case starts from the sample rows.
        Bytes r(length_);
        ASSERT_EQ(IsRecLk(table_, int4_key(50).data(), 0, r.data()), 1);
        ASSERT_EQ(IsDel(table_), 1);
        commit_user();
    }
}

// A record lock refused half-way through a DELETE inside a user transaction (the wait
// for row 3 ends by its time-out, -10105, which the server's close of the statement
// receives) is undone alone through the statement's sub-transaction: rows 1 and 2,
// deleted before, come back; the earlier statements' rows stay and commit.
TEST_F(RowLockedDmlTest, a_record_lock_refused_half_way_undoes_the_statement_alone) {
    session_.client_version = 0;
    load(sample_rows());
    std::vector<Anchor> kept = sample_rows();
    for (int32_t id : {50, 51}) {
        const Outcome out = run(insert_values(stored({id, 1, std::nullopt, "kept"})));
        ASSERT_EQ(out.result, 0);
        close_as_server(out.result);
        kept.push_back({id, 1, std::nullopt, "kept"});
    }
    std::sort(kept.begin(), kept.end());
    Bytes r(length_);
    ASSERT_EQ(IsRead(table_, int4_key(3).data(), 0, r.data()), 1);
    const TransactionHandle other = hold_record(table_->position.record);
    ASSERT_NE(other, kNoTransaction);
    take(remove(client_tree([] { return index_query(1); })));
    ASSERT_EQ(prep_process(process_), 0);
    EXPECT_NE(process_->sub_transaction, 0);
    deadline_ = now_ + 1000000;
    ResultCode code = 0;
    for (int guard = 0; guard < 100 && code == 0; ++guard) code = pro_delete(process_);
    ASSERT_EQ(code, kWaitAndRetry);
    EXPECT_EQ(load_le32(process_->answer + server_answer::kCount), 2u) << "rows 1 and 2 deleted before the wait";
    close_as_server(kObjectLocked);
    EXPECT_EQ(rows(), kept);
    expect_indexes_agree();
    ASSERT_EQ(tm_commit(other), 0);
    commit_user();
    EXPECT_EQ(rows(), kept);
    expect_indexes_agree();
}

// Another transaction holds the record the index read of a statement is about to
// deliver, in turn for every row: that fetch answers -12890 with the row unchanged, the
// user's transaction current and no second transaction open; after the holder's commit
// the statement resumes to the rows and count of an uninterrupted run.
TEST_F(RowLockedDmlTest, a_lock_wait_at_each_fetch_resumes_to_the_rows_of_one_run) {
    wait_time_ = -1;
    load(sample_rows());
    struct Case {
        const char* name;
        std::function<Bytes()> image;
    };
    const std::vector<Case> cases = {
        {"UPDATE of k through the index on k",
         [this] {
             return update(client_tree([] { return index_query(2); }),
                           {{2, client_tree([] { return plus(column(2), literal(10)); })}});
         }},
        {"DELETE through the index on id", [this] { return remove(client_tree([] { return index_query(1); })); }},
        {"INSERT ... SELECT from the target through the index on id",
         [this] { return insert_query(client_tree([] { return copy_through_index(1000); }), {1, 2, 3, 4}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        on_wait_ = nullptr;
        const Outcome whole = run(c.image());
        ASSERT_EQ(whole.prepared, 0);
        ASSERT_EQ(whole.result, kEndOfData);
        EXPECT_EQ(whole.pauses, 0);
        const std::vector<Anchor> expected = rows();
        close_statement();
        roll_back_user();
        ASSERT_EQ(rows(), sample_rows());
        for (const Anchor& held : sample_rows()) {
            SCOPED_TRACE("row " + std::to_string(held.id) + " held");
            Bytes r(length_);
            ASSERT_EQ(IsRead(table_, int4_key(held.id).data(), 0, r.data()), 1);
            const int32_t record = table_->position.record;
            const TransactionHandle other = hold_record(record);
            ASSERT_NE(other, kNoTransaction);
            const TransactionHandle user = process_->transaction;
            int waits = 0;
            on_wait_ = [&] {
                ++waits;
                EXPECT_EQ(process_->transaction, user);
                EXPECT_EQ(process_->other_transaction, kNoTransaction);
                Bytes now(length_);
                ASSERT_EQ(IsRead(table_, int4_key(held.id).data(), 0, now.data()), 1);
                EXPECT_EQ(table_->position.record, record);
                EXPECT_EQ(anchor(now.data()), held);
                ASSERT_EQ(tm_commit(other), 0);
            };
            const Outcome cut = run(c.image());
            on_wait_ = nullptr;
            ASSERT_EQ(cut.prepared, 0);
            EXPECT_EQ(cut.result, kEndOfData);
            EXPECT_EQ(cut.count, whole.count);
            EXPECT_EQ(waits, 1);
            EXPECT_EQ(rows(), expected);
            expect_indexes_agree();
            if (waits == 0) tm_rollback(other);
            close_statement();
            roll_back_user();
            ASSERT_EQ(rows(), sample_rows());
        }
    }
}

// Each preparation's row buffer by kind and mode, and the sub-transaction it opens: an
// older client always gets one, a current client when the statement asks for it (the
// flag of INSERT and DELETE, UPDATE's beside its first assignment), an UPDATE only with
// an assignment.
TEST_F(RowLockedDmlTest, preparations_size_their_row_buffers_and_open_the_sub_transaction_asked_for) {
    load(sample_rows());
    const uint32_t n = length_;
    const uint32_t granule = table_->data_file->granule;
    const uint32_t update_buffer = 3 * ((n + 16) & ~7u) + granule;
    const auto some_rows = [] { return anchor_query(&new_binary_bool_expr(kDmlLess, column(1), literal(5))->header); };
    const auto zero_k = [] { return literal(0); };
    const auto asked = [](Bytes image, size_t at) {
        store_le16(&image[at], 1);
        return image;
    };
    struct Case {
        const char* name;
        uint32_t version;
        std::function<Bytes()> image;
        uint32_t buffer;
        bool sub;
    };
    const std::vector<Case> cases = {
        {"INSERT of values, older client", 0x4002, [&] { return insert_values(stored({40, 1, std::nullopt, ""})); }, 0, true},
        {"INSERT of values, asked", 0x4003, [&] { return insert_values(stored({40, 1, std::nullopt, ""}), {}, 1); }, 0, true},
        {"INSERT of values, not asked", 0x4003, [&] { return insert_values(stored({40, 1, std::nullopt, ""})); }, 0, false},
        {"INSERT from a query, asked", 0x4003,
         [&] { return asked(insert_query(client_tree([] { return copy_query(100); }), {1, 2, 3, 4}), df::kInsertSubTransaction); },
         2 * n, true},
        {"INSERT from a query, not asked", 0x4003,
         [&] { return insert_query(client_tree([] { return copy_query(100); }), {1, 2, 3, 4}); }, 2 * n, false},
        {"DELETE of every row, asked", 0x4003, [&] { return remove(nullptr, 1); }, n + 6, true},
        {"DELETE through a query, older client", 0x4002, [&] { return remove(client_tree(some_rows)); }, n + 6, true},
        {"DELETE through a query, not asked", 0x4003, [&] { return remove(client_tree(some_rows)); }, n + 6, false},
        {"UPDATE of every row, older client", 0x4002, [&] { return update(nullptr, {{2, client_tree(zero_k)}}); },
         update_buffer, true},
        {"UPDATE through a query, asked", 0x4003,
         [&] { return update(client_tree(some_rows), {{2, client_tree(zero_k)}}, 1); }, update_buffer, true},
        {"UPDATE through a query, not asked", 0x4003,
         [&] { return update(client_tree(some_rows), {{2, client_tree(zero_k)}}); }, update_buffer, false},
        {"UPDATE without an assignment, older client", 0x4002, [&] { return update(nullptr, {}); }, update_buffer,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        session_.client_version = c.version;
        process_->flags &= static_cast<uint8_t>(~kProcTableExclusive);
        take(c.image());
        ASSERT_EQ(prep_process(process_), 0);
        EXPECT_EQ(dml_state(process_)->buffer_size, c.buffer);
        EXPECT_EQ(process_->sub_transaction != 0, c.sub);
        drop_prepared_statement();
        roll_back_user();
        process_->sub_transaction = 0;
        EXPECT_EQ(rows(), sample_rows());
    }
}

// An INSERT of values runs at table level (X on the second file only) when the user
// transaction already holds more than IX on a file of the target, or when the process
// runs its own transaction; otherwise with row locks.
TEST_F(RowLockedDmlTest, an_insert_in_a_transaction_holding_a_file_of_the_target_takes_the_table_level) {
    load(sample_rows());
    struct Case {
        const char* name;
        bool data_file;
        SetLockMode mode;
        bool own_transaction;
        bool table_level;
    };
    const Case cases[] = {
        {"IX on the data file", true, SetLockMode::ExclusiveRowIntensionLock, false, false},
        {"S on the data file", true, SetLockMode::SharedLock, false, true},
        {"SIX on the index file", false, SetLockMode::SharedExclusiveRowIntensionLock, false, true},
        {"X on the index file", false, SetLockMode::ExclusiveLock, false, true},
        {"IX on the data file, the process's own transaction", true, SetLockMode::ExclusiveRowIntensionLock, true,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t set = c.data_file ? table_->data_file->set_id : table_->index_file->set_id;
        ASSERT_GE(sql_lock_set(process_->transaction, set, c.mode, nullptr, nullptr), 0);
        process_->flags &= static_cast<uint8_t>(~(kProcTableExclusive | kProcOwnTransaction));
        if (c.own_transaction) process_->flags |= kProcOwnTransaction;
        take(insert_values(stored({60, 0, std::nullopt, ""})));
        ASSERT_EQ(prep_process(process_), 0);
        EXPECT_EQ((process_->flags & kProcTableExclusive) != 0, c.table_level);
        EXPECT_EQ(process_->other_transaction != kNoTransaction, !c.table_level);
        EXPECT_EQ(process_->table_list->entries[0].lock_modes, c.table_level ? 0x50 : 0);
        drop_prepared_statement();
        process_->flags &= static_cast<uint8_t>(~kProcOwnTransaction);
        roll_back_user();
        process_->sub_transaction = 0;
    }
}

// The held-lock rule of UPDATE and DELETE: once the query no longer locks the target
// exclusively, a user transaction holding more than IX on either file of the target
// still makes the statement table level, unless the process runs its own transaction.
TEST_F(RowLockedDmlTest, an_update_or_delete_in_a_transaction_holding_a_file_of_the_target_is_table_level) {
    load(sample_rows());
    const auto some_rows = [] { return anchor_query(&new_binary_bool_expr(kDmlLess, column(1), literal(5))->header); };
    struct Lock {
        const char* name;
        bool data_file;
        std::optional<SetLockMode> mode;
        bool own_transaction;
        int locked;
    };
    const Lock locks[] = {
        {"nothing held", true, std::nullopt, false, 0},
        {"IX on the data file", true, SetLockMode::ExclusiveRowIntensionLock, false, 0},
        {"IS on the index file", false, SetLockMode::SharedRowIntensionLock, false, 0},
        {"S on the data file", true, SetLockMode::SharedLock, false, 1},
        {"SIX on the index file", false, SetLockMode::SharedExclusiveRowIntensionLock, false, 1},
        {"X on the data file", true, SetLockMode::ExclusiveLock, false, 1},
        {"S on the data file, the process's own transaction", true, SetLockMode::SharedLock, true, 0},
    };
    const std::pair<const char*, std::function<Bytes()>> statements[] = {
        {"UPDATE", [&] { return update(client_tree(some_rows), {{2, client_tree([] { return literal(0); })}}); }},
        {"DELETE", [&] { return remove(client_tree(some_rows)); }},
    };
    for (const auto& [what, image] : statements) {
        for (const Lock& c : locks) {
            SCOPED_TRACE(std::string(what) + ", " + c.name);
            if (c.mode) {
                const uint32_t set = c.data_file ? table_->data_file->set_id : table_->index_file->set_id;
                ASSERT_GE(sql_lock_set(process_->transaction, set, *c.mode, nullptr, nullptr), 0);
            }
            process_->flags &= static_cast<uint8_t>(~(kProcTableExclusive | kProcOwnTransaction));
            take(image());
            ASSERT_EQ(prep_process(process_), 0);
            // The scan locked the target exclusively: table level, the query's modes cleared.
            ASSERT_NE(process_->flags & kProcTableExclusive, 0);
            const DmlState* state = dml_state(process_);
            ASSERT_NE(state->query_set, nullptr);
            EXPECT_EQ(state->query_set->entries[0].lock_modes, 0);
            if (c.own_transaction) process_->flags |= kProcOwnTransaction;
            uint8_t data = 9, second = 9;
            EXPECT_EQ(target_is_locked(process_, &data, &second), c.locked);
            EXPECT_EQ(data, 0);
            EXPECT_EQ(second, 0);
            drop_prepared_statement();
            process_->flags &= static_cast<uint8_t>(~kProcOwnTransaction);
            roll_back_user();
            process_->sub_transaction = 0;
        }
    }
}

// The id-counter entry of an INSERT (the set's second entry, for serial defaults):
// X on both files at table level, S on the second file only under row locks, and a row
// buffer laid out for it. Here it names the target table itself.
TEST_F(RowLockedDmlTest, the_id_counter_entry_of_an_insert_is_locked_by_the_lock_level) {
    load(sample_rows());
    struct Case {
        const char* name;
        bool row_locking;
        std::function<Bytes()> image;
        uint8_t modes;
    };
    const std::vector<Case> cases = {
        {"values, row locks", true, [&] { return insert_values(stored({60, 0, std::nullopt, ""})); }, 0x30},
        {"values, table level", false, [&] { return insert_values(stored({60, 0, std::nullopt, ""})); }, 0x55},
        {"from a query, row locks", true,
         [&] { return insert_query(client_tree([] { return copy_query(100); }), {1, 2, 3, 4}); }, 0x30},
        {"from a query, table level", false,
         [&] { return insert_query(client_tree([] { return copy_query(100); }), {1, 2, 3, 4}); }, 0x55},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.row_locking)
            process_->flags |= kProcRowLocking;
        else
            process_->flags &= static_cast<uint8_t>(~kProcRowLocking);
        process_->flags &= static_cast<uint8_t>(~kProcTableExclusive);
        take(c.image());
        QueryTableSet* set = process_->table_list;
        set->count = 2;
        set->entries[1] = target_object();
        ASSERT_EQ(prep_process(process_), 0);
        EXPECT_EQ(set->entries[1].lock_modes, c.modes);
        EXPECT_NE(set->entries[1].row_buffer, nullptr);
        drop_prepared_statement();
        roll_back_user();
        process_->sub_transaction = 0;
    }
    process_->flags |= kProcRowLocking;
}

TEST_F(RowLockedDmlTest, a_query_reading_the_target_by_a_scan_takes_the_table_level) {
    load(sample_rows());
    struct Case {
        const char* name;
        std::function<Bytes()> image;
        bool table_level;
    };
    const std::vector<Case> cases = {
        {"UPDATE over a scan of the target", [this] {
             return update(client_tree([] { return anchor_query(nullptr); }), {{2, client_tree([] { return literal(0); })}});
         }, true},
        {"DELETE over a scan of the target", [this] { return remove(client_tree([] { return anchor_query(nullptr); })); }, true},
        {"INSERT from a query", [this] {
             return insert_query(client_tree([] { return copy_query(100); }), {1, 2, 3, 4});
         }, true},
        {"INSERT of values", [this] { return insert_values(stored({70, 0, std::nullopt, ""})); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        process_->flags &= static_cast<uint8_t>(~kProcTableExclusive);
        take(c.image());
        ASSERT_EQ(prep_process(process_), 0);
        EXPECT_EQ((process_->flags & kProcTableExclusive) != 0, c.table_level);
        if (c.table_level) {
            EXPECT_EQ(process_->table_list->entries[0].lock_modes, 0x55);
        } else {
            EXPECT_NE(process_->other_transaction, kNoTransaction);
        }
        drop_prepared_statement();
    }
}

}  // namespace
}  // namespace qx::test
