// The life of the data sets: start, stop, the periodic forgetting of unused sets and
// the checks at the end of recovery's undo and redo passes.
#include "common/base/result_code.h"
#include "common/log/error_registry.h"
#include "common/log/file_errors.h"
#include "common/memory/server_memory.h"
#include "common/process/ticks_and_wait.h"
#include "trans/files/system_files.h"
#include "trans/manager/transaction_manager.h"
#include "trans/recovery/recovery.h"
#include "trans/sets/data_set.h"
#include "trans/settings/trans_settings.h"

namespace qx {

// Starts and stops the tables of data sets, forgets sets that are no longer used and settles the
// expectations recovery left open. ds_init builds the tables, and ds_exit scraps the sets before
// ds_reset frees those tables. In between, ds_service scraps idle sets, a few per call or all of
// them once too many are unused. Undo and redo share one mechanism: a flag in the set and a global
// counter, raised by expect, lowered by confirm and both cleared by expectation_check.
int32_t nr_in_use = 0;
uint16_t undo_create_cnt = 0;
uint16_t redo_delete_cnt = 0;
uint32_t last_ds_service_time = 0;
int32_t last_ds_check_nr = 0;

namespace {

template <typename T>
T* cleared_table(int32_t count) {
    return static_cast<T*>(sql_calloc(static_cast<size_t>(count), sizeof(T)));
}

// An open count or a held lock protects a set; both scrapping paths of ds_service ask this first.
bool scrappable(const DataSet* set) {
    return set->open_count == 0 && set->lock.mode == 0;
}

// The flag of one expectation of a set.
using ExpectationFlag = uint8_t DataSet::*;

void expect(DataSet* set, ExpectationFlag flag, uint16_t* counter) {
    // The flag guards the counter: a repeated expectation for the same set is not counted twice,
    // so the counter stays equal to the number of flagged sets.
    if (set->*flag) return;
    set->*flag = 1;
    ++*counter;
}

void confirm(DataSet* set, ExpectationFlag flag, uint16_t* counter) {
    if (!(set->*flag)) return;
    set->*flag = 0;
    --*counter;
}

// An expectation left unconfirmed: the file is not where recovery expected it.
int expectation_check(ExpectationFlag flag, uint16_t* counter) {
    if (*counter == 0) return 1;
    int result = 1;
    for (int32_t i = 0; i < nr_by_name && *counter > 0; ++i) {
        DataSet* set = set_by_name[i];
        if (!(set->*flag)) continue;
        if (set->file != nullptr || open_set_file(set)) {
            const int32_t id =
                reg_file_error(kFileNotFound, kOpOpen, reinterpret_cast<const uint8_t*>(&set->fdb));
            tm_global_error = static_cast<ResultCode>(qualify_device_error(id, kSystemIoError));
        }
        // When check_restart returns 0 the search ends with result 0; otherwise this expectation
        // is dropped and the next flagged set is examined.
        if (!check_restart(set->fdb.database)) {
            result = 0;
            break;
        }
        confirm(set, flag, counter);
    }
    // Flags left after an early stop are cleared too, since a stale flag would make a later expect
    // return without counting.
    for (int32_t i = 0; i < nr_by_name && *counter > 0; ++i) confirm(set_by_name[i], flag, counter);
    *counter = 0;
    return result;
}

}  // namespace

ResultCode ds_init() {
    set_by_id = cleared_table<SetSlot>(kSetTableStep);
    set_by_name = cleared_table<DataSet*>(kSetTableStep);
    set_by_lsn[0] = cleared_table<DataSet*>(kSetTableStep);
    set_by_lsn[1] = cleared_table<DataSet*>(kSetTableStep);
    if (set_by_id == nullptr || set_by_name == nullptr || set_by_lsn[0] == nullptr ||
        set_by_lsn[1] == nullptr) {
        // One missing table undoes the whole start: ds_reset gives back the others and clears the
        // pointers.
        ds_reset();
        return tm_global_error = kTransNoMemory;
    }
    max_by_id = max_by_name = max_by_lsn[0] = max_by_lsn[1] = kSetTableStep;
    set_verification_number = 1;
    last_ds_service_time = get_ticks();
    return 0;
}

// Frees the tables but not the records they point to, which is why ds_exit scraps the sets first.
void ds_reset() {
    finish_set_files_sync();
    sql_free(set_by_id);
    sql_free(set_by_name);
    sql_free(set_by_lsn[0]);
    sql_free(set_by_lsn[1]);
    set_by_id = nullptr;
    set_by_name = nullptr;
    set_by_lsn[0] = set_by_lsn[1] = nullptr;
    max_by_id = nr_by_id = check_next = 0;
    max_by_name = nr_by_name = 0;
    max_by_lsn[0] = max_by_lsn[1] = nr_by_lsn[0] = nr_by_lsn[1] = 0;
    lru_fds = nullptr;
    nr_in_use = 0;
    undo_create_cnt = redo_delete_cnt = 0;
    last_ds_check_nr = 0;
    reset_delete_file_names();
}

void ds_exit() {
    finish_set_files_sync();  // before the files close: a failure must not pass unseen
    while (nr_by_name > 0) scrap_set(set_by_name[nr_by_name - 1]);
    ds_reset();
}

void ds_close() {
    // The count is taken before the loop and bounds it, so a close that leaves lru_fds unchanged
    // cannot make it run forever.
    const int32_t open = open_set_files();
    for (int32_t i = 0; i < open && lru_fds != nullptr; ++i) close_set_file(lru_fds, 0);
}

int ds_service(uint32_t now) {
    if ((rm_state & 1) == 0 || elapsed_ticks(now, last_ds_service_time) <= kDsServiceTicks) {
        return 0;
    }
    last_ds_service_time = now;
    int scrapped = 0;
    // With too many unused sets, every scrappable one goes, even a kept set closed a moment ago.
    // Walking downwards means that a removal shifts only entries already visited.
    if (nr_by_id - nr_in_use > kScrapAllUnused) {
        for (int32_t i = nr_by_name - 1; i >= 0; --i) {
            if (i < nr_by_name && scrappable(set_by_name[i])) {
                scrap_set(set_by_name[i]);
                ++scrapped;
            }
        }
        return scrapped;
    }
    const int32_t known = nr_by_name;
    if (known == 0) return 0;
    // With 100 known sets and max_open_files 40, 100 > 80 gives a limit of 25; with 60 known sets
    // it is 1.
    const int32_t limit = known > 2 * trans_settings.max_open_files ? known / 4 : 1;
    int32_t at = last_ds_check_nr < known ? last_ds_check_nr : 0;
    for (int32_t looked = 0; looked < known && nr_by_name > 0; ++looked) {
        if (at >= nr_by_name) at = 0;
        DataSet* set = set_by_name[at];
        const bool recent_keep = set->kept && elapsed_ticks(now, set->close_time) < kKeptSetTicks;
        if (scrappable(set) && !recent_keep) {
            scrap_set(set);  // the next set moves into this place
            ++scrapped;
            // The limit counts sets looked at, not sets scrapped, and is tested only after a
            // scrap. Past the limit the search therefore goes on until one more set is scrapped or
            // all have been seen.
            if (looked >= limit) break;
        } else {
            ++at;
        }
    }
    // The next call resumes here, so successive calls work their way round the whole table.
    last_ds_check_nr = at;
    return scrapped;
}

void undo_create_expected(DataSet* set) {
    expect(set, &DataSet::undo_create_expected, &undo_create_cnt);
}
void undo_create_confirmed(DataSet* set) {
    confirm(set, &DataSet::undo_create_expected, &undo_create_cnt);
}
int undo_create_check() {
    return expectation_check(&DataSet::undo_create_expected, &undo_create_cnt);
}
void redo_delete_expected(DataSet* set) {
    expect(set, &DataSet::redo_delete_expected, &redo_delete_cnt);
}
void redo_delete_confirmed(DataSet* set) {
    confirm(set, &DataSet::redo_delete_expected, &redo_delete_cnt);
}
int redo_delete_check() {
    return expectation_check(&DataSet::redo_delete_expected, &redo_delete_cnt);
}

}  // namespace qx
