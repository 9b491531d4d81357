// Crash recovery: which transactions are undone and redone from the restart file's
// recovery points, the passes over the logs, the kinds of recovery, the end of a log.
#include <algorithm>
#include <map>
#include <random>
#include <sstream>

#include "common/memory/server_memory.h"
#include "trans/log/log_cuts.h"

#include "tests/trans/system_fixture.h"

namespace qx::test {
namespace {

using namespace logfmt;

struct UserCall {
    LogIdentity owner;
    int32_t position;
    int direction;
};
std::vector<UserCall>& user_calls() {
    static std::vector<UserCall> calls;
    return calls;
}
ResultCode user_records(const LogIdentity* owner, int32_t position, int direction, int32_t length, const void*) {
    if (length == 4) user_calls().push_back({*owner, position, direction});
    return kOk;
}

// What recovery left at the address of a set file on disk: 'U' its update's before
// image (undone), 'R' its after image (redone), '0' neither (nothing applied).
char applied(const std::string& bytes, uint32_t address) {
    std::string at = bytes.size() >= address + 16 ? bytes.substr(address, 16) : std::string(16, '\0');
    if (at == std::string(16, static_cast<char>(SystemTest::kBeforeByte))) return 'U';
    if (at == std::string(16, static_cast<char>(SystemTest::after_byte(address)))) return 'R';
    return at == std::string(16, '\0') ? '0' : '?';
}

// The positions of the update records of a log file, by address.
std::map<uint32_t, int32_t> updates_in(const std::string& log) {
    std::map<uint32_t, int32_t> at;
    for (size_t p = kHeaderLength; p + 12 <= log.size() && load_le16(log.data() + p) == kStartMark;) {
        if (base_type(load_le16(log.data() + p + kType)) == kUpdateImage) {
            at[load_le32(log.data() + p + kImageAddress)] = static_cast<int32_t>(p);
        }
        const uint32_t length = load_le32(log.data() + p + kLength);
        if (length == 0) break;
        p += length;
    }
    return at;
}

// The file positions written to files whose path holds the text, since the mark.
std::vector<int64_t> written_at(size_t mark, const std::string& part) {
    std::vector<int64_t> out;
    for (const std::string& line : SystemTest::writes_since(mark, part)) {
        std::istringstream fields(line);
        std::string verb, path;
        int64_t position = -1;
        fields >> verb >> path >> position;
        out.push_back(position);
    }
    return out;
}

class RecoveryTest : public SystemTest {
  protected:
    void SetUp() override {
        SystemTest::SetUp();
        user_calls().clear();
    }
    // The set file of database 7 ("set<n>.dat") as it is on disk.
    std::string set_bytes(uint32_t n, int32_t database = 7) {
        return set_file("set" + std::to_string(n) + ".dat", database);
    }
};

TEST_F(RecoveryTest, open_transactions_are_undone_and_committed_ones_redone) {
    // What the child wrote, from the log files after it died.
    ASSERT_TRUE(crashed_run([&] {
        start(1, 1);
        recover(1);
        recover(7);
        const uint32_t set = add_set(1, 7);
        const uint8_t row[4] = {1, 2, 3, 4};
        const TransactionHandle t1 = begin();
        update(t1, set, 0);
        ASSERT_EQ(log_user(slot_of(t1), 0, sizeof(row), row), 1);
        flush();
        ASSERT_EQ(sync_checkpoint(1, kNoBudget, nullptr), 1);
        const TransactionHandle t2 = begin();
        update(t2, set, 512);
        ASSERT_EQ(log_user(slot_of(t2), 0, sizeof(row), row), 1);
        ASSERT_EQ(tm_commit(t2), 0);
        update(t1, set, 1024);
        flush();
        const TransactionHandle t3 = begin();
        update(t3, set, 2048);
        ASSERT_EQ(log_user(slot_of(t3), 0, sizeof(row), row), 1);
        flush();
        ASSERT_EQ(tm_commit(t3), 0);  // placed, never flushed
    }));
    const std::map<uint32_t, int32_t> at = updates_in(file(log_name_of(1, 1)));
    ASSERT_EQ(at.size(), 4u);
    start(0);
    EXPECT_EQ(rm_cold_started(), 0);
    tm_set_log_signal(&user_records);
    // The checkpoint's Master flag is 0: recovering the Master alone reads nothing.
    const size_t mark = CrashSim::journal().size();
    ASSERT_EQ(rm_recover(1, 0), 0);
    EXPECT_TRUE(written_at(mark, "set1.dat").empty());
    EXPECT_TRUE(user_calls().empty());
    ASSERT_EQ(rm_activate(1, 1), 0);
    ASSERT_EQ(rm_recover(7, 0), 0);
    // Undone: T3's update, T1's late update and T1's first one before the checkpoint;
    // redone: T2's update. The pages were written before the database counted as
    // recovered.
    const std::string bytes = set_bytes(1);
    EXPECT_EQ(applied(bytes, 2048), 'U');
    EXPECT_EQ(applied(bytes, 1024), 'U');
    EXPECT_EQ(applied(bytes, 0), 'U');
    EXPECT_EQ(applied(bytes, 512), 'R');
    EXPECT_EQ(written_at(mark, "set1.dat").size(), 4u);
    // The user records went to the handler with their transactions' identities (log
    // and first record) and their own positions: undo newest first (T3's, then T1's
    // between T1's two updates), then redo (T2's).
    ASSERT_EQ(user_calls().size(), 3u);
    EXPECT_EQ(user_calls()[0].owner, (LogIdentity{1, 1, at.at(2048)}));
    EXPECT_EQ(user_calls()[0].direction, 0);
    EXPECT_EQ(user_calls()[1].owner, (LogIdentity{1, 1, at.at(0)}));  // T1 back to its first record
    EXPECT_GT(user_calls()[1].position, at.at(0));
    EXPECT_LT(user_calls()[1].position, at.at(1024));
    EXPECT_EQ(user_calls()[1].direction, 0);
    EXPECT_GT(user_calls()[0].position, user_calls()[1].position);
    EXPECT_EQ(user_calls()[2].owner, (LogIdentity{1, 1, at.at(512)}));
    EXPECT_EQ(user_calls()[2].direction, 1);
    uint16_t flags = 0;
    EXPECT_EQ(was_db_recovered(7, &flags), 1);
    EXPECT_EQ(flags, kRecoverNormal);
    // Recovered once: no log is read again.
    const int locates = server_side().locates;
    const size_t again = CrashSim::journal().size();
    user_calls().clear();
    ASSERT_EQ(rm_recover(7, 0), 0);
    EXPECT_EQ(server_side().locates, locates);
    EXPECT_TRUE(written_at(again, "set1.dat").empty());
    EXPECT_TRUE(user_calls().empty());
}

// A Master change of a transaction open at a checkpoint is undone when the Master alone
// is recovered from that checkpoint: after an earlier committed Master change (whose set
// record the log already holds), and when a second checkpoint follows with no Master
// change in between.
TEST_F(RecoveryTest, open_master_changes_across_a_checkpoint_are_undone) {
    for (const int checkpoints : {1, 2}) {
        SCOPED_TRACE(checkpoints);
        if (checkpoints > 1) start_afresh();
        ASSERT_TRUE(crashed_run([&] {
            start(1, 1);
            recover(1);
            const uint32_t set = add_set(1, 1);
            const TransactionHandle earlier = begin();
            update(earlier, set, 0);
            ASSERT_EQ(tm_commit(earlier), 0);
            flush();
            ASSERT_EQ(sync_checkpoint(1, kNoBudget, nullptr), 1);
            const TransactionHandle open = begin();
            update(open, set, 512);
            flush();
            for (int i = 0; i < checkpoints; ++i) ASSERT_EQ(sync_checkpoint(1, kNoBudget, nullptr), 1);
        }));
        start(0);
        ASSERT_EQ(rm_recover(1, 0), 0);
        const std::string bytes = set_bytes(1, 1);
        EXPECT_EQ(applied(bytes, 512), 'U');
        EXPECT_NE(applied(bytes, 0), 'U');
    }
}

// Databases with the same recovery points are recovered in one pass over the log; one
// left behind at an older checkpoint (not recovered in the run that moved the others)
// gets a pass of its own.
TEST_F(RecoveryTest, databases_with_equal_points_share_one_pass) {
    ASSERT_TRUE(crashed_run([&] {
        start(1, 1);
        for (int32_t db : {1, 7, 8, 9}) recover(db);
        const uint32_t a = add_set(1, 7);
        const uint32_t b = add_set(2, 8);
        const uint32_t c = add_set(3, 9);
        const TransactionHandle t = begin();
        update(t, a, 0);
        update(t, b, 0);
        update(t, c, 0);
        ASSERT_EQ(tm_commit(t), 0);
        flush();
    }));
    ASSERT_TRUE(crashed_run([&] {
        start(0, 1);
        for (int32_t db : {1, 7, 8}) recover(db);
        ASSERT_EQ(sync_checkpoint(1, kNoBudget, nullptr), 1);
        const uint32_t a = add_set(1, 7);
        const TransactionHandle t = begin();
        update(t, a, 512);
        ASSERT_EQ(tm_commit(t), 0);
        flush();
    }));
    // The second run redid the first one's changes of 7 and 8 when it recovered them.
    EXPECT_EQ(applied(set_bytes(1, 7), 0), 'R');
    EXPECT_EQ(applied(set_bytes(2, 8), 0), 'R');
    EXPECT_EQ(applied(set_bytes(3, 9), 0), '0');
    start(0);
    const int before = server_side().locates;
    const size_t mark = CrashSim::journal().size();
    auto* list = static_cast<int32_t*>(sql_malloc(4 * sizeof(int32_t)));
    list[0] = 3;
    list[1] = 7;
    list[2] = 8;
    list[3] = 9;
    ASSERT_EQ(rm_recover_list(list, 0), 0);
    EXPECT_EQ(server_side().locates - before, 2);
    // Redone now: 7's change after the checkpoint only, none of 8's, and 9's from its
    // older point.
    EXPECT_EQ(written_at(mark, "sales/set1.dat"), (std::vector<int64_t>{512}));
    EXPECT_TRUE(written_at(mark, "stock/set2.dat").empty());
    EXPECT_EQ(written_at(mark, "parts/set3.dat"), (std::vector<int64_t>{0}));
    EXPECT_EQ(applied(set_bytes(1, 7), 512), 'R');
    EXPECT_EQ(applied(set_bytes(3, 9), 0), 'R');
    for (int32_t db : {7, 8, 9}) EXPECT_EQ(was_db_recovered(db, nullptr), 1) << db;
}

TEST_F(RecoveryTest, kinds_of_recovery) {
    ASSERT_TRUE(crashed_run([&] {
        start(1, 1);
        recover(1);
        recover(7);
        const TransactionHandle t = begin();
        update(t, add_set(1, 7), 0);
        flush();
    }));
    start(0);
    ASSERT_EQ(rm_recover(1, 0), 0);
    // Kind 2 reads no log and records the database as recovered cold.
    const int locates = server_side().locates;
    ASSERT_EQ(rm_recover(8, 2), 0);
    EXPECT_EQ(server_side().locates, locates);
    int kind = -1;
    EXPECT_EQ(rm_recovered(8, &kind), 1);
    EXPECT_EQ(kind, 2);
    // A failing set stops a normal recovery; nothing is recorded as recovered.
    CrashSim::inject(FaultOp::kOpen, "set1.dat", 1, EIO);
    EXPECT_EQ(primary_error(rm_recover(7, 0)), kSystemIoError);
    EXPECT_EQ(rm_recovered(7, &kind), 0);
    EXPECT_EQ(applied(set_bytes(1), 0), '0');
    // Kind 1 tolerates it: the database is recovered with flag 2, the failing set left
    // as it was.
    CrashSim::inject(FaultOp::kOpen, "set1.dat", 1, EIO);
    ASSERT_EQ(rm_recover(7, 1), 0);
    EXPECT_EQ(rm_recovered(7, &kind), 1);
    EXPECT_EQ(kind, 1);
    uint16_t flags = 0;
    EXPECT_EQ(was_db_recovered(7, &flags), 1);
    EXPECT_EQ(flags, kRecoverTolerant);
    EXPECT_EQ(applied(set_bytes(1), 0), '0');
}

// A winner's commit record removes the files of its chain of deletes: the child died
// with its commit on disk before the deleted set's file (under its deletion name) was
// removed.
TEST_F(RecoveryTest, winners_commit_removes_its_deleted_files) {
    ASSERT_TRUE(crashed_run([&] {
        start(1, 1);
        recover(1);
        recover(7);
        const uint32_t set = new_set("gone.dat", 4096);
        const TransactionHandle t = begin();
        ASSERT_EQ(rm_delete(t, set), 0);
        ASSERT_EQ(tm_commit(t), 0);
        flush();  // on disk, but the group commit that removes the file never came
    }));
    ASSERT_EQ(set_folder().size(), 1u) << "the file under its deletion name";
    EXPECT_FALSE(set_file_exists("gone.dat"));
    start(0);
    ASSERT_EQ(rm_recover(1, 0), 0);
    ASSERT_EQ(rm_recover(7, 0), 0);
    EXPECT_TRUE(set_folder().empty());
}

// The previous log's changes came after some of the active log's (a cut between), and
// it was closed; two checkpoints of the active log followed. Its closing checkpoint
// has nothing after it, so recovery redoes the active log from its own start only: the
// changes before that start are not redone again.
TEST_F(RecoveryTest, closed_previous_log_leaves_the_active_log_its_own_start) {
    ASSERT_TRUE(crashed_run([&] {
        start(1, 1);
        recover(1);
        recover(7);
        const uint32_t set = add_set(1, 7);
        const TransactionHandle old_one = begin();
        update(old_one, set, 0);
        ASSERT_EQ(rm_activate(1, 2), 0);
        const TransactionHandle t1 = begin();
        update(t1, set, 512);
        ASSERT_EQ(tm_commit(t1), 0);
        ASSERT_EQ(log_cut_before(slot_of(old_one)), 1);
        update(old_one, set, 1024);
        ASSERT_EQ(tm_commit(old_one), 0);
        flush();
        ASSERT_EQ(rm_deactivate(1, 1), 0);
        ASSERT_EQ(sync_checkpoint(0, kNoBudget, nullptr), 1);
        const TransactionHandle t2 = begin();
        update(t2, set, 2048);
        ASSERT_EQ(tm_commit(t2), 0);
        ASSERT_EQ(sync_checkpoint(0, kNoBudget, nullptr), 1);
        const TransactionHandle t3 = begin();
        update(t3, set, 4096);
        ASSERT_EQ(tm_commit(t3), 0);
        flush();
    }));
    start(0);
    ASSERT_EQ(rm_recover(1, 0), 0);
    const size_t mark = CrashSim::journal().size();
    ASSERT_EQ(rm_recover(7, 0), 0);
    // T3's change alone is redone; the earlier ones are not applied again.
    EXPECT_EQ(written_at(mark, "set1.dat"), (std::vector<int64_t>{4096}));
    const std::string bytes = set_bytes(1);
    EXPECT_EQ(applied(bytes, 4096), 'R');
    for (uint32_t address : {0u, 512u, 1024u, 2048u}) EXPECT_EQ(applied(bytes, address), '0') << address;
}

// A log cut behind its last checkpoint, losing the commit of its last transaction:
// where the restart file knows a record past the cut (the first record of a backup),
// the start refuses (-12677) instead of recovering the log as if whole; where it knows
// none, nothing stored tells the cut from an end that never reached the disk: the log
// ends at the cut and the transaction is undone.
TEST_F(RecoveryTest, a_log_cut_before_a_record_the_restart_file_knows_is_refused) {
    for (const bool backup : {true, false}) {
        SCOPED_TRACE(backup ? "a backup's first record past the cut" : "nothing known past the cut");
        if (!backup) start_afresh();
        int32_t cut = -1;
        ASSERT_TRUE(crashed_run([&] {
            start(1, 1);
            recover(1);
            recover(7);
            const uint32_t set = add_set(1, 7);
            ASSERT_EQ(sync_checkpoint(1, kNoBudget, nullptr), 1);
            const TransactionHandle t = begin();
            write_text(t, set, 1024, "cut");
            ASSERT_EQ(tm_commit(t), 0);
            group_flush();
            if (backup) {
                uint8_t description[68] = {};
                std::memcpy(description, "bk", 2);
                store_le32(description + 52, 1);
                store_le32(description + 56, 1);
                store_le32(description + 60, static_cast<uint32_t>(log_end_position() - 28));  // the commit
                ASSERT_EQ(res_db_backup(7, 1, description), 0);
            }
        }));
        const std::string name = "logs/" + log_name_of(1, 1);
        std::string log = install_.read_file(name);
        size_t end = kHeaderLength;
        while (end + 2 <= log.size() && load_le16(log.data() + end) == kStartMark) end += load_le32(log.data() + end + kLength);
        ASSERT_EQ(load_le16(log.data() + end), kEndMark);
        cut = static_cast<int32_t>(end - 28 + 10);  // inside the commit record
        log.resize(static_cast<size_t>(cut));
        install_.write_file(name, log);

        start(0);
        ASSERT_EQ(rm_recover(1, 0), 0);
        if (backup) {
            const ResultCode code = rm_activate(1, 1);
            EXPECT_EQ(primary_error(code != 0 ? code : rm_recover(7, 0)), kLogFileCorrupted);
            EXPECT_EQ(rm_recovered(7, nullptr), 0) << "the database is not recovered";
            drop_this_run();
            continue;
        }
        ASSERT_EQ(rm_activate(1, 1), 0);
        ASSERT_EQ(rm_recover(7, 0), 0);
        EXPECT_EQ(applied(set_bytes(1), 1024), '0') << "the cut transaction undone";
    }
}

// Both copies of the restart file cut short (a torn append loses one record, not
// several): the logs show records it lost. The start refuses with the restart file
// named (-12675 registered against RESTART.SQL) instead of going on from the older
// state it shows, continuing a log from an old checkpoint or deleting a log whose
// activation it lost as a leftover, and leaves the logs as they were.
TEST_F(RecoveryTest, a_restart_file_behind_its_logs_is_refused_and_named) {
    struct Case {
        const char* what;
        int first_log;  // 0: the temporary log first, as a new installation's start
        int records;    // of the restart file kept; -1: up to the activation of log 2
    };
    // 0 header, 1 crash, 2 log activated, 3 its first checkpoint, 4 and 5 recovered,
    // then one checkpoint per transaction.
    const Case cases[] = {{"the last checkpoints of the active log lost", 1, 8},
                          {"the active log's activation lost", 1, -1},
                          {"the activation of the log after the temporary one lost", 0, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (&c != cases) start_afresh();
        ASSERT_TRUE(crashed_run([&] {
            start(1);
            ASSERT_EQ(rm_activate(1, c.first_log), 0);
            recover(1);
            recover(7);
            const uint32_t set = add_set(1, 7);
            // The temporary log is left at once, as the first start leaves it.
            const int switch_at = c.first_log == 0 ? 0 : 3;
            for (int i = 0; i < 6; ++i) {
                if (i == switch_at) {
                    ASSERT_EQ(rm_activate(1, c.first_log + 1), 0);
                    if (c.first_log == 0) {
                        ASSERT_EQ(rm_deactivate(1, 0), 0);
                    }
                }
                const TransactionHandle t = begin();
                write_text(t, set, 1024 + 64 * i, "row");
                ASSERT_EQ(tm_commit(t), 0);
                group_flush();
                ASSERT_EQ(sync_checkpoint((c.first_log + (i < switch_at ? 0 : 1)) & 1, kNoBudget, nullptr), 1);
            }
        }));
        for (const char* copy : {"r0/RESTART.SQL", "r1/RESTART.SQL"}) {
            std::string f = install_.read_file(copy);
            size_t end = 0;
            for (int r = 0; c.records < 0 ? load_le16(f.data() + end + 2) != restartfmt::kLogActivated || r < 3 : r < c.records;
                 ++r) {
                end += load_le32(f.data() + end + 8);
            }
            f.resize(end + 20);  // into the next record
            install_.write_file(copy, f);
        }
        const std::string log = file(log_name_of(1, c.first_log + (c.records < 0 ? 1 : 0)));
        const size_t mark = CrashSim::journal().size();
        EXPECT_EQ(primary_error(warm_start()), kRestartFileCorrupted);
        bool named = false;
        for (int n = 0; n < 4 && !named; ++n) {
            const int32_t id = get_previous_error(n);
            ErrorDescription d;
            named = primary_error(id) == kRestartFileCorrupted && get_error_description(id, &d) &&
                    d.file_name != nullptr && std::string(d.file_name) == "RESTART.SQL";
        }
        EXPECT_TRUE(named) << "the restart file is named";
        EXPECT_EQ(file(log_name_of(1, c.first_log + (c.records < 0 ? 1 : 0))), log) << "the log is left as it was";
        EXPECT_EQ(find_line(journal_since(mark), "write", "logs/"), -1);
        EXPECT_EQ(find_line(journal_since(mark), "delete", "logs/"), -1);
        drop_this_run();
    }
}

// A power loss in the last flush left one 512-byte sector of it as it was before:
// zeros, inside a record whose head and trailer arrived. The record is framed but torn;
// recovery ends the log before it (its commit, after it, is not seen) instead of
// replaying a page with a hole, keeps the commit flushed before, and leaves only
// zeros behind the end mark. A record whose zeros are its data is not torn.
TEST_F(RecoveryTest, a_record_with_a_torn_sector_ends_the_log_and_is_not_replayed) {
    constexpr uint32_t kPage = 4096;
    constexpr uint32_t kLength = 4096;
    std::vector<uint8_t> noise(kLength);
    std::mt19937 draw(7);
    for (uint8_t& byte : noise) byte = static_cast<uint8_t>(draw());
    std::vector<uint8_t> mostly_zeros(kLength, 0);
    mostly_zeros[0] = 1;
    ASSERT_TRUE(crashed_run([&] {
        start(1, 1);
        recover(1);
        recover(7);
        const uint32_t set = add_set(1, 7);
        const TransactionHandle first = begin();
        write_text(first, set, 1024, "kept");
        ASSERT_EQ(rm_write(first, set, 2 * kPage, mostly_zeros.data(), kLength), 0);
        ASSERT_EQ(tm_commit(first), 0);
        group_flush();
        const TransactionHandle torn = begin();
        ASSERT_EQ(rm_write(torn, set, kPage, noise.data(), kLength), 0);
        ASSERT_EQ(tm_commit(torn), 0);
        group_flush();
    }));
    const std::string name = "logs/" + log_name_of(1, 1);
    std::string log = install_.read_file(name);
    const std::map<uint32_t, int32_t> at = updates_in(log);
    ASSERT_EQ(at.count(kPage), 1u);
    const int32_t record = at.at(kPage);
    ASSERT_LT(static_cast<size_t>(record) + 12, log.size());
    const int64_t sector = (record / 512 + 2) * 512;  // wholly inside the record
    ASSERT_LT(sector + 512, record + static_cast<int64_t>(load_le32(log.data() + record + kLength)));
    std::fill(log.begin() + sector, log.begin() + sector + 512, '\0');
    install_.write_file(name, log);

    start(0);
    ASSERT_EQ(rm_recover(1, 0), 0);
    ASSERT_EQ(rm_activate(1, 1), 0);
    ASSERT_EQ(rm_recover(7, 0), 0);
    const std::string bytes = set_bytes(1);
    EXPECT_EQ(bytes.substr(1024, 5), std::string("kept\0", 5));
    EXPECT_TRUE(bytes.substr(2 * kPage, kLength) == std::string(mostly_zeros.begin(), mostly_zeros.end()))
        << "a record of zeros is no tear";
    EXPECT_TRUE(bytes.substr(kPage, kLength) == std::string(kLength, '\0')) << "the torn record is not replayed";
    const std::string after = install_.read_file(name);
    ASSERT_GT(after.size(), static_cast<size_t>(record) + 2);
    EXPECT_EQ(load_le16(after.data() + record), kEndMark) << "the log ends before the torn record";
    EXPECT_EQ(after.find_first_not_of('\0', static_cast<size_t>(record) + 2), std::string::npos)
        << "only zeros behind the end";
}

// A page holding a committed change of the previous log takes a change under the
// active log: logging that change's image marks the page as the active log's, so the
// page must reach its file before anything else is logged. Here the next image, the
// Master's first in the active log, checkpoints both logs: the previous log's
// checkpoint counts its changes as written, so one only in memory then is lost to a
// power loss (unsynced writes dropped), and the page comes back without it.
TEST_F(RecoveryTest, a_page_taken_over_by_the_active_log_reaches_its_file_before_a_checkpoint) {
    constexpr uint32_t kPage = 1024;
    ASSERT_TRUE(crashed_run([&] {
        start(1, 1);
        recover(1);
        recover(7);
        const uint32_t set = add_set(1, 7);
        const uint32_t master = add_set(2, 1);
        const TransactionHandle straggler = begin();  // keeps log 1 in use after the switch
        update(straggler, set, 8192);
        uint8_t page[512] = {};
        std::memcpy(page, "first", 5);
        const TransactionHandle a = begin();
        ASSERT_EQ(rm_write(a, set, kPage, page, sizeof(page)), 0);
        ASSERT_EQ(tm_commit(a), 0);
        group_flush();
        ASSERT_EQ(rm_activate(1, 2), 0);
        std::memcpy(page + 64, "second", 6);
        const TransactionHandle b = begin();
        ASSERT_EQ(rm_write(b, set, kPage, page, sizeof(page)), 0);
        write_text(b, master, 1024, "master");
        ASSERT_EQ(tm_commit(b), 0);
        group_flush();
        CrashSim::crash(CrashMode::kDrop, 1);
    }));
    start(0);
    ASSERT_EQ(rm_recover(1, 0), 0);
    ASSERT_EQ(rm_activate(1, 2), 0);
    ASSERT_EQ(rm_recover(7, 0), 0);
    const std::string bytes = set_bytes(1);
    EXPECT_EQ(bytes.substr(kPage, 6), std::string("first\0", 6)) << "the previous log's commit";
    EXPECT_EQ(bytes.substr(kPage + 64, 7), std::string("second\0", 7)) << "the active log's commit";
}

class BigImageRecovery : public RecoveryTest {
  protected:
    BigImageRecovery() {
        log_buffer_size_ = 0x40000;
        cache_size_ = 0x800000;
    }
};

// A block rewritten over zeros of its data: the zeros of its first image lie inside a
// run of changed words. Its runs are too long to be deflated, so they are stored plain;
// they never hold a sector of zeros, so recovery does not take the record for a torn
// one and end the log before it, losing it and the commits after it.
TEST_F(BigImageRecovery, an_image_whose_data_holds_zeros_is_no_torn_record) {
    constexpr uint32_t kLength = 0x12000;
    std::mt19937 draw(9);
    std::vector<uint8_t> before(kLength), after(kLength);
    for (uint32_t i = 0; i < kLength; ++i) {
        before[i] = i >= 0x1000 && i < 0x4000 ? 0 : static_cast<uint8_t>(draw() | 1);
        after[i] = static_cast<uint8_t>(draw() | 1);
    }
    ASSERT_TRUE(crashed_run([&] {
        start(1, 1);
        recover(1);
        recover(7);
        const uint32_t set = add_set(1, 7);
        const TransactionHandle first = begin();
        ASSERT_EQ(rm_write(first, set, 0, before.data(), kLength), 0);
        ASSERT_EQ(tm_commit(first), 0);
        ASSERT_EQ(sync_checkpoint(1, kNoBudget, nullptr), 1);
        const TransactionHandle second = begin();
        ASSERT_EQ(rm_write(second, set, 0, after.data(), kLength), 0);
        ASSERT_EQ(tm_commit(second), 0);
        const TransactionHandle third = begin();
        write_text(third, set, kLength + 1024, "last");
        ASSERT_EQ(tm_commit(third), 0);
        group_flush();
    }));
    start(0);
    ASSERT_EQ(rm_recover(1, 0), 0);
    ASSERT_EQ(rm_activate(1, 1), 0);
    ASSERT_EQ(rm_recover(7, 0), 0);
    std::string bytes = set_bytes(1);
    EXPECT_GE(bytes.size(), kLength + 1029) << "the file as the last commit grew it";
    bytes.resize(std::max<size_t>(bytes.size(), kLength + 1029));
    EXPECT_TRUE(bytes.compare(0, kLength, std::string(after.begin(), after.end())) == 0) << "the rewrite redone";
    EXPECT_EQ(bytes.substr(kLength + 1024, 5), std::string("last\0", 5)) << "the commit after it";
}

#if defined(QX_TEST_HOOKS) && QX_TEST_HOOKS
// A crash between a new log's activation record and its first checkpoint record leaves
// the databases' start in the older log; the new log, continued at the next start,
// receives committed changes before any checkpoint of it is recorded. They are redone.
TEST_F(RecoveryTest, changes_in_a_log_after_the_databases_start_are_redone) {
    ASSERT_TRUE(crashed_run([&] {
        start(1, 1);
        recover(1);
        recover(7);
        arm_crash_point("log.activate.after_restart_record", 1);
        rm_activate(1, 2);
    }));
    ASSERT_TRUE(crashed_run([&] {
        start(0);
        recover(1);
        ASSERT_EQ(rm_activate(1, 2), 0);
        recover(7);
        const TransactionHandle t = begin();
        update(t, add_set(1, 7), 4096);
        ASSERT_EQ(tm_commit(t), 0);
        flush();
    }));
    start(0);
    const size_t mark = CrashSim::journal().size();
    ASSERT_EQ(rm_recover(1, 0), 0);
    ASSERT_EQ(rm_recover(7, 0), 0);
    EXPECT_EQ(written_at(mark, "set1.dat"), (std::vector<int64_t>{4096}));
    EXPECT_EQ(applied(set_bytes(1), 4096), 'R');
}
#endif

// A flush cut at a 512-byte boundary after the log's last recorded checkpoint: recovery
// ends the log at its last whole record and writes the end mark there, once;
// continuing the log finds the same end.
TEST_F(RecoveryTest, torn_tail_after_the_recorded_checkpoint_ends_the_log_once) {
    ASSERT_TRUE(crashed_run([&] {
        start(1, 1);
        recover(1);
        recover(7);
        const uint32_t set = add_set(1, 7);
        const TransactionHandle t = begin();
        for (uint32_t i = 0; i < 40; ++i) update(t, set, i * 512);
        flush();
    }));
    FileDescriptorBlock fdb{};
    log_file_name(1, 1, 1, &fdb);
    const std::string name = std::string("logs/") + fdb.name;
    const std::string whole = install_.read_file(name);
    const size_t cut = (whole.size() - 100) / 512 * 512;
    ASSERT_GT(cut, 600u);
    install_.write_file(name, whole.substr(0, cut));
    start(0);
    const size_t journal = CrashSim::journal().size();
    ASSERT_EQ(rm_recover(1, 0), 0);
    ASSERT_EQ(rm_recover(7, 0), 0);
    ASSERT_EQ(rm_activate(1, 1), 0);
    int end_marks = 0;
    for (size_t i = journal; i < CrashSim::journal().size(); ++i) {
        const std::string& line = CrashSim::journal()[i];
        if (line.rfind("write ", 0) == 0 && line.find(fdb.name) != std::string::npos &&
            line.substr(line.size() - 2) == " 2") {
            ++end_marks;
        }
    }
    EXPECT_EQ(end_marks, 1);
    const std::string now = install_.read_file(name);
    const int32_t end = slot_end(log_file[1]);
    ASSERT_LT(static_cast<size_t>(end) + 2, cut + 1);
    EXPECT_EQ(load_le16(now.data() + end), kEndMark);
    // The whole records before the cut were the open transaction's: undone.
    const std::string bytes = set_bytes(1);
    int undone = 0;
    for (uint32_t i = 0; i < 40; ++i) {
        const char state = applied(bytes, i * 512);
        EXPECT_NE(state, 'R') << i;
        undone += state == 'U';
    }
    EXPECT_GT(undone, 10);
}

TEST_F(RecoveryTest, bad_record_before_the_recorded_checkpoint_is_corruption) {
    int32_t bad = -1;
    ASSERT_TRUE(crashed_run([&] {
        start(1, 1);
        recover(1);
        recover(7);
        const TransactionHandle t = begin();
        update(t, add_set(1, 7), 0);
        flush();
        ASSERT_EQ(sync_checkpoint(1, kNoBudget, nullptr), 1);
    }));
    FileDescriptorBlock fdb{};
    log_file_name(1, 1, 1, &fdb);
    const std::string name = std::string("logs/") + fdb.name;
    std::string bytes = install_.read_file(name);
    // The update record is the first transaction record after the first checkpoint.
    for (size_t at = 132; at + 4 < bytes.size(); at += load_le32(bytes.data() + at + kLength)) {
        if (base_type(load_le16(bytes.data() + at + kType)) == kUpdateImage) {
            bad = static_cast<int32_t>(at);
            break;
        }
    }
    ASSERT_GT(bad, 0);
    const uint32_t length = load_le32(bytes.data() + bad + kLength);
    bytes[static_cast<size_t>(bad) + length - 2] = 0;  // its trailer
    install_.write_file(name, bytes);
    start(0);
    ASSERT_EQ(rm_recover(1, 0), 0);
    EXPECT_EQ(rm_recover(7, 0), kLogFileCorrupted);
    EXPECT_EQ(was_db_recovered(7, nullptr), 0);
}

}  // namespace
}  // namespace qx::test
