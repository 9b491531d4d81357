// Choosing the engine a new client connects to (get_inactive_engine).
//
// The service's engines are visited in list order. Engines with signal bits, with a
// dead process, or whose round-robin stamp is above the limit (first the service's
// round-robin counter, then the stamp of the best engine so far) are passed over.
// Among the others the best has the lowest activity, then the lowest queue size, then
// is asleep rather than awake, then has the fewest connections; then, among sleeping
// engines the one that fell asleep last, among awake ones the one alive longest ago.
// The winner's stamp becomes the raised counter, so that equal engines take turns.
#include "common/base/result_code.h"
#include "common/process/ticks_and_wait.h"
#include "comms/engines/engine_access.h"
#include "comms/engines/engines.h"
#include "comms/services/service_record_layout.h"
#include "comms/services/services.h"

namespace qx {

using namespace engine;

namespace {

struct Candidate {
    int32_t number;
    int32_t activity;
    int32_t queue_size;
    bool sleeping;
    int32_t connections;
    uint32_t tick;
    int32_t stamp;
};

Candidate candidate_of(const uint8_t* record, int32_t number) {
    return Candidate{number,
                     get(record, kActivity),
                     get(record, kQueueSize),
                     record[kSleeping] != 0,
                     get(record, kConnections),
                     static_cast<uint32_t>(get(record, kAliveTick)),
                     get(record, kRoundRobin)};
}

// Ticks wrap: the later of two is the one a signed difference puts ahead.
bool tick_later(uint32_t a, uint32_t b) {
    return static_cast<int32_t>(a - b) > 0;
}

bool better(const Candidate& a, const Candidate& b) {
    if (a.activity != b.activity) return a.activity < b.activity;
    if (a.queue_size != b.queue_size) return a.queue_size < b.queue_size;
    if (a.sleeping != b.sleeping) return a.sleeping;
    if (a.connections != b.connections) return a.connections < b.connections;
    return a.sleeping ? tick_later(a.tick, b.tick) : tick_later(b.tick, a.tick);
}

}  // namespace

ResultCode get_inactive_engine(int32_t service_id, int32_t* number) {
    *number = 0;
    uint8_t* base = shared_space_base();
    if (base == nullptr) {
        log_not_initialized(kLogError, "get_inactive_engine");
        return kInternalError;
    }
    ResourceLock engines(kEngineSemaphore);
    if (!engines.held()) return engines.status();
    ResourceLock services(kServiceSemaphore);
    if (!services.held()) return services.status();
    uint8_t* service = get_service_info_ptr(service_id);
    if (service == nullptr) {
        LogFormat(kLogError, "(%s), get_inactive_engine() Failed, Bad service id: %d\n", GetNow(),
                  service_id);
        return kOk;
    }
    uint32_t counter = load_le32(service + service::kRoundRobin);
    int64_t limit = counter;
    bool found = false;
    Candidate best{};
    uint16_t count = load_le16(service + service::kEngineCount);
    for (int32_t i = 0; i < count && i < service::kMaxEngines; ++i) {
        int32_t n = load_le16(service + service::kEngines + 2 * static_cast<size_t>(i));
        if (!valid(base, n)) {
            log_bad_engine(kLogError, "get_inactive_engine", n);
            continue;
        }
        const uint8_t* record = record_at(base, n);
        if (get(record, kSignal) != 0 || get(record, kRoundRobin) > limit) continue;
        if (ping_process(get(record, kEnginePid)) == 0) continue;
        Candidate c = candidate_of(record, n);
        if (!found || better(c, best)) {
            best = c;
            limit = c.stamp;
            found = true;
        }
    }
    if (!found) return kOk;
    ++counter;
    store_le32(service + service::kRoundRobin, counter);
    put(record_at(base, best.number), kRoundRobin, static_cast<int32_t>(counter));
    *number = best.number;
    return kOk;
}

}  // namespace qx
