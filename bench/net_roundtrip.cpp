// Round trips through the Net* API over "mem" in one process: a client and the
// server side of the same process, 64-byte requests answered with 64 bytes and
// with 8 KB. Each transfer is one copy into the receiver's posted buffer.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/support/report.h"
#include "bench/support/timing.h"
#include "comms/connections/net_api.h"

namespace {

constexpr uint32_t kArea = 66436;  // the server's statement area, reserve included
constexpr int kRounds = 200000;

struct Server {
    int32_t index = 0;
    uint32_t answer_length = 64;
    std::vector<uint8_t> area = std::vector<uint8_t>(kArea);
    std::vector<uint8_t> answer = std::vector<uint8_t>(kArea, 0x5A);
};

int replied(int32_t index, void* user, qx::Result32, void*, uint32_t);

int requested(int32_t index, void* user, qx::Result32 status, void*, uint32_t) {
    auto& server = *static_cast<Server*>(user);
    if (status == 0) {
        qx::NetReply(index, server.answer.data(), server.answer_length, replied, user, 1);
    }
    return 0;
}

int replied(int32_t index, void* user, qx::Result32 status, void*, uint32_t) {
    auto& server = *static_cast<Server*>(user);
    if (status == 0) qx::NetReceive(index, server.area.data(), kArea, requested, user, 1);
    return 0;
}

int accepted(int32_t index, void* user, qx::Result32 status, void*, uint32_t) {
    auto& server = *static_cast<Server*>(user);
    server.index = index;
    if (status == 0) qx::NetReceive(index, server.area.data(), kArea, requested, user, 1);
    return 0;
}

int answers = 0;
int answered(int32_t, void*, qx::Result32 status, void*, uint32_t) {
    if (status == 0) ++answers;
    return 0;
}

// kRounds round trips of 64-byte requests and answers of the given length.
void run(int32_t client, Server& server, uint32_t answer_length) {
    server.answer_length = answer_length;
    std::vector<uint8_t> request(64, 0x11);
    std::vector<uint8_t> answer(kArea);
    answers = 0;
    for (int i = 0; i < kRounds; ++i) {
        qx::NetSend(client, request.data(), 64, answer.data(), kArea, answered, nullptr, 1);
        while (answers == i) qx::NetService();
    }
}

}  // namespace

int main() {
    Server server;
    if (qx::NetInit("bench", "Quarlinde") != 0 || qx::NetAccept(0, accepted, &server) != 0) {
        std::fprintf(stderr, "could not publish the bench server\n");
        return 1;
    }
    int32_t client = 0;
    if (qx::NetOpenSync(&client, "mem", "bench", nullptr) != 0) {
        std::fprintf(stderr, "could not connect over mem\n");
        return 1;
    }
    qx::bench::Report report;
    for (uint32_t length : {64u, 8192u}) {
        double ns = qx::bench::time_interleaved(
            {{"mem", [&] { run(client, server, length); }}}, kRounds, 3)[0];
        report.add({"Net* over mem", "64-byte request, " + std::to_string(length) +
                                         "-byte answer, per round trip",
                    ns, "", 0, 0});
    }
    qx::NetClose(client);
    qx::NetExit();
    return report.finish();
}
