// Console rings and channels within the shared memory: publishing, writing, reading,
// history, signals, attaching and the runtime's console in the background.
#include "comms/consoles/console_rings.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "common/process/console.h"
#include "common/process/ticks_and_wait.h"
#include "comms/consoles/console_channels.h"
#include "comms/services/services.h"
#include "comms/space/resource_space.h"
#include "comms/space/service_table.h"
#include "comms/space/space_layout.h"
#include "comms/wakeup/signal_pipe.h"
#include "tests/comms/shm_peers.h"

namespace qx {
namespace {

using test::monotonic_ms;
using test::Peer;
using test::ShmTest;

// Exercises a service's pair of console rings in shared memory: the input ring carries what a
// console types, the output ring the text of the service. The fixture adds a service and publishes
// its console before each test; the tests then work through the two channels and also read the raw
// headers and service records at fixed offsets. Publishing and attaching depend on which process
// calls and whether it still lives, so those tests start peers and kill some of them. The last
// test routes the runtime's own console functions through the same rings.
constexpr int kConsoles = 3;

class ConsoleRingTest : public ShmTest {
  protected:
    // The space is laid out from these settings, so the 6 and kConsoles must agree with the values
    // ring() uses to find its offsets.
    std::vector<std::pair<int16_t, std::string>> global_settings() const override {
        return {{604, "6"}, {605, std::to_string(kConsoles)}};
    }
    // The base class has to run first, because the service and its rings are created in the space
    // it prepares.
    void SetUp() override {
        ShmTest::SetUp();
        service_ = add_service(0, "server", "Quarlinde", 7, nullptr);
        ASSERT_NE(service_, 0);
        ServiceError error{};
        ASSERT_EQ(publish_console(service_, &input_, &output_, &error), 1) << error.text;
    }
    // The upper 16 bits of a channel are a ring number from 1: 1 to 3 are input rings, 4 to 6
    // output rings. A ring is a 20-byte header followed by its data, 20 + 512 = 532 and 20 + 4096
    // = 4116 bytes. Channel 5 << 16 is thus the second output ring, (5 - 3 - 1) * 4116 = 4116
    // bytes after the first.
    uint8_t* ring(int32_t channel) const {
        int32_t number = channel >> 16;
        if (number <= kConsoles) {
            return base() + space::input_rings_offset(6, kConsoles) + (number - 1) * 532;
        }
        return base() + space::output_rings_offset(6) + (number - kConsoles - 1) * 4116;
    }
    uint16_t read_position(int32_t channel) const { return load_le16(ring(channel) + 2); }
    uint16_t write_position(int32_t channel) const { return load_le16(ring(channel) + 4); }
    // The buffer is larger than the 4095 bytes a ring can hold, so one read empties it. An empty
    // ring and a refused channel both give an empty string.
    std::string read_all(int32_t channel) {
        std::string text;
        char buffer[5000];
        int32_t n = console_ring_read(channel, buffer, sizeof buffer);
        if (n > 0) text.assign(buffer, static_cast<size_t>(n));
        return text;
    }
    // A console peer attached to the service, waiting for a word.
    Peer& attached_console() {
        // The peer reports the result of attaching and then blocks in peer_hear, so it stays alive
        // and attached without reading its ring.
        Peer& console = start_peer([this](const Peer& self) {
            int32_t read = 0;
            int32_t write = 0;
            self.peer_tell(connect_console(service_, &read, &write));
            self.peer_hear();
            return 0;
        });
        // Waiting for the report makes sure that the console is attached before the caller goes
        // on.
        EXPECT_EQ(console.hear(), 1);
        return console;
    }

    int32_t service_ = 0;
    int32_t input_ = 0;
    int32_t output_ = 0;
};

TEST_F(ConsoleRingTest, the_publisher_gets_the_first_free_pair_zeroed_and_opened) {
    EXPECT_EQ(input_, 1 << 16);
    EXPECT_EQ(output_, (kConsoles + 1) << 16);
    struct Header {
        int32_t channel;
        uint8_t overwrite;
        uint16_t capacity;
    } headers[] = {{input_, 0, 512}, {output_, 1, 4096}};
    for (const Header& h : headers) {
        // Byte 0 marks an open ring and byte 1 one that overwrites its oldest text when full. The
        // 16-bit read position, write position and capacity follow at 2, 4 and 6. The word at 12
        // is 0 here and takes the console's pid on attaching.
        const uint8_t* r = ring(h.channel);
        EXPECT_EQ(r[0], 1);
        EXPECT_EQ(r[1], h.overwrite);
        EXPECT_EQ(load_le16(r + 2), 0);
        EXPECT_EQ(load_le16(r + 4), 0);
        EXPECT_EQ(load_le16(r + 6), h.capacity);
        EXPECT_EQ(load_le32(r + 8), 0u);
        EXPECT_EQ(load_le32(r + 12), 0u);
    }
    const uint8_t* record = get_service_info_ptr(service_);
    // The service record keeps plain ring numbers, 1 and 4 here, without the shift by 16 that
    // makes them channels.
    EXPECT_EQ(load_le32(record + 348), 1u);
    EXPECT_EQ(load_le32(record + 352), static_cast<uint32_t>(kConsoles + 1));

    int32_t again_in = 0;
    int32_t again_out = 0;
    ServiceError error{};
    EXPECT_EQ(publish_console(service_, &again_in, &again_out, &error), 0) << "it has its pair";
    int32_t second = add_service(0, "second", "Quarlinde", 7, nullptr);
    ASSERT_EQ(publish_console(second, &again_in, &again_out, &error), 1);
    EXPECT_EQ(again_in, 2 << 16);
    EXPECT_EQ(again_out, (kConsoles + 2) << 16);

    set_my_info_engine_no(5);
    // With an engine number set, the refusal above turns into success and hands out the existing
    // pair instead of taking a new one. The number holds for the whole process, so it is set back
    // to 0 afterwards.
    EXPECT_EQ(publish_console(service_, &again_in, &again_out, &error), 1);
    EXPECT_EQ(again_in, input_) << "an engine gets its service's pair";
    EXPECT_EQ(again_out, output_);
    set_my_info_engine_no(0);

    // Both answers are packed in one exit code: 1 for publishing its own service plus 10 times 0
    // for the fixture's service. A wrongly granted second call would give 11.
    Peer& stranger = start_peer([this](const Peer&) {
        int32_t in = 0;
        int32_t out = 0;
        return publish_console(add_service(0, "theirs", "Quarlinde", 7, nullptr), &in, &out,
                               nullptr) +
               10 * publish_console(service_, &in, &out, nullptr);
    });
    EXPECT_EQ(result_of(stranger), 1) << "only the publisher takes rings";

    EXPECT_EQ(publish_console(9 << 16, &again_in, &again_out, &error), 0);
    EXPECT_STREQ(error.text, "Cannot publish console, invalid ID");
}

TEST_F(ConsoleRingTest, a_full_output_ring_keeps_the_newest_4095_bytes_and_an_input_ring_drops) {
    std::string text(5000, ' ');
    // The repeating alphabet makes a lost or shifted byte show up in the comparisons.
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    // All 5000 bytes count as written although only the last 4095 stay. One of the 4096 places
    // remains free, because equal read and write positions mean an empty ring.
    EXPECT_EQ(console_ring_write(output_, text.data(), 5000), 5000);
    EXPECT_EQ(read_position(output_), 0);
    EXPECT_EQ(write_position(output_), 4095);
    EXPECT_EQ(read_all(output_), text.substr(5000 - 4095));

    // An input ring keeps the oldest text instead: 511 bytes fit, the other 89 are dropped, and
    // the result tells the writer so.
    EXPECT_EQ(console_ring_write(input_, text.data(), 600), 511);
    EXPECT_EQ(read_all(input_), text.substr(0, 511));

    // Partly full: the new text follows the old text's tail.
    EXPECT_EQ(console_ring_write(output_, text.data(), 3000), 3000);
    EXPECT_EQ(console_ring_write(output_, "0123456789", 10), 10);
    EXPECT_EQ(console_ring_write(output_, text.data() + 3000, 1500), 1500);
    // 3000 + 10 + 1500 = 4510 bytes, 415 more than fit, so the first 415 are gone and the short
    // text in the middle must survive in its place.
    std::string all = text.substr(0, 3000) + "0123456789" + text.substr(3000, 1500);
    EXPECT_EQ(read_all(output_), all.substr(all.size() - 4095));
}

TEST_F(ConsoleRingTest, reads_wrap_around_the_end_and_clear_what_they_take_from_input_only) {
    std::string first(400, 'x');
    ASSERT_EQ(console_ring_write(input_, first.data(), 400), 400);
    ASSERT_EQ(read_all(input_), first);
    ASSERT_EQ(console_ring_write(input_, "secret-password", 15), 15);
    // Reading the first 400 bytes moved the read position but did not reset it, so the new text
    // starts at 400 and ends at 415.
    EXPECT_EQ(write_position(input_), (400 + 15) % 512);
    char piece[9];
    ASSERT_EQ(console_ring_read(input_, piece, 8), 8);
    EXPECT_EQ(std::string(piece, 8), "secret-p");
    EXPECT_EQ(read_all(input_), "assword");
    // The data begins after the 20-byte header. Reading zeroes what it takes from an input ring,
    // so a typed password does not stay in shared memory.
    const uint8_t* data = ring(input_) + 20;
    for (int i = 0; i < 512; ++i) ASSERT_EQ(data[i], 0) << "typed bytes linger at " << i;

    ASSERT_EQ(console_ring_write(output_, "kept", 4), 4);
    EXPECT_EQ(read_all(output_), "kept");
    // Output text stays in place after reading, since set_console_history needs it to show earlier
    // text again.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ring(output_) + 20), 4), "kept");

    char buffer[16];
    // 0 means that the ring has nothing to read; the refused channels below give -1.
    EXPECT_EQ(console_ring_read(output_, buffer, sizeof buffer), 0) << "empty";
    EXPECT_EQ(console_ring_read(7 << 16, buffer, sizeof buffer), -1) << "ring not in use";
    EXPECT_EQ(console_ring_write(7 << 16, "x", 1), -1);
    EXPECT_EQ(console_ring_write((2 * kConsoles + 1) << 16, "x", 1), -1) << "beyond 2k";
    EXPECT_EQ(console_ring_write(output_ + 2, "x", 1), -1) << "table 2";
}

TEST_F(ConsoleRingTest, history_starts_at_the_oldest_text_still_in_the_ring) {
    ASSERT_EQ(console_ring_write(output_, "hello ", 6), 6);
    ASSERT_EQ(console_ring_write(output_, "world", 5), 5);
    ASSERT_EQ(read_all(output_), "hello world");
    // Moves the read position back, so text that was already read can be read again.
    set_console_history(output_);
    EXPECT_EQ(read_all(output_), "hello world");

    std::string many(2000, 'm');
    ASSERT_EQ(console_ring_write(output_, many.data(), 2000), 2000);
    read_all(output_);
    set_console_history(output_);
    EXPECT_EQ(read_all(output_), "hello world" + many) << "partly filled: from the beginning";

    // 11 + 2000 + 2100 = 4111 bytes have now been written, 16 more than the ring can keep. The
    // history must start at byte 16, which drops "hello world" and five of the m's, even though
    // all of it had been read in between.
    std::string more(2100, 'n');
    ASSERT_EQ(console_ring_write(output_, more.data(), 2100), 2100);
    read_all(output_);
    set_console_history(output_);
    EXPECT_EQ(read_all(output_), ("hello world" + many + more).substr(11 + 2000 + 2100 - 4095))
        << "wrapped: the newest 4095 bytes";
}

TEST_F(ConsoleRingTest, signals_are_kept_until_read_once) {
    EXPECT_EQ(set_signal(output_, 3), 1);
    EXPECT_EQ(get_signal(output_), 3);
    // Reading a signal clears it, so the second call finds 0. A refused channel also gives 0, so
    // that answer alone does not tell the two apart.
    EXPECT_EQ(get_signal(output_), 0);
    EXPECT_EQ(set_signal(7 << 16, 3), 0);
    EXPECT_EQ(get_signal(7 << 16), 0);
}

TEST_F(ConsoleRingTest, connect_console_answers_by_the_console_already_there) {
    int32_t read = 0;
    int32_t write = 0;
    int32_t bare = add_service(0, "bare", "Quarlinde", 7, nullptr);
    Peer& console = attached_console();
    const uint8_t* record = get_service_info_ptr(service_);
    // Attaching records the console's pid twice, in the service record at 344 and in the header of
    // the output ring at 12.
    EXPECT_EQ(load_le32(record + 344), static_cast<uint32_t>(console.pid));
    EXPECT_EQ(load_le32(ring(output_) + 12), static_cast<uint32_t>(console.pid));

    Peer& second = start_peer([&](const Peer&) {
        // Adding 1 turns the expected -1 into 0, so the exit code is 10 * 0 + 0 = 0. A connection
        // wrongly granted beside the live console would give 20.
        return 10 * (connect_console(service_, &read, &write) + 1) +
               connect_console(bare, &read, &write);
    });
    EXPECT_EQ(result_of(second), 0) << "-1 beside a live console, 0 without rings";

    int32_t unread = -1;
    ASSERT_EQ(console_ring_write(output_, "abc", 3), 3);
    EXPECT_EQ(is_console_attached(service_, &unread), 1);
    // Counts the output text that the console has not read yet.
    EXPECT_EQ(unread, 3);
    EXPECT_EQ(request_console(service_), 0);
    // The request reaches the attached console as a signal on the output ring, the one it reads
    // from; the console itself has to let go.
    EXPECT_EQ(get_signal(output_), kConsoleSignalRelease);

    kill_peer(console);
    // Nothing clears the dead console first, so connect_console must notice by itself that the
    // recorded process is gone. The channels come back crossed: the console reads the service's
    // output and writes to its input.
    Peer& third = start_peer([&](const Peer&) {
        int result = connect_console(service_, &read, &write);
        return result == 1 && read == output_ && write == input_ ? 0 : 1;
    });
    EXPECT_EQ(result_of(third), 0) << "in a dead one's place";
}

TEST_F(ConsoleRingTest, a_dead_console_is_cleared_and_a_dead_publisher_refuses_connections) {
    Peer& console = attached_console();
    kill_peer(console);
    // The question also cleans up: finding the recorded process dead, it answers 0, and the pid is
    // then cleared in both places.
    EXPECT_EQ(is_console_attached(service_, nullptr), 0);
    const uint8_t* record = get_service_info_ptr(service_);
    EXPECT_EQ(load_le32(record + 344), 0u);
    EXPECT_EQ(load_le32(ring(output_) + 12), 0u);

    Peer& publisher = start_peer([](const Peer& self) {
        self.peer_tell(add_service(0, "doomed", "Quarlinde", 7, nullptr));
        self.peer_hear();
        return 0;
    });
    int32_t doomed = publisher.hear();
    // The pid is killed only after the service number has arrived, so the record is complete when
    // its publisher vanishes.
    kill_peer(publisher);
    int32_t read = 0;
    int32_t write = 0;
    EXPECT_EQ(connect_console(doomed, &read, &write), 0);
    EXPECT_EQ(load_le32(get_service_info_ptr(doomed) + 4), 0u) << "the gone publisher's pid";
}

TEST_F(ConsoleRingTest, a_full_output_ring_with_a_reader_that_does_not_read_takes_text_at_once) {
    attached_console();
    std::string block(4095, 'z');
    int64_t start = monotonic_ms();
    // Twenty blocks of 4095 bytes make 81900, far more than the ring holds, while the attached
    // console never reads. A writer that waited for space would exceed the limit below.
    for (int i = 0; i < 20; ++i) ASSERT_EQ(console_ring_write(output_, block.data(), 4095), 4095);
    EXPECT_LT(monotonic_ms() - start, 1000) << "writing waited for the reader";
    // Each block replaces the one before it entirely, so exactly the last one is left.
    EXPECT_EQ(read_all(output_), block);
}

TEST_F(ConsoleRingTest, wait_for_console_gives_up_after_ten_checks_half_a_second_apart) {
    // No console ever attaches, so the wait runs its full length. Ten checks half a second apart
    // take about 5 s, and the limits leave room for one pause fewer and for a slow machine.
    int64_t start = monotonic_ms();
    wait_for_console(service_);
    int64_t waited = monotonic_ms() - start;
    EXPECT_GE(waited, 4000);
    EXPECT_LT(waited, 8000);
}

TEST_F(ConsoleRingTest, the_runtime_console_in_the_background_writes_and_reads_the_rings) {
    // From here on the runtime's put and get functions use these two channels, so the text can be
    // checked and the key supplied through the rings.
    quib_background_console(service_, input_, output_);
    quib_put_string("server says hi");
    ASSERT_EQ(console_ring_write(input_, "k", 1), 1);
    int character = quib_get_char();
    // With the input ring empty the call returns -1 at once instead of waiting for a key.
    int none = quib_get_char();
    quib_unbackground_console();
    EXPECT_EQ(read_all(output_), "server says hi");
    EXPECT_EQ(character, 'k');
    EXPECT_EQ(none, -1);
    EXPECT_EQ(write_console(output_, "x", 1), 1) << "the registered provider";
    while (shared_resource_references() > 0) deinit_shared_resources();
    EXPECT_EQ(write_console(output_, "x", 1), -1) << "none once the space is detached";
}

}  // namespace
}  // namespace qx
