// The relay of kuv over real processes: publish mode in front of a GEN echo service,
// access mode behind a GEN client, the fan-out, the orderly end, and the data
// server's side of item 233.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "common/base/app_type.h"
#include "common/base/result_code.h"
#include "common/files/file_switch.h"
#include "common/memory/heap_allocator.h"
#include "common/memory/server_memory.h"
#include "common/process/ticks_and_wait.h"
#include "comms/gen/gen_protocol.h"
#include "comms/pool/block_pool.h"
#include "comms/pool/block_pool_layout.h"
#include "comms/space/resource_space.h"
#include "comms/setup/com_object_launch.h"
#include "tests/kuv/kuv_fixture.h"
#include "tests/support/child_process.h"

namespace qx {
namespace {

using test::EchoOn;
using test::Frame;

// The whole pool as these tests reckon it: 255 blocks of 2048 bytes, 522240 bytes. A body one byte
// longer can't be held in it, which is how a test forces the path past the pool.
constexpr int32_t kPoolBytes = 255 * 2048;
constexpr int32_t kMaxMessage = 16 * 1024 * 1024;  // item 238's default

// The counts kuv's orderly end logs in the test build.
struct Counts {
    // -1 means that no counts line was found. The pattern in counts_in takes digits only, so a
    // parsed count is never negative and can't be mistaken for it.
    long long shared = -1;
    long long private_buffers = -1;
    long long relayed = -1;
};

Counts counts_in(const std::string& log) {
    Counts counts;
    std::smatch match;
    std::regex line("KUV relay counts: shared ([0-9]+), private ([0-9]+), relayed ([0-9]+)");
    // The search stops at the first counts line, so a log holding several would give the first
    // one's numbers. The match points into the log string, which therefore has to live until the
    // three conversions below are done.
    if (std::regex_search(log, match, line)) {
        counts.shared = std::stoll(match[1]);
        counts.private_buffers = std::stoll(match[2]);
        counts.relayed = std::stoll(match[3]);
    }
    return counts;
}

// Blocks of the shared pool whose holder is the process, read from the holders (the
// space attached here for the count: a dead holder's blocks are not reclaimed so).
int32_t blocks_held_by(pid_t process) {
    // The application type is a process-wide setting, so it is saved here and put back on the way
    // out, whether or not attaching worked.
    const uint8_t kind = sql_what_am_i;
    sql_what_am_i = kAppSharedMemoryManager;  // attaching starts no ticker
    // Stays -1 when the space can't be opened or attached. A caller expecting 0 blocks then fails
    // instead of passing on a count that was never made.
    int32_t held = -1;
    if (init_shared_resources(nullptr, nullptr, 0) == 0) {
        if (attach_shmemman() == 0) {
            // Block 0 lies kBlocks bytes into the pool, so stepping back by that offset gives the
            // pool's start, and adding kHolders gives the first holder record. Both offsets have
            // to come from the same layout header as the pool in use.
            const uint8_t* holders = block2pointer(0) - pool::kBlocks + pool::kHolders;
            held = 0;
            for (int32_t b = 0; b < pool::kBlockCount; ++b) {
                int32_t holder = 0;
                // The process id is read from the first four bytes of each record. Copying them
                // out avoids relying on the record's alignment, and the step between records is
                // kHolderSize, not the size of the integer.
                std::memcpy(&holder, holders + b * pool::kHolderSize, sizeof holder);
                if (holder == process) ++held;
            }
            // Undone in the reverse order of setting up, and each step only if its counterpart
            // succeeded: detaching belongs to a successful attach, the release below to a
            // successful init.
            detach_shmemman();
        }
        deinit_shared_resources();
    }
    sql_what_am_i = kind;
    return held;
}

class KuvRelay : public test::KuvTest {
  protected:
    // One round trip through a raw client; asserts the echo is the message.
    void round_trip(int socket, const std::vector<uint8_t>& body, bool out_of_band = false) {
        // A failed ASSERT in a helper returns from the helper only. The test is marked as failed
        // but carries on after the call, so later failures may merely follow from this one.
        ASSERT_TRUE(test::send_frame(socket, body, out_of_band));
        Frame frame;
        ASSERT_TRUE(test::read_frame(socket, &frame, 60000)) << body.size() << " bytes";
        EXPECT_EQ(frame.out_of_band, out_of_band);
        // The comparison is made inside EXPECT_TRUE so that a failure reports the two sizes
        // instead of printing elements of a body that can be 16 MB long.
        EXPECT_TRUE(frame.body == body) << body.size() << " bytes came back as "
                                        << frame.body.size();
    }
    std::string log() const { return log_text(port_name_ + ".tcp.KUV.log"); }
};

TEST_F(KuvRelay, publish_mode_relays_messages_unchanged_in_both_directions) {
    ASSERT_GT(start_echo(port_name_, EchoOn::gen_index_2), 0);
    pid_t kuv = launch_publisher(port_name_);
    int first = test::raw_connect(port_);
    int second = test::raw_connect(port_);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    // From one byte (an empty frame ends a TCP connection) to item 238's maximum,
    // through shared blocks and past the pool.
    const std::vector<size_t> sizes = {1, 2, 100, 2048, 2049, 300000, kPoolBytes + 1,
                                       1024 * 1024, kMaxMessage};
    // Counts the sizes beyond the pool. Of the nine, 522241, 1048576 and 16777216 qualify, so it
    // ends at 3.
    int large = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        // Even positions use the first connection and odd ones the second, so two connections are
        // open and carrying traffic in turn while the sizes grow.
        round_trip(i % 2 == 0 ? first : second, test::pattern(sizes[i], static_cast<uint32_t>(i)));
        if (sizes[i] > static_cast<size_t>(kPoolBytes)) ++large;
    }
    // Three frames back to back in one write come back in order.
    std::vector<uint8_t> burst;
    // Each frame is built by hand as a four-byte length, highest byte first, followed by the body.
    // For 5000 bytes (0x1388) the prefix is 00 00 13 88. The bodies differ in length, 5000 to
    // 5002, so a swapped order would show.
    for (uint32_t i = 0; i < 3; ++i) {
        std::vector<uint8_t> body = test::pattern(5000 + i, 100 + i);
        burst.push_back(static_cast<uint8_t>(body.size() >> 24));
        burst.push_back(static_cast<uint8_t>(body.size() >> 16));
        burst.push_back(static_cast<uint8_t>(body.size() >> 8));
        burst.push_back(static_cast<uint8_t>(body.size()));
        burst.insert(burst.end(), body.begin(), body.end());
    }
    // The burst is 3 * 4 + 15003 = 15015 bytes in a single call. TCP keeps no frame borders, so
    // the relay has to split the stream by the length prefixes alone.
    ASSERT_EQ(::send(first, burst.data(), burst.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(burst.size()));
    for (uint32_t i = 0; i < 3; ++i) {
        Frame frame;
        ASSERT_TRUE(test::read_frame(first, &frame));
        EXPECT_TRUE(frame.body == test::pattern(5000 + i, 100 + i)) << i;
    }
    // Out-of-band records of up to 255 bytes go both ways.
    round_trip(second, test::pattern(255, 7), true);
    round_trip(second, test::pattern(1, 8), true);
    ::close(first);
    ::close(second);
    ::kill(kuv, SIGINT);
    // The exit has to come before the log is read, because the counts are written at the orderly
    // end.
    EXPECT_EQ(wait_exit(kuv), 0);
    Counts counts = counts_in(log());
    // With the sizes above this expects 3 private buffers, and below 9 - 3 + 3 = 9 shared ones,
    // the last 3 being the burst.
    EXPECT_EQ(counts.private_buffers, large) << "only messages larger than the pool are copied";
    EXPECT_EQ(counts.shared, static_cast<long long>(sizes.size() - large + 3))
        << "the others travel in the blocks they were received into";
    // Every ordinary message is counted once on its way in and once on its way back: 2 * (9 + 3) =
    // 24. The two out-of-band records are not part of the sum.
    EXPECT_EQ(counts.relayed, 2 * static_cast<long long>(sizes.size() + 3));
}

TEST_F(KuvRelay, a_fifth_message_in_transit_of_one_direction_drops_the_connection) {
    ASSERT_GT(start_echo(port_name_, EchoOn::gen_index_2), 0);
    pid_t kuv = launch_publisher(port_name_);
    int client = test::raw_connect(port_);
    round_trip(client, test::pattern(100, 1));
    // Every block of the pool taken here: the relay's sends towards GEN wait. The round
    // trip's last block may come back only after its echo has arrived (a message sent
    // to TCP is freed at the send's completion): taken too as it comes.
    const uint8_t kind = sql_what_am_i;
    sql_what_am_i = kAppSharedMemoryManager;  // attaching starts no ticker
    ASSERT_EQ(init_shared_resources(nullptr, nullptr, 0), 0);
    ASSERT_EQ(attach_shmemman(), 0);
    std::vector<int32_t> held;
    // Each attempt takes blocks until shm_malloc answers 255, its sign that none is left. What was
    // taken stays in held between attempts, so a block that comes back late is added by the next
    // attempt until the count is complete.
    EXPECT_TRUE(test::wait_until([&] {
        for (int32_t block; (block = shm_malloc(2048)) != 255;) held.push_back(block);
        return held.size() == static_cast<size_t>(pool::kBlockCount);
    })) << held.size() << " blocks taken";
    // Six frames exceed the limit of four by two. Nothing is read back here, because with the pool
    // empty no echo is expected.
    for (uint32_t i = 0; i < 6; ++i) ASSERT_TRUE(test::send_frame(client, test::pattern(1000, i)));
    EXPECT_TRUE(test::sees_end(client, 10000)) << "more than four in transit end it";
    ::close(client);
    // The blocks have to go back before the next client connects: its round trip goes through the
    // same pool and would otherwise wait as well.
    for (int32_t block : held) shm_free(static_cast<int16_t>(block), 2048);
    detach_shmemman();
    deinit_shared_resources();
    sql_what_am_i = kind;
    // The relay runs on for others.
    int other = test::raw_connect(port_);
    round_trip(other, test::pattern(100, 2));
    ::close(other);
    ::kill(kuv, SIGINT);
    EXPECT_EQ(wait_exit(kuv), 0);
}

TEST_F(KuvRelay, a_client_of_an_unpublished_service_is_disconnected_at_once) {
    pid_t kuv = launch_publisher(port_name_);
    int client = test::raw_connect(port_);
    // The TCP connect itself succeeds, since the relay listens whether or not the service behind
    // it exists. The refusal shows only as the connection's end, checked next.
    ASSERT_GE(client, 0);
    EXPECT_TRUE(test::sees_end(client, 5000));
    ::close(client);
    // Signal 0 sends nothing and only asks whether the process exists.
    EXPECT_EQ(::kill(kuv, 0), 0) << "the relay runs on";
    ::kill(kuv, SIGINT);
    EXPECT_EQ(wait_exit(kuv), 0);
    EXPECT_EQ(counts_in(log()).relayed, 0);
}

TEST_F(KuvRelay, sigint_drops_every_connection_and_withdraws_the_listener) {
    ASSERT_GT(start_echo(port_name_, EchoOn::gen_index_2), 0);
    pid_t kuv = launch_publisher(port_name_);
    std::vector<int> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(test::raw_connect(port_));
        // The round trip proves that the relay has accepted this connection and carries it.
        // Without it the signal could arrive while a client still waits in the listen queue.
        round_trip(clients.back(), test::pattern(10, static_cast<uint32_t>(i)));
    }
    ::kill(kuv, SIGINT);
    for (int client : clients) {
        EXPECT_TRUE(test::sees_end(client)) << "each peer sees its connection end";
        ::close(client);
    }
    EXPECT_EQ(wait_exit(kuv), 0);
    EXPECT_LT(test::raw_connect(port_), 0) << "nothing listens any more";
    // Counted after the exit on purpose: holder records keep a dead process's id, so a block the
    // relay failed to free would still be found under it.
    EXPECT_EQ(blocks_held_by(kuv), 0) << "the end in order gives back every block";
}

TEST_F(KuvRelay, a_relay_ends_in_order_once_its_data_server_is_gone) {
    ASSERT_GT(start_echo(port_name_, EchoOn::gen_index_2), 0);
    pid_t kuv = launch_publisher(port_name_);
    int client = test::raw_connect(port_);
    round_trip(client, test::pattern(10, 1));
    ::kill(echo_, SIGKILL);
    ::waitpid(echo_, nullptr, 0);
    // The process has been reaped, so its number may be given to another one. Clearing the field
    // keeps later code from signalling or waiting for a stranger.
    echo_ = -1;
    EXPECT_TRUE(test::sees_end(client, 10000));
    ::close(client);
    // No signal is sent to the relay in this test; it has to notice the loss by itself and still
    // exit with 0.
    EXPECT_EQ(wait_exit(kuv, 10000), 0) << "ends within seconds, leaving the port free";
}

TEST_F(KuvRelay, the_51st_connection_forks_and_the_parent_ends_after_its_50) {
    ASSERT_GT(start_echo(port_name_, EchoOn::gen_index_2), 0);
    pid_t kuv = launch_publisher(port_name_);
    std::vector<int> clients;
    for (int i = 0; i < 50; ++i) {
        clients.push_back(test::raw_connect(port_));
        ASSERT_GE(clients.back(), 0);
        // A round trip for each connection makes sure it is served, not just queued, before the
        // next one opens. That way exactly fifty are in use when the extra one arrives.
        round_trip(clients.back(), test::pattern(64, static_cast<uint32_t>(i)));
    }
    int extra = test::raw_connect(port_);
    ASSERT_GE(extra, 0);
    round_trip(extra, test::pattern(64, 51));
    // The child that serves it keeps the listener.
    std::ifstream children("/proc/" + std::to_string(kuv) + "/task/" + std::to_string(kuv) +
                           "/children");
    // The kernel lists the children of the main thread, whose thread id equals the process id. If
    // the list is empty the read leaves this 0 in place, and the assertion reports that no fork
    // took place.
    pid_t child = 0;
    children >> child;
    ASSERT_GT(child, 0) << "the relay forked";
    int later = test::raw_connect(port_);
    ASSERT_GE(later, 0);
    // By now the parent has its fifty, so this connection shows that the child accepts new ones.
    // The next round trip shows that the parent still serves an old one.
    round_trip(later, test::pattern(64, 52));
    round_trip(clients[10], test::pattern(64, 53)) ;
    EXPECT_EQ(::kill(kuv, 0), 0) << "the parent serves out its connections";
    for (int client : clients) ::close(client);
    // The parent gets no signal: closing its fifty clients is what ends it. The round trip that
    // follows then proves that the child doesn't depend on it.
    EXPECT_EQ(wait_exit(kuv, 10000), 0) << "the parent exits after its last connection";
    round_trip(extra, test::pattern(64, 54));
    ::close(extra);
    ::close(later);
    ::kill(child, SIGINT);
    // The child was forked by kuv and not by this test, so it can't be waited for like the relay
    // itself; its end is polled for instead.
    EXPECT_TRUE(test::wait_until([&] { return test::process_ended(child); }));
}

TEST_F(KuvRelay, access_mode_connects_a_gen_client_to_the_tcp_service_its_request_names) {
    ASSERT_GT(start_echo(port_name_, EchoOn::tcp), 0);
    pid_t kuv = 0;
    // The last argument is the publish flag; 0 selects access mode.
    ASSERT_EQ(start_com_object("tcp", port_name_.c_str(), "Quarlinde", &kuv, 0), 0);
    started_.push_back(kuv);
    uint32_t channel = 0;
    ASSERT_EQ(GEN_AccessService(kGenIndexKuv, &channel, port_name_.c_str(), "\\bQuarlinde"), 0);
    // The channel holds this process's GEN environment: it goes on every path.
    struct Closer {
        uint32_t channel;
        // Cleared once the test has ended the channel itself, so the destructor doesn't end it a
        // second time. On a failed assertion it is still set and the channel is closed on the way
        // out.
        bool open = true;
        ~Closer() {
            if (open) GEN_TerminateChannel(channel);
        }
    } closer{channel};
    for (size_t size : {size_t{1}, size_t{10}, size_t{70000}}) {
        std::vector<uint8_t> body = test::pattern(size, static_cast<uint32_t>(size));
        // The completion routine is a lambda without captures, as a plain function pointer needs,
        // so it can reach only statics. They keep their values from one size to the next, which is
        // why done_length is reset in each turn.
        static int32_t done_length;
        static int32_t done_status;
        done_length = -1;
        ASSERT_EQ(GEN_SendData(channel, 0, body.data(), static_cast<int32_t>(body.size()), nullptr, 0), 0);
        // One byte more than the expected answer, so an echo that is too long shows up as a wrong
        // length instead of just filling the buffer.
        std::vector<uint8_t> answer(size + 1);
        ASSERT_EQ(GEN_ReceiveData(channel, 0, answer.data(), static_cast<int32_t>(answer.size()),
                                  [](uint32_t, CallerValue, int32_t length, int32_t status) {
                                      done_length = length;
                                      done_status = status;
                                  },
                                  0),
                  0);
        // The wait polls GEN in each attempt so that the completion routine gets its chance to
        // run. A done_length of 0 or more means that it has.
        ASSERT_TRUE(test::wait_until([&] {
            GEN_PollService(0.01f);
            return done_length >= 0;
        }, 20000));
        EXPECT_EQ(done_status, 0);
        // Cut to the length reported, so the comparison below checks the length as well as the
        // bytes.
        answer.resize(static_cast<size_t>(done_length));
        EXPECT_TRUE(answer == body) << size;
    }
    // The end of the last connection withdraws the service and ends the relay.
    GEN_TerminateChannel(channel);
    closer.open = false;
    EXPECT_EQ(wait_exit(kuv, 10000), 0);
    EXPECT_EQ(GEN_AccessService(kGenIndexKuv, &channel, port_name_.c_str(), "\\bQuarlinde"),
              kNotPublishedOnProtocol);
}

TEST_F(KuvRelay, a_refused_tcp_connect_refuses_the_gen_client_and_ends_the_relay) {
    pid_t kuv = 0;
    ASSERT_EQ(start_com_object("tcp", port_name_.c_str(), "Quarlinde", &kuv, 0), 0);
    started_.push_back(kuv);
    uint32_t channel = 0;
    int32_t opened = GEN_AccessService(kGenIndexKuv, &channel, port_name_.c_str(), "\\bQuarlinde");
    // Both outcomes are accepted: the access may be refused at once, or the channel may open first
    // and end afterwards. In the second case the end is seen through a pending receive.
    if (opened == 0) {
        static int32_t status;
        // 1 stands for "not completed yet"; the wait below ends as soon as the routine stores
        // anything else.
        status = 1;
        uint8_t answer[16];
        ASSERT_EQ(GEN_ReceiveData(channel, 0, answer, sizeof answer,
                                  [](uint32_t, CallerValue, int32_t, int32_t s) { status = s; }, 0),
                  0);
        EXPECT_TRUE(test::wait_until([&] {
            GEN_PollService(0.01f);
            return status != 1;
        }, 30000));
        EXPECT_NE(status, 0) << "the channel ends";
        GEN_TerminateChannel(channel);
    }
    // Holds for either outcome above: the relay ends by itself, with no signal sent.
    EXPECT_EQ(wait_exit(kuv, 30000), 0);
}

TEST_F(KuvRelay, item_233_publishes_tcp_through_a_relay_it_starts_and_starts_again) {
    ASSERT_GT(start_echo(port_name_, EchoOn::tcp_through_item_233), 0);
    ASSERT_GT(relay_, 0) << "the relay was started in publish mode";
    int client = test::raw_connect(port_);
    ASSERT_GE(client, 0);
    round_trip(client, test::pattern(1000, 1));
    // Killed while the server idles: the client sees its end, and the relay's end
    // ends the server's wait, which starts a new one.
    pid_t killed = relay_;
    ::kill(killed, SIGKILL);
    EXPECT_TRUE(test::sees_end(client, 5000));
    ::close(client);
    pid_t again = next_relay(10000);
    ASSERT_GT(again, 0);
    EXPECT_NE(again, killed);
    // The new relay's process can be known before it listens, so connects are tried until one
    // succeeds. Each probe is closed at once; the connection tested is a fresh one.
    ASSERT_TRUE(test::wait_until([&] {
        int probe = test::raw_connect(port_);
        if (probe >= 0) ::close(probe);
        return probe >= 0;
    }));
    client = test::raw_connect(port_);
    round_trip(client, test::pattern(5000, 2));
    ::close(client);
    // Withdrawing the service stops the relay in order.
    EXPECT_EQ(stop_echo(), 0);
    // The relay has to be gone, and reaped too, by the time the server has exited: a zombie would
    // still answer signal 0.
    EXPECT_EQ(::kill(again, 0), -1);
}

TEST(KuvFilesAndMemory, paths_reach_the_host_and_a_failed_allocation_is_null) {
    test::TempInstall install;
    int code = 0;
    // The path is relative, so the answer depends on the current folder. The same name is asked
    // for before and after the folder is made there, and only the second answer may be nonzero.
    EXPECT_EQ(quib_is_path("setup", &code), 0);
    ASSERT_EQ(::mkdir("setup", 0700), 0);
    EXPECT_NE(quib_is_path("setup", &code), 0) << "the working folder's own";
    static int asked;
    asked = 0;
    {
        // Only allocate is filled in; the other members are value-initialised. The block around it
        // limits the replacement, so the allocation after it goes to the usual heap again.
        SystemHeapServices refusing{};
        refusing.allocate = [](size_t) -> void* {
            ++asked;
            return nullptr;
        };
        ScopedSystemHeap heap(refusing);
        EXPECT_EQ(sql_malloc(100), nullptr);
    }
    // Exactly one call reaches the system for the one request of 100 bytes; a second attempt after
    // the failure would make this 2.
    EXPECT_EQ(asked, 1) << "nothing purged or tried again";
    void* block = sql_malloc(100);
    ASSERT_NE(block, nullptr);
    sql_free(block);
}

}  // namespace
}  // namespace qx
