// Connecting, reading, writing and closing channels.
#include <bit>
#include <cerrno>
#include <cstring>

#include "comms/connections/connection_table.h"
#include "comms/generic/gen_api.h"
#include "comms/generic/gen_state.h"
#include "comms/generic/module_list.h"
#include "comms/generic/protocol_family.h"
#include "comms/tcp/tcp_api.h"
#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "comms/generic/wait_clock.h"
#include "common/text/option_strings.h"
#include "common/text/strings.h"

namespace qx {

namespace {

// Applies when the options give no positive limit.
constexpr uint32_t kDefaultConnectLimitMs = 20000;

// The answer word of a connect, received into GenConnect's own frame.
struct ConnectWait {
    // Zero bytes mean accepted; any other value is an error code.
    uint8_t word[4];
    // Set by connect_answered on success and failure alike; GenConnect polls it.
    int32_t done;
    int32_t number;  // protocol number of the module
};

// The word as the host's order reads it.
uint32_t load_host32(const uint8_t* bytes) {
    return std::endian::native == std::endian::little ? load_le32(bytes) : load_be32(bytes);
}

// Counterpart of load_host32: an error stored here reads back as the same number on either byte
// order.
void store_host32(uint8_t* bytes, uint32_t value) {
    if (std::endian::native == std::endian::little) {
        store_le32(bytes, value);
    } else {
        store_be32(bytes, value);
    }
}

// A failed receive is turned into an answer word, so GenConnect handles it on the same path as a
// refusal by the partner.
void connect_answered(uint32_t, CallerValue user, int32_t, int32_t status) {
    auto* wait = reinterpret_cast<ConnectWait*>(user);
    if (status != 0) {
        store_host32(wait->word, static_cast<uint32_t>(protocol_error(wait->number, status)));
    }
    wait->done = 1;
}

// A channel that GenConnect gives up: idle, no module, no links.
void reset_connect(int32_t index) {
    GenChannel* channel = gen_channel(index);
    if (channel != nullptr && channel->linked) {
        channel->state = kChannelIdle;
        channel->module = nullptr;
        channel->channel = 0;
        channel->in_band = nullptr;
        channel->oob_receive = nullptr;
        channel->oob_send = nullptr;
        channel->linked = 0;
    }
    // Gives back the two links GenConnect took. The module may be removed here, so callers close
    // its channel first and use the saved protocol number afterwards.
    unlink_external_protocols();
    unlink_internal_protocols();
}

// Shared by in-band reads and writes. The caller value is the channel index, and the handle check
// drops a completion that belongs to an earlier connection on the same index.
void in_band_completed(uint32_t handle, CallerValue user, int32_t length, int32_t status) {
    auto index = static_cast<int32_t>(user);
    GenChannel* channel = gen_channel(index);
    if (channel == nullptr || !channel_in_use(channel) || channel->channel != handle) return;
    // A cancelled operation leaves the pending completion in place.
    if (result_primary(status) == kOperationCanceled) return;
    ChannelCompletion completion = channel->in_band;
    // Emptied before the call, so that the completion can post the next in-band operation itself.
    channel->in_band = nullptr;
    if (completion != nullptr) {
        completion(index, protocol_error_ptr(channel->module, status), length);
    }
}

// Unlike the in-band slot, oob_receive is not cleared, so one posted completion can serve several
// arrivals until it is replaced or the channel closes.
void out_of_band_arrived(uint32_t handle, CallerValue user, int32_t length, int32_t status) {
    auto index = static_cast<int32_t>(user);
    GenChannel* channel = gen_channel(index);
    if (channel == nullptr || !channel_in_use(channel) || channel->channel != handle) return;
    if (channel->oob_receive != nullptr) {
        channel->oob_receive(index, protocol_error_ptr(channel->module, status), length);
    }
}

void out_of_band_sent(uint32_t handle, CallerValue user, int32_t length, int32_t status) {
    auto index = static_cast<int32_t>(user);
    GenChannel* channel = gen_channel(index);
    if (channel == nullptr || !channel_in_use(channel) || channel->channel != handle) return;
    if (channel->oob_send != nullptr) {
        channel->oob_send(index, protocol_error_ptr(channel->module, status), length);
    }
}

// Common path of GenRead and GenWrite. In-band operations share one completion slot, so a write is
// refused while a read is pending and the reverse. Out-of-band ones have a slot for each
// direction, and a new call replaces the completion in it.
Result32 transfer(int32_t index, int32_t flags, void* buffer, int32_t length,
                  ChannelCompletion completion, bool reading) {
    GenChannel* channel = gen_channel(index);
    if (channel == nullptr) return protocol_error_ptr(nullptr, kBadConnectionId);
    if (!channel_in_use(channel) || channel->module == nullptr) {
        return protocol_error_ptr(channel->module, kBadProtocolState);
    }
    ProtocolModule* module = channel->module;
    auto operation = reading ? module->ReceiveData : module->SendData;
    if (flags & kFlagOutOfBand) {
        if (reading) {
            channel->oob_receive = completion;
        } else {
            channel->oob_send = completion;
        }
        int32_t status = operation(channel->channel, index, buffer, length,
                                   reading ? out_of_band_arrived : out_of_band_sent, flags);
        return protocol_error_ptr(module, status);
    }
    if (channel->in_band != nullptr) return protocol_error_ptr(module, kOperationInProgress);
    // Stored before the operation starts, because the module may complete it within the call.
    channel->in_band = completion;
    int32_t status = operation(channel->channel, index, buffer, length, in_band_completed, flags);
    if (status != 0) {
        // The module has been called, so the channel is looked up again. The slot is cleared only
        // if it still holds this call's completion, not one that was posted meanwhile.
        channel = gen_channel(index);
        if (channel != nullptr && channel->in_band == completion) channel->in_band = nullptr;
    }
    return protocol_error_ptr(module, status);
}

}  // namespace

// Module and handle are copied out and the fields cleared before the channel is closed, so a
// completion raised by the closing finds the channel idle and is dropped. The listener and linked
// marks stay: GenCancel and GenKill still have to release what they stand for.
void disconnect(GenChannel* channel) {
    ProtocolModule* module = channel->module;
    uint32_t handle = channel->channel;
    channel->state = kChannelIdle;
    channel->borrowed = 0;
    channel->in_band = nullptr;
    channel->oob_receive = nullptr;
    channel->oob_send = nullptr;
    channel->channel = 0;
    channel->module = nullptr;
    if (module != nullptr) module->TerminateChannel(handle);
}

// Turns the option's hundredths of a second into milliseconds: 500 gives 5000. Zero and negative
// values give the default.
uint32_t connect_limit_ms(const char* options) {
    int32_t hundredths = get_int4_option(options, 'd', 'c');
    if (hundredths <= 0) return kDefaultConnectLimitMs;
    // Above 429496729 the product would no longer fit: 429496730 times 10 is 4294967300, more than
    // UINT32_MAX, so the limit is capped.
    if (hundredths > static_cast<int32_t>(UINT32_MAX / 10)) return UINT32_MAX;
    return static_cast<uint32_t>(hundredths) * 10;
}

// Connects and waits for the partner's 4-byte answer before returning. Both kinds of module are
// linked first, since the protocol may belong to either. On success the channel keeps the links
// until GenKill; the failure paths give them back.
Result32 GenConnect(const char* protocol, int32_t index, const char* server_name,
                    const char* options) {
    Result32 status = link_internal_protocols();
    if (result_primary(status) != 0) return status;
    status = link_external_protocols();
    if (result_primary(status) != 0) {
        unlink_internal_protocols();
        return status;
    }
    // Several modules may share the name, in which case find_protocol picks one of them.
    ProtocolModule* module = find_protocol(protocol);
    GenChannel* channel = gen_channel(index);
    if (module == nullptr || channel == nullptr) {
        unlink_external_protocols();
        unlink_internal_protocols();
        return protocol_error_ptr(nullptr, module == nullptr ? kProtocolNotAvailable
                                                             : kBadConnectionId);
    }
    if (channel->state != kChannelIdle) {
        // The channel in use keeps its own links; only this call's are given back.
        unlink_external_protocols();
        unlink_internal_protocols();
        return protocol_error_ptr(module, kBadProtocolState);
    }
    // The module goes with the last link: keep its number for the results.
    const int32_t number = module->number;
    channel->state = kChannelConnected;
    channel->index = index;
    channel->in_band = nullptr;
    channel->oob_receive = nullptr;
    channel->oob_send = nullptr;
    channel->module = module;
    // From here the links belong to the channel: reset_connect and GenKill release them by this
    // mark.
    channel->linked = 1;

    uint32_t handle = 0;
    int32_t code = module->AccessService(&handle, server_name, options);
    if (code != 0) {
        reset_connect(index);
        return protocol_error(number, code);
    }
    // AccessService may have changed the table, so the channel is looked up anew. If it is gone,
    // no channel holds the links and they are given back directly.
    channel = gen_channel(index);
    if (channel == nullptr) {
        module->TerminateChannel(handle);
        unlink_external_protocols();
        unlink_internal_protocols();
        return protocol_error_ptr(nullptr, kBadConnectionId);
    }
    channel->channel = handle;

    ConnectWait wait{{0, 0, 0, 0}, 0, number};
    // The module writes into this frame, so GenConnect may return only after the word has arrived
    // or the channel has been closed.
    code = module->ReceiveData(handle, reinterpret_cast<CallerValue>(&wait), wait.word, 4,
                               connect_answered, 0);
    if (code != 0) {
        module->TerminateChannel(handle);
        reset_connect(index);
        return protocol_error(number, code);
    }
    uint32_t limit = connect_limit_ms(options);
    uint32_t start = wait_clock_ms();
    while (!wait.done) {
        // The limit covers only the wait for the answer, as the clock starts after AccessService
        // has returned.
        if (wait_clock_ms() - start >= limit) {
            // Nothing may stay posted into this frame.
            module->TerminateChannel(handle);
            reset_connect(index);
            return protocol_error(number, ETIMEDOUT);
        }
        GenService();
    }
    // The word holds either a local error in host order or a refusal that accept_channel sent in
    // big-endian order. The host reading is taken if its secondary part is a family code,
    // otherwise the big-endian one. On a little-endian host the bytes 00 00 27 11 read as
    // 0x11270000 first and as 0x00002711 second.
    uint32_t host = load_host32(wait.word);
    if (host == 0) return kOk;
    Result32 answer = is_family_code(result_secondary(static_cast<Result32>(host)))
                          ? static_cast<Result32>(host)
                          : static_cast<Result32>(load_be32(wait.word));
    // Closed before reset_connect, which may remove the module.
    module->TerminateChannel(handle);
    reset_connect(index);
    return answer;
}

// Closes the channel and releases the links of a GenConnect. A listening channel also becomes
// idle, but it stays counted as a listener until GenCancel.
Result32 GenKill(int32_t index) {
    GenChannel* channel = gen_channel(index);
    if (channel == nullptr) return protocol_error_ptr(nullptr, kBadConnectionId);
    if (channel_in_use(channel)) disconnect(channel);
    channel->state = kChannelIdle;
    // Clearing the mark makes a second GenKill harmless to the link counts. The unlinks come after
    // disconnect, which still needs the module.
    if (channel->linked) {
        channel->linked = 0;
        unlink_external_protocols();
        unlink_internal_protocols();
    }
    return kOk;
}

// Closes only the connection. Links and listener count are kept, and a channel that is merely
// listening goes on listening.
Result32 GenClose(int32_t index) {
    GenChannel* channel = gen_channel(index);
    if (channel == nullptr) return protocol_error_ptr(nullptr, kBadConnectionId);
    if (channel_in_use(channel)) disconnect(channel);
    return kOk;
}

Result32 GenRead(int32_t index, int32_t flags, void* buffer, int32_t length,
                 ChannelCompletion completion) {
    return transfer(index, flags, buffer, length, completion, true);
}

Result32 GenWrite(int32_t index, int32_t flags, void* buffer, int32_t length,
                  ChannelCompletion completion) {
    return transfer(index, flags, buffer, length, completion, false);
}

// Needs an accepting or connected channel with a module.
Result32 GenIdentify(int32_t index, char* text, int32_t size) {
    GenChannel* channel = gen_channel(index);
    if (channel == nullptr) return protocol_error_ptr(nullptr, kBadConnectionId);
    if (!channel_in_use(channel) || channel->module == nullptr) {
        return protocol_error_ptr(channel->module, kBadProtocolState);
    }
    // IdentifyService is optional; without it the caller gets a fixed text and success.
    if (channel->module->IdentifyService != nullptr) {
        return protocol_error_ptr(channel->module,
                                  channel->module->IdentifyService(channel->channel, text, size));
    }
    if (text != nullptr && size > 0) max_strcpy(size, text, "<Unknown Server>");
    return kOk;
}

int32_t GenIsLocalTcp(int32_t index) {
    GenChannel* channel = gen_channel(index);
    if (channel == nullptr || !channel_in_use(channel) || channel->module == nullptr) return 0;
    // TCP_IsLocal understands only handles of the tcp module, so channels of other modules answer
    // 0 before the call.
    if (std::strcmp(channel->module->name, "tcp") != 0) return 0;
    return TCP_IsLocal(channel->channel) ? 1 : 0;
}

const char* GenProtocol(int32_t index) {
    GenChannel* channel = gen_channel(index);
    // A channel waiting in GenListen has no module yet, so the result is null until a partner is
    // being accepted.
    if (channel == nullptr || channel->module == nullptr) return nullptr;
    return channel->module->name;
}

}  // namespace qx
