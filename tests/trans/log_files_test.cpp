// Reading logs, switching and closing them in the service, continuing a log after a
// kill, and the log manager's life cycle.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "common/log/protocol_log.h"
#include "tests/trans/system_fixture.h"

namespace qx::test {
namespace {

using namespace logfmt;

// These tests run the log manager through activation, appending, switching, closing and restart,
// and check both the slots in log_file and the bytes in the files. Most activate log 1, append
// with commit_records, then let rm_service do the switching, checkpointing or closing at a clock
// time the test sets. Logs 1 and 3 sit in slot 1, and logs 0 and 2 in slot 0, so activating log 3
// takes the slot that log 1 held. Restart tests do the first run in killed_child, after which only
// what reached the files is left to continue from.
class LogFilesTest : public LogTest {
  protected:
    // A committed transaction of n user records; flushed.
    void commit_records(int n, int32_t bytes = 4) {
        // A failed ASSERT in this helper leaves only the helper; the calling test runs on with the
        // failure recorded. The flush makes log_file[...].buffer_start the end of what was just
        // written, which the callers compare with walked positions.
        const TransactionHandle h = begin();
        for (int i = 0; i < n; ++i) ASSERT_EQ(user(h, bytes), 1);
        ASSERT_EQ(tm_commit(h), 0);
        ASSERT_EQ(flush_log(active_log), 0);
    }
    // Runs the work in a forked child that then dies by SIGKILL; this process then
    // starts again as the next server run, reading what the child recorded.
    static void killed_child(const std::function<void()>& work) {
        const pid_t child = ::fork();
        // The child must never return into the test runner, so _exit stands behind the kill.
        // Failures and variables set in the child stay in its own memory; the parent learns about
        // the run only from the files.
        if (child == 0) {
            work();
            ::kill(::getpid(), SIGKILL);
            ::_exit(1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // The signal is checked so that a child that ended in some other way is not taken for a
        // killed server. Only then is the state inherited from before the fork dropped and the
        // next run started.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        drop_this_run();
        start(0);
    }
    // Returns where each record starts, header included, so the size of the result counts records
    // and *end is the position of the end mark.
    std::vector<int32_t> walk(const char* name, int32_t* end) {
        std::vector<int32_t> positions;
        for (const Walked& record : walk_records(name, end)) positions.push_back(record.at);
        return positions;
    }
};

TEST_F(LogFilesTest, linked_reads_past_the_flushed_end_come_from_the_writers_buffer) {
    ASSERT_EQ(rm_activate(2, 1), 0);
    // The writer keeps a reader of its own on its log. That reader is linked to the slot's buffer
    // and can see records that no flush has written yet.
    const int reader = log_file[1].reader;
    const int32_t flushed = log_file[1].buffer_start;
    const TransactionHandle h = begin();
    ASSERT_EQ(user(h, 12), 1);
    const uint64_t reads = log_reader_file_reads;
    ResultCode error = -1;
    const uint8_t* rec = seq_read_log(reader, flushed, &error);
    ASSERT_NE(rec, nullptr);
    // The record was appended to an empty buffer, so it starts at its first byte. Getting this
    // very address back shows that nothing was copied, and the unchanged read counter shows that
    // the file was not touched.
    EXPECT_EQ(rec, log_file[1].buffer);
    EXPECT_EQ(load_le16(rec + kType), kUser);
    EXPECT_EQ(log_reader_file_reads, reads);
    // Past the buffered records: the end, error 0, end flag.
    EXPECT_EQ(seq_read_log(reader, slot_end(log_file[1]), &error), nullptr);
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(seq_eof_log(reader));
    uint8_t copy[64];
    // read_slot_record hands out a copy in the caller's memory, also for a record that is still
    // only buffered.
    EXPECT_EQ(read_slot_record(1, static_cast<uint32_t>(flushed), copy, sizeof(copy)), 0);
    EXPECT_EQ(load_le32(copy + kUserSize), 12u);
}

TEST_F(LogFilesTest, what_data_sets_ask_of_the_log_follows_its_slots) {
    EXPECT_EQ(log_active_restart_id(), 0u) << "no log active yet";
    // 0xFFFFFFFF is the answer for a slot without a log, which keeps it apart from real positions,
    // as those stay below 0x80000000.
    EXPECT_EQ(log_disk_position(1), 0xFFFFFFFFu);
    uint8_t copy[64];
    EXPECT_EQ(read_slot_record(1, 172, copy, sizeof(copy)), kTmDown) << "a slot not in use";
    ASSERT_EQ(rm_activate(2, 1), 0);
    EXPECT_EQ(log_active_restart_id(), 2u);
    EXPECT_EQ(log_disk_position(1), 172u);
    const TransactionHandle h = begin();
    ASSERT_EQ(user(h, 4), 1);
    EXPECT_EQ(log_disk_position(1), 172u) << "buffered, not on disk";
    EXPECT_EQ(flush_log(1), 0);
    // A user record with 4 data bytes takes 44 bytes in the log, so the flushed end moves from 172
    // to 216. Other tests here rely on the same size.
    EXPECT_EQ(log_disk_position(1), 172u + 44u);
    EXPECT_EQ(read_slot_record(1, 172, copy, sizeof(copy)), 0);
    EXPECT_EQ(load_le16(copy + kType), kUser);
    EXPECT_EQ(read_slot_record(1, 0x80000000u, copy, sizeof(copy)), kLogFileCorrupted) << "beyond any position";
    tm_rollback(h);
}

TEST_F(LogFilesTest, a_file_reader_stops_at_the_end_mark) {
    ASSERT_EQ(rm_activate(2, 1), 0);
    commit_records(3);
    ASSERT_EQ(flush_log(1), 0);
    int32_t end = 0;
    const auto positions = walk("AB000001.LOG", &end);
    EXPECT_EQ(positions.size(), 2u + 4u);  // header, checkpoint, three users, commit
    EXPECT_EQ(end, log_file[1].buffer_start);
}

// A reader of its own (not the writer's) that met the end mark inside a grown chunk
// holds the end mark and zeros in its window; once more records are flushed there it
// reads them, not the stale bytes.
TEST_F(LogFilesTest, a_file_reader_at_the_end_reads_the_records_flushed_after_it) {
    ASSERT_EQ(rm_activate(2, 1), 0);
    for (int i = 0; i < 70; ++i) commit_records(1, 1000);
    // The reader below loads 4096 bytes at a time. With more than 4096 bytes of file behind the
    // end, its window at the end mark can be filled completely, with zeros after the mark.
    ASSERT_GT(file("AB000001.LOG").size(), static_cast<size_t>(log_file[1].buffer_start) + 4096)
        << "the end lies inside a zeroed chunk";
    FileDescriptorBlock fdb{};
    // The number 99 gives this reader an identity different from the writer's fdb, so it gets its
    // own table entry and window instead of the linked reader.
    set_fdb(&fdb, "AB000001.LOG", 99, 0, kCurrentStorage, kFileLog);
    fdb.device = 1;
    const int r = seq_lock_log(&fdb, kLockShared);
    ASSERT_GE(r, 0);
    ASSERT_EQ(seq_open_log(r, 4096), 0);
    const auto read_on = [&](int32_t* at) {
        int records = 0;
        ResultCode error = 0;
        // The position moves on by each record's length and stops on the end mark. It is kept
        // between calls, so the next call asks again for the very position where the end mark
        // stood and the first new record now starts.
        while (const uint8_t* rec = seq_read_log(r, *at, &error)) {
            *at += static_cast<int32_t>(load_le32(rec + kLength));
            ++records;
        }
        EXPECT_EQ(error, 0);
        EXPECT_TRUE(seq_eof_log(r));
        return records;
    };
    int32_t at = 0;
    EXPECT_EQ(read_on(&at), 2 + 70 * 2);
    EXPECT_EQ(at, log_file[1].buffer_start);
    // The second round shows that the window is refreshed each time the end is met, not just the
    // first time.
    for (int round = 0; round < 2; ++round) {
        commit_records(2);
        EXPECT_EQ(read_on(&at), 3) << "two user records and the commit, round " << round;
        EXPECT_EQ(at, log_file[1].buffer_start);
    }
    EXPECT_EQ(seq_unlock_log(r), 0);
}

TEST_F(LogFilesTest, locks_conflict_and_the_table_holds_sixteen_files) {
    FileDescriptorBlock a{};
    set_fdb(&a, "A.LOG", 3, 1, kCurrentStorage, kFileLog);
    const int shared = seq_lock_log(&a, kLockShared);
    ASSERT_GE(shared, 0);
    // A second shared lock on the same file yields the same reader, so it takes no further table
    // entry.
    EXPECT_EQ(seq_lock_log(&a, kLockShared), shared);
    EXPECT_EQ(seq_lock_log(&a, kLockExclusive), kObjectLocked);
    FileDescriptorBlock b = a;
    b.group = 2;
    ASSERT_GE(seq_lock_log(&b, kLockExclusive), 0);
    EXPECT_EQ(seq_lock_log(&b, kLockShared), kObjectLocked);
    int held = 2;
    // The files a and b already hold two entries. Groups 3 to 16 take the other fourteen, and
    // group 1000 then finds the table full. No lock is given back in between, as that would free
    // an entry.
    for (int g = 3; held < kLogReaders; ++g, ++held) {
        FileDescriptorBlock c = a;
        c.group = g;
        ASSERT_GE(seq_lock_log(&c, kLockShared), 0) << g;
    }
    FileDescriptorBlock last = a;
    last.group = 1000;
    EXPECT_EQ(seq_lock_log(&last, kLockShared), kTooManyLogFiles);
}

TEST_F(LogFilesTest, a_header_of_another_log_number_is_corrupt) {
    ASSERT_EQ(rm_activate(2, 1), 0);
    FileDescriptorBlock fdb = log_file[1].fdb;
    // The descriptor still leads to AB000001.LOG but now claims log 5. Lock and open succeed; the
    // mismatch shows only when the header is read and compared.
    fdb.group = 5;
    const int r = seq_lock_log(&fdb, kLockShared);
    ASSERT_GE(r, 0);
    ASSERT_EQ(seq_open_log(r, 4096), 0);
    ResultCode error = 0;
    EXPECT_EQ(seq_log_read_header(r, &error), nullptr);
    EXPECT_EQ(error, kLogFileCorrupted);
    fdb.group = 1;
    seq_unlock_log(r);
}

TEST_F(LogFilesTest, a_backward_walk_reads_the_chain_with_few_file_reads) {
    ASSERT_EQ(rm_activate(2, 1), 0);
    const TransactionHandle h = begin();
    constexpr int kRecords = 600;
    std::vector<int32_t> written;
    for (int i = 0; i < kRecords; ++i) {
        // slot_end is where the next record will start, so it must be taken before the append. The
        // list then holds the start of each record in writing order.
        written.push_back(slot_end(log_file[1]));
        ASSERT_EQ(user(h, 4), 1);
    }
    const int32_t last = slot_of(h)->last_position;
    ASSERT_EQ(flush_log(1), 0);
    // The walk runs on a copy under another name, so its reader has no link to the writer's buffer
    // and must get the records from the file. The flush before it is needed, because the copy
    // holds only what had reached the disk.
    install_.write_file("logs/COPY.LOG", file("AB000001.LOG"));
    FileDescriptorBlock fdb{};
    set_fdb(&fdb, "COPY.LOG", 99, 0, kCurrentStorage, kFileLog);
    fdb.device = 1;
    const int r = seq_lock_log(&fdb, kLockExclusive);
    ASSERT_GE(r, 0);
    ASSERT_EQ(seq_open_log(r, kBackwardLoad), 0);
    const uint64_t reads = log_reader_file_reads;
    std::vector<int32_t> seen;
    ResultCode error = 0;
    // Each record names the previous one of its transaction, and the first holds -1, which ends
    // the loop. Asking the reader for -1 itself is no error: it returns null with error 0.
    for (int32_t at = last; at != -1;) {
        const uint8_t* rec = rev_read_log(r, at, &error);
        ASSERT_NE(rec, nullptr) << at << " error " << error;
        seen.push_back(at);
        at = static_cast<int32_t>(load_le32(rec + kTrnPrevious));
    }
    EXPECT_EQ(rev_read_log(r, -1, &error), nullptr);
    EXPECT_EQ(error, 0);
    std::reverse(seen.begin(), seen.end());
    EXPECT_EQ(seen, written);
    // The 600 records of 44 bytes fill 26400 bytes. Fewer than 60 file reads are allowed, so one
    // load has to serve more than ten records on average.
    EXPECT_LT(log_reader_file_reads - reads, static_cast<uint64_t>(kRecords / 10));
    seq_unlock_log(r);
}

TEST_F(LogFilesTest, a_full_log_is_replaced_and_its_old_transactions_end_with_overwrite) {
    ASSERT_EQ(trans_settings.log_threshold, 2097152u) << "the default";
    ASSERT_EQ(rm_activate(2, 1), 0);
    // This transaction stays open throughout. It holds log 1 in slot 1 over the first switch,
    // until the second switch needs that slot for log 3.
    const TransactionHandle old = begin();
    ASSERT_EQ(user(old, 4), 1);
    while (slot_end(log_file[1]) <= 2097152) commit_records(50, 400);
    rm_service(clock_.now());
    ASSERT_EQ(active_log, 0);
    EXPECT_EQ(log_file[0].log_number, 2);
    EXPECT_EQ(log_file[1].log_number, 1) << "kept while a transaction is open in it";
    EXPECT_EQ(tm_check(old), 0);
    while (slot_end(log_file[0]) <= 2097152) commit_records(50, 400);
    rm_service(clock_.now());
    EXPECT_EQ(active_log, 1);
    EXPECT_EQ(log_file[1].log_number, 3);
    // Log 3 replaces log 1 in slot 1, so the transaction's records are no longer at hand. It is
    // ended with kLogOverwritten, and its owner learns this from tm_check.
    EXPECT_EQ(tm_check(old), kLogOverwritten);
    EXPECT_FALSE(file("AB000003.LOG").empty());
}

TEST_F(LogFilesTest, the_previous_log_closes_past_the_current_log_limit_with_transactions_open) {
    trans_settings.log_threshold = 0x10000;
    ASSERT_EQ(trans_settings.current_log_limit, 3145728u) << "the default";
    ASSERT_EQ(rm_activate(2, 1), 0);
    const TransactionHandle old = begin();
    ASSERT_EQ(user(old, 4), 1);
    while (slot_end(log_file[1]) <= 0x10000) commit_records(50, 400);
    rm_service(clock_.now());
    ASSERT_EQ(active_log, 0);
    // The first pass made the switch; this one looks at log 1 as the previous log. It is below the
    // limit and has an open transaction, so it has to stay.
    rm_service(clock_.now());
    ASSERT_TRUE(slot_in_use(1)) << "kept while a transaction is open in it";
    // A transaction keeps writing to the log it started in, so this record goes to slot 1 although
    // slot 0 is active.
    ASSERT_EQ(user(old, 400), 1);
    // The buffer must be empty before buffer_start is moved by hand. Bytes still buffered would
    // otherwise be taken to belong at the new position.
    ASSERT_EQ(flush_log(1), 0);
    // Grown past the limit (by hand: the file is sparse up to there).
    log_file[1].buffer_start = 3145728 + 4;
    rm_service(clock_.now());
    EXPECT_FALSE(slot_in_use(1));
    EXPECT_EQ(tm_check(old), kLogOverwritten);
}

// Positions are signed 32-bit. The log is moved far along by hand; the bytes of the
// committed transaction are dropped as if flushed, the open one's are written there
// (the file sparse up to them): its rollback at the close reads them back.
TEST_F(LogFilesTest, positions_stay_below_2_gib_whatever_the_thresholds_say) {
    // Both settings are at their largest value, so neither can bring about a switch or a close at
    // any signed position. What happens below comes from the built-in limits alone.
    trans_settings.log_threshold = 0xFFFFFFFF;
    trans_settings.current_log_limit = 0xFFFFFFFF;
    ASSERT_EQ(rm_activate(2, 1), 0);
    LogSlot& s = log_file[1];
    auto drop_buffer = [&s] {
        s.buffer_start = slot_end(s);
        s.buffered = 0;
    };
    // From limit - 60 a 44-byte record ends at limit - 16 and is accepted. The next one would end
    // at limit + 28, so log_user returns 0 and sets kLogOverwritten. The commit record may still
    // go past the limit, so a transaction that has run out of room can be ended.
    s.buffer_start = kTransactionRecordLimit - 60;
    const TransactionHandle h = begin();
    ASSERT_EQ(user(h, 4), 1) << "ends 16 bytes below the limit";
    EXPECT_EQ(user(h, 4), 0);
    EXPECT_EQ(tm_global_error, kLogOverwritten);
    EXPECT_EQ(tm_commit(h), 0) << "commit records use the room above";
    EXPECT_GT(slot_end(s), kTransactionRecordLimit);
    drop_buffer();

    // Past 0x7F000000 the active log is switched, and then the previous one closed
    // although a transaction is open in it.
    s.buffer_start = kLogSwitchLimit + 4;
    const TransactionHandle open = begin();
    ASSERT_EQ(user(open, 4), 1);
    // The flush is needed here, unlike for the first transaction: closing the log rolls this one
    // back, which reads its record again from the file.
    ASSERT_EQ(flush_log(1), 0);
    rm_service(clock_.now());
    ASSERT_EQ(active_log, 0);
    EXPECT_EQ(log_file[0].log_number, 2);
    EXPECT_TRUE(slot_in_use(1));
    rm_service(clock_.now());
    EXPECT_FALSE(slot_in_use(1));
    EXPECT_EQ(tm_check(open), kLogOverwritten);
}

TEST_F(LogFilesTest, the_previous_log_closes_when_idle_but_the_temporary_log_stays) {
    ASSERT_EQ(rm_activate(1, 0), 0);
    ASSERT_EQ(rm_activate(2, 1), 0);
    rm_service(clock_.now());
    EXPECT_TRUE(slot_in_use(0)) << "the temporary log is never closed by the service";
    const size_t journal = CrashSim::journal().size();
    // The temporary log goes away only through an explicit deactivation, which also deletes its
    // file.
    ASSERT_EQ(rm_deactivate(1, 0), 0);
    EXPECT_FALSE(slot_in_use(0));
    EXPECT_FALSE(install_.exists("logs/TEMP.LOG"));
    bool deleted = false, synced_after = false;
    for (size_t i = journal; i < CrashSim::journal().size(); ++i) {
        const std::string& line = CrashSim::journal()[i];
        if (line.find("TEMP.LOG") != std::string::npos && line.rfind("delete", 0) == 0) deleted = true;
        // Only a directory sync after the deletion counts, since it is what makes the removal last
        // through a power loss. One journalled earlier leaves synced_after false.
        if (deleted && line.rfind("syncdir", 0) == 0) synced_after = true;
    }
    EXPECT_TRUE(synced_after);
}

TEST_F(LogFilesTest, threshold_checkpoints_of_the_active_log_are_10000_ticks_apart) {
    trans_settings.checkpoint_threshold = 2000;
    ASSERT_EQ(rm_activate(2, 1), 0);
    // Activation writes a checkpoint itself, so the counts are taken relative to it. It does not
    // start the waiting time: the first pass below takes a checkpoint without the clock having
    // moved.
    const int activation = checkpoints_in(1);
    commit_records(10, 400);
    rm_service(clock_.now());
    EXPECT_EQ(checkpoints_in(1) - activation, 1);
    commit_records(10, 400);
    // Exactly 10000 ticks are not enough even though the log has again grown by more than 2000
    // bytes; the checkpoint comes at 10001.
    clock_.advance(10000);
    rm_service(clock_.now());
    EXPECT_EQ(checkpoints_in(1) - activation, 1);
    clock_.advance(1);
    rm_service(clock_.now());
    EXPECT_EQ(checkpoints_in(1) - activation, 2);
}

TEST_F(LogFilesTest, a_failed_service_checkpoint_crashes_the_manager_with_its_code) {
    trans_settings.checkpoint_threshold = 2000;
    ASSERT_EQ(rm_activate(2, 1), 0);
    commit_records(10, 400);
    // The checkpoint's restart record cannot reach the disk.
    CrashSim::inject(FaultOp::kFsync, "r0/RESTART.SQL", 1, EIO);
    rm_service(clock_.now());
    EXPECT_EQ(rm_state, 2);
    EXPECT_EQ(tm_crash_error, kRestartFileIoError);
}

TEST_F(LogFilesTest, after_a_kill_the_log_continues_after_its_last_whole_record) {
    killed_child([this] {
        rm_activate(2, 1);
        commit_records(5, 12);
        // A torn tail: a record head whose body never reached the file.
        uint8_t head[16] = {};
        store_le16(head, kStartMark);
        store_le16(head + 2, kUser);
        store_le32(head + 4, 400);
        // The head lands on the end mark, which stood at buffer_start. The file now seems to have
        // a 400-byte record there, of which only 16 bytes were written.
        dev_write(log_file[1].file, log_file[1].buffer_start, head, sizeof(head));
    });
    const std::string before = file("AB000001.LOG");
    ASSERT_EQ(reset_logging(install_.path("protocol.log").c_str(), kLogError), 1);
    const size_t journal = CrashSim::journal().size();
    ASSERT_EQ(rm_activate(2, 1), 0);
    set_logging_stat(nullptr, kLogError);
    const int32_t end = log_file[1].buffer_start;
    EXPECT_EQ(u16(file("AB000001.LOG"), static_cast<size_t>(end)), kEndMark) << "written over the torn record";
    // The restart ended the log exactly where the torn head began, so none of the whole records
    // before it were lost.
    EXPECT_EQ(u16(before, static_cast<size_t>(end)), kStartMark);
    // The end mark is forced to disk, and one line says where the log ends and why.
    std::vector<std::string> kinds;
    for (size_t i = journal; i < CrashSim::journal().size(); ++i) {
        kinds.push_back(CrashSim::journal()[i].substr(0, CrashSim::journal()[i].find(' ')));
    }
    // The search for the sync starts at the first write, so a sync journalled before the end mark
    // was written would not satisfy the check.
    const auto mark = std::find(kinds.begin(), kinds.end(), "write");
    ASSERT_NE(mark, kinds.end());
    EXPECT_NE(std::find(mark, kinds.end(), "fsync"), kinds.end());
    const std::string line = "Log file AB000001.LOG ends at " + std::to_string(end) + " (";
    const std::string protocol = install_.read_file("protocol.log");
    EXPECT_NE(protocol.find(line), std::string::npos) << protocol;
    // The dropped count is everything from the end to the old file size, so it includes the zeroed
    // rest of the chunk as well as the 16 torn bytes.
    EXPECT_NE(protocol.find(std::to_string(before.size() - static_cast<size_t>(end)) + " bytes dropped"),
              std::string::npos)
        << protocol;
    commit_records(2);
    int32_t walked_end = 0;
    const auto positions = walk("AB000001.LOG", &walked_end);
    EXPECT_EQ(walked_end, log_file[1].buffer_start);
    // Header and checkpoint, five user records and a commit from the killed run, then two user
    // records and a commit from this one.
    EXPECT_EQ(positions.size(), 2u + 6u + 3u);
}

// The file grows by zeroed chunks of 65536 bytes, so flushes inside a chunk change
// neither its size nor its blocks; the zeros after the end mark are no records, and a
// killed run's log continues right after its last one.
TEST_F(LogFilesTest, the_file_grows_by_zeroed_chunks_and_continues_after_its_last_record) {
    constexpr size_t kChunk = 65536;
    killed_child([this] {
        rm_activate(2, 1);
        for (int i = 0; i < 150; ++i) commit_records(1, 1000);
    });
    const std::string before = file("AB000001.LOG");
    int32_t end = 0;
    const size_t records = walk("AB000001.LOG", &end).size();
    ASSERT_GT(end, 2 * static_cast<int32_t>(kChunk));
    // Rounds up to whole chunks. The 2 bytes added by the callers are the end mark, which must fit
    // too: an end at 160000 gives 160002, which rounds up to 3 chunks or 196608 bytes.
    const auto chunked = [](size_t bytes) { return (bytes + kChunk - 1) / kChunk * kChunk; };
    EXPECT_EQ(before.size(), chunked(static_cast<size_t>(end) + 2)) << "the chunk holding the last flush, no more";
    EXPECT_EQ(u16(before, static_cast<size_t>(end)), kEndMark);
    EXPECT_EQ(before.find_first_not_of('\0', static_cast<size_t>(end) + 2), std::string::npos)
        << "zeros after the end mark";

    ASSERT_EQ(rm_activate(2, 1), 0);
    EXPECT_EQ(log_file[1].buffer_start, end) << "continued after the last whole record";
    EXPECT_EQ(file("AB000001.LOG").size(), before.size()) << "no end written over zeros";
    // 100 more flushes of about 1 KB each: the size changes only where one crosses into
    // the next chunk.
    std::vector<size_t> sizes{before.size()};
    for (int i = 0; i < 100; ++i) {
        commit_records(1, 1000);
        const size_t size = file("AB000001.LOG").size();
        EXPECT_EQ(size, chunked(static_cast<size_t>(log_file[1].buffer_start) + 2));
        if (sizes.back() != size) sizes.push_back(size);
    }
    // The list begins with the size before the loop, so three entries mean two growths. The killed
    // run ended near 160 KB in a file of 196608 bytes; 100 more flushes end near 267 KB, passing
    // 196608 and 262144.
    EXPECT_EQ(sizes.size(), 3u) << "two chunk boundaries crossed in about 107 KB";
    int32_t walked_end = 0;
    EXPECT_EQ(walk("AB000001.LOG", &walked_end).size(), records + 100 * 2) << "a user record and a commit each";
    EXPECT_EQ(walked_end, log_file[1].buffer_start);
}

TEST_F(LogFilesTest, a_missing_recorded_checkpoint_crashes_the_manager) {
    killed_child([] { rm_activate(2, 1); });
    // The latest checkpoint recorded for a log is the one a restart looks for. Position 150 falls
    // inside the first checkpoint record, which spans 132 to 172, so no record can be read there
    // and the activation fails instead of guessing a start.
    ASSERT_EQ(res_db_checkpoint(2, 1, 150), 0);  // not where a record starts
    EXPECT_EQ(rm_activate(2, 1), kLogFileCorrupted);
    EXPECT_EQ(rm_state, 2);
}

TEST_F(LogFilesTest, a_stray_file_of_the_new_log_is_replaced) {
    install_.write_file("logs/AB000001.LOG", "left over from a crash inside an activation");
    ASSERT_EQ(rm_activate(2, 1), 0);
    // A new log is 172 bytes of header and checkpoint plus the 2-byte end mark. The exact size
    // shows that nothing of the stray content remains and that activation does not yet grow the
    // file by a chunk.
    EXPECT_EQ(file("AB000001.LOG").size(), 174u);
}

TEST_F(LogFilesTest, startup_twice_reports_the_same_cold_flag_and_raises_started) {
    int cold = -1;
    // The flags are cleared before each call, so each check proves that this very call raised the
    // started flag.
    server_side().flags = 0;
    ASSERT_EQ(rm_startup(0, &cold, nullptr), 0);
    EXPECT_EQ(cold, 1);
    EXPECT_EQ(server_side().flags & kFlagTmStarted, kFlagTmStarted);
    server_side().flags = 0;
    ASSERT_EQ(rm_startup(0, &cold, nullptr), 0);
    EXPECT_EQ(cold, 1);
    EXPECT_EQ(server_side().flags & kFlagTmStarted, kFlagTmStarted);
    EXPECT_EQ(rm_cold_started(), 1);
}

TEST_F(LogFilesTest, a_crash_stops_new_work_and_the_next_pass_finishes_it) {
    ASSERT_EQ(rm_activate(2, 1), 0);
    const TransactionHandle h = begin();
    // The crash takes effect in two steps. At once, new transactions get the crash code and open
    // ones count as aborted; releasing the slot, raising the stopped flag and returning to state 0
    // are left to the next rm_service pass.
    rm_crash(kLogFileIoError);
    TransactionHandle other = kNoTransaction;
    EXPECT_EQ(tm_begin(&other, nullptr, -1, -1), kLogFileIoError);
    EXPECT_EQ(tm_check(h), kTransactionAborted);
    server_side().flags = 0;
    rm_service(clock_.now());
    EXPECT_EQ(rm_state, 0);
    EXPECT_EQ(server_side().flags & kFlagTmStopped, kFlagTmStopped);
    EXPECT_FALSE(slot_in_use(1));
}

TEST_F(LogFilesTest, going_down_refuses_new_transactions_until_it_stops) {
    ASSERT_EQ(rm_activate(2, 1), 0);
    const TransactionHandle h = begin();
    ASSERT_EQ(rm_shutdown(5000), 0);
    TransactionHandle other = kNoTransaction;
    EXPECT_EQ(tm_begin(&other, nullptr, -1, -1), kTmGoingDown);
    clock_.advance(4000);
    rm_service(clock_.now());
    EXPECT_EQ(rm_state, 3) << "a transaction is still open and the interval runs";
    EXPECT_EQ(tm_begin(&other, nullptr, -1, -1), kTmGoingDown);
    // Together with the 4000 ticks before, 5001 have passed, just over the 5000 allowed. The open
    // transaction no longer holds up the stop, which is checked after two more passes.
    clock_.advance(1001);
    rm_service(clock_.now());
    rm_service(clock_.now());
    EXPECT_EQ(rm_state, 0);
    EXPECT_NE(tm_check(h), 0);
}

}  // namespace
}  // namespace qx::test
