/*
 * Plays the gateway's side of a conversation as a ring of Net API callbacks. A connection is
 * accepted, a request received, recorded and answered from the script, and once the reply is out
 * the next request is awaited on the same connection. A failed status at any stage drops the
 * connection and goes back to accepting. Each callback gets its slot as the user pointer; the slot
 * holds the buffers and leads to the gateway, whose answers and requests all slots share.
 */
#include "tests/syslib/webgateway/scripted_gateway.h"

#include "common/base/byte_order.h"
#include "comms/adm/adm_protocol.h"
#include "comms/connections/net_api.h"

namespace qx::test {

namespace {

using Slot = ScriptedGateway::Slot;

int accepted(int32_t index, void* user, Result32 status, void*, uint32_t);

// Ends the connection with the failed status and names accepted as the next callback, so the slot
// can serve another client.
int again(int32_t index, void* user, Result32 status) {
    NetDrop(index, status, accepted, user);
    return 0;
}

int requested(int32_t index, void* user, Result32 status, void*, uint32_t length);

int replied(int32_t index, void* user, Result32 status, void*, uint32_t) {
    auto* slot = static_cast<Slot*>(user);
    if (status != 0) return again(index, user, status);
    NetReceive(index, slot->request.data(), kGatewayArea, requested, slot, 0);
    return 0;
}

int requested(int32_t index, void* user, Result32 status, void*, uint32_t length) {
    auto* slot = static_cast<Slot*>(user);
    if (status != 0) return again(index, user, status);
    ScriptedGateway& gateway = *slot->gateway;
    // Copies just the bytes received, since the area is 65536 bytes long and the next receive
    // overwrites it.
    gateway.requests.emplace_back(slot->request.begin(), slot->request.begin() + length);
    if (gateway.answers.empty()) {
        slot->reply = ScriptedGateway::answer(9);
    } else {
        slot->reply = gateway.answers.front();
        gateway.answers.pop_front();
    }
    // The reply is kept in the slot, not in a local, so it outlives this callback and stays
    // unchanged until replied runs.
    NetReply(index, slot->reply.data(), static_cast<uint32_t>(slot->reply.size()), replied, slot, 0);
    return 0;
}

int accepted(int32_t index, void* user, Result32 status, void*, uint32_t) {
    auto* slot = static_cast<Slot*>(user);
    if (status != 0) return again(index, user, status);
    NetReceive(index, slot->request.data(), kGatewayArea, requested, slot, 0);
    return 0;
}

}  // namespace

Result32 ScriptedGateway::start(const char* name, int external) {
    Result32 status = NetInit(name, admin_brand());
    if (status != 0) return status;
    // Set before the accepts, so that stop still calls NetExit when one of them fails.
    started_ = true;
    // Two slots accept internally, and external = 1 adds two more, four in all. The deque matters:
    // adding at its end leaves earlier slots in place, and the callbacks hold their addresses.
    for (int i = 0; i < 2 + external * 2; ++i) {
        Slot& slot = slots_.emplace_back();
        slot.gateway = this;
        status = NetAccept(i < 2 ? 0 : 1, accepted, &slot);
        if (status != 0) return status;
    }
    return kOk;
}

// The network ends before the slots go, because pending callbacks point into them. A second call
// is harmless, as started_ is already false.
void ScriptedGateway::stop() {
    if (started_) NetExit();
    started_ = false;
    slots_.clear();
}

std::vector<uint8_t> ScriptedGateway::answer(uint8_t type, int32_t code, uint16_t short_code,
                                             bool other_order) {
    std::vector<uint8_t> a(80, 0);
    a[15] = type;
    store_le32(a.data() + 16, static_cast<uint32_t>(code));
    // Overlays the upper half of the 32-bit code: with code 0 and short code 0x1234, bytes 16 to
    // 19 are 00 00 34 12.
    if (short_code != 0) store_le16(a.data() + 18, short_code);
    // The swapped fields: 24 and 26 (16 bits), 28 to 76 and 76 (32 bits).
    for (size_t offset : {24, 26}) {
        if (other_order)
            store_be16(a.data() + offset, static_cast<uint16_t>(0x0102 + offset));
        else
            store_le16(a.data() + offset, static_cast<uint16_t>(0x0102 + offset));
    }
    for (size_t offset = 28; offset <= 76; offset += 4) {
        if (other_order)
            store_be32(a.data() + offset, static_cast<uint32_t>(0x01020300 + offset));
        else
            store_le32(a.data() + offset, static_cast<uint32_t>(0x01020300 + offset));
    }
    return a;
}

}  // namespace qx::test
