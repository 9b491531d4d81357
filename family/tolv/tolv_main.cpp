// tolv: the administration gateway, our own small version.
//
// A program of kind 5 (the data server's administrator). It publishes through the Net
// API's internal listening, so on "mem" and on "adm" (under its administration name,
// stored as item 491, brand "Admin"), and answers each request with an 80-byte record
// in its own byte order (the requester swaps): a ping (a 252-byte record with type 8 at
// byte 39) with type 9 at byte 15, anything else with type 1 and the code -10114 at 16.
// It ends on SIGTERM, and within 2 seconds once the data server named by item 490 has
// no live "adm" service (it looks once a second). "-b" leaves the terminal as tikm
// does; "-r <folder>" is accepted.
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/base/app_type.h"
#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "common/process/ticks_and_wait.h"
#include "comms/adm/adm_protocol.h"
#include "comms/connections/net_api.h"
#include "comms/gen/gen_protocol.h"
#include "comms/services/services.h"
#include "comms/space/resource_space.h"
#include "comms/space/space_settings.h"
#include "comms/ticks/ticker_launch.h"
#include "family/tolv/tolv_environment.h"

namespace {

constexpr int kSlots = 4;
constexpr uint32_t kRequestArea = 49232;  // the answer buffer a pinging client provides
constexpr uint32_t kAnswerLength = 80;
constexpr uint32_t kPingLength = 252;
constexpr size_t kRequestType = 39;
constexpr uint8_t kPing = 8;
constexpr size_t kAnswerType = 15;
constexpr size_t kAnswerCode = 16;
constexpr uint8_t kAnswerError = 1;
constexpr uint8_t kAnswerDone = 9;
constexpr int64_t kPartnerCheckMs = 1000;

volatile sig_atomic_t stop_requested = 0;

void on_terminate(int signal_number) {
    stop_requested = 1;
    qx::wakeup_call(signal_number);  // ends the current wait
}

int64_t now_ms() {
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

void leave_terminal() {
    (void)::setsid();
    int null_device = ::open("/dev/null", O_RDWR);
    if (null_device < 0) return;
    for (int fd = 0; fd <= 2; ++fd) ::dup2(null_device, fd);
    if (null_device > 2) ::close(null_device);
}

// This program's own byte order.
void store_own32(uint8_t* p, uint32_t value) {
    if (std::endian::native == std::endian::little) {
        qx::store_le32(p, value);
    } else {
        qx::store_be32(p, value);
    }
}

struct Slot {
    uint8_t request[kRequestArea];
    uint8_t answer[kAnswerLength];
};

Slot slots[kSlots];

int accepted(int32_t index, void* user, qx::Result32 status, void* buffer, uint32_t length);

int listen_again(int32_t index, void* user, qx::Result32 status) {
    qx::NetDrop(index, status, accepted, user);
    return 0;
}

int requested(int32_t index, void* user, qx::Result32 status, void*, uint32_t length);

int replied(int32_t index, void* user, qx::Result32 status, void*, uint32_t) {
    auto* slot = static_cast<Slot*>(user);
    if (status != 0) return listen_again(index, user, status);
    qx::NetReceive(index, slot->request, kRequestArea, requested, slot, 0);
    return 0;
}

int requested(int32_t index, void* user, qx::Result32 status, void*, uint32_t length) {
    auto* slot = static_cast<Slot*>(user);
    if (status != 0) return listen_again(index, user, status);
    std::memset(slot->answer, 0, sizeof slot->answer);
    if (length == kPingLength && slot->request[kRequestType] == kPing) {
        slot->answer[kAnswerType] = kAnswerDone;
    } else {
        slot->answer[kAnswerType] = kAnswerError;
        store_own32(slot->answer + kAnswerCode, static_cast<uint32_t>(qx::kFunctionNotImplemented));
    }
    qx::NetReply(index, slot->answer, kAnswerLength, replied, slot, 0);
    return 0;
}

int accepted(int32_t index, void* user, qx::Result32 status, void*, uint32_t) {
    auto* slot = static_cast<Slot*>(user);
    if (status != 0) return listen_again(index, user, status);
    qx::NetReceive(index, slot->request, kRequestArea, requested, slot, 0);
    return 0;
}

// Whether the data server named by item 490 has a live "adm" service.
bool partner_alive() {
    char name[qx::kAdminNameSize];
    qx::admin_other(name);
    qx::ServiceError error{};
    return qx::get_service_id(0, name, qx::admin_brand(), qx::kGenIndexAdm, &error) != 0;
}

}  // namespace

int main(int argc, char** argv) {
    qx::sql_what_am_i = qx::kAppDataServerAdmin;
    bool background = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-b") == 0) {
            background = true;
        } else if (std::strcmp(argv[i], "-r") == 0 && i + 1 < argc) {
            ++i;  // accepted: the folder the launcher names
        }
    }
    if (background) leave_terminal();

    struct sigaction action {};
    action.sa_handler = on_terminate;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);

    if (const char* key = std::getenv(qx::kMemoryKeyVariable)) qx::set_memory_key(key);
    if (!tolv::open_environment()) return 1;
    if (qx::init_shared_resources(nullptr, nullptr, 0) != 0) return 1;

    int status = 0;
    if (qx::NetInit("tolv", qx::admin_brand()) != 0) status = 1;
    for (int i = 0; i < kSlots && status == 0; ++i) {
        if (qx::NetAccept(0, accepted, &slots[i]) != 0) status = 1;
    }
    int64_t next_check = now_ms() + kPartnerCheckMs;
    while (status == 0 && !stop_requested) {
        if (qx::NetService() == 0) qx::go_to_sleep(100);
        if (now_ms() >= next_check) {
            next_check = now_ms() + kPartnerCheckMs;
            if (!partner_alive()) break;
        }
    }
    qx::NetExit();
    qx::deinit_shared_resources();
    tolv::close_environment();
    return status;
}
