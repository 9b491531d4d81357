// Sends sequences of requests on one connection of the data server that runs in this
// process (over "mem", logged in, the model open): the input's requests exactly as
// received, whatever their header says, then valid ones (a request of a kind nobody
// reads past its header, the model's SysTables read through a cursor, its cursor
// ended, the read again), as a client would go on after a refusal. Every input gets a
// new connection, closed at its end, so inputs do not depend on each other.
//
// Input: up to four requests, each a u16 length (little-endian) and that many bytes;
// a request shorter than 9 bytes is padded with zeros.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "common/base/byte_order.h"
#include "common/base/server_answer.h"
#include "common/base/statement_codes.h"
#include "common/base/statement_header.h"
#include "comms/connections/net_api.h"
#include "server/core/service_pass.h"
#include "tests/common/fuzz/fuzz_home.h"
#include "tests/server/dispatch_fixture.h"

namespace qx::test {
namespace {

constexpr size_t kMaxRequests = 4;
constexpr size_t kMaxRequest = 66436;

class SequenceServer : public DispatchTest {
  public:
    void TestBody() override {}
    void start() {
        SetUp();
        make_first_databases();
    }
    // A new client, logged in, with the model open.
    TestClient& client() { return client_with_the_model(); }
    // Closes the client and serves until its processes are gone.
    void finish(TestClient& c) {
        if (c.index != 0) NetClose(c.index);
        serve_until([] { return live_processes() == 0; });
        clients_.clear();
    }
};

SequenceServer* server = nullptr;

// The valid requests after the input's: none of them may fail to be answered.
void valid_tail(TestClient& c) {
    namespace sa = server_answer;
    if (!c.request(make_request(kStmtCloseTable, 0, 48))) return;
    for (int i = 0; i < 2; ++i) {
        if (!c.request(select_ids())) return;
        if (c.type() != sa::kResPage || c.answer[sa::kPageLast] != 0) continue;
        const uint32_t cursor = load_le32(c.answer.data() + sa::kPageCursor);
        if (!c.request(make_request(kStmtDeselect, 0, 52, [&](uint8_t* r) {
                store_le32(r + statement_header::kBody, cursor);
            }))) {
            return;
        }
    }
}

}  // namespace
}  // namespace qx::test

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qx::fuzz::fuzz_root();
    qx::test::server = new qx::test::SequenceServer();
    qx::test::server->start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qx::test;
    TestClient& c = server->client();
    if (c.index == 0) {
        std::fprintf(stderr, "request_sequence_fuzz: no client\n");
        std::abort();
    }
    size_t at = 0;
    bool connected = true;
    for (size_t n = 0; n < kMaxRequests && at + 2 <= size && connected; ++n) {
        const size_t length = std::min<size_t>(qx::load_le16(data + at), kMaxRequest);
        at += 2;
        const size_t taken = std::min(length, size - at);
        std::vector<uint8_t> request(data + at, data + at + taken);
        at += taken;
        if (request.size() < 9) request.resize(9, 0);
        connected = c.request(request);
    }
    if (connected) valid_tail(c);
    server->finish(c);
    return 0;
}
