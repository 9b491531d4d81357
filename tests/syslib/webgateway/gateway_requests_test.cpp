// Requests to the gateway: the answer types, the answer-buffer resizes the peer asks
// for, long requests announced first, a peer of the other byte order, and the end of
// every request.
#include <cstdlib>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <optional>

#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "common/memory/system_heap.h"
#include "comms/adm/adm_protocol.h"
#include "comms/tcp/tcp_service_names.h"
#include "tests/support/free_port.h"
#include "tests/syslib/webgateway/gateway_fixture.h"

namespace qx::test {
namespace {

using syslib::CgiRequest;

// Builds a 252-byte request whose length at offset 12 matches the vector and whose type byte at 39
// is 8. Bytes 48 to 103 each hold their own offset, so a swapped 32-bit field there can be told
// from an unswapped one. The 184 at offset 16 does not survive sending: the tests find 49232 there
// afterwards.
std::vector<uint8_t> ping_record() {
    std::vector<uint8_t> r(252, 0);
    store_le32(r.data() + 12, 252);
    store_le32(r.data() + 16, 184);
    r[39] = 8;
    for (size_t i = 48; i < 104; ++i) r[i] = static_cast<uint8_t>(i);
    return r;
}

// Tests load gateway_.answers first, then call send, check the request and finish with done. The
// checks on the result come before done, because DoneCGIReq releases the answer buffer.
class GatewayRequests : public GatewayTest {
  protected:
    // One request of the record; DoneCGIReq is the caller's.
    void send(CgiRequest& request, std::vector<uint8_t>& record) {
        // Only a pointer is stored, so the vector must outlive the request and must not be resized
        // meanwhile. Sending also writes into it, which is why callers pass a record of their own
        // for each request.
        request.record = record.data();
        request.record_length = static_cast<uint32_t>(record.size());
        run(request, "adm", own_name_.c_str());
    }
    void done(CgiRequest& request) {
        syslib::DoneCGIReq(&request);
        EXPECT_EQ(request.answer, nullptr) << "the answer buffer is freed";
        EXPECT_EQ(open_clients(), 0) << "the connection is closed";
    }
};

TEST_F(GatewayRequests, each_answer_type_gives_its_result_and_the_request_always_ends_clean) {
    // The short error travels as zero at 16 and 0x1234 at 18, and the expected result repeats the
    // 16-bit code in both halves: 0x12341234. A 15-byte answer ends at offset 14, so it has no
    // type byte at 15 at all.
    const struct {
        const char* name;
        std::vector<uint8_t> answer;
        Result32 result;
    } cases[] = {
        {"done", ScriptedGateway::answer(9), 0},
        {"error", ScriptedGateway::answer(1, -777), static_cast<Result32>(-777)},
        {"short error", ScriptedGateway::answer(2, 0, 0x1234), static_cast<Result32>(0x12341234)},
        {"other type", ScriptedGateway::answer(7), make_result(kFunctionNotImplemented)},
        {"too short for its type", std::vector<uint8_t>(15, 0), make_result(kFunctionNotImplemented)},
        {"error without its code", [] {
             // Type 1 needs the four code bytes at 16 to 19, but 18 bytes end at offset 17. Half a
             // code must not be taken for a result.
             std::vector<uint8_t> a(18, 0);
             a[15] = 1;
             return a;
         }(), make_result(kFunctionNotImplemented)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One answer is queued and the old requests are dropped, so the count of 1 below shows
        // that none of these answers leads to a second request.
        gateway_.answers = {c.answer};
        gateway_.requests.clear();
        std::vector<uint8_t> record = ping_record();
        CgiRequest request{};
        send(request, record);
        EXPECT_EQ(request.result, c.result);
        ASSERT_EQ(gateway_.requests.size(), 1u);
        EXPECT_EQ(load_le32(gateway_.requests[0].data() + 16), 49232u) << "the answer size sent";
        // The size is written into the caller's record itself, not just into what travels: 184 has
        // become 49232.
        EXPECT_EQ(load_le32(record.data() + 16), 49232u);
        done(request);
    }
}

// The type 23 answer carries the wanted buffer size, 60000, as its code. The client replies with a
// 44-byte record of type 23, and the next answer, an error of -5, becomes the result whether or
// not the larger buffer could be had.
TEST_F(GatewayRequests, a_resize_sends_the_new_size_and_its_answer_is_handled_like_the_first) {
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused);
        // Declared inside the loop and before the request, so the replaced heap covers the refused
        // pass up to and including done, and is gone before anything else runs.
        std::optional<ScopedSystemHeap> heap;
        // Refuses exactly the 60000-byte allocation and lets every other size through, so the
        // first answer buffer still succeeds and only the resize fails.
        if (refused)
            heap.emplace(SystemHeapServices{.allocate = [](size_t n) { return n == 60000 ? nullptr : std::malloc(n); }});
        gateway_.answers = {ScriptedGateway::answer(23, 60000), ScriptedGateway::answer(1, -5)};
        gateway_.requests.clear();
        std::vector<uint8_t> record = ping_record();
        CgiRequest request{};
        send(request, record);
        EXPECT_EQ(request.result, static_cast<Result32>(-5));
        // After a refused allocation the old buffer and its size stay in use. The resize record
        // then repeats 49232 at 16 and carries a nonzero code at 40, which is 0 on success.
        EXPECT_EQ(request.answer_size, refused ? 49232u : 60000u);
        ASSERT_EQ(gateway_.requests.size(), 2u);
        const std::vector<uint8_t>& resized = gateway_.requests[1];
        ASSERT_EQ(resized.size(), 44u);
        EXPECT_EQ(load_le32(resized.data() + 12), 44u);
        EXPECT_EQ(load_le32(resized.data() + 16), refused ? 49232u : 60000u);
        EXPECT_EQ(resized[39], 23);
        EXPECT_EQ(load_le32(resized.data() + 40), refused ? 55424u : 0u);
        done(request);
    }
}

TEST_F(GatewayRequests, an_answer_buffer_above_16_mib_ends_the_request_unallocated) {
    // 16 MiB is 16777216, so this asks for one byte more than the limit. The request ends there:
    // no resize record follows and the answer size remains 49232.
    gateway_.answers = {ScriptedGateway::answer(23, (16 << 20) + 1)};
    std::vector<uint8_t> record = ping_record();
    CgiRequest request{};
    send(request, record);
    EXPECT_EQ(request.result, make_result(kReceiveBufferTooSmall));
    EXPECT_EQ(gateway_.requests.size(), 1u);
    EXPECT_EQ(request.answer_size, 49232u);
    done(request);
}

// A 50000-byte record is preceded by a 44-byte record of type 5, which gives its own length at 12
// and the length to come at 40. A type 9 answer releases the long record; a type 23 answer ends
// the request before it is sent.
TEST_F(GatewayRequests, a_long_request_is_announced_and_sent_once_the_announcement_is_done) {
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused);
        // In the refused pass the second answer stays in the queue, so a request sent by mistake
        // would be answered and show up in the count. In the other pass the code 100000 has no
        // effect, since type 9 gives result 0.
        gateway_.answers = {ScriptedGateway::answer(refused ? 23 : 9, 100000), ScriptedGateway::answer(9)};
        gateway_.requests.clear();
        std::vector<uint8_t> record(50000, 0x5A);
        store_le32(record.data() + 12, 50000);
        CgiRequest request{};
        send(request, record);
        // Checked before the first element is referenced, as indexing an empty vector would be
        // undefined.
        ASSERT_GE(gateway_.requests.size(), 1u);
        const std::vector<uint8_t>& announcement = gateway_.requests[0];
        ASSERT_EQ(announcement.size(), 44u);
        EXPECT_EQ(announcement[39], 5);
        EXPECT_EQ(load_le32(announcement.data() + 12), 44u);
        EXPECT_EQ(load_le32(announcement.data() + 16), 49232u);
        EXPECT_EQ(load_le32(announcement.data() + 40), 50000u);
        if (refused) {
            EXPECT_EQ(request.result, make_result(kReceiveBufferTooSmall));
            EXPECT_EQ(gateway_.requests.size(), 1u);
        } else {
            EXPECT_EQ(request.result, 0);
            ASSERT_EQ(gateway_.requests.size(), 2u);
            EXPECT_EQ(gateway_.requests[1].size(), 50000u);
        }
        done(request);
    }
}

TEST_F(GatewayRequests, a_peer_of_the_other_byte_order_gets_and_gives_the_listed_fields_swapped) {
    gateway_.answers = {ScriptedGateway::answer(1, -777, 0, true)};
    // Only the fields from 24 on are written in the other order. The code at 16 stays in ours, so
    // -777 must be read without a swap.
    std::vector<uint8_t> record = ping_record();
    const std::vector<uint8_t> before = record;
    CgiRequest request{};
    request.swap = 1;
    std::vector<uint8_t> seen;
    // The lambda captures nothing and finds its vector through user_data, which therefore has to
    // be set before send. It copies the answer because DoneCGIReq frees the buffer.
    request.completion = [](CgiRequest* r) {
        auto* out = static_cast<std::vector<uint8_t>*>(r->user_data);
        out->assign(r->answer, r->answer + r->answer_length);
    };
    request.user_data = &seen;
    send(request, record);
    EXPECT_EQ(request.result, static_cast<Result32>(-777));
    ASSERT_EQ(gateway_.requests.size(), 1u);
    const uint8_t* sent = gateway_.requests[0].data();
    EXPECT_EQ(load_be32(sent + 12), 252u);
    EXPECT_EQ(load_be32(sent + 16), 49232u);
    EXPECT_EQ(sent[39], 8);
    // Bytes 48 to 51 start as 30 31 32 33 in hexadecimal, read little-endian as 0x33323130. The
    // peer must read the same number big-endian, so they travel as 33 32 31 30.
    for (size_t i = 48; i < 104; i += 4) EXPECT_EQ(load_be32(sent + i), load_le32(before.data() + i)) << i;
    // The caller's record is back in our order.
    EXPECT_EQ(load_le32(record.data() + 12), 252u);
    EXPECT_EQ(std::memcmp(record.data() + 48, before.data() + 48, 56), 0);
    // The answer's listed fields were read in our order.
    ASSERT_EQ(seen.size(), 80u);
    // The pattern makes a missed swap visible: 0x0102 + 24 is 0x011A, and the same two bytes left
    // unswapped would read as 0x1A01.
    EXPECT_EQ(load_le16(seen.data() + 24), 0x0102 + 24);
    EXPECT_EQ(load_le16(seen.data() + 26), 0x0102 + 26);
    for (size_t offset = 28; offset <= 76; offset += 4) EXPECT_EQ(load_le32(seen.data() + offset), 0x01020300u + offset);
    done(request);
}

TEST_F(GatewayRequests, tcp_is_reached_as_ipc_at_any_address) {
    char options[128];
    // The number that applies depends on the protocol: 5000 follows \n for tcp, 7 follows \eg for
    // ipc, and adm shows neither. An empty address leaves \z with nothing after it.
    syslib::ConnectionOptionString(options, sizeof options, "tcp", "*", 5000, 0, "Admin");
    EXPECT_STREQ(options, "\\w*\\z*\\n5000\\bAdmin");
    syslib::ConnectionOptionString(options, sizeof options, "ipc", "*", 0, 7, "Admin");
    EXPECT_STREQ(options, "\\w*\\z*\\eg7\\bAdmin");
    syslib::ConnectionOptionString(options, sizeof options, "adm", "", 0, 0, "Admin");
    EXPECT_STREQ(options, "\\w*\\z\\bAdmin");

    // The fixture's gateway has to end first, because start initialises the Net API again under
    // another name and adds its slots to the same list.
    gateway_.stop();
    // Published outside, the gateway listens on TCP too, on the port its name hashes to
    // (in the host's range of ephemeral ports): a name whose port is free, claimed
    // among the test processes.
    std::string name;
    int claim = -1;
    for (int n = 0; claim < 0 && n < 200; ++n) {
        name = "gwipc" + std::to_string(::getpid() % 100000) + "n" + std::to_string(n);
        claim = claim_free_port(service_name2port(name.c_str(), admin_brand()));
    }
    ASSERT_GE(claim, 0) << "no name of a free port";
    // Closes the claim on every way out, including a failed ASSERT, which returns early. It is set
    // up only after the claim is known to be a real descriptor.
    const std::unique_ptr<int, void (*)(int*)> release(&claim, [](int* fd) { ::close(*fd); });
    ASSERT_EQ(gateway_.start(name.c_str(), 1), 0);
    EXPECT_FALSE(port_is_free(service_name2port(name.c_str(), admin_brand()))) << "it listens there";
    std::vector<uint8_t> record = ping_record();
    CgiRequest request{};
    // The helpers do not fit here: send always uses adm, and done expects no open connection,
    // whereas keep leaves this one open.
    request.keep = 1;
    request.record = record.data();
    request.record_length = static_cast<uint32_t>(record.size());
    run(request, "tcp", name.c_str());
    EXPECT_EQ(request.result, 0);
    ASSERT_NE(request.connection, 0) << "kept";
    EXPECT_STREQ(NetProtocol(request.connection), "ipc");
    syslib::DoneCGIReq(&request);
    EXPECT_NE(request.connection, 0) << "a kept connection of a request that succeeded stays";
    // The kept connection now belongs to the caller, and DoneCGIReq has left it alone, so it is
    // closed by hand.
    NetClose(request.connection);
}

}  // namespace
}  // namespace qx::test
