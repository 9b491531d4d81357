// Adding, removing and listing engines.
#include <time.h>

#include <cstring>

#include "common/base/result_code.h"
#include "common/process/ticks_and_wait.h"
#include "comms/engines/engine_access.h"
#include "comms/engines/engines.h"
#include "comms/services/service_record_layout.h"
#include "comms/services/services.h"
#include "comms/space/own_pid.h"
#include "comms/space/service_table.h"

namespace qx {

namespace engine {

void log_not_initialized(LogLevel level, const char* function) {
    LogFormat(level, "(%s), %s() Failed, resource space not initialized\n", GetNow(), function);
}

void log_bad_engine(LogLevel level, const char* function, int32_t number) {
    LogFormat(level, "(%s), %s() Failed, Bad engine id: %d\n", GetNow(), function, number);
}

}  // namespace engine

using namespace engine;

namespace {

uint16_t engine_count(const uint8_t* service_record) {
    return load_le16(service_record + service::kEngineCount);
}

uint16_t listed_engine(const uint8_t* service_record, int32_t index) {
    // The index counts from 0 and is not checked here; callers keep it below engine_count.
    return load_le16(service_record + service::kEngines + 2 * static_cast<size_t>(index));
}

// The first free record (engine pid 0, not in use); else the records not in use of
// dead engines are cleared and the first of them taken; 0 when none.
int32_t new_engine(uint8_t* base) {
    for (int32_t number = 1; number <= kMaxEngines; ++number) {
        const uint8_t* record = record_at(base, number);
        // This pass changes nothing and pings no process; the costlier search below runs only when
        // no record is free here.
        if (get(record, kEnginePid) == 0 && record[kInUse] == 0) return number;
    }
    int32_t first = 0;
    for (int32_t number = 1; number <= kMaxEngines; ++number) {
        uint8_t* record = record_at(base, number);
        // The in-use test comes first, so a record still in use is neither pinged nor cleared,
        // even if its process has died.
        if (record[kInUse] != 0 || ping_process(get(record, kEnginePid)) != 0) continue;
        // Clearing goes on after the first hit, so that later calls find these records in the
        // first pass.
        std::memset(record, 0, kRecordSize);
        if (first == 0) first = number;
    }
    return first;
}

// Releases a record: no longer in use; cleared once its engine pid is 0 (a pid that
// stays marks the record as taken until that process is found dead).
void free_engine(uint8_t* record) {
    // remove_engine gets here only with a non-zero pid, so the record keeps its old contents for
    // now. valid() refuses it from this point on because it is no longer in use.
    record[kInUse] = 0;
    if (get(record, kEnginePid) == 0) std::memset(record, 0, kRecordSize);
}

int32_t engines_in_use(const uint8_t* base) {
    return static_cast<int32_t>(load_le32(base + space::kEnginesInUse));
}

}  // namespace

ResultCode add_engine(int32_t service_id, pid_t pid, int32_t queue_id, int32_t* number) {
    *number = 0;
    uint8_t* base = shared_space_base();
    if (base == nullptr) return kInternalError;
    // The engine semaphore is taken before the service semaphore, as in the other functions that
    // hold both. Taking them the other way round could leave two processes waiting for each other.
    ResourceLock engines(kEngineSemaphore);
    if (!engines.held()) return kInternalError;
    ResourceLock services(kServiceSemaphore);
    if (!services.held()) return kInternalError;
    uint8_t* service = get_service_info_ptr(service_id);
    if (service == nullptr) {
        LogFormat(kLogError, "(%s), add_engin() Failed, Bad service id: %d\n", GetNow(),
                  service_id);
        return kInternalError;
    }
    uint16_t count = engine_count(service);
    // The first limit is the length of this service's list, the second the number of records in
    // the whole space. Both are tested before anything is changed.
    if (count >= service::kMaxEngines || engines_in_use(base) >= kMaxEngines) {
        LogFormat(kLogWarning, "(%s), add_engin() Maximum engine limit reached.\n", GetNow());
        return kEngineLimitExceeded;
    }
    int32_t taken = new_engine(base);
    // This can happen below the limit: a released record whose process still runs is no longer
    // counted in use, but new_engine does not hand it out either.
    if (taken == 0) {
        LogFormat(kLogError, "(%s), add_engin() No engines available.\n", GetNow());
        return kInternalError;
    }
    uint8_t* record = record_at(base, taken);
    // new_engine may have judged the record only by its pid and in-use byte; clearing it keeps
    // leftover signal bits, stamps or counts away from the new engine.
    std::memset(record, 0, kRecordSize);
    put(record, kOwnerPid, get(service, service::kPublisher));
    // The pid must not be 0: valid() would refuse the record, and set_my_engine_no, which goes
    // through valid(), could not fill it in later.
    put(record, kEnginePid, pid);
    put(record, kQueueId, queue_id);
    put(record, kServiceId, service_id);
    put(record, kStartTime, static_cast<int32_t>(::time(nullptr)));
    record[kInUse] = 1;
    store_le32(base + space::kEnginesInUse, static_cast<uint32_t>(engines_in_use(base) + 1));
    // The list is kept without gaps, so the count is also the index of the next entry: with 3
    // engines listed, the new number goes to index 3 and the count becomes 4.
    store_le16(service + service::kEngines + 2 * static_cast<size_t>(count),
               static_cast<uint16_t>(taken));
    store_le16(service + service::kEngineCount, static_cast<uint16_t>(count + 1));
    *number = taken;
    return kOk;
}

void remove_engine(int32_t service_id, int32_t number) {
    uint8_t* base = shared_space_base();
    if (base == nullptr) {
        log_not_initialized(kLogWarning, "remove_engine");
        return;
    }
    ResourceLock engines(kEngineSemaphore);
    ResourceLock services(kServiceSemaphore);
    if (!engines.held() || !services.held()) return;
    uint8_t* service = get_service_info_ptr(service_id);
    if (service == nullptr) {
        LogFormat(kLogWarning, "(%s), remove_engine() Failed, Bad service id: %d\n", GetNow(),
                  service_id);
        return;
    }
    // A second removal of the same engine ends here, since the first cleared its in-use byte, and
    // so the total is not lowered twice.
    if (!valid(base, number)) {
        log_bad_engine(kLogWarning, "remove_engine", number);
        return;
    }
    // Only an engine of this service is released: a number listed with another
    // service stays in use there.
    uint16_t count = engine_count(service);
    int32_t index = 0;
    while (index < count && listed_engine(service, index) != number) ++index;
    if (index == count) {
        ServiceName name;
        ServiceName brand;
        copy_service_text(service + service::kName, &name);
        copy_service_text(service + service::kBrand, &brand);
        LogFormat(kLogWarning,
                  "(%s), remove_engine() engine id not in Service engine list. name: %s, brand: "
                  "%s, engine id: %d\n",
                  GetNow(), name, brand, number);
        return;
    }
    free_engine(record_at(base, number));
    int32_t in_use = engines_in_use(base);
    // The total is never taken below 0, even if it disagrees with the records.
    if (in_use > 0) store_le32(base + space::kEnginesInUse, static_cast<uint32_t>(in_use - 1));
    // Later entries move down one place, which keeps their order for get_inactive_engine. Removing
    // 7 from 4, 7, 9 gives 4, 9, then 0 in the freed last place and a count of 2.
    for (; index + 1 < count; ++index) {
        store_le16(service + service::kEngines + 2 * static_cast<size_t>(index),
                   listed_engine(service, index + 1));
    }
    store_le16(service + service::kEngines + 2 * static_cast<size_t>(count - 1), 0);
    store_le16(service + service::kEngineCount, static_cast<uint16_t>(count - 1));
}

int set_my_engine_no(int32_t number) {
    // The number is kept for this process before the record is checked, so get_my_engine_no can
    // return it even when this call gives 0.
    set_my_info_engine_no(number);
    list_own_pid();
    return with_engine("set_my_engine_no", number, 0, [](uint8_t* record) {
        // Replaces the pid passed to add_engine with that of the calling process, which is the one
        // pinged from now on.
        put(record, kEnginePid, own_pid());
        return 1;
    });
}

int32_t get_my_engine_no() {
    return get_my_info_engine_no();
}

int32_t get_engine_list(int32_t service_id, uint16_t* numbers, int32_t max) {
    if (shared_space_base() == nullptr) {
        log_not_initialized(kLogError, "get_engine_list");
        return 0;
    }
    ResourceLock engines(kEngineSemaphore);
    ResourceLock services(kServiceSemaphore);
    if (!engines.held() || !services.held()) return 0;
    const uint8_t* service = get_service_info_ptr(service_id);
    if (service == nullptr) return 0;
    uint16_t count = engine_count(service);
    // The numbers are copied as listed, without checking the records behind them.
    for (int32_t i = 0; i < count && i < max && numbers != nullptr; ++i) {
        numbers[i] = listed_engine(service, i);
    }
    // The result is the full count, not the number copied: with 5 engines and max 3, three numbers
    // are written and 5 is returned. A call with null numbers therefore asks for the size needed.
    return count;
}

int32_t get_engine_info_list(int32_t service_id, uint8_t* entries, int32_t max) {
    uint8_t* base = shared_space_base();
    if (base == nullptr) {
        log_not_initialized(kLogError, "get_engine_info_list");
        return 0;
    }
    ResourceLock engines(kEngineSemaphore);
    ResourceLock services(kServiceSemaphore);
    if (!engines.held() || !services.held()) return 0;
    const uint8_t* service = get_service_info_ptr(service_id);
    if (service == nullptr) return 0;
    // Read once, so that the sleeping times of all entries refer to the same moment.
    uint32_t now = get_ticks();
    int32_t written = 0;
    for (int32_t i = 0; i < engine_count(service) && i < max && entries != nullptr; ++i) {
        int32_t number = listed_engine(service, i);
        if (!valid(base, number)) {
            log_bad_engine(kLogError, "get_engine_info_list", number);
            // One invalid engine makes the whole result 0, although entries before it have already
            // been written; the caller must go by the result, not by the buffer.
            return 0;
        }
        const uint8_t* record = record_at(base, number);
        uint8_t* entry = entries + static_cast<size_t>(i) * kInfoEntrySize;
        // The unsigned difference stays right when the tick counter wraps: asleep since 4294965296
        // with now at 1000 gives 3000, which is 3 after the division.
        uint32_t asleep = record[kSleeping] != 0
                              ? (now - static_cast<uint32_t>(get(record, kAliveTick))) / 1000
                              : 0;
        put(entry, kInfoPid, get(record, kEnginePid));
        put(entry, kInfoPort, get(record, kPort));
        put(entry, kInfoNumber, number);
        put(entry, kInfoActivity, get(record, kActivity));
        put(entry, kInfoQueueSize, get(record, kQueueSize));
        put(entry, kInfoConnections, get(record, kConnections));
        put(entry, kInfoSecondsAsleep, static_cast<int32_t>(asleep));
        put(entry, kInfoSignal, get(record, kSignal));
        // Copied while the semaphores are held, unlike the pointer from get_engine_stats, so the
        // entry does not change afterwards.
        std::memcpy(entry + kInfoStats, record + kStats, kStatsSize);
        ++written;
    }
    // Unlike get_engine_list, this counts the entries filled: with 5 engines and max 3 it returns
    // 3.
    return written;
}

}  // namespace qx
