/*
 * Gives this process its tick count from a counter word in the shared space, and lets the ticker
 * process move that word on. The install functions fetch the word addresses and register the
 * readers; until then the ticker functions do nothing. shared_ticks returns the counter while it
 * moves, and switches to computed_ticks when it stands still and no ticker lives. inc_ticks writes
 * the result of the same computed_ticks, so the two sources agree and a reader can change between
 * them.
 */
#include "comms/ticks/shared_ticks.h"

#include <time.h>
#include <unistd.h>

#include <atomic>

#include "common/base/byte_order.h"
#include "common/process/ticks_and_wait.h"
#include "comms/space/process_identity.h"
#include "comms/space/resource_space.h"
#include "comms/space/space_layout.h"

namespace qx {
namespace {

int32_t* counter_word = nullptr;
int32_t* ticker_word = nullptr;
uint32_t tick_base = 0;

// Reading state of this process (invariants 1 and 2).
uint32_t last_counter = 0;
int64_t frozen_since = -1;  // coarse milliseconds at which the counter was first seen unmoved
bool computing = false;
uint32_t last_returned = 0;

int64_t clock_ms(clockid_t clock) {
    struct timespec now;
    ::clock_gettime(clock, &now);
    return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

uint32_t computed_ticks() {
    // Unsigned subtraction carries over the 32-bit wrap: a clock cut to 100 with base 4294967000
    // gives 396.
    return static_cast<uint32_t>(clock_ms(CLOCK_MONOTONIC)) - tick_base;
}

uint32_t load_counter() {
    return static_cast<uint32_t>(
        std::atomic_ref<int32_t>(*counter_word).load(std::memory_order_relaxed));
}

int32_t shared_ticker_pid() {
    return ticker_word != nullptr
               ? std::atomic_ref<int32_t>(*ticker_word).load(std::memory_order_relaxed)
               : 0;
}

uint32_t shared_ticks() {
    uint32_t counter = load_counter();
    uint32_t value;
    // Any movement ends computing, so a new ticker is followed from its first write.
    if (counter != last_counter) {
        last_counter = counter;
        frozen_since = -1;
        computing = false;
        value = counter;
    } else if (computing) {
        value = computed_ticks();
    } else {
        // A coarse clock (no system call) is enough to see a second pass.
        int64_t now = clock_ms(CLOCK_MONOTONIC_COARSE);
        value = counter;
        // The first unmoved reading only notes the time. If that was 5000, a reading at 6000 still
        // returns the counter, and one at 6001 asks for the ticker.
        if (frozen_since < 0) {
            frozen_since = now;
        } else if (now - frozen_since > 1000) {
            if (is_ticker_alive()) {
                // A live ticker opens a new one-second window, which keeps is_ticker_alive off
                // most calls.
                frozen_since = now;
            } else {
                computing = true;
                value = computed_ticks();
            }
        }
    }
    // The signed difference tells direction across the wrap: after 4294967290, a value of 5 is 11
    // ahead and accepted, while 4294967280 is 10 behind and held.
    if (static_cast<int32_t>(value - last_returned) < 0) value = last_returned;
    last_returned = value;
    return value;
}

}  // namespace

void install_ticker_info() {
    int32_t* counter = nullptr;
    get_ticker_info(&counter, &ticker_word);
    if (ticker_word != nullptr) register_ticker_info({shared_ticker_pid});
}

void uninstall_ticker_info() {
    unregister_ticker_info();
    ticker_word = nullptr;
}

void install_tick_source() {
    int32_t* ticker = nullptr;
    get_ticker_info(&counter_word, &ticker);
    uint8_t* base = shared_space_base();
    if (counter_word == nullptr || base == nullptr) return;
    tick_base = load_le32(base + space::kTickBase);
    last_counter = load_counter();
    frozen_since = -1;
    // With no ticker at attach the first reading is computed at once, without the one-second wait.
    computing = is_ticker_alive() == 0;
    last_returned = computing ? computed_ticks() : last_counter;
    register_tick_source({shared_ticks});
}

void uninstall_tick_source() {
    // Unregistered first, since shared_ticks reads through counter_word without a null test.
    unregister_tick_source();
    counter_word = nullptr;
}

void init_ticker_proc() {
    if (ticker_word == nullptr) return;
    list_own_process();
    std::atomic_ref<int32_t>(*ticker_word).store(get_my_pid(), std::memory_order_release);
}

void deinit_ticker_proc() {
    if (ticker_word == nullptr) return;
    int32_t me = get_my_pid();
    // Test and clear are one atomic step, so the pid of a successor recorded meanwhile is not
    // wiped.
    std::atomic_ref<int32_t>(*ticker_word).compare_exchange_strong(me, 0);
}

uint32_t inc_ticks(uint32_t) {
    if (counter_word == nullptr) return 0;
    std::atomic_ref<int32_t> counter(*counter_word);
    // Only the recorded ticker goes on to write, which is why a plain load and store are enough
    // below.
    if (shared_ticker_pid() != get_my_pid()) return static_cast<uint32_t>(counter.load());
    uint32_t now = computed_ticks();
    uint32_t old = static_cast<uint32_t>(counter.load(std::memory_order_relaxed));
    if (static_cast<int32_t>(now - old) > 0) {
        counter.store(static_cast<int32_t>(now), std::memory_order_relaxed);
        return now;
    }
    return old;
}

uint32_t space_clock_ticks() {
    return counter_word != nullptr ? computed_ticks() : 0;
}

}  // namespace qx
