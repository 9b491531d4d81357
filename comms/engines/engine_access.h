// Inside the engine operations: finding a valid engine record under semaphore 5 and
// logging the failures of rule 2 of engines.h.
#pragma once

#include <cstdint>

#include "common/base/byte_order.h"
#include "common/log/protocol_log.h"
#include "comms/engines/engine_layout.h"
#include "comms/space/resource_lock.h"
#include "comms/space/resource_space.h"

namespace qx::engine {

inline int32_t get(const uint8_t* record, size_t offset) {
    return static_cast<int32_t>(load_le32(record + offset));
}
inline void put(uint8_t* record, size_t offset, int32_t value) {
    store_le32(record + offset, static_cast<uint32_t>(value));
}

inline uint8_t* record_at(uint8_t* base, int32_t number) {
    return base + record_offset(number);
}

inline bool valid(uint8_t* base, int32_t number) {
    if (number < 1 || number > kMaxEngines) return false;
    const uint8_t* record = record_at(base, number);
    return record[kInUse] != 0 && get(record, kEnginePid) != 0;
}

void log_not_initialized(LogLevel level, const char* function);
void log_bad_engine(LogLevel level, const char* function, int32_t number);

// The levels of rule 2.
struct Levels {
    LogLevel not_initialized = kLogError;
    LogLevel bad_engine = kLogWarning;
};

// Runs body(record) with semaphore 5 held on a valid engine; otherwise logs and gives
// the neutral result.
template <typename Result, typename Body>
Result with_engine(const char* function, int32_t number, Result neutral, Body body,
                   Levels levels = {}) {
    uint8_t* base = shared_space_base();
    if (base == nullptr) {
        log_not_initialized(levels.not_initialized, function);
        return neutral;
    }
    ResourceLock lock(kEngineSemaphore);
    if (!lock.held()) return neutral;
    if (!valid(base, number)) {
        log_bad_engine(levels.bad_engine, function, number);
        return neutral;
    }
    return body(record_at(base, number));
}

}  // namespace qx::engine
