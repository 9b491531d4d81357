// Round trips through the Net* API over "mem" in one process: a client and the
// server side of the same process, 64-byte requests answered with 64 bytes and
// with 8 KB. Each transfer is one copy into the receiver's posted buffer.
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "comms/connections/net_api.h"

namespace {

constexpr uint32_t kArea = 66436;  // the server's statement area, reserve included
constexpr int kRounds = 200000;

int64_t now_ns() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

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

void run(int32_t client, Server& server, uint32_t answer_length, bool report = true) {
    server.answer_length = answer_length;
    std::vector<uint8_t> request(64, 0x11);
    std::vector<uint8_t> answer(kArea);
    answers = 0;
    int64_t start = now_ns();
    for (int i = 0; i < kRounds; ++i) {
        qx::NetSend(client, request.data(), 64, answer.data(), kArea, answered, nullptr, 1);
        while (answers == i) qx::NetService();
    }
    double seconds = static_cast<double>(now_ns() - start) / 1e9;
    if (!report) return;
    std::printf("mem, 64-byte requests, %5u-byte answers: %9.0f round trips/s  %6.2f us each\n",
                answer_length, kRounds / seconds, seconds * 1e6 / kRounds);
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
    run(client, server, 64, false);  // warm-up
    run(client, server, 64);
    run(client, server, 8192);
    qx::NetClose(client);
    qx::NetExit();
    return 0;
}
