// The stream layer over real loopback sockets: codes, completions inside the starting
// calls, errors, the poll pass while callbacks change the table, listeners.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/base/result_code.h"
#include "common/log/protocol_log.h"
#include "common/process/ticks_and_wait.h"
#include "comms/sockets/socket_calls.h"
#include "dal/services/library_services.h"
#include "syslib/install/system_library.h"
#include "syslib/streams/stream_layer.h"
#include "syslib/streams/stream_table.h"
#include "tests/support/free_port.h"
#include "tests/support/temp_install.h"
#include "tests/syslib/streams/stream_fixture.h"

namespace qx::syslib::test {
namespace {

// Channels are ended before the service and the layer, and the final count shows that no test left
// one in the table. STRM_TerminateService also runs when nothing was published, so its result is
// not checked.
class StreamLayer : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(STRM_Init(), kOk); }
    void TearDown() override {
        terminate_all_channels();
        STRM_TerminateService();
        STRM_DeInit();
        EXPECT_EQ(stream_channel_count(), 0);
    }
};

// A send that stays in progress: more than the loopback buffers hold, the peer not
// reading.
std::vector<uint8_t> stuck_send(StreamChannel* channel, Recorder* recorder) {
    // The bytes have to outlive this function because the send is still in progress. Returning the
    // vector keeps its heap buffer in place, so the caller must hold on to the result for as long
    // as the send may run.
    std::vector<uint8_t> data(16u << 20, 'x');
    EXPECT_EQ(STRM_SendData(channel, recorder, data.data(), static_cast<int32_t>(data.size()),
                            record_completion),
              kOk);
    EXPECT_EQ(channel->send_state, kStreamSending);
    return data;
}

TEST_F(StreamLayer, every_interface_answers_its_codes) {
    Recorder recorder;
    char buffer[16];
    char address[32];
    uint16_t port = 0;
    // Null and stale channels.
    EXPECT_EQ(STRM_SendData(nullptr, &recorder, "a", 1, record_completion), kBadProtocolId);
    EXPECT_EQ(STRM_ReceiveData(nullptr, &recorder, buffer, 16, record_completion, 0),
              kBadProtocolId);
    EXPECT_EQ(STRM_TerminateChannel(nullptr), kBadProtocolId);
    EXPECT_EQ(STRM_PeerInfo(nullptr, address, &port), kBadProtocolId);
    // The pair's end terminates the channel, so the pointer kept here names one that is no longer
    // in the table. The calls must answer with a code and not use it.
    StreamChannel* stale = nullptr;
    {
        LoopbackPair pair;
        stale = pair.channel;
    }
    EXPECT_EQ(STRM_SendData(stale, &recorder, "a", 1, record_completion), kBadProtocolId);
    EXPECT_EQ(STRM_TerminateChannel(stale), kBadProtocolId);
    // Names and options.
    const std::string long_name(41, '7');
    // 41 characters are too long for all three calls, but connecting reports this with a code of
    // its own.
    StreamChannel* channel = nullptr;
    EXPECT_EQ(STRM_AccessService(&channel, "25", ""), kBadConnectionOptions);
    EXPECT_EQ(STRM_AccessService(&channel, long_name.c_str(), "\\z127.0.0.1"), kBadServerName);
    EXPECT_EQ(channel, nullptr);
    EXPECT_EQ(STRM_AcceptService(&channel, nullptr, long_name.c_str(), "", record_completion),
              kPublishedNameTooLong);
    EXPECT_EQ(STRM_PublishService(nullptr, long_name.c_str(), "", record_completion),
              kPublishedNameTooLong);
    // The publish above failed, so there is no service to end.
    EXPECT_EQ(STRM_TerminateService(), kNotPublishedOnProtocol);
    // A refused connection.
    int closed_port;
    {
        PlainListener gone;
        // The listener closes at the end of this block. Its port number is then one where nobody
        // listens, and connecting to it is refused.
        closed_port = gone.port;
    }
    EXPECT_EQ(STRM_AccessService(&channel, std::to_string(closed_port).c_str(), "\\z127.0.0.1"),
              kNotPublishedOnProtocol);
    // The failed calls must leave the caller's pointer null.
    EXPECT_EQ(channel, nullptr);
    EXPECT_EQ(stream_channel_count(), 0);
}

TEST_F(StreamLayer, a_second_send_or_receive_fails_the_channel_with_it) {
    {
        LoopbackPair pair;
        Recorder sends;
        auto data = stuck_send(pair.channel, &sends);
        // The second send is refused, and the first, still in progress, is completed with the same
        // error. The channel is then failed as a whole, so even a receive, which had not been
        // started before, is refused.
        EXPECT_EQ(STRM_SendData(pair.channel, &sends, "b", 1, record_completion),
                  kBadProtocolState);
        ASSERT_EQ(sends.calls.size(), 1u);
        EXPECT_EQ(sends.calls[0].status, kBadProtocolState);
        EXPECT_EQ(pair.channel->life_state, kStreamFailed);
        char buffer[8];
        EXPECT_EQ(STRM_ReceiveData(pair.channel, &sends, buffer, 8, record_completion, 0),
                  kBadProtocolState);
    }
    {
        LoopbackPair pair;
        Recorder receives;
        char buffer[8];
        ASSERT_EQ(STRM_ReceiveData(pair.channel, &receives, buffer, 8, record_completion, 0), kOk);
        // The peer has sent nothing, so the first receive stays posted and the next one collides
        // with it.
        EXPECT_TRUE(receives.calls.empty());
        EXPECT_EQ(STRM_ReceiveData(pair.channel, &receives, buffer, 8, record_completion, 0),
                  kBadProtocolState);
        ASSERT_EQ(receives.calls.size(), 1u);
        EXPECT_EQ(receives.calls[0].status, kBadProtocolState);
        EXPECT_EQ(STRM_SendData(pair.channel, &receives, "a", 1, record_completion),
                  kBadProtocolState);
    }
}

TEST_F(StreamLayer, a_receive_with_data_waiting_completes_inside_the_call) {
    LoopbackPair pair;
    ASSERT_EQ(::send(pair.peer, "hello", 5, 0), 5);
    // Gives the bytes time to arrive, since the receive is meant to find them already waiting. No
    // poll pass runs in this test.
    sleep_ms(20);
    Recorder recorder;
    // Zeroed because a receive adds no terminator and the text is compared as a C string.
    char buffer[16] = {};
    ASSERT_EQ(STRM_ReceiveData(pair.channel, &recorder, buffer, 16, record_completion, 0), kOk);
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0].length, 5);
    EXPECT_EQ(recorder.calls[0].status, 0);
    EXPECT_STREQ(buffer, "hello");
    EXPECT_EQ(pair.channel->receive_state, kStreamIdle);
}

TEST_F(StreamLayer, a_no_wait_receive_or_one_of_no_bytes_completes_at_once_empty) {
    LoopbackPair pair;
    Recorder recorder;
    char buffer[16];
    ASSERT_EQ(STRM_ReceiveData(pair.channel, &recorder, buffer, 16, record_completion,
                               kReceiveNoWait),
              kOk);
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0].length, 0);
    EXPECT_EQ(recorder.calls[0].status, 0);
    // A receive of 0 bytes on a sound channel: no peer close read into it.
    ASSERT_EQ(STRM_ReceiveData(pair.channel, &recorder, buffer, 0, record_completion, 0), kOk);
    ASSERT_EQ(recorder.calls.size(), 2u);
    EXPECT_EQ(recorder.calls[1].length, 0);
    EXPECT_EQ(recorder.calls[1].status, 0);
    // recv returns 0 both for a request of 0 bytes and for a closed peer. If the two were
    // confused, the channel would carry an error here.
    EXPECT_EQ(pair.channel->error, 0);
}

TEST_F(StreamLayer, a_peer_close_fails_the_receive_and_stays_sticky) {
    LoopbackPair pair;
    Recorder recorder;
    char buffer[16];
    ASSERT_EQ(STRM_ReceiveData(pair.channel, &recorder, buffer, 16, record_completion, 0), kOk);
    ::close(pair.peer);
    // Keeps the pair's destructor from closing the descriptor number again.
    pair.peer = -1;
    poll_until([&] { return !recorder.calls.empty(); });
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0].status, kConnectionLost);
    EXPECT_EQ(STRM_ReceiveData(pair.channel, &recorder, buffer, 16, record_completion, 0),
              kConnectionLost);
    EXPECT_EQ(STRM_SendData(pair.channel, &recorder, "a", 1, record_completion), kConnectionLost);
    char address[32];
    EXPECT_EQ(STRM_PeerInfo(pair.channel, address, nullptr), kConnectionLost);
    // The refused calls report through their return code alone. The one entry is still that of the
    // receive that met the close.
    EXPECT_EQ(recorder.calls.size(), 1u);
}

TEST_F(StreamLayer, terminating_a_channel_with_a_receive_posted_calls_nothing) {
    LoopbackPair pair;
    Recorder recorder;
    char buffer[16];
    ASSERT_EQ(STRM_ReceiveData(pair.channel, &recorder, buffer, 16, record_completion, 0), kOk);
    ASSERT_EQ(STRM_TerminateChannel(pair.channel), kOk);
    // The channel is gone, so the pair's destructor must not terminate it again.
    pair.channel = nullptr;
    // The other end is closed, and MSG_NOSIGNAL turns a possible SIGPIPE into an error code. The
    // kernel still accepts this one byte.
    ASSERT_EQ(::send(pair.peer, "x", 1, MSG_NOSIGNAL), 1);
    for (int i = 0; i < 20; ++i) STRM_PollService();
    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_EQ(stream_channel_count(), 0);
}

TEST_F(StreamLayer, an_error_with_receive_and_send_in_progress_calls_only_the_receive) {
    LoopbackPair pair;
    Recorder sends;
    Recorder receives;
    // The send has to be under way before the receive is posted, so that the reset meets both.
    auto data = stuck_send(pair.channel, &sends);
    char buffer[16];
    ASSERT_EQ(STRM_ReceiveData(pair.channel, &receives, buffer, 16, record_completion, 0), kOk);
    // A reset: the peer closes with unread data and lingering off.
    struct linger off = {1, 0};
    ::setsockopt(pair.peer, SOL_SOCKET, SO_LINGER, &off, sizeof off);
    ::close(pair.peer);
    pair.peer = -1;
    // Waits for either recorder, so that a completion given to the send would end the wait too and
    // be seen below.
    poll_until([&] { return !receives.calls.empty() || !sends.calls.empty(); });
    ASSERT_EQ(receives.calls.size(), 1u);
    EXPECT_NE(receives.calls[0].status, 0);
    EXPECT_TRUE(sends.calls.empty());
    // More passes, in case the send were reported later than the receive.
    for (int i = 0; i < 10; ++i) STRM_PollService();
    EXPECT_TRUE(sends.calls.empty());
}

TEST_F(StreamLayer, a_write_to_a_closed_peer_fails_with_epipe_under_the_default_sigpipe) {
    struct sigaction old_action;
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    // The default action of SIGPIPE ends the process. If a send on the channel raised the signal,
    // the whole test program would stop here.
    sigaction(SIGPIPE, &default_action, &old_action);
    LoopbackPair pair;
    ::close(pair.peer);
    pair.peer = -1;
    sleep_ms(20);
    Recorder recorder;
    std::vector<uint8_t> data(1 << 20, 'p');
    // The first send may still be taken by the kernel; the failure follows.
    for (int i = 0; i < 50 && recorder.calls.empty(); ++i) {
        // Each round sends 1 MiB. A send that succeeds is cleared from the recorder, so the loop
        // ends with the failed completion still in it. A refused start means that the channel has
        // already failed, and trying again would be pointless.
        const ResultCode code = STRM_SendData(pair.channel, &recorder, data.data(),
                                              static_cast<int32_t>(data.size()),
                                              record_completion);
        if (code != kOk) break;
        // 50 ms are enough for one round. A send that is still in progress after that would
        // collide with the next.
        poll_until([&] { return !recorder.calls.empty(); }, 50);
        if (!recorder.calls.empty() && recorder.calls.back().status == 0) recorder.calls.clear();
    }
    ASSERT_FALSE(recorder.calls.empty());
    const int32_t status = recorder.calls.back().status;
    EXPECT_TRUE(status == EPIPE || status == ECONNRESET) << status;
    // Listening and publishing leave the disposition alone too.
    StreamChannel* listener = nullptr;
    ASSERT_EQ(STRM_AcceptService(&listener, nullptr, "0", "", record_completion), kOk);
    ASSERT_EQ(STRM_PublishService(nullptr, std::to_string(::qx::test::free_port()).c_str(), "",
                                  record_completion),
              kOk);
    struct sigaction now;
    // With no new action given, sigaction just reads the present one.
    sigaction(SIGPIPE, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
    // The disposition belongs to the whole process, so it is put back for the tests that follow.
    sigaction(SIGPIPE, &old_action, nullptr);
}

TEST_F(StreamLayer, accept_and_publish_listen_and_a_publish_replaces_the_listener) {
    Recorder accepts;
    StreamChannel* listener = nullptr;
    // Service "0" lets the kernel choose the port, which is then read from the listener's own
    // socket.
    ASSERT_EQ(STRM_AcceptService(&listener, &accepts, "0", "", record_completion), kOk);
    const int port = local_port_of(listener);
    const int client = plain_connect(port);
    ASSERT_GE(client, 0);
    poll_until([&] { return !accepts.calls.empty(); });
    ASSERT_EQ(accepts.calls.size(), 1u);
    // The completion brings a new channel for the connection, while the listener remains a channel
    // of its own.
    EXPECT_NE(accepts.calls[0].channel, listener);
    EXPECT_EQ(accepts.calls[0].status, 0);
    char address[32];
    uint16_t peer_port = 0;
    ASSERT_EQ(STRM_PeerInfo(accepts.calls[0].channel, address, &peer_port), kOk);
    EXPECT_STREQ(address, "127.0.0.1");
    EXPECT_NE(peer_port, 0);
    ::close(client);

    const int first_port = ::qx::test::free_port();
    const int second_port = ::qx::test::free_port();
    Recorder first;
    Recorder second;
    ASSERT_EQ(STRM_PublishService(&first, std::to_string(first_port).c_str(), "",
                                  record_completion),
              kOk);
    ASSERT_EQ(STRM_PublishService(&second, std::to_string(second_port).c_str(), "",
                                  record_completion),
              kOk);
    // The second publish has closed the first listener, so its port refuses connections.
    EXPECT_LT(plain_connect(first_port), 0);
    const int published_client = plain_connect(second_port);
    ASSERT_GE(published_client, 0);
    poll_until([&] { return !second.calls.empty(); });
    EXPECT_TRUE(first.calls.empty());
    ASSERT_EQ(second.calls.size(), 1u);
    ::close(published_client);
    // Terminating the service ends every channel, the listener's too.
    EXPECT_GE(stream_channel_count(), 2);
    ASSERT_EQ(STRM_TerminateService(), kOk);
    EXPECT_EQ(stream_channel_count(), 0);
    // The bound goes back to 0 with the last channel, so a later pass has no slots left to look
    // through.
    EXPECT_EQ(stream_scan_bound(), 0);
    EXPECT_LT(plain_connect(second_port), 0);
}

// Callbacks that change the table in the middle of a pass.
struct PassScript {
    LoopbackPair* victim;
    Recorder* recorder;
    StreamChannel* opened = nullptr;
    int port = 0;
};
// The completion's user data is already taken by the recorder, so the callback finds its script
// here. The pointer must be set before the pass that runs the callback.
PassScript* the_script = nullptr;

// Runs inside a poll pass. It removes a channel that the pass has not reached yet and opens
// another, which may be given the slot just freed, so the pass cannot rely on what the table held
// when it began.
void terminate_victim_and_open(StreamChannel* channel, void* user, int32_t length,
                               int32_t status) {
    record_completion(channel, user, length, status);
    STRM_TerminateChannel(the_script->victim->channel);
    // Cleared so that the pair's destructor does not terminate the channel a second time.
    the_script->victim->channel = nullptr;
    STRM_AccessService(&the_script->opened, std::to_string(the_script->port).c_str(),
                       "\\z127.0.0.1");
}

TEST_F(StreamLayer, the_poll_pass_survives_callbacks_that_terminate_and_open_channels) {
    LoopbackPair first;
    LoopbackPair second;
    // Nobody accepts on this listener. The connection opened by the callback completes in its
    // listen queue.
    PlainListener third_side;
    Recorder recorder;
    PassScript script{&second, &recorder, nullptr, third_side.port};
    the_script = &script;
    char a[8];
    char b[8];
    ASSERT_EQ(STRM_ReceiveData(first.channel, &recorder, a, 8, terminate_victim_and_open, 0), kOk);
    ASSERT_EQ(STRM_ReceiveData(second.channel, &recorder, b, 8, record_completion, 0), kOk);
    ASSERT_EQ(::send(first.peer, "1", 1, 0), 1);
    ASSERT_EQ(::send(second.peer, "2", 1, 0), 1);
    // Both bytes must have arrived before the single pass below, so that the second channel is
    // also readable when the first one's callback removes it.
    sleep_ms(20);
    const int32_t steps = STRM_PollService();
    // The first completed; the second was terminated before its turn.
    EXPECT_EQ(steps, 1);
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0].channel, first.channel);
    ASSERT_NE(script.opened, nullptr);
    // The first channel and the newly opened one remain.
    EXPECT_EQ(stream_channel_count(), 2);
    // No pair owns this channel, so the test ends it itself.
    EXPECT_EQ(STRM_TerminateChannel(script.opened), kOk);
    the_script = nullptr;
}

TEST_F(StreamLayer, the_poll_counts_completed_steps) {
    LoopbackPair first;
    LoopbackPair second;
    Recorder recorder;
    char a[8];
    char b[8];
    ASSERT_EQ(STRM_ReceiveData(first.channel, &recorder, a, 8, record_completion, 0), kOk);
    ASSERT_EQ(STRM_ReceiveData(second.channel, &recorder, b, 8, record_completion, 0), kOk);
    // Both receives are posted, but nothing was sent, so the pass completes no step.
    EXPECT_EQ(STRM_PollService(), 0);
    ASSERT_EQ(::send(first.peer, "1", 1, 0), 1);
    ASSERT_EQ(::send(second.peer, "2", 1, 0), 1);
    // Both bytes have to be there before the next pass, which is expected to finish both receives
    // at once.
    sleep_ms(20);
    EXPECT_EQ(STRM_PollService(), 2);
    EXPECT_EQ(recorder.calls.size(), 2u);
}

TEST_F(StreamLayer, a_large_send_to_a_slow_reader_completes_in_steps) {
    LoopbackPair pair;
    const size_t total = 64u << 20;
    std::vector<uint8_t> data(total);
    // Each byte follows from its position: at 37 it is 259 modulo 256, so 3. The reader can check
    // every byte from its offset alone, and a lost or repeated stretch shows unless its length is
    // a multiple of 256.
    for (size_t i = 0; i < total; ++i) data[i] = static_cast<uint8_t>(i * 7);
    std::atomic<size_t> received{0};
    std::atomic<bool> same{true};
    // The peer needs a thread of its own because the test's thread has to keep polling. The pause
    // after each chunk keeps the reader behind the sender.
    std::thread reader([&] {
        std::vector<uint8_t> chunk(1 << 20);
        size_t at = 0;
        while (at < total) {
            const ssize_t n = ::recv(pair.peer, chunk.data(), chunk.size(), 0);
            // A close or an error ends the loop early, so the join below does not depend on all
            // the bytes arriving.
            if (n <= 0) break;
            for (ssize_t i = 0; i < n; ++i) {
                if (chunk[static_cast<size_t>(i)] != static_cast<uint8_t>((at + static_cast<size_t>(i)) * 7)) same = false;
            }
            at += static_cast<size_t>(n);
            received = at;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    Recorder recorder;
    ASSERT_EQ(STRM_SendData(pair.channel, &recorder, data.data(), static_cast<int32_t>(total),
                            record_completion),
              kOk);
    int steps = 0;
    // The bound on the passes makes a send that does not complete a failed test instead of an
    // endless one.
    for (int i = 0; i < 2000000 && recorder.calls.empty(); ++i) {
        steps += STRM_PollService();
        if (recorder.calls.empty()) sleep_ms(0);
    }
    // Once joined, the reader has finished its count and its comparison.
    reader.join();
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0].status, 0);
    // 64 MiB do not fit into the socket buffers, so the send has to continue over several passes.
    EXPECT_GT(steps, 1);
    EXPECT_EQ(received.load(), total);
    EXPECT_TRUE(same.load());
}

TEST_F(StreamLayer, descriptors_from_1024_up_work_and_the_1025th_channel_is_refused) {
    struct rlimit old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old_limit), 0);
    struct rlimit raised = old_limit;
    // Raising the hard limit needs privileges, so the test is skipped when setrlimit refuses.
    if (raised.rlim_max != RLIM_INFINITY && raised.rlim_max < 4096) {
        raised.rlim_max = 4096;
    }
    raised.rlim_cur = 4096;
    if (setrlimit(RLIMIT_NOFILE, &raised) != 0) GTEST_SKIP() << "cannot raise the descriptor limit";
    // Push the next descriptor above 1024.
    std::vector<int> fillers;
    while (true) {
        // open returns the lowest free descriptor, so this loop fills every number up to 1100. The
        // sockets made next get numbers above 1024, which a default fd_set for select cannot hold.
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        fillers.push_back(fd);
        if (fd >= 1100) break;
    }
    {
        LoopbackPair pair;
        ASSERT_NE(pair.channel, nullptr);
        EXPECT_GE(pair.channel->descriptor, 1024);
        Recorder recorder;
        char buffer[8] = {};
        ASSERT_EQ(STRM_ReceiveData(pair.channel, &recorder, buffer, 8, record_completion, 0), kOk);
        ASSERT_EQ(::send(pair.peer, "high", 4, 0), 4);
        poll_until([&] { return !recorder.calls.empty(); });
        ASSERT_EQ(recorder.calls.size(), 1u);
        EXPECT_EQ(recorder.calls[0].length, 4);
        ASSERT_EQ(STRM_SendData(pair.channel, &recorder, "back", 4, record_completion), kOk);
        char answer[8] = {};
        EXPECT_EQ(::recv(pair.peer, answer, 4, 0), 4);
        EXPECT_STREQ(answer, "back");
    }
    // Released before the table is filled, as each listener below needs a descriptor too.
    for (int fd : fillers) ::close(fd);
    std::vector<StreamChannel*> listeners;
    // One listener for each slot fills the table. The next call must then fail for want of a slot
    // and leave its pointer null.
    for (int i = 0; i < kStreamChannelSlots; ++i) {
        StreamChannel* channel = nullptr;
        ASSERT_EQ(STRM_AcceptService(&channel, nullptr, "0", "", record_completion), kOk) << i;
        listeners.push_back(channel);
    }
    StreamChannel* refused = nullptr;
    EXPECT_EQ(STRM_AcceptService(&refused, nullptr, "0", "", record_completion), kNoResources);
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(stream_channel_count(), kStreamChannelSlots);
    for (StreamChannel* channel : listeners) EXPECT_EQ(STRM_TerminateChannel(channel), kOk);
    EXPECT_EQ(stream_scan_bound(), 0);
    setrlimit(RLIMIT_NOFILE, &old_limit);
}

TEST(StreamLayerRuntime, the_library_starts_and_stops_the_stream_layer_with_the_runtime) {
    ScopedDalLibraryServices kept(DalLibraryServices{});
    install_system_library();
    // The layer counts its users, so the test compares with the count before and does not assume
    // that it starts at 0.
    const int32_t before = stream_layer_users();
    ASSERT_EQ(strm_init(), 0);
    EXPECT_EQ(stream_layer_users(), before + 1);
    strm_exit();
    EXPECT_EQ(stream_layer_users(), before);
}

// Stands in for recv on a socket that was reported readable but has nothing to give.
ssize_t recv_eagain(int, void*, size_t, int) {
    errno = EAGAIN;
    return -1;
}

TEST_F(StreamLayer, a_readable_channel_that_yields_nothing_is_marked_a_bad_wake_up) {
    LoopbackPair pair;
    Recorder recorder;
    char buffer[8];
    const int bad_before = get_bad_read_set_cnt();
    {
        ScopedSocketCalls nothing({.recv = recv_eagain});
        // The receive is posted while the replacement is in force. The byte sent next makes the
        // descriptor readable, the pass gets EAGAIN, and so it completes nothing and marks the
        // channel.
        ASSERT_EQ(STRM_ReceiveData(pair.channel, &recorder, buffer, 8, record_completion, 0), kOk);
        ASSERT_EQ(::send(pair.peer, "z", 1, 0), 1);
        sleep_ms(20);
        EXPECT_EQ(STRM_PollService(), 0);
        EXPECT_EQ(get_bad_read_set_cnt(), bad_before + 1);
        EXPECT_TRUE(recorder.calls.empty());
    }
    // The real recv is back and the byte still waits in the kernel, so a marked channel must be
    // tried again for this pass to complete it.
    EXPECT_EQ(STRM_PollService(), 1);
    ASSERT_EQ(recorder.calls.size(), 1u);
    // The completed receive no longer watches the descriptor, bad or not.
    EXPECT_EQ(get_bad_read_set_cnt(), bad_before);
}

// Stands in for accept when the process has no descriptors left. The connection stays in the
// listen queue because nothing takes it out.
int accept_emfile(int, struct sockaddr*, socklen_t*, int) {
    errno = EMFILE;
    return -1;
}

// Built on the temporary installation because the test reads its log file there. Logging is set
// back once the layer is closed.
class StreamAcceptFailure : public qx::test::TempInstallTest {
protected:
    void SetUp() override { ASSERT_EQ(STRM_Init(), kOk); }
    void TearDown() override {
        terminate_all_channels();
        STRM_DeInit();
        set_logging_stat(nullptr, kLogError);
    }
};

TEST_F(StreamAcceptFailure, a_failed_accept_is_logged_and_out_of_descriptors_marks_the_listener) {
    ASSERT_EQ(reset_logging(install_.path("accept.log").c_str(), kLogError), 1);
    Recorder accepts;
    StreamChannel* listener = nullptr;
    ASSERT_EQ(STRM_AcceptService(&listener, &accepts, "0", "", record_completion), kOk);
    const int bad_before = get_bad_read_set_cnt();
    const int client = plain_connect(local_port_of(listener));
    ASSERT_GE(client, 0);
    sleep_ms(20);
    {
        ScopedSocketCalls full({.accept = accept_emfile});
        // A failed accept is not a completed step, and the listener's callback is not told of it.
        EXPECT_EQ(STRM_PollService(), 0);
    }
    EXPECT_TRUE(accepts.calls.empty());
    EXPECT_EQ(get_bad_read_set_cnt(), bad_before + 1);
    EXPECT_NE(install_.read_file("accept.log").find("usAcceptSock failed pid = " +
                                                    std::to_string(::getpid())),
              std::string::npos);
    // With descriptors again, the waiting connection is taken.
    poll_until([&] { return !accepts.calls.empty(); });
    EXPECT_EQ(accepts.calls.size(), 1u);
    ::close(client);
    EXPECT_EQ(STRM_TerminateChannel(listener), kOk);
    // Terminating the listener must leave no mark of it in the count.
    EXPECT_EQ(get_bad_read_set_cnt(), bad_before);
}

}  // namespace
}  // namespace qx::syslib::test
