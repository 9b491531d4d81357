// Data sets: ids and their tables, the ring of open files, the per-set switches,
// the periodic service, log positions and the checks at the end of recovery.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/log/file_errors.h"
#include "common/log/protocol_log.h"
#include "common/memory/server_memory.h"
#include "tests/trans/data_set_fixture.h"
#include "trans/cache/page_cache.h"
#include "trans/devices/device_manager.h"

namespace qx {
namespace {


// Extends the shared fixture with sets that enter the tables without passing through rm_open, so
// they count as unused, and with a protocol log whose text a test can read back. A test that
// checks the log must call start_log first.
class DataSets : public test::DataSetTest {
  protected:
    // A known set (open count 0) made straight from a descriptor.
    DataSet* known(const std::string& name) {
        const FileDescriptorBlock fdb = descriptor(name);
        // Yields null when the id table can't take another entry, so a test that dereferences the
        // result at once relies on there being room.
        return get_set_by_name(&fdb);
    }
    std::string log_path() { return install_.path("protocol.log"); }
    void start_log() { ASSERT_EQ(reset_logging(log_path().c_str(), kLogDebug), 1); }
    // Reads the whole file afresh on each call. To see what one operation logged, a test takes the
    // size before it and cuts the text from there afterwards.
    std::string log_text() {
        std::ifstream in(log_path());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

// A set id holds the verification number in its high 16 bits and the table slot in its low 16
// bits, so 0x00010000 is verification 1 in slot 0. A slot that is used again thus gets a different
// id.
TEST_F(DataSets, ids_start_at_verification_one_and_the_verification_wraps_after_0xfffe) {
    DataSet* first = known("a.dat");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->set_id, 0x00010000u);
    // The counter holds the number the next set will take: b.dat gets 0xFFFE itself, and c.dat
    // then gets 1, so neither 0xFFFF nor 0 is handed out.
    set_verification_number = 0xFFFE;
    EXPECT_EQ(known("b.dat")->set_id >> 16, 0xFFFEu);
    EXPECT_EQ(known("c.dat")->set_id >> 16, 1u);
    // Granularity is stored as an exponent of two: 16 bytes give 4, since 2^4 = 16.
    EXPECT_EQ(first->granularity, 4) << "setting 500 of 16 bytes";
    EXPECT_EQ(known("d.idx")->granularity, 4);
    const FileDescriptorBlock index = descriptor("e.idx", kFileIndex);
    // The file type in the descriptor decides, not the name: d.idx above, made without a type
    // argument, kept the exponent 4.
    EXPECT_EQ(get_set_by_name(&index)->granularity, kIndexGranularity);
}

TEST_F(DataSets, a_freed_slot_is_reused_only_when_the_search_start_is_occupied) {
    std::vector<DataSet*> sets;
    for (int i = 0; i < 3; ++i) sets.push_back(known("s" + std::to_string(i)));
    scrap_set(sets[1]);  // slot 1 free, the search starts at the empty slot 3
    EXPECT_EQ(known("t3")->set_id & 0xFFFF, 3u);
    // Fills slots 4 to 99, which leaves slot 1 as the one free slot among the 100. The next search
    // starts past the end and has to wrap to find it.
    for (int i = 4; i < 100; ++i) known("u" + std::to_string(i));
    ASSERT_EQ(max_by_id, 100);
    EXPECT_EQ(known("fills1")->set_id & 0xFFFF, 1u) << "the wrapped search finds slot 1";
    EXPECT_EQ(check_next, 2);
    // The scrap moves the search start to the freed slot 50 because slot 2 is taken. The earlier
    // scrap of slot 1 left the start at 3, since slot 3 was empty.
    scrap_set(find_set_by_id(set_by_id[50].set->set_id));  // the search start 2 is occupied
    EXPECT_EQ(check_next, 50);
    EXPECT_EQ(known("v50")->set_id & 0xFFFF, 50u);
    // With v50 in place all 100 slots are taken, so the table has to grow, and the new set gets
    // the first added slot, 100.
    DataSet* grown = known("w100");
    EXPECT_EQ(max_by_id, 200) << "full table grows by 100";
    EXPECT_EQ(grown->set_id & 0xFFFF, 100u);
}

TEST_F(DataSets, the_id_table_refuses_to_grow_past_0xfffe_entries) {
    // Pretend 65500 slots are in use: one more growth of 100 would pass 0xFFFE.
    const int32_t real_count = nr_by_id;
    // sql_grow replaces the pointer it is given, so the table goes through a void pointer and must
    // be stored back before anything else uses set_by_id.
    void* area = set_by_id;
    ASSERT_EQ(sql_grow(&area, sizeof(SetSlot) * max_by_id, sizeof(SetSlot) * (65500 - max_by_id)), 1);
    set_by_id = static_cast<SetSlot*>(area);
    // Count and capacity are made equal so that the table looks full and the next set must ask for
    // growth: 65500 + 100 = 65600, which is above 0xFFFE = 65534.
    max_by_id = nr_by_id = 65500;
    EXPECT_EQ(known("over.dat"), nullptr);
    EXPECT_EQ(tm_global_error, kOpenFileLimit);
    EXPECT_EQ(nr_by_name, 0) << "no partial entry stays";
    // Only the count goes back. The capacity stays at 65500, which the block really has now, so
    // the next set fits without growing.
    nr_by_id = real_count;
    EXPECT_NE(known("fits.dat"), nullptr);
}

TEST_F(DataSets, opening_twice_gives_one_id_and_the_file_waits_for_its_first_use) {
    uint32_t a = 0;
    uint32_t b = 0;
    const FileDescriptorBlock fdb = descriptor("twice.dat");
    DataSet* made = created_set("twice.dat", 4242);
    ASSERT_NE(made, nullptr);
    // The file stays on the device with stamp 4242 while the set is closed and forgotten. The
    // rm_open calls below therefore start from a set the tables no longer know.
    ASSERT_EQ(close_set_file(made, 1), 1);
    ASSERT_EQ(rm_close(made->set_id), 0);  // forgotten: open count 0
    const size_t journal = test::CrashSim::journal().size();
    ASSERT_EQ(rm_open(&fdb, &a), 0);
    ASSERT_EQ(rm_open(&fdb, &b), 0);
    EXPECT_EQ(a, b);
    DataSet* set = find_set_by_id(a);
    EXPECT_EQ(set->open_count, 2);
    // nr_in_use counts sets, not opens: two opens of one set raise open_count to 2 but leave this
    // at 1.
    EXPECT_EQ(nr_in_use, 1);
    EXPECT_EQ(set->file, nullptr);
    EXPECT_EQ(test::CrashSim::journal().size(), journal) << "no file opened by rm_open";
    uint32_t stamp = 0;
    // Asking for the stamp is the first use that needs the file, so it is opened here. The set was
    // forgotten before, so 4242 can only have come from the file.
    ASSERT_EQ(rm_set_stamp(a, &stamp), 0);
    EXPECT_EQ(stamp, 4242u);
    EXPECT_NE(set->file, nullptr);

    db_not_recovered(7);
    uint32_t c = 0;
    EXPECT_EQ(rm_open(&fdb, &c), kDatabaseNotRecovered);
    // A refused open overwrites the caller's id with kNoSetId, so the 0 put there beforehand does
    // not survive.
    EXPECT_EQ(c, kNoSetId);
    recovering_for_test(7, kRecoverNormal);
    EXPECT_EQ(rm_open(&fdb, &c), 0) << "a database being recovered opens its sets";
}

TEST_F(DataSets, the_last_close_forgets_an_unlocked_set_and_keeps_a_locked_one) {
    DataSet* loose = open_set("loose.dat");
    const uint32_t loose_id = loose->set_id;
    EXPECT_EQ(rm_close(loose_id), 0);
    EXPECT_EQ(find_set_by_id(loose_id), nullptr);
    EXPECT_EQ(nr_in_use, 0);

    DataSet* locked = open_set("locked.dat");
    // The lock is set directly in the field, without a transaction. A nonzero mode is enough to
    // make the last close keep the set.
    locked->lock.mode = 3;
    // Moves the clock away from the time of the open, so that close_time can only match if the
    // close itself stored it.
    clock_.advance(10);
    EXPECT_EQ(rm_close(locked->set_id), 0);
    EXPECT_EQ(find_set_by_id(locked->set_id), locked);
    EXPECT_EQ(locked->kept, 1);
    EXPECT_EQ(locked->close_time, clock_.now());
    EXPECT_EQ(rm_close(locked->set_id), 0) << "a close at count 0 does nothing";
    EXPECT_EQ(locked->open_count, 0);
}

TEST_F(DataSets, bad_ids_are_logged_and_crash_only_for_transaction_operations) {
    start_log();
    DataSet* set = open_set("real.dat");
    // Same slot, but a verification number one higher: the slot is occupied, yet the id must be
    // rejected. For an id of 0x00010000 this is 0x00020000, logged as (2,0).
    const uint32_t stale = set->set_id + 0x10000;
    // Each call returns 0 when the function answered a bad id as expected, whatever its own return
    // convention. The two flags say whether the manager must go down and whether a line must be
    // logged.
    struct Case {
        const char* name;
        std::function<int()> call;
        bool crashes;
        bool logs;
    };
    uint32_t stamp = 0;
    DeviceFile* file = nullptr;
    const Case cases[] = {
        {"rm_get_fdp", [&] { return rm_get_fdp(stale) == nullptr ? 0 : 1; }, false, true},
        {"rm_set_error", [&] { return rm_set_error(stale, EIO, kOpRead, 10, 20) == 0 ? 1 : 0; }, false, true},
        {"rm_set_granularity", [&] { rm_set_granularity(stale, 4096); return 0; }, false, true},
        {"rm_set_fixed_blocks", [&] { rm_set_fixed_blocks(stale, 3); return 0; }, false, true},
        {"rm_close", [&] { return rm_close(stale); }, false, false},
        {"rm_flush", [&] { return rm_flush(stale) == kInternalError ? 0 : 1; }, true, true},
        {"rm_set_stamp", [&] { return rm_set_stamp(stale, &stamp) == kInternalError ? 0 : 1; }, true, true},
        {"rm_set_fd", [&] { return rm_set_fd(stale, &file) == kInternalError ? 0 : 1; }, true, true},
        {"rm_set_logging", [&] { return rm_set_logging(stale, 0) == kInternalError ? 0 : 1; }, true, true},
        {"rm_set_cache_mode", [&] { return rm_set_cache_mode(stale, 1) == kInternalError ? 0 : 1; }, true, true},
    };
    for (const Case& c : cases) {
        // A crashing case leaves the state at 2, so state and crash error are reset before each
        // call. Otherwise one crash would show up in the cases after it.
        set_rm_state_for_test(1);
        tm_crash_error = 0;
        const size_t before = log_text().size();
        EXPECT_EQ(c.call(), 0) << c.name;
        const std::string added = log_text().substr(before);
        // The line has two blanks before the bracket here. The message for a bad ring link,
        // checked further down, has only one.
        const std::string line = ": Bad set id:  (" + std::to_string(stale >> 16) + "," +
                                 std::to_string(stale & 0xFFFF) + "), file trans/dataset, line ";
        EXPECT_EQ(added.find(line) != std::string::npos, c.logs) << c.name << ": " << added;
        EXPECT_EQ(rm_state == 2, c.crashes) << c.name;
        if (c.crashes) {
            EXPECT_EQ(tm_crash_error, kInternalError) << c.name;
        }
    }
    // The stale id shares its slot with the real set, so this shows that the rejected setters did
    // not change the set living there.
    EXPECT_EQ(set->fixed_blocks, 0);
    EXPECT_EQ(set->pending_granularity, kNoPendingGranularity);

    // A stale ring link met while a file is linked in is logged with one blank.
    set_rm_state_for_test(1);
    DataSet* first = created_set("ring1.dat");
    ASSERT_NE(first, nullptr);
    // Breaks the link by hand. Linking in the next file has to follow it to find the neighbour and
    // so meets the bad id.
    first->ring_next = stale;
    const size_t before = log_text().size();
    created_set("ring2.dat");
    EXPECT_NE(log_text().substr(before).find(": Bad set id: (" + std::to_string(stale >> 16) + ","),
              std::string::npos);
    first->ring_next = first->set_id;  // mend the ring for the teardown
    find_set_by_id(lru_fds->ring_next)->ring_previous = lru_fds->set_id;
}

TEST_F(DataSets, files_close_least_recently_used_first_and_a_fetch_renews_one) {
    std::vector<DataSet*> sets;
    for (const char* name : {"one.dat", "two.dat", "three.dat"}) sets.push_back(created_set(name));
    // The return value is 0 only if as many files were closed as asked for.
    EXPECT_EQ(rm_close_fds(2), 0);
    EXPECT_EQ(sets[0]->file, nullptr);
    EXPECT_EQ(sets[1]->file, nullptr);
    EXPECT_NE(sets[2]->file, nullptr);
    // Asks for five with one file open: that one is still closed, and the error reports that the
    // number was not reached.
    EXPECT_EQ(rm_close_fds(5), kFileTooManyOpen);
    for (DataSet* set : sets) EXPECT_EQ(set->file, nullptr);

    for (DataSet* set : sets) ASSERT_EQ(open_set_file(set), 1);
    // The files were reopened in the order one, two, three, so one.dat would be the next to go.
    // The fetch makes it the newest, and two.dat and three.dat are closed instead.
    ASSERT_NE(cm_fetch(sets[0], 64, 16), nullptr);  // the first becomes the newest
    EXPECT_EQ(rm_close_fds(2), 0);
    EXPECT_NE(sets[0]->file, nullptr);
    EXPECT_EQ(sets[1]->file, nullptr);
    EXPECT_EQ(sets[2]->file, nullptr);
    EXPECT_EQ(rm_close_fds(5), kFileTooManyOpen);
    EXPECT_EQ(open_set_files(), 0);
    EXPECT_EQ(lru_fds, nullptr);
}

TEST_F(DataSets, reaching_the_open_file_limit_closes_seven_set_files_that_reopen_on_use) {
    std::vector<DataSet*> sets;
    for (int i = 0; i < 10; ++i) {
        sets.push_back(created_set("f" + std::to_string(i) + ".dat", 100 + i));
    }
    // Sets the limit to the number of files open right now, so that creating one more file is what
    // reaches it.
    trans_settings.max_open_files = static_cast<int32_t>(dev_stat.files_open);
    DataSet* extra = created_set("extra.dat", 500);
    ASSERT_NE(extra, nullptr);
    int closed = 0;
    for (int i = 0; i < 10; ++i) closed += sets[i]->file == nullptr;
    EXPECT_EQ(closed, 7);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(sets[i]->file, nullptr) << "oldest first: " << i;
    // Raises the limit again so that reopening a file below does not set off another round of
    // closing.
    trans_settings.max_open_files = 240;
    ASSERT_NE(cm_fetch(sets[2], 64, 16), nullptr);
    // sets[2] was among the seven closed and was created with stamp 100 + 2. The fetch reopened
    // its file without any explicit open.
    EXPECT_EQ(sets[2]->stamp, 102u);
}

TEST_F(DataSets, granularity_takes_powers_of_two_up_to_2_24_and_waits_for_the_lock) {
    DataSet* set = open_set("gran.dat");
    // The order matters, as all cases act on one set: 4096 gives 12, then 3000 (no power of two),
    // 0 and 2^25 (too large) must leave that 12 standing before 2^24 and 16 change it.
    const struct {
        uint32_t size;
        int granularity;
    } cases[] = {{4096, 12}, {3000, 12}, {0, 12}, {1u << 25, 12}, {1u << 24, 24}, {16, 4}};
    for (const auto& c : cases) {
        rm_set_granularity(set->set_id, c.size);
        EXPECT_EQ(set->granularity, c.granularity) << c.size;
        EXPECT_EQ(set->pending_granularity, kNoPendingGranularity) << c.size;
    }
    // While a lock is held the new value is only noted: 64 = 2^6 waits as 6 in
    // pending_granularity, and the 4 from the last case stays in force.
    set->lock.mode = 2;
    rm_set_granularity(set->set_id, 64);
    EXPECT_EQ(set->granularity, 4);
    EXPECT_EQ(set->pending_granularity, 6);
}

TEST_F(DataSets, logging_off_twice_needs_on_twice_and_only_the_first_off_drops_cache_and_positions) {
    DataSet* set = created_set("log.dat");
    ASSERT_EQ(set->logged, 1);
    ASSERT_EQ(set->logging_suspended, 0);
    for (int slot = 0; slot < 2; ++slot) {
        // The position goes into the field first, because add_set_by_lsn gets only the slot and
        // the set. Slot 0 then knows the set at 1000 and slot 1 at 1001.
        set->log_position[slot] = 1000u + slot;
        ASSERT_EQ(add_set_by_lsn(slot, set, nullptr), 1);
    }
    ASSERT_NE(cm_fetch(set, 0, 64), nullptr);
    ASSERT_EQ(rm_set_logging(set->set_id, 0), 0);
    EXPECT_EQ(set->cache, nullptr);
    EXPECT_EQ(set->log_position[0], kNoLogPosition);
    EXPECT_EQ(find_set_by_lsn(1, 1001), nullptr);
    // Fills the cache and a position again after the first off has dropped them, so that the
    // second off has something it could wrongly remove.
    ASSERT_NE(cm_fetch(set, 0, 64), nullptr);
    set->log_position[0] = 2000;
    ASSERT_EQ(add_set_by_lsn(0, set, nullptr), 1);
    ASSERT_EQ(rm_set_logging(set->set_id, 0), 0);
    EXPECT_NE(set->cache, nullptr) << "the second off leaves the cache";
    EXPECT_EQ(find_set_by_lsn(0, 2000), set);
    EXPECT_EQ(set->logging_suspended, 2);
    ASSERT_EQ(rm_set_logging(set->set_id, 1), 0);
    EXPECT_EQ(set->logging_suspended, 1);
    ASSERT_EQ(rm_set_logging(set->set_id, 1), 0);
    // One on more than there were offs: the count runs 2, 1, 0 and stays at 0 instead of going
    // below it.
    ASSERT_EQ(rm_set_logging(set->set_id, 1), 0);
    EXPECT_EQ(set->logging_suspended, 0);

    const int active = active_log;
    active_log = -1;  // as the data sets see a manager without an active log
    EXPECT_EQ(known("unlogged.dat")->logging_suspended, 1) << "no active log: new sets start unlogged";
    active_log = active;
    // Ends the suspension of sets that began without an active log. It runs after active_log is
    // restored.
    set_files_logging_on();
    EXPECT_EQ(find_set_by_name(&set->fdb)->logged, 1);
    const FileDescriptorBlock fdb = descriptor("unlogged.dat");
    EXPECT_EQ(find_set_by_name(&fdb)->logging_suspended, 0);
}

// ds_service returns how many sets it scrapped, so each step needs an unused set as a witness.
// More than 30000 ticks must have passed, and the unsigned difference keeps that right when the
// tick count wraps.
TEST_F(DataSets, the_service_acts_every_30000_ticks_across_the_wrap) {
    known("a.dat");
    const uint32_t start = clock_.now();  // the start: just below the wrap of the ticks
    EXPECT_EQ(ds_service(start + 30000), 0);
    EXPECT_EQ(ds_service(start + 30001), 1);
    EXPECT_LT(start + 30001, start) << "the first run lies past the wrap";
    known("b.dat");
    // Counted from the last run at start + 30001, this is exactly 30000 ticks and not yet due. One
    // tick later it is.
    EXPECT_EQ(ds_service(start + 60001), 0);
    EXPECT_EQ(ds_service(start + 60002), 1);
    set_rm_state_for_test(2);
    known("c.dat");
    // The run would be due, 30001 ticks after the last, and c.dat could go, so only the state
    // holds it back.
    EXPECT_EQ(ds_service(start + 90003), 0) << "nothing while the manager is not up";
}

TEST_F(DataSets, more_than_200_unused_sets_are_all_scrapped_at_once) {
    for (int i = 0; i < 201; ++i) known("n" + std::to_string(i));
    DataSet* locked = known("locked.dat");
    locked->lock.mode = 1;
    DataSet* used = open_set("used.dat");
    // Above 200 unused sets the round robin is skipped and all 201 go in one run. The locked set
    // and the open one remain.
    EXPECT_EQ(ds_service(clock_.now() + 30001), 201);
    EXPECT_EQ(nr_by_name, 2);
    EXPECT_EQ(find_set_by_name(&locked->fdb), locked);
    EXPECT_EQ(find_set_by_name(&used->fdb), used);
}

TEST_F(DataSets, the_round_robin_scraps_by_the_l_rule_and_spares_recently_kept_sets) {
    for (int i = 0; i < 5; ++i) known("r" + std::to_string(i));
    uint32_t now = clock_.now() + 30001;
    // L = 1: a scrap after one set was looked at ends the run.
    EXPECT_EQ(ds_service(now), 2);
    // Time moves on by 30001 before each call, or the service would not act. Five sets go as 2, 2
    // and 1.
    EXPECT_EQ(ds_service(now += 30001), 2);
    EXPECT_EQ(ds_service(now += 30001), 1);
    EXPECT_EQ(nr_by_name, 0);

    trans_settings.max_open_files = 10;  // 30 sets > 2 x 10: L = 30 / 4 = 7
    for (int i = 0; i < 30; ++i) known("q" + std::to_string(i));
    // A run scraps L + 1 sets while there are enough: 7 + 1 = 8 here, leaving 30 - 8 = 22, just as
    // L = 1 gave 2 above.
    EXPECT_EQ(ds_service(now += 30001), 8);

    EXPECT_EQ(nr_by_name, 22);
}

TEST_F(DataSets, the_service_spares_a_kept_set_for_5000_ticks_after_its_close) {
    DataSet* kept = open_set("kept.dat");
    // Without the lock the close would forget the set at once, and there would be no close time to
    // test.
    kept->lock.mode = 1;
    const uint32_t closed_at = clock_.now();
    rm_close(kept->set_id);
    kept->lock.mode = 0;  // unlocked, but kept: its close time counts
    // Makes the service due at closed_at + 4000, with 34000 ticks since its last run. The 0 below
    // then comes from the set's recent close and not from the interval.
    last_ds_service_time = closed_at - 30000;
    EXPECT_EQ(ds_service(closed_at + 4000), 0);
    EXPECT_EQ(find_set_by_name(&kept->fdb), kept);
    EXPECT_EQ(ds_service(closed_at + 4000 + 30001), 1);
    EXPECT_EQ(nr_by_name, 0);
}

TEST_F(DataSets, a_set_record_in_the_log_names_the_same_set_as_its_file) {
    const FileDescriptorBlock fdb = descriptor("logged.dat");
    // The log holds the set's record; the data sets then forget the set.
    DataSet* written = known("logged.dat");
    // The end of the log before the write is where the record will begin, so it is taken first and
    // serves as the set's position.
    const uint32_t at = static_cast<uint32_t>(slot_end(log_file[1]));
    int32_t needed = 0;
    ASSERT_EQ(log_set(1, written->set_id, &needed), 1);
    ASSERT_EQ(scrap_set(written), 1);
    // Scrapping also took the position out of the list, so the next lookup has to read the record
    // and build the set from the descriptor in it.
    ASSERT_EQ(find_set_by_lsn(1, at), nullptr);
    DataSet* from_log = get_set_by_lsn(1, at);
    ASSERT_NE(from_log, nullptr) << tm_global_error;
    uint32_t id = 0;
    ASSERT_EQ(rm_open(&fdb, &id), 0);
    EXPECT_EQ(id, from_log->set_id);
    EXPECT_EQ(find_set_by_lsn(1, at), from_log);
    EXPECT_EQ(from_log->log_position[1], at);
    EXPECT_EQ(get_set_by_lsn(1, at), from_log) << "known positions need no read";

    // A present position is left as it is; clearing forgets one slot only.
    EXPECT_EQ(add_set_by_lsn(1, from_log, nullptr), 1);
    EXPECT_EQ(nr_by_lsn[1], 1);
    from_log->log_position[0] = 300;
    ASSERT_EQ(add_set_by_lsn(0, from_log, nullptr), 1);
    clear_set_by_lsn(1);
    EXPECT_EQ(find_set_by_lsn(1, at), nullptr);
    EXPECT_EQ(from_log->log_position[1], kNoLogPosition);
    EXPECT_EQ(find_set_by_lsn(0, 300), from_log);
}

TEST_F(DataSets, a_set_record_whose_descriptor_does_not_unpack_crashes_the_manager) {
    DataSet* written = known("bad.dat");
    // This is a position in the whole log. Below, buffer_start is subtracted to turn it into an
    // index into the part held in memory.
    const int32_t at = slot_end(log_file[1]);
    int32_t needed = 0;
    ASSERT_EQ(log_set(1, written->set_id, &needed), 1);
    // As long as the set is known its position could be answered without reading, so it is
    // scrapped to force a read of the damaged record.
    ASSERT_EQ(scrap_set(written), 1);
    // The database name's offset points past the text (in the buffered record).
    log_file[1].buffer[at - log_file[1].buffer_start + logfmt::kSetPacked + 20] = 250;
    EXPECT_EQ(get_set_by_lsn(1, static_cast<uint32_t>(at)), nullptr);
    EXPECT_EQ(rm_state, 2);
    EXPECT_EQ(tm_crash_error, kLogFileCorrupted);
    set_rm_state_for_test(1);
    EXPECT_EQ(get_set_by_lsn(0, 1024), nullptr) << "a read error (log 0 is not open) crashes as well";
    EXPECT_EQ(rm_state, 2);
}

TEST_F(DataSets, lsn_lists_add_replace_and_grow_by_100) {
    LsnList list{};
    int tokens[250];
    // Adding from the highest position down puts each new pair in front of the others, the hardest
    // order for a list that must stay sorted. The 250 pairs need three steps of 100.
    for (int i = 249; i >= 0; --i) ASSERT_EQ(add_list_by_lsn(&list, 10u * i, &tokens[i]), 1);
    EXPECT_EQ(list.count, 250);
    EXPECT_EQ(list.capacity, 300);
    for (int i = 1; i < list.count; ++i) EXPECT_LT(list.pairs[i - 1].position, list.pairs[i].position);
    int other = 0;
    // Position 70 is already there from i = 7, so its token is replaced and the count stays at
    // 250.
    ASSERT_EQ(add_list_by_lsn(&list, 70, &other), 1);
    EXPECT_EQ(list.count, 250);
    EXPECT_EQ(find_list_by_lsn(&list, 70), &other);
    // 75 lies between the entries 70 and 80: the lookup wants an exact match and does not return
    // the nearest.
    EXPECT_EQ(find_list_by_lsn(&list, 75), nullptr);
    clear_list_by_lsn(&list);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.pairs, nullptr);
}

TEST_F(DataSets, unconfirmed_recovery_expectations_register_file_not_found) {
    // Undone creates and redone deletes follow the same contract, so one body runs both through
    // their four entry points.
    struct Case {
        void (*expect)(DataSet*);
        void (*confirm)(DataSet*);
        int (*check)();
        uint16_t* counter;
    };
    const Case cases[] = {
        {undo_create_expected, undo_create_confirmed, undo_create_check, &undo_create_cnt},
        {redo_delete_expected, redo_delete_confirmed, redo_delete_check, &redo_delete_cnt},
    };
    int n = 0;
    for (const Case& c : cases) {
        DataSet* confirmed = created_set("ok" + std::to_string(n) + ".dat");
        DataSet* missing = created_set("gone" + std::to_string(n++) + ".dat");
        c.expect(confirmed);
        c.expect(missing);
        c.expect(missing);
        // The missing set was announced twice but counts once: the counter is of sets, not of
        // calls.
        EXPECT_EQ(*c.counter, 2);
        c.confirm(confirmed);
        // A tolerant recovery of database 7 goes on past the missing file.
        recovering_for_test(7, kRecoverTolerant);
        EXPECT_EQ(c.check(), 1);
        EXPECT_EQ(*c.counter, 0);
        EXPECT_EQ(missing->undo_create_expected + missing->redo_delete_expected, 0);
        EXPECT_EQ(c.check(), 1) << "none left";
        // A normal recovery stops there, with the file-not-found error registered.
        c.expect(missing);
        recovering_for_test(7, kRecoverNormal);
        EXPECT_EQ(c.check(), 0) << "check_restart stops the walk";
        // Even when the walk is stopped, the outstanding expectations are cleared, so a later
        // check does not report them again.
        EXPECT_EQ(*c.counter, 0);
        EXPECT_EQ(primary_error(tm_global_error), kSystemIoError);
        ErrorDescription description;
        ASSERT_EQ(get_error_description(tm_global_error, &description), 1);
        EXPECT_EQ(description.system, kFileNotFound);
        EXPECT_EQ(description.operation, kOpOpen);
        // Ends the recovery state and clears the error so that the second case starts as the first
        // one did.
        recovering_for_test(7, 0);
        tm_global_error = 0;
    }
}

TEST_F(DataSets, next_set_walks_the_id_table_and_counts_follow_the_cache) {
    DataSet* a = created_set("next1.dat");
    DataSet* b = created_set("next2.dat");
    // 0 starts the walk. It can't be mistaken for a set, since verification numbers begin at 1.
    EXPECT_EQ(next_set(0), a);
    EXPECT_EQ(next_set(a->set_id), b);
    EXPECT_EQ(next_set(b->set_id), nullptr);
    // Nonzero start values make sure that the zeros checked below were really written by the call.
    uint32_t cached = 9;
    uint32_t dirty = 9;
    CountRecordsCached(a, &cached, &dirty);
    EXPECT_EQ(cached + dirty, 0u);
    ASSERT_NE(cm_fetch(a, 0, 64), nullptr);
    const char bytes[16] = "changed";
    ASSERT_EQ(cm_write(a, 128, kNoLog, kNoPosition, bytes, 16), 1);
    CountRecordsCached(a, &cached, &dirty);
    // The cached count includes changed records: the fetched one at 0 and the written one at 128
    // make 2, of which 1 is dirty.
    EXPECT_EQ(cached, 2u);
    EXPECT_EQ(dirty, 1u);
    // In sequential mode the blank page is handed out, yet the set's counts stay at 0.
    ASSERT_EQ(rm_set_cache_mode(b->set_id, kCacheSequential), 0);
    ASSERT_NE(cm_blank(b, 64, 16), nullptr);
    CountRecordsCached(b, &cached, &dirty);
    EXPECT_EQ(cached + dirty, 0u);
}

}  // namespace
}  // namespace qx
