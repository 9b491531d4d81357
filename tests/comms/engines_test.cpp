// Engine records: adding, limits, sweeping, listing, fields, choice and the sleep mark.
#include "comms/engines/engines.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "common/process/ticks_and_wait.h"
#include "comms/engines/engine_layout.h"
#include "comms/services/services.h"
#include "comms/space/resource_lock.h"
#include "comms/space/space_layout.h"
#include "comms/tcp/tcp_api.h"
#include "comms/tcp/tcp_state.h"
#include "comms/wakeup/connections.h"
#include "comms/wakeup/signal_pipe.h"
#include "tests/comms/shm_peers.h"

namespace qx {
namespace {

using test::Peer;
using test::ShmTest;
using test::wait_until;

// Helpers read and write the engine records as raw little-endian bytes in the shared space, so a
// test can plant states directly, such as a foreign pid, an old tick or a cleared in-use byte, and
// check what the operations stored.
class EngineTest : public ShmTest {
  protected:
    int32_t service(const char* name = "engines") {
        ServiceError error{};
        int32_t id = add_service(0, name, "Quarlinde", 7, &error);
        EXPECT_NE(id, 0) << error.text;
        return id;
    }
    // The queue id 77 is fixed and checked later. The default pid is the test's own, so the engine
    // counts as alive unless a test passes another one.
    int32_t engine(int32_t service_id, pid_t pid = ::getpid()) {
        int32_t number = 0;
        EXPECT_EQ(add_engine(service_id, pid, 77, &number), 0);
        return number;
    }
    uint8_t* record(int32_t number) const { return base() + engine::record_offset(number); }
    int32_t field(int32_t number, size_t offset) const {
        return static_cast<int32_t>(load_le32(record(number) + offset));
    }
    void set(int32_t number, size_t offset, int32_t value) const {
        store_le32(record(number) + offset, static_cast<uint32_t>(value));
    }
    int32_t engines_in_use() const {
        return static_cast<int32_t>(load_le32(base() + space::kEnginesInUse));
    }
    // get_engine_list returns the full count even when fewer numbers fit. The array therefore
    // holds 128, the limit for one service; with a smaller one the vector could read past its end.
    std::vector<uint16_t> list(int32_t service_id) {
        uint16_t numbers[128];
        int32_t count = get_engine_list(service_id, numbers, 128);
        return std::vector<uint16_t>(numbers, numbers + count);
    }
    // A pid that is gone.
    pid_t dead_pid() {
        // The peer ends at once, its result is collected and kill_peer is called before the pid is
        // handed out, so the number once belonged to a real process.
        Peer& peer = start_peer([](const Peer&) { return 0; });
        EXPECT_EQ(result_of(peer), 0);
        kill_peer(peer);
        return peer.pid;
    }
    // A substring search: the expected lines begin with ")," because the text in front of that is
    // not compared.
    bool logged(const std::string& line) const {
        return captured_log().find(line) != std::string::npos;
    }
};

TEST_F(EngineTest, add_engine_fills_the_record_counts_it_and_lists_it_with_its_service) {
    int32_t id = service();
    time_t before = ::time(nullptr);
    // 4242 differs from the test's own pid, so the checks can tell the engine's pid from the
    // owner's, which is taken from the service and not from this argument.
    int32_t first = engine(id, 4242);
    int32_t second = engine(id);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    EXPECT_EQ(field(first, engine::kOwnerPid), ::getpid()) << "the service's publisher";
    EXPECT_EQ(field(first, engine::kEnginePid), 4242);
    EXPECT_EQ(field(first, engine::kQueueId), 77);
    EXPECT_EQ(field(first, engine::kServiceId), id);
    EXPECT_EQ(record(first)[engine::kInUse], 1);
    EXPECT_GE(field(first, engine::kStartTime), before);
    EXPECT_LE(field(first, engine::kStartTime), ::time(nullptr));
    EXPECT_EQ(engines_in_use(), 2);
    EXPECT_EQ(list(id), (std::vector<uint16_t>{1, 2}));
    // Room for one number while the service has two engines: the call still returns 2 and fills
    // just the first place.
    uint16_t one[1];
    EXPECT_EQ(get_engine_list(id, one, 1), 2) << "the count, whatever fits";
    EXPECT_EQ(one[0], 1);
}

TEST_F(EngineTest, a_services_129th_and_the_hosts_1025th_engine_exceed_the_limit) {
    capture_log(2);
    int32_t id = service();
    for (int i = 0; i < 128; ++i) engine(id);
    // Starts at -1 so that the 0 checked afterwards proves the number is written on failure too.
    int32_t number = -1;
    EXPECT_EQ(add_engine(id, ::getpid(), 1, &number), kEngineLimitExceeded);
    EXPECT_EQ(number, 0);
    EXPECT_TRUE(logged("), add_engin() Maximum engine limit reached.\n")) << captured_log();
    // Seven more services with 128 engines each bring the host to 8 * 128 = 1024. The ninth
    // service below has an empty list, so its refusal can come only from the host's limit.
    for (int s = 1; s < 8; ++s) {
        int32_t other = service(("engines" + std::to_string(s)).c_str());
        for (int i = 0; i < 128; ++i) engine(other);
    }
    EXPECT_EQ(engines_in_use(), 1024);
    EXPECT_EQ(add_engine(service("ninth"), ::getpid(), 1, &number), kEngineLimitExceeded);
    // A bad service id is a different error from a reached limit, even while the host is full.
    // 12345 << 16 is the 809041920 of the log line.
    EXPECT_EQ(add_engine(12345 << 16, ::getpid(), 1, &number), kInternalError);
    EXPECT_TRUE(logged("), add_engin() Failed, Bad service id: 809041920\n")) << captured_log();
}

TEST_F(EngineTest, with_every_record_taken_those_of_dead_engines_not_in_use_are_swept) {
    capture_log(1);
    int32_t id = service();
    pid_t gone = dead_pid();
    // Writing only the pid makes a record look taken without being in use or counted, which is the
    // state a sweep may clear. Record 3 gets a live pid and must survive it.
    for (int32_t n = 1; n <= 1024; ++n) set(n, engine::kEnginePid, n == 3 ? ::getpid() : gone);
    int32_t number = 0;
    ASSERT_EQ(add_engine(id, ::getpid(), 5, &number), 0);
    // The sweep frees record 1 first in order, and the new engine takes it at once; record 2 shows
    // the cleared state.
    EXPECT_EQ(number, 1);
    EXPECT_EQ(field(2, engine::kEnginePid), 0) << "swept";
    EXPECT_EQ(field(3, engine::kEnginePid), ::getpid()) << "a live engine's record stays";

    // Now each record carries a live pid, so a sweep frees nothing. Only one engine is counted as
    // in use, hence the result is kInternalError and not the limit error.
    for (int32_t n = 1; n <= 1024; ++n) {
        if (n != 1) set(n, engine::kEnginePid, ::getpid());
    }
    EXPECT_EQ(add_engine(id, ::getpid(), 5, &number), kInternalError);
    EXPECT_TRUE(logged("), add_engin() No engines available.\n")) << captured_log();
}

TEST_F(EngineTest, engine_1024_serves_every_operation_and_bad_numbers_give_neutral_results) {
    capture_log(2);
    int32_t id = service();
    // Live pids in records 1 to 1023 leave the last record as the only free one, so the operations
    // below run at the upper bound of the valid numbers.
    for (int32_t n = 1; n <= 1023; ++n) set(n, engine::kEnginePid, ::getpid());
    int32_t last = engine(id);
    ASSERT_EQ(last, 1024);

    EXPECT_EQ(set_engine_port(last, 5000), 1);
    int32_t port = 0;
    EXPECT_EQ(get_engine_port(last, &port), 1);
    EXPECT_EQ(port, 5000);
    pid_t pid = 0;
    int32_t queue = 0;
    int32_t new_queue = 99;
    // A null pid leaves the stored pid alone and only the queue id changes, from 77 to 99; the
    // read below checks both.
    EXPECT_EQ(set_engine_info(last, nullptr, &new_queue), 1);
    EXPECT_EQ(get_engine_info(last, &pid, &queue), 1);
    EXPECT_EQ(pid, ::getpid());
    EXPECT_EQ(queue, 99);
    EXPECT_EQ(get_engine_pid(last), ::getpid());
    EXPECT_EQ(get_engine_parent_pid(last), ::getpid());
    EXPECT_GT(get_engine_start_time(last), 0);
    update_engine_connections(last, 3);
    EXPECT_EQ(get_engine_connections(last), 3);
    engine_alive(last);
    // The difference is taken unsigned, so it stays right when the tick counter wraps between the
    // two readings.
    EXPECT_LT(get_ticks() - static_cast<uint32_t>(get_engine_keep_alive(last)), 1000u);
    // This must come before the set_my_ calls: they take no engine number and write to the record
    // remembered here.
    EXPECT_EQ(set_my_engine_no(last), 1);
    set_my_engine_activity(4);
    set_my_engine_queue_size(6);
    EXPECT_EQ(get_engine_activity(last), 4);
    EXPECT_EQ(get_engine_queue_size(last), 6);
    EXPECT_EQ(get_engine_signal(last), 0);
    EXPECT_EQ(is_engine_sleeping(last), 0);
    EXPECT_EQ(get_engine_stats(last), record(last) + 64);
    EXPECT_EQ(get_my_engine_no(), 1024);

    remove_engine(id, last);
    // One number below the range, one above it and one inside it whose record is no longer in use;
    // the three must be refused alike.
    for (int32_t bad : {0, 1025, 1024}) {  // 1024 is free now
        EXPECT_EQ(get_engine_port(bad, &port), 0) << bad;
        EXPECT_EQ(get_engine_info(bad, &pid, &queue), 0) << bad;
        EXPECT_EQ(get_engine_connections(bad), 0) << bad;
        EXPECT_EQ(get_engine_signal(bad), -1) << bad;
        EXPECT_EQ(get_engine_stats(bad), nullptr) << bad;
        EXPECT_EQ(set_my_engine_no(bad), 0) << bad;
        EXPECT_EQ(set_engine_signal(bad, 1, 0), 0) << bad;
    }
    EXPECT_EQ(get_my_engine_no(), 1024) << "remembered although the record is gone";
    for (const char* line : {"), get_engine_port() Failed, Bad engine id: 0\n",
                             "), get_engine_signal() Failed, Bad engine id: 1025\n",
                             "), set_my_engine_no() Failed, Bad engine id: 1024\n"}) {
        EXPECT_TRUE(logged(line)) << line;
    }
}

// The space counts its references, so it is released until none remains. remove_engine returns
// nothing, which makes its log line the only sign that it refused.
TEST_F(EngineTest, without_the_space_the_operations_log_that_it_is_not_initialized) {
    capture_log(2);
    while (shared_resource_references() > 0) deinit_shared_resources();
    int32_t number = -1;
    EXPECT_EQ(add_engine(65536, 1, 1, &number), kInternalError);
    EXPECT_EQ(get_engine_signal(1), -1);
    remove_engine(65536, 1);
    EXPECT_TRUE(logged("), get_engine_signal() Failed, resource space not initialized\n"));
    EXPECT_TRUE(logged("), remove_engine() Failed, resource space not initialized\n"));
}

TEST_F(EngineTest, bad_numbers_of_the_info_list_and_the_choice_are_logged_at_level_1) {
    capture_log(1);
    int32_t id = service();
    int32_t n = engine(id);
    get_engine_port(5, nullptr);  // level 2: not written
    // Clearing the byte directly leaves number 1 in the service's list, which remove_engine would
    // not do. The two calls below walk that list and meet an engine that is not in use.
    record(n)[engine::kInUse] = 0;
    uint8_t entries[64];
    EXPECT_EQ(get_engine_info_list(id, entries, 1), 0);
    int32_t chosen = -1;
    // Finding no engine to choose is no error: the result is 0 and the chosen number is set to 0.
    EXPECT_EQ(get_inactive_engine(id, &chosen), 0);
    EXPECT_EQ(chosen, 0);
    // The same kind of message from get_engine_port has level 2, so a log captured at level 1
    // lacks it while the two list walkers' lines appear.
    EXPECT_FALSE(logged("get_engine_port()"));
    EXPECT_TRUE(logged("), get_engine_info_list() Failed, Bad engine id: 1\n"));
    EXPECT_TRUE(logged("), get_inactive_engine() Failed, Bad engine id: 1\n"));
}

TEST_F(EngineTest, remove_engine_moves_later_numbers_up_and_leaves_other_services_alone) {
    capture_log(2);
    int32_t id = service();
    int32_t other = service("other");
    int32_t a = engine(id);
    int32_t b = engine(id);
    int32_t c = engine(id);
    int32_t foreign = engine(other);
    // Removing the middle of 1, 2, 3 must close the gap and give 1, 3. With the other service's
    // engine, three of the four stay counted.
    remove_engine(id, b);
    EXPECT_EQ(list(id),
              (std::vector<uint16_t>{static_cast<uint16_t>(a), static_cast<uint16_t>(c)}));
    EXPECT_EQ(engines_in_use(), 3);
    EXPECT_EQ(record(b)[engine::kInUse], 0);
    EXPECT_EQ(field(b, engine::kEnginePid), ::getpid()) << "the pid stays until reuse";
    // Engine 4 is valid and in use but belongs to the other service, so the call must log the
    // mismatch and change neither record nor list.
    remove_engine(id, foreign);
    EXPECT_TRUE(
        logged("), remove_engine() engine id not in Service engine list. name: engines, "
               "brand: Quarlinde, engine id: 4\n"))
        << captured_log();
    EXPECT_EQ(record(foreign)[engine::kInUse], 1) << "another service's engine stays in use";
    EXPECT_EQ(list(other).size(), 1u);
    // Adding 5 to the upper half of the id gives one that belongs to no service here, so the call
    // stops at the service check.
    remove_engine(id + 5 * 65536, a);
    EXPECT_TRUE(logged("), remove_engine() Failed, Bad service id: "));
}

TEST_F(EngineTest, the_info_list_writes_64_byte_entries_with_seconds_asleep_only_while_asleep) {
    int32_t id = service();
    int32_t awake = engine(id, 501);
    int32_t asleep = engine(id, 502);
    set(awake, engine::kAliveTick, static_cast<int32_t>(get_ticks() - 7000));
    set(asleep, engine::kAliveTick, static_cast<int32_t>(get_ticks() - 3500));
    // Both engines have old ticks but only this one has the sleep mark. Its 3500 ms give 3 whole
    // seconds in the entry, while the awake one's 7000 ms give 0.
    record(asleep)[engine::kSleeping] = 1;
    set_engine_port(asleep, 6000);
    set(asleep, engine::kActivity, 8);
    set(asleep, engine::kQueueSize, 9);
    set(asleep, engine::kConnections, 10);
    set(asleep, engine::kSignal, 2);
    // Byte 31 is the last of the statistics copied into an entry. They fill its bytes 32 to 63, so
    // the mark must turn up at e[63].
    record(asleep)[engine::kStats + 31] = 0xAB;
    uint8_t entries[3 * 64] = {};
    ASSERT_EQ(get_engine_info_list(id, entries, 3), 2);
    const uint8_t* e = entries + 64;
    EXPECT_EQ(load_le32(entries + 24), 0u) << "awake: no seconds asleep";
    EXPECT_EQ(load_le32(e + 0), 502u);
    EXPECT_EQ(load_le32(e + 4), 6000u);
    EXPECT_EQ(load_le32(e + 8), static_cast<uint32_t>(asleep));
    EXPECT_EQ(load_le32(e + 12), 8u);
    EXPECT_EQ(load_le32(e + 16), 9u);
    EXPECT_EQ(load_le32(e + 20), 10u);
    EXPECT_EQ(load_le32(e + 24), 3u);
    EXPECT_EQ(load_le32(e + 28), 2u);
    EXPECT_EQ(e[63], 0xAB);
    // Unlike get_engine_list, this call returns the number of entries written and not the number
    // of engines the service has.
    EXPECT_EQ(get_engine_info_list(id, entries, 1), 1) << "at most max";
}

TEST_F(EngineTest, connections_take_the_delta_as_a_signed_byte_and_signals_or_or_assign) {
    int32_t n = engine(service());
    update_engine_connections(n, 3);
    // The low byte of 200 read as signed is 200 - 256 = -56. 3 - 56 would be negative, so the
    // count stops at 0. For 258 the low byte is 2, which gives 0 + 2 = 2.
    update_engine_connections(n, 200);  // -56
    EXPECT_EQ(get_engine_connections(n), 0);
    update_engine_connections(n, 258);  // +2
    EXPECT_EQ(get_engine_connections(n), 2);
    // The last argument picks the mode: 0 adds bits, so 2 and 4 give 6, and 1 assigns. The final
    // 11 proves the assignment, since adding its bits to 6 would give 15.
    EXPECT_EQ(set_engine_signal(n, 2, 1), 1) << "its process lives";
    EXPECT_EQ(set_engine_signal(n, 4, 0), 1);
    EXPECT_EQ(get_engine_signal(n), 6);
    EXPECT_EQ(set_engine_signal(n, 11, 1), 1);
    EXPECT_EQ(get_engine_signal(n), 11);
    int32_t gone = engine(service("gone"), dead_pid());
    EXPECT_EQ(set_engine_signal(gone, 2, 0), 0) << "a dead engine";
}

// The cases fill these fields by position, so their order matters and a new field belongs at the
// end. The defaults describe a live, awake, idle engine without signals.
struct EngineFigures {
    int32_t activity = 0;
    int32_t queue_size = 0;
    bool sleeping = false;
    int32_t connections = 0;
    int32_t tick_age = 0;  // ms before now
    int32_t signal = 0;
    bool dead = false;
    // Written to the engine's own round-robin field, which the choice compares with the service's
    // counter.
    int32_t stamp = 0;
};

struct ChoiceCase {
    const char* name;
    std::vector<EngineFigures> engines;
    int32_t counter;  // the service's round-robin counter
    int chosen;       // index into engines, -1 for none
};

TEST_F(EngineTest, the_choice_follows_activity_queue_sleep_connections_ticks_and_turns) {
    // Each rule decides only when the earlier ones tie, so a case keeps the earlier figures equal.
    // In the stamp cases, stamp 6 against counter 5 bars the idle engine and the one with activity
    // 9 wins; stamp 3 against the best's stamp 1 bars it as well, although its activity is 0
    // against 5.
    const ChoiceCase cases[] = {
        {"lower activity", {{5}, {2}, {3}}, 0, 1},
        {"then lower queue size", {{1, 4}, {1, 3}}, 0, 1},
        {"then asleep before awake", {{0, 0, false}, {0, 0, true}}, 0, 1},
        {"then fewer connections", {{0, 0, false, 3}, {0, 0, false, 1}}, 0, 1},
        {"asleep: the one that fell asleep last",
         {{0, 0, true, 0, 9000}, {0, 0, true, 0, 1000}, {0, 0, true, 0, 5000}},
         0,
         1},
        {"awake: the one alive longest ago",
         {{0, 0, false, 0, 1000}, {0, 0, false, 0, 9000}, {0, 0, false, 0, 5000}},
         0,
         1},
        {"signal bits keep an engine out", {{0, 0, false, 0, 0, 4}, {9}}, 0, 1},
        {"a dead engine is passed over", {{0, 0, false, 0, 0, 0, true}, {9}}, 0, 1},
        {"a stamp above the counter waits its turn", {{0, 0, false, 0, 0, 0, false, 6}, {9}}, 5, 1},
        {"a stamp above the best's stamp too",
         {{5, 0, false, 0, 0, 0, false, 1}, {0, 0, false, 0, 0, 0, false, 3}},
         5,
         0},
        {"none qualifies", {{0, 0, false, 0, 0, 2}, {0, 0, false, 0, 0, 0, true}}, 0, -1},
    };
    pid_t gone = dead_pid();
    int serial = 0;
    for (const ChoiceCase& c : cases) {
        // A service of its own for each case keeps the engines of earlier cases out of the choice.
        int32_t id = service(("choice" + std::to_string(serial++)).c_str());
        std::vector<int32_t> numbers;
        for (const EngineFigures& f : c.engines) {
            int32_t n = engine(id, f.dead ? gone : ::getpid());
            set(n, engine::kActivity, f.activity);
            set(n, engine::kQueueSize, f.queue_size);
            record(n)[engine::kSleeping] = f.sleeping ? 1 : 0;
            set(n, engine::kConnections, f.connections);
            set(n, engine::kAliveTick, static_cast<int32_t>(get_ticks() - f.tick_age));
            set(n, engine::kSignal, f.signal);
            set(n, engine::kRoundRobin, f.stamp);
            numbers.push_back(n);
        }
        // From here this local hides the fixture's record(), so the checks below reach the engine
        // through field().
        uint8_t* record = get_service_info_ptr(id);
        store_le32(record + service::kRoundRobin, static_cast<uint32_t>(c.counter));
        int32_t chosen = -1;
        ASSERT_EQ(get_inactive_engine(id, &chosen), 0) << c.name;
        EXPECT_EQ(chosen, c.chosen < 0 ? 0 : numbers[c.chosen]) << c.name;
        // A successful choice raises the service's counter by one and stamps the winner with the
        // new value, for example 5 to 6 in both places. When none qualifies, only the 0 result is
        // checked.
        if (c.chosen >= 0) {
            EXPECT_EQ(load_le32(record + service::kRoundRobin),
                      static_cast<uint32_t>(c.counter + 1));
            EXPECT_EQ(field(chosen, engine::kRoundRobin), c.counter + 1) << c.name;
        }
    }
}

// The peer tells once before its wait and once after it. The first message comes before the sleep
// mark is set, so the mark is polled; after the second the wait is over and the mark must be gone
// at once.
TEST_F(EngineTest, an_engine_is_marked_asleep_during_its_wait) {
    int32_t n = engine(service());
    Peer& sleeper = start_peer([n](const Peer& self) {
        // The peer needs both: the engine number so that its wait marks a record, and the
        // publication so that the test can connect to it and wake it.
        if (set_my_engine_no(n) != 1 || publish_process() != 0) return 1;
        set_my_engine_activity(3);
        self.peer_tell(0);
        go_to_sleep(20000);
        self.peer_tell(0);
        // Keeps the peer alive until the test has read the cleared mark.
        self.peer_hear();
        return 0;
    });
    ASSERT_EQ(sleeper.hear(), 0);
    EXPECT_TRUE(wait_until([&] { return is_engine_sleeping(n) == 1; }));
    EXPECT_EQ(field(n, engine::kRoundRobin), 0);
    int connection = 0;
    ASSERT_EQ(connect_process(sleeper.pid, &connection), 1);
    ASSERT_EQ(wakeup_connection(connection), 1);
    ASSERT_EQ(sleeper.hear(), 0);
    EXPECT_EQ(is_engine_sleeping(n), 0);
    sleeper.tell(0);
    EXPECT_EQ(result_of(sleeper), 0);
    disconnect_process(connection);
}

TEST_F(EngineTest, a_process_that_is_no_engine_waits_without_semaphore_5_or_a_line) {
    capture_log(4);
    // The peer sets no engine number and holds the semaphore itself during the wait. It returns 0
    // only if the wait neither needs that semaphore nor runs into the alarm.
    Peer& waiter = start_peer([](const Peer&) {
        if (lock_resource(kEngineSemaphore) != 0) return 1;
        ::alarm(5);  // a wait that took semaphore 5 would hang: the alarm ends the peer
        go_to_sleep(10);
        ::alarm(0);
        unlock_resource(kEngineSemaphore);
        return 0;
    });
    EXPECT_EQ(result_of(waiter), 0);
    EXPECT_FALSE(logged("set_my_engine_sleep"));
}

TEST_F(EngineTest,
       the_tcp_transport_keeps_the_records_of_its_own_engine_while_the_space_is_attached) {
    int32_t n = engine(service());
    ASSERT_EQ(set_engine_port(n, 4321), 1);
    set(n, engine::kConnections, 1);
    Peer& tcp_engine = start_peer([n](const Peer&) {
        if (set_my_engine_no(n) != 1) return 1;
        if (TCP_Initialize(1, nullptr) != 0) return 2;
        // Read before TCP_DeInit, while the transport is still initialized. The port and
        // connection calls after it show that the record stays reachable through the attached
        // space.
        const int32_t kept = attached_engine();
        TCP_DeInit();
        if (kept != n) return 3;
        int32_t port = 0;
        if (get_engine_port(kept, &port) != 1 || port != 4321) return 4;
        update_engine_connections(kept, 2);
        return 0;
    });
    EXPECT_EQ(result_of(tcp_engine), 0);
    // The record started with 1 connection and the peer added 2, which this process sees because
    // the record is shared.
    EXPECT_EQ(field(n, engine::kConnections), 3);
    ASSERT_EQ(TCP_Initialize(1, nullptr), 0);
    EXPECT_EQ(attached_engine(), 0) << "this process is no engine";
    TCP_DeInit();
}

}  // namespace
}  // namespace qx
