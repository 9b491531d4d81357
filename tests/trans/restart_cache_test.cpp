// The restart file's summary: logs, recovery points, the log history, and the cache
// rebuilt from the copies against the one kept live.
#include <filesystem>
#include <random>
#include <vector>

#include "tests/trans/restart_fixture.h"
#include "trans/restart/log_cut_points.h"
#include "trans/restart/log_history.h"

namespace qx::test {
namespace {

// A deep copy of a cache for comparing later.
struct CacheCopy {
    RestartCache cache{};
    std::vector<RestartLogEntry> logs;
    std::vector<RestartDbEntry> databases;
    explicit CacheCopy(const RestartCache* c)
        : cache(*c), logs(c->logs, c->logs + c->log_count), databases(c->databases, c->databases + c->db_count) {
        cache.logs = logs.data();
        cache.databases = databases.data();
    }
};

class RestartCacheTest : public RestartTest {
  protected:
    void SetUp() override {
        RestartTest::SetUp();
        ASSERT_EQ(open(), 0);
    }
    const RestartDbEntry* db(int32_t database) {
        const RestartCache* c = restart_cache();
        for (uint16_t i = 0; i < c->db_count; ++i) {
            if (c->databases[i].database == database) return &c->databases[i];
        }
        return nullptr;
    }
};

TEST_F(RestartCacheTest, recovery_points_come_from_the_active_logs_checkpoint) {
    ASSERT_EQ(activate(1, 1), 0);
    ASSERT_EQ(activate(1, 2), 0);
    ASSERT_EQ(res_db_checkpoint(1, 2, 5000), 0);
    ASSERT_EQ(recovered({7}), 0);
    int32_t rid = -1, log = -1, prid = -1, plog = -1;
    uint32_t at = 1, pat = 1;
    ASSERT_EQ(find_recover_points(7, &rid, &log, &at, &prid, &plog, &pat), 0);
    EXPECT_EQ(rid, 1);
    EXPECT_EQ(log, 2);
    EXPECT_EQ(at, 5000u);
    EXPECT_EQ(prid, 1);
    EXPECT_EQ(plog, 1);
    EXPECT_EQ(pat, 0u);  // (1, 1) recorded no checkpoint
    EXPECT_EQ(restart_cache()->any_recovered, 1);
    // A later checkpoint moves a recovered database's start; after a crash record it
    // stays where it was, and the entry keeps its points.
    ASSERT_EQ(activate(1, 3), 0);
    ASSERT_EQ(res_db_checkpoint(1, 3, 777), 0);
    EXPECT_EQ(db(7)->log_number, 3);
    EXPECT_EQ(db(7)->position, 777u);
    ASSERT_EQ(res_db_crash(), 0);
    EXPECT_EQ(db(7)->recovered, 0);
    ASSERT_EQ(res_db_checkpoint(1, 3, 999), 0);
    EXPECT_EQ(db(7)->position, 777u);
    // An unknown database has no points.
    ASSERT_EQ(find_recover_points(8, &rid, &log, &at, &prid, &plog, &pat), 0);
    EXPECT_EQ(rid, 0);
    EXPECT_EQ(at, 0u);
}

// A start continues only the last log: the log before it gets no record afterwards, and
// a database whose start a checkpoint set after that restart needs only its own log.
TEST_F(RestartCacheTest, log_before_is_not_needed_for_a_start_set_after_a_restart) {
    ASSERT_EQ(activate(1, 1), 0);
    ASSERT_EQ(res_db_checkpoint(1, 1, 900), 0);
    ASSERT_EQ(activate(1, 2), 0);
    ASSERT_EQ(res_db_checkpoint(1, 2, 132), 0);
    ASSERT_EQ(recovered({7}), 0);
    ASSERT_EQ(reopen(), 0);
    ASSERT_EQ(recovered({7}), 0);
    int32_t rid = 0, log = 0, prid = 0, plog = 0;
    uint32_t at = 0, pat = 0;
    ASSERT_EQ(find_recover_points(7, &rid, &log, &at, &prid, &plog, &pat), 0);
    EXPECT_EQ(plog, 1);  // its start still dates from before the restart
    EXPECT_EQ(pat, 900u);
    ASSERT_EQ(res_db_checkpoint(1, 2, 7000), 0);
    ASSERT_EQ(find_recover_points(7, &rid, &log, &at, &prid, &plog, &pat), 0);
    EXPECT_EQ(log, 2);
    EXPECT_EQ(at, 7000u);
    EXPECT_EQ(prid, 0);
    EXPECT_EQ(plog, 0);
    // The next start rebuilds the same from the records.
    CacheCopy live(restart_cache());
    ASSERT_EQ(reopen(), 0);
    cache_crash(&live.cache);
    for (uint16_t i = 0; i < live.cache.log_count; ++i) live.logs[i].device = 0;
    EXPECT_TRUE(equ_cache(restart_cache(), &live.cache));
}

// The cuts between logs 1 and 2: a checkpoint of log 1 followed by one of log 2 with no
// checkpoint of either between, after log 2's activation, no crash record between,
// each rising in both logs from the one before. Events: "aN" activates log N, "N:p" records a checkpoint of log N at p, "x" a crash.
TEST_F(RestartCacheTest, cuts_between_two_logs_are_read_from_the_checkpoint_records) {
    struct Case {
        std::vector<std::string> events;
        std::vector<std::pair<int32_t, int32_t>> cuts;
    };
    const Case cases[] = {
        {{"a1", "1:500", "a2", "2:132"}, {}},  // log 1 was the active log then
        {{"a1", "a2", "2:132", "1:600", "2:700"}, {{600, 700}}},
        {{"a1", "a2", "1:600", "1:800", "2:900"}, {{800, 900}}},
        {{"a1", "a2", "1:600", "x", "2:700"}, {}},
        {{"a1", "a2", "1:600", "2:700", "2:900", "1:950", "2:990"}, {{600, 700}, {950, 990}}},
        {{"a1", "a2", "1:600", "a3", "2:700", "3:132"}, {{600, 700}}},
        {{"a1", "a2", "1:600", "2:700", "1:500", "2:800"}, {{600, 700}}},  // not rising: no cut
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.events));
        res_db_close();
        std::filesystem::remove_all(install_.path("r0"));
        std::filesystem::remove_all(install_.path("r1"));
        ASSERT_EQ(open(), 0);
        for (const std::string& e : c.events) {
            if (e == "x") {
                ASSERT_EQ(res_db_crash(), 0);
            } else if (e[0] == 'a') {
                ASSERT_EQ(activate(1, std::stoi(e.substr(1))), 0);
            } else {
                ASSERT_EQ(res_db_checkpoint(1, std::stoi(e), std::stoi(e.substr(2))), 0);
            }
        }
        std::vector<std::pair<int32_t, int32_t>> seen;
        const auto add = [](void* data, int32_t older, int32_t newer) {
            static_cast<std::vector<std::pair<int32_t, int32_t>>*>(data)->push_back({older, newer});
            return 1;
        };
        ASSERT_EQ(res_db_log_cuts(1, 1, 1, 2, add, &seen), 0);
        EXPECT_EQ(seen, c.cuts);
        // The same from the file read again at the next start.
        ASSERT_EQ(reopen(), 0);
        std::vector<std::pair<int32_t, int32_t>> again;
        ASSERT_EQ(res_db_log_cuts(1, 1, 1, 2, add, &again), 0);
        EXPECT_EQ(again, c.cuts);
    }
}

TEST_F(RestartCacheTest, log_history_reports_archived_active_and_unneeded_logs) {
    for (int32_t n = 1; n <= 4; ++n) {
        ASSERT_EQ(activate(1, n), 0);
        ASSERT_EQ(res_db_checkpoint(1, n, 132), 0);
    }
    ASSERT_EQ(recovered({7}), 0);
    res_db_dbs_inuse(1);
    FileDescriptorBlock archived = log_fdb(1, 1);
    archived.purpose = kCurrentBackup;
    DateTime when{};
    ASSERT_EQ(res_db_archive_log(&archived, &when), 0);
    EXPECT_FALSE(is_online_log(1, 1));
    int32_t rid = 0, log = 0;
    get_oldest_online_log(&rid, &log);
    EXPECT_EQ(log, 2);
    EXPECT_EQ(required_for_recovery(1, 2), 0);
    EXPECT_EQ(required_for_recovery(1, 3), 1);  // the log before database 7's
    EXPECT_EQ(required_for_recovery(1, 4), 1);
    EXPECT_EQ(required_for_recovery(2, 9), 0);
    LogHistory history{};
    ASSERT_EQ(get_log_history(&history), 0);
    ASSERT_EQ(history.count, 4);
    const uint8_t states[] = {kLogStateArchived, kLogStateNotRequired, kLogStateOnline, kLogStateActive};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(history.entries[i].log_number, i + 1);
        EXPECT_EQ(history.entries[i].state, states[i]) << "log " << i + 1;
        EXPECT_EQ(history.entries[i].state_known, 1);
    }
    EXPECT_EQ(history.entries[0].archive_place_present, 1);
    EXPECT_EQ(history.entries[0].archived.date.year, when.date.year);
    EXPECT_EQ(history.entries[3].archive_time_present, 0);
    EXPECT_EQ(history.entries[3].activation_device, 1);
    // The history entry's record brings the log's place back.
    FileDescriptorBlock fdb{};
    ASSERT_EQ(tmp_use_offline_log(&history.entries[1], &fdb), 0);
    EXPECT_STREQ(fdb.name, log_fdb(1, 2).name);
    EXPECT_EQ(fdb.device, 1);
    free_log_history(&history);
}

TEST_F(RestartCacheTest, online_logs_are_located_from_their_activation_records) {
    ASSERT_EQ(activate(1, 1), 0);
    ASSERT_EQ(res_db_checkpoint(1, 1, 132), 0);
    ASSERT_EQ(reopen(), 0);
    ASSERT_EQ(restart_cache()->logs[0].device, 0);  // not read yet
    FileDescriptorBlock fdb = log_fdb(1, 1);
    fdb.device = 0;
    int32_t medium = -1;
    uint32_t checkpoint = 0;
    ASSERT_EQ(online_log_location(1, 1, &fdb, &medium, &checkpoint), 0);
    EXPECT_EQ(fdb.device, 1);
    EXPECT_EQ(medium, 0);
    EXPECT_EQ(checkpoint, 132u);
    EXPECT_EQ(restart_cache()->logs[0].device, 1);
    EXPECT_EQ(online_log_location(1, 2, &fdb, &medium, &checkpoint), kRestartFileInvalid);
    ASSERT_EQ(tmp_use_online_log(1, 1, &fdb, &checkpoint), 0);
    EXPECT_EQ(fdb.device, 1);
    EXPECT_EQ(tmp_use_online_log(1, 5, &fdb, &checkpoint), kRestartFileInvalid);
    // Known only by res_db_offline_log: a temporary log's name on device 1.
    ASSERT_EQ(res_db_offline_log(1, 0, 0, 0), 0);
    ASSERT_EQ(tmp_use_online_log(1, 0, &fdb, &checkpoint), 0);
    EXPECT_STREQ(fdb.name, kTempLogName);
}

TEST_F(RestartCacheTest, backups_are_found_by_number_or_the_last) {
    uint8_t d1[restartfmt::kBackupDescriptionSize] = {1};
    uint8_t d2[restartfmt::kBackupDescriptionSize] = {2};
    ASSERT_EQ(add_location(9, 0, kCurrentStorage, kFileData, 1, 0, kAllocAutomatic), 0);
    ASSERT_EQ(res_db_backup(9, 1, d1), 0);
    ASSERT_EQ(res_db_backup(9, 2, d2), 0);
    uint8_t got[restartfmt::kBackupDescriptionSize] = {};
    int32_t number = 0;
    ASSERT_EQ(use_database_backup(9, &number, got), 0);
    EXPECT_EQ(number, 2);
    EXPECT_EQ(got[0], 2);
    number = 1;
    ASSERT_EQ(use_database_backup(9, &number, got), 0);
    EXPECT_EQ(got[0], 1);
    number = 3;
    EXPECT_EQ(use_database_backup(9, &number, got), kBackupNotFound);
    number = 0;
    EXPECT_EQ(use_database_backup(4, &number, got), kNoDatabaseBackup);
}

// Random events: the cache each copy rebuilds equals the live one (the devices of the
// logs filled in from their activation records).
TEST_F(RestartCacheTest, cache_rebuilt_from_each_copy_equals_the_live_one) {
    std::mt19937 random(11);
    for (int round = 0; round < 3; ++round) {
        int32_t next_log = 1;
        std::vector<int32_t> online;
        for (int step = 0; step < 40; ++step) {
            switch (random() % 7) {
                case 0:
                case 1:
                    ASSERT_EQ(activate(round + 1, next_log), 0);
                    online.push_back(next_log++);
                    break;
                case 2:
                    if (!online.empty()) {
                        ASSERT_EQ(res_db_checkpoint(round + 1, online[random() % online.size()],
                                                    static_cast<int32_t>(random() % 100000)), 0);
                    }
                    break;
                case 3: {
                    DbList* list = nullptr;
                    for (int32_t d : {1, 5, 7, 9}) {
                        if (random() % 2) set_db_list(&list, d, 1);
                    }
                    ASSERT_EQ(res_db_recovered(list), 0);
                    free_db_list(list);
                    break;
                }
                case 4:
                    ASSERT_EQ(res_db_dropped(static_cast<int32_t>(random() % 10)), 0);
                    break;
                case 5:
                    if (!online.empty()) {
                        FileDescriptorBlock fdb = log_fdb(round + 1, online.front());
                        if (random() % 2) {
                            DateTime when{};
                            ASSERT_EQ(res_db_archive_log(&fdb, &when), 0);
                        } else {
                            ASSERT_EQ(res_db_delete_log(&fdb), 0);
                        }
                        online.erase(online.begin());
                    }
                    break;
                default:
                    ASSERT_EQ(res_db_crash(), 0);
                    break;
            }
        }
        CacheCopy live(restart_cache());
        RestartCache rebuilt[2] = {};
        RestartEnd ends[2] = {};
        for (int c = 0; c < 2; ++c) ASSERT_EQ(check_restart_file(c, &rebuilt[c], &ends[c]), 1);
        EXPECT_TRUE(equ_cache(&rebuilt[0], &rebuilt[1]));
        EXPECT_TRUE(equ_pos(&ends[0], &ends[1]));
        EXPECT_EQ(rebuilt[0].checked, 1);
        for (uint16_t i = 0; i < rebuilt[0].log_count; ++i) {
            EXPECT_EQ(rebuilt[0].logs[i].device, 0);
            rebuilt[0].logs[i].device = live.cache.logs[i].device;
        }
        EXPECT_TRUE(equ_cache(&rebuilt[0], &live.cache)) << "round " << round;
        free_restart_cache(&rebuilt[0]);
        free_restart_cache(&rebuilt[1]);
        // The next start rebuilds the same and reads the devices back on need.
        ASSERT_EQ(reopen(), 0);
        cache_crash(&live.cache);
        std::vector<std::pair<int32_t, int32_t>> logs;
        for (uint16_t i = 0; i < restart_cache()->log_count; ++i) {
            logs.push_back({restart_cache()->logs[i].restart_id, restart_cache()->logs[i].log_number});
        }
        for (const auto& [rid, n] : logs) {
            FileDescriptorBlock fdb{};
            ASSERT_EQ(online_log_location(rid, n, &fdb, nullptr, nullptr), 0);
        }
        EXPECT_TRUE(equ_cache(restart_cache(), &live.cache)) << "round " << round;
    }
}

}  // namespace
}  // namespace qx::test
