// The log's files and records: a new log's bytes, record layouts and chains, set
// records, the Master checkpoint, and group commit.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "common/files/file_driver.h"
#include "common/log/error_registry.h"
#include "common/process/ticks_and_wait.h"
#include "trans/log/log_manager.h"
#include "trans/log/log_sync.h"
#include "tests/trans/dump_run.h"
#include "tests/trans/system_fixture.h"

namespace qx::test {
namespace {

using namespace logfmt;

class LogWriterTest : public LogTest {
  protected:
    void SetUp() override {
        LogTest::SetUp();
        ASSERT_EQ(rm_activate(2, 1), 0);
    }
    // A transaction with a user record commits; its waiter, with the token, is queued.
    static void commit_waiting(int* token) {
        const TransactionHandle h = begin();
        ASSERT_EQ(user(h, 4), 1);
        ASSERT_EQ(tm_commit(h), 0);
        ASSERT_EQ(tm_wait_durable(tm_last_commit_lsn, token, &record_answer), kWaitAndRetry);
    }
    static int count_kind(const std::string& kind) {
        return static_cast<int>(std::count_if(CrashSim::journal().begin(), CrashSim::journal().end(),
                                              [&](const std::string& l) { return l.rfind(kind + " ", 0) == 0; }));
    }
};

TEST_F(LogWriterTest, a_new_log_has_its_header_first_checkpoint_and_end_mark) {
    const std::string f = file("AB000001.LOG");
    ASSERT_EQ(f.size(), 174u);
    struct stat st{};
    ASSERT_EQ(::stat(install_.path("logs/AB000001.LOG").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(u16(f, 0), kStartMark);
    EXPECT_EQ(u16(f, 2), kHeader);
    EXPECT_EQ(i32(f, 4), 132);
    EXPECT_EQ(i32(f, 8), -1);
    EXPECT_EQ(u16(f, 12), 1);
    EXPECT_EQ(load_le32(f.data() + 16), kMagic);
    EXPECT_EQ(i32(f, 20), 2);
    EXPECT_EQ(i32(f, 24), 1);
    EXPECT_EQ(u16(f, 130), kTrailer);
    EXPECT_EQ(u16(f, 132 + 2), kCheckpoint);
    EXPECT_EQ(i32(f, 132 + 4), 40);
    EXPECT_EQ(i32(f, 132 + 8), 0) << "previous record: the header";
    EXPECT_EQ(i32(f, 132 + kChkStart), 132);
    EXPECT_EQ(u16(f, 172), kEndMark);

    const auto records = restart_records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0], (std::vector<long>{3, 2, 1}));
    EXPECT_EQ(records[1], (std::vector<long>{6, 2, 1, 132}));
    // The folder entry was durable before the restart file relied on it: a sync of the
    // log folder between the log's creation and the restart file's next write.
    const auto& journal = CrashSim::journal();
    const long created = find_line(journal, "create", "AB000001.LOG");
    ASSERT_GE(created, 0);
    const long recorded = find_line(journal, "write", "RESTART.SQL", created);
    ASSERT_GT(recorded, created);
    bool synced = false;
    for (long i = created; i < recorded; ++i) {
        synced |= journal[static_cast<size_t>(i)].rfind("syncdir " + install_.path("logs"), 0) == 0;
    }
    EXPECT_TRUE(synced);
}

TEST_F(LogWriterTest, user_records_are_rounded_to_whole_words) {
    const TransactionHandle h = begin();
    const struct {
        int32_t bytes;
        int32_t length;
    } cases[] = {{0, 40}, {4, 44}, {5, 44}, {12, 52}};
    for (const auto& c : cases) {
        const int32_t at = slot_end(log_file[1]);
        ASSERT_EQ(user(h, c.bytes), 1);
        EXPECT_EQ(slot_end(log_file[1]) - at, c.length) << c.bytes << " data bytes";
    }
    // Too long for an empty buffer: refused, nothing written.
    const int32_t before = slot_end(log_file[1]);
    EXPECT_EQ(user(h, 0x9000), 0);
    EXPECT_EQ(tm_global_error, kLogBufferTooSmall);
    EXPECT_EQ(slot_end(log_file[1]), before);
}

TEST_F(LogWriterTest, records_of_a_transaction_name_its_first_record_and_chain_back) {
    ASSERT_EQ(rm_recover(7, 0), 0);
    const uint32_t set = add_set(5, 7);
    const TransactionHandle a = begin();
    const TransactionHandle b = begin();
    ASSERT_EQ(user(a, 4), 1);
    ASSERT_EQ(log_grow(slot_of(b), set, 8192), 1);  // set record first, then b's first record
    ASSERT_EQ(user(a, 4), 1);
    ASSERT_EQ(log_grow(slot_of(b), set, 16384), 1);
    // b's commit names its last delete record.
    ASSERT_EQ(rm_delete(b, add_set(6, 7)), 0);
    const int32_t deleted = slot_of(b)->last_delete_position;
    ASSERT_GT(deleted, 0);
    ASSERT_EQ(tm_commit(b), 0);
    ASSERT_EQ(tm_commit(a), 0);
    ASSERT_EQ(flush_log(1), 0);
    const std::string f = file("AB000001.LOG");
    // Walk the file and group the records by the transaction they name.
    std::map<int32_t, std::vector<int32_t>> chains;
    int32_t set_record = -1;
    std::vector<std::pair<int32_t, int32_t>> ends;  // (length, +20)
    int32_t previous = -1;
    for (int32_t at = 0; u16(f, static_cast<size_t>(at)) != kEndMark;) {
        const uint16_t type = u16(f, static_cast<size_t>(at) + 2);
        const int32_t length = i32(f, static_cast<size_t>(at) + 4);
        EXPECT_EQ(i32(f, static_cast<size_t>(at) + 8), previous);
        if (type == kSetRecordType) set_record = at;
        if ((type & 0xFF) != 0 || type == kCommit) {
            const int32_t first = i32(f, static_cast<size_t>(at) + kFirst);
            const int32_t back = i32(f, static_cast<size_t>(at) + kTrnPrevious);
            auto& chain = chains[first];
            EXPECT_EQ(back, chain.empty() ? -1 : chain.back()) << "record at " << at;
            if (chain.empty()) {
                EXPECT_EQ(first, at) << "a transaction is named by its own first record";
            }
            chain.push_back(at);
            if (type == kGrow) {
                EXPECT_EQ(i32(f, static_cast<size_t>(at) + kSetRecord), set_record);
                EXPECT_GT(at, set_record);
            }
            if (type == kCommit) ends.push_back({length, i32(f, static_cast<size_t>(at) + kField20)});
            EXPECT_EQ(u16(f, static_cast<size_t>(at + length - 2)), kTrailer) << "record at " << at;
        }
        previous = at;
        at += length;
    }
    EXPECT_EQ(chains.size(), 2u);
    std::vector<size_t> sizes;
    for (const auto& [first, chain] : chains) sizes.push_back(chain.size());
    EXPECT_EQ(sizes, (std::vector<size_t>{3, 4}));  // a: user, user, commit; b: grow, grow, delete, commit
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(ends[0], (std::pair<int32_t, int32_t>{28, deleted}));
    EXPECT_EQ(ends[1], (std::pair<int32_t, int32_t>{28, -1}));
    EXPECT_EQ(log_file[1].open_transactions, 0);
}

TEST_F(LogWriterTest, the_first_master_change_in_a_file_follows_a_master_checkpoint) {
    ASSERT_EQ(rm_recover(1, 0), 0);
    const uint32_t set = add_set(9, 1);
    const TransactionHandle h = begin();
    ASSERT_EQ(log_grow(slot_of(h), set, 4096), 1);
    ASSERT_EQ(log_grow(slot_of(h), set, 8192), 1);
    ASSERT_EQ(flush_log(1), 0);
    EXPECT_EQ(checkpoints_in(1), 2) << "one checkpoint for the first change only (and the activation's)";
    const std::string f = file("AB000001.LOG");
    int32_t at = 172;  // after the first checkpoint
    ASSERT_EQ(u16(f, static_cast<size_t>(at) + 2), kCheckpoint);
    EXPECT_EQ(static_cast<uint8_t>(f[static_cast<size_t>(at) + kChkMaster]), 1);
    at += i32(f, static_cast<size_t>(at) + 4);
    EXPECT_EQ(u16(f, static_cast<size_t>(at) + 2), kSetRecordType);
    at += i32(f, static_cast<size_t>(at) + 4);
    EXPECT_EQ(u16(f, static_cast<size_t>(at) + 2), kGrow);
    // The transaction is named by its grow, not by the checkpoint or set record.
    EXPECT_EQ(i32(f, static_cast<size_t>(at) + kFirst), at);
}

TEST_F(LogWriterTest, a_commit_is_answered_only_after_one_write_and_fsync) {
    const std::string path = install_.path("logs/AB000001.LOG");
    TransactionHandle h[3];
    for (auto& handle : h) {
        handle = begin();
        ASSERT_EQ(user(handle, 4), 1);
    }
    int tokens[3];
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(tm_commit(h[i]), 0);
        EXPECT_EQ(tm_wait_durable(tm_last_commit_lsn, &tokens[i], &record_answer), kWaitAndRetry);
    }
    const uint32_t last = tm_last_commit_lsn & 0x7FFFFFFF;
    const size_t writes = count_kind("write");
    const size_t fsyncs = count_kind("fsync");
    EXPECT_TRUE(server_side().answers.empty());
    EXPECT_EQ(log_commit_service(clock_.now(), 1), 4);
    EXPECT_EQ(count_kind("write") - writes, 1u);
    EXPECT_EQ(count_kind("fsync") - fsyncs, 1u);
    ASSERT_EQ(server_side().answers.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(server_side().answers[i], (std::pair<void*, ResultCode>{&tokens[i], 0}));
    // Another descriptor sees the last commit record whole before the end mark.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    uint8_t bytes[64];
    ASSERT_EQ(::pread(fd, bytes, 30, last), 30);
    ::close(fd);
    EXPECT_EQ(load_le16(bytes + 2), kCommit);
    EXPECT_EQ(load_le16(bytes + 28), kEndMark);
    // A commit already on disk is answered at once.
    EXPECT_EQ(tm_wait_durable(1u << 31 | 132, nullptr, &record_answer), 0);
}

// A busy pass leaves the waiters to the other sessions' steps, which may queue
// commits too, until the flush delay (item 518) passes, or without one 4 ticks; an idle
// pass flushes at once.
TEST_F(LogWriterTest, commits_gather_while_the_server_is_busy_until_the_delay_passes_or_it_idles) {
    const struct {
        int32_t setting;
        uint32_t gather;
    } cases[] = {{10, 100}, {0, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        ASSERT_EQ(set_log_flush_delay(c.setting), 0);
        server_side().answers.clear();
        int token = 0;
        ASSERT_NO_FATAL_FAILURE(commit_waiting(&token));
        const size_t fsyncs = count_kind("fsync");
        clock_.advance(c.gather - 1);
        EXPECT_EQ(log_commit_service(clock_.now(), 0), 0);
        EXPECT_TRUE(server_side().answers.empty());
        EXPECT_EQ(count_kind("fsync"), fsyncs) << "nothing flushed by a busy pass";
        clock_.advance(1);
        EXPECT_GT(log_commit_service(clock_.now(), 0), 0);
        EXPECT_EQ(server_side().answers.size(), 1u);

        ASSERT_NO_FATAL_FAILURE(commit_waiting(&token));
        EXPECT_EQ(log_commit_service(clock_.now(), 0), 0);
        EXPECT_GT(log_commit_service(clock_.now(), 1), 0) << "an idle server flushes at once";
        EXPECT_EQ(server_side().answers.size(), 2u);
    }
}

// An idle pass waits for a short transaction that logged changes (begun within 4 ticks:
// its session is likely to commit next), at most 4 ticks from the first waiter; its
// commit then shares the flush. A longer one, or one that logged nothing, does not hold
// the flush.
TEST_F(LogWriterTest, an_idle_pass_gathers_briefly_while_a_short_transaction_runs) {
    const struct {
        const char* other;
        bool logs;     // the other transaction logged a change
        uint32_t age;  // its ticks when the commit queues
        int outcome;   // 0 flushed at once, 1 the other's commit joins, 2 4 ticks end it
    } cases[] = {{"short, commits", true, 0, 1},
                 {"short, still running", true, 0, 2},
                 {"long", true, 4, 0},
                 {"nothing logged", false, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.other);
        server_side().answers.clear();
        const TransactionHandle other = begin();
        if (c.logs) {
            ASSERT_EQ(user(other, 4), 1);
        }
        clock_.advance(c.age);
        int token = 0;
        ASSERT_NO_FATAL_FAILURE(commit_waiting(&token));
        const size_t fsyncs = count_kind("fsync");
        go_to_sleep(0);  // no limit left over from an earlier case
        const int work = log_commit_service(clock_.now(), 1);
        EXPECT_EQ(server_side().answers.size(), c.outcome == 0 ? 1u : 0u);
        // A gathering pass reports no work (the server waits for the requests instead
        // of spinning) and ends the process's next wait with the gathering.
        EXPECT_EQ(work, c.outcome == 0 ? 2 : 0);
        EXPECT_EQ(next_wait_limit(), c.outcome == 0 ? UINT32_MAX : 4u);
        if (c.outcome == 1) {
            clock_.advance(1);
            ASSERT_EQ(tm_commit(other), 0);
            ASSERT_EQ(tm_wait_durable(tm_last_commit_lsn, &token, &record_answer), kWaitAndRetry);
            EXPECT_GT(log_commit_service(clock_.now(), 1), 0);
            EXPECT_EQ(server_side().answers.size(), 2u) << "both in one flush";
        }
        if (c.outcome == 2) {
            clock_.advance(3);
            EXPECT_EQ(log_commit_service(clock_.now(), 1), 0);
            EXPECT_TRUE(server_side().answers.empty()) << "still within 4 ticks";
            EXPECT_EQ(next_wait_limit(), 1u) << "the wait ends with the gathering's last tick";
            clock_.advance(1);
            EXPECT_GT(log_commit_service(clock_.now(), 1), 0);
            EXPECT_EQ(server_side().answers.size(), 1u) << "4 ticks end the gathering";
        }
        EXPECT_EQ(count_kind("fsync") - fsyncs, 1u);
        if (c.outcome != 1) tm_rollback(other);
    }
}

// The crash code is the registered device error qualified with the I/O error: it
// names the file and the host's error, and stays -12679 once the registry forgets it.
TEST_F(LogWriterTest, a_failed_flush_crashes_and_answers_its_waiters_with_the_io_error_of_the_file) {
    const TransactionHandle h = begin();
    ASSERT_EQ(user(h, 4), 1);
    ASSERT_EQ(tm_commit(h), 0);
    int token = 0;
    ASSERT_EQ(tm_wait_durable(tm_last_commit_lsn, &token, &record_answer), kWaitAndRetry);
    const int32_t on_disk = log_file[1].buffer_start;
    CrashSim::inject(FaultOp::kFsync, "AB000001.LOG", 1, ENOSPC);
    log_commit_service(clock_.now(), 1);
    EXPECT_EQ(rm_state, 2);
    EXPECT_EQ(primary_error(tm_crash_error), kLogFileIoError);
    EXPECT_EQ(secondary_error(tm_crash_error), ENOSPC);
    ErrorDescription d;
    ASSERT_TRUE(get_error_description(tm_crash_error, &d));
    EXPECT_EQ(d.system, ENOSPC);
    EXPECT_NE(std::string(d.file_name).find("AB000001.LOG"), std::string::npos) << d.file_name;
    EXPECT_EQ(rm_down_error(), tm_crash_error);
    ASSERT_EQ(server_side().answers.size(), 1u);
    EXPECT_EQ(server_side().answers[0].second, tm_crash_error);
    const std::string f = file("AB000001.LOG");
    EXPECT_EQ(u16(f, static_cast<size_t>(on_disk)), kEndMark) << "the end mark alone at the buffer start";
    for (int n = 0; n < 200; ++n) reg_primary_error(kInternalError);
    EXPECT_EQ(get_error_details(tm_crash_error, nullptr), 0) << "forgotten";
    EXPECT_EQ(rm_down_error(), kLogFileIoError);
}

TEST_F(LogWriterTest, a_crash_dumps_pending_commits_and_answers_their_waiters) {
    const TransactionHandle h = begin();
    ASSERT_EQ(user(h, 4), 1);
    ASSERT_EQ(tm_commit(h), 0);
    const uint32_t lsn = tm_last_commit_lsn;
    int token = 0;
    ASSERT_EQ(tm_wait_durable(lsn, &token, &record_answer), kWaitAndRetry);
    rm_crash(kInternalError);
    ASSERT_EQ(server_side().answers.size(), 1u);
    EXPECT_EQ(server_side().answers[0].second, 0);
    const std::string f = file("AB000001.LOG");
    EXPECT_EQ(u16(f, (lsn & 0x7FFFFFFF) + 2), kCommit);
    EXPECT_EQ(u16(f, (lsn & 0x7FFFFFFF) + 28), kEndMark);
}

TEST_F(LogWriterTest, a_crash_whose_dump_fails_answers_the_waiters_with_the_crash_code) {
    const TransactionHandle h = begin();
    ASSERT_EQ(user(h, 4), 1);
    ASSERT_EQ(tm_commit(h), 0);
    int token = 0;
    ASSERT_EQ(tm_wait_durable(tm_last_commit_lsn, &token, &record_answer), kWaitAndRetry);
    const int32_t on_disk = log_file[1].buffer_start;
    CrashSim::inject(FaultOp::kWrite, "AB000001.LOG", 1, EIO);
    rm_crash(kLogFileIoError);
    ASSERT_EQ(server_side().answers.size(), 1u);
    EXPECT_EQ(server_side().answers[0], (std::pair<void*, ResultCode>{&token, kLogFileIoError}));
    const std::string f = file("AB000001.LOG");
    EXPECT_EQ(f.size(), static_cast<size_t>(on_disk) + 2);
    EXPECT_EQ(u16(f, static_cast<size_t>(on_disk)), kEndMark);
}

// The dump program reads the log apart from the product's readers: every record the
// writers make must pass its framing and image checks.
TEST_F(LogWriterTest, the_dump_program_reads_every_kind_of_record_the_writers_make) {
    ASSERT_EQ(rm_recover(7, 0), 0);
    const uint32_t data = add_set(5, 7);
    const uint32_t index = add_set(6, 7, kFileIndex);
    const TransactionHandle h = begin();
    ASSERT_EQ(log_begin(slot_of(h), 9), 1);
    ASSERT_EQ(user(h, 5), 1);
    ASSERT_EQ(log_grow(slot_of(h), data, 8192), 1);
    ASSERT_EQ(log_fdb(slot_of(h), kRenameSet, -1, "renamed.dat", data, 0x1005, 0), 1);
    std::vector<uint8_t> a(4096), b(4096), c(4096);
    for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>(i * 7);
    b = a;
    b[600] ^= 0xFF;  // a few plain runs
    for (size_t i = 1000; i < 3000; ++i) c[i] = static_cast<uint8_t>(i % 3);  // deflated
    int32_t position = 0, needed = 0;
    ASSERT_EQ(log_update(kUpdateImage, slot_of(h), data, 0, a.data(), c.data(), 4096, &position, &needed), 1);
    ASSERT_EQ(log_update(kNewBlockImage, slot_of(h), index, 4096, a.data(), b.data(), 4096, &position, &needed),
              1);
    ASSERT_EQ(tm_commit(h), 0);
    const TransactionHandle g = begin();
    ASSERT_EQ(user(g, 12), 1);
    tm_rollback(g);
    ASSERT_EQ(flush_log(1), 0);
    const DumpRun run = run_dump("log_dump", install_.path("logs/AB000001.LOG"));
    EXPECT_EQ(run.status, 0) << run.output;
    for (const char* kind : {"file header", "checkpoint", " begin ", " user ", " grow ", "rename set", "set record",
                             "update image", "new-block image", "deflated ", " commit ", " abort ",
                             "file \"set5.dat\""}) {
        EXPECT_NE(run.output.find(kind), std::string::npos) << kind << "\n" << run.output;
    }
}

// Without a stand-in file driver the group commit writes the gathered commit and hands
// its fsync to the sync thread: the pass that starts the sync answers nothing, the
// record counts as written but not as on disk (no page may follow it out) until the
// sync ends, and the pass after that answers it with 0.
TEST_F(LogWriterTest, the_sync_thread_forces_a_gathered_commit_and_a_later_pass_answers_it) {
    int token = 0;
    commit_waiting(&token);
    ASSERT_FALSE(HasFatalFailure());
    const FileDriverServices sim = FileDriverPoint::current();
    unregister_file_driver();
    clock_.advance(1000);  // the gathering is over
    const int32_t before = log_file[1].buffer_start;
    EXPECT_EQ(log_commit_service(clock_.now(), 0), 1);
    EXPECT_TRUE(log_sync_running());
    EXPECT_TRUE(server_side().answers.empty()) << "answered only once the sync ended";
    EXPECT_EQ(log_file[1].buffered, 0);
    EXPECT_GT(log_file[1].buffer_start, before) << "written";
    EXPECT_EQ(log_disk_position(1), static_cast<uint32_t>(before)) << "not yet on disk";
    log_sync_wait();
    EXPECT_GE(log_commit_service(clock_.now(), 0), 1);
    ASSERT_EQ(server_side().answers.size(), 1u);
    EXPECT_EQ(server_side().answers[0].second, 0);
    EXPECT_FALSE(log_sync_running());
    EXPECT_EQ(log_disk_position(1), static_cast<uint32_t>(log_file[1].buffer_start));
    FileDriverPoint::replace(sim);
}

// An idle pass after which the caller would pass again at once waits for the running
// sync and answers; one followed by the process's wait leaves the sync to that wait,
// which its end wakes, and the pass after the wait answers.
TEST_F(LogWriterTest, an_idle_pass_waits_for_the_sync_only_when_no_wait_follows) {
    const FileDriverServices sim = FileDriverPoint::current();
    for (const bool wait_follows : {false, true}) {
        SCOPED_TRACE(wait_follows ? "a wait follows" : "no wait follows");
        server_side().answers.clear();
        int token = 0;
        commit_waiting(&token);
        ASSERT_FALSE(HasFatalFailure());
        unregister_file_driver();
        clock_.advance(1000);  // the gathering is over
        EXPECT_EQ(log_commit_service(clock_.now(), 0), 1);
        ASSERT_TRUE(log_sync_running());
        log_commit_service(clock_.now(), 1, wait_follows);
        if (!wait_follows) {
            EXPECT_FALSE(log_sync_running());
            ASSERT_EQ(server_side().answers.size(), 1u) << "answered by the idle pass itself";
        } else {
            for (int i = 0; i < 100 && server_side().answers.empty(); ++i) {
                go_to_sleep(1000);
                log_commit_service(clock_.now(), 1, true);
            }
            ASSERT_EQ(server_side().answers.size(), 1u) << "answered after the wait";
        }
        EXPECT_EQ(server_side().answers[0], (std::pair<void*, ResultCode>{&token, 0}));
        EXPECT_EQ(log_disk_position(1), static_cast<uint32_t>(log_file[1].buffer_start));
        FileDriverPoint::replace(sim);
    }
}

// The log service's due flush (a commit older than the flush delay in the buffer)
// leaves the buffer to the group commit while sessions wait for commits: it writes
// and syncs them apart from the serving thread. A commit nobody waits for is flushed
// by the service itself.
TEST_F(LogWriterTest, a_due_flush_leaves_waited_commits_to_the_group_commit) {
    for (const bool waited : {true, false}) {
        SCOPED_TRACE(waited ? "a session waits" : "nobody waits");
        server_side().answers.clear();
        int token = 0;
        if (waited) {
            commit_waiting(&token);
            ASSERT_FALSE(HasFatalFailure());
        } else {
            const TransactionHandle h = begin();
            ASSERT_EQ(user(h, 4), 1);
            ASSERT_EQ(tm_commit(h), 0);
        }
        ASSERT_GT(log_file[1].buffered, 0);
        ASSERT_NE(log_file[1].flush_timer, 0u);
        clock_.advance(20);
        rm_service(clock_.now());
        if (!waited) {
            EXPECT_EQ(log_file[1].buffered, 0) << "flushed by the service";
            continue;
        }
        EXPECT_GT(log_file[1].buffered, 0) << "left to the group commit";
        EXPECT_TRUE(server_side().answers.empty());
        EXPECT_GE(log_commit_service(clock_.now(), 1), 1);
        EXPECT_EQ(log_file[1].buffered, 0);
        ASSERT_EQ(server_side().answers.size(), 1u);
        EXPECT_EQ(server_side().answers[0], (std::pair<void*, ResultCode>{&token, 0}));
    }
}

}  // namespace
}  // namespace qx::test
