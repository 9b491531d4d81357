// The channel table of the stream layer: adding, finding and removing channels, their
// interest and their error state.
#include "syslib/streams/stream_table.h"

#include <cstring>

#include "common/memory/server_memory.h"
#include "common/process/ticks_and_wait.h"

namespace qx::syslib {

// Maps socket descriptors to channel records through two parallel arrays: sock_index tells which
// entries are taken and prot_recs holds the records. Adding and removing keep the arrays, the two
// scan bounds, the highest descriptor and the one-entry lookup cache in step, so a change to one
// must be followed in the others. Switching interest updates the channel and the process's wake-up
// sets together. A failing channel loses its interest before its callback runs, and that callback
// may remove the channel.
StreamState strm = {{}, {}, 0, -1, nullptr, 0, 0, 0, 0, -1, nullptr, nullptr, 0};

namespace {
// Not wound back on removal, so a channel made in a reused slot or at a reused address gets
// another serial than the one before it.
uint32_t next_serial = 0;
}  // namespace

StreamChannel* add_stream_channel(int descriptor) {
    int32_t entry = -1;
    for (int32_t i = 0; i < strm.sock_max_index; ++i) {
        if (strm.sock_index[i] == -1) {
            entry = i;
            break;
        }
    }
    if (entry < 0) {
        if (strm.sock_max_index >= kStreamChannelSlots) return nullptr;
        entry = strm.sock_max_index;
    }
    auto* channel = static_cast<StreamChannel*>(sql_calloc(1, sizeof(StreamChannel)));
    if (channel == nullptr) return nullptr;
    // The bound moves after the allocation has succeeded, so a failure leaves the table as it was.
    if (entry == strm.sock_max_index) ++strm.sock_max_index;
    strm.sock_index[entry] = descriptor + 1;
    if (descriptor > strm.max_port) strm.max_port = descriptor;
    channel->descriptor = descriptor;
    channel->serial = ++next_serial;
    channel->send_state = kStreamIdle;
    channel->receive_state = kStreamIdle;
    channel->life_state = kStreamOpen;
    strm.prot_recs[entry] = channel;
    if (entry + 1 > strm.max_channels) strm.max_channels = entry + 1;
    // A cached miss for this descriptor is stale now.
    if (strm.last_ref == descriptor) {
        strm.last_ref = -1;
        strm.last_ref_rec = nullptr;
    }
    ++strm.num_channels;
    return channel;
}

StreamChannel* find_stream_channel(int descriptor) {
    // Misses are cached too: a null last_ref_rec means the descriptor was looked up and not found.
    if (descriptor == strm.last_ref) return strm.last_ref_rec;
    StreamChannel* found = nullptr;
    for (int32_t i = 0; i < strm.sock_max_index; ++i) {
        if (strm.sock_index[i] == descriptor + 1) {
            found = strm.prot_recs[i];
            break;
        }
    }
    strm.last_ref = descriptor;
    strm.last_ref_rec = found;
    return found;
}

bool stream_channel_valid(const StreamChannel* channel) {
    if (channel == nullptr) return false;
    // The pointer may be stale: compare it with the table's before reading through it.
    for (int32_t i = 0; i < strm.max_channels; ++i) {
        if (strm.prot_recs[i] == channel) {
            return find_stream_channel(channel->descriptor) == channel;
        }
    }
    return false;
}

void watch_stream_read(StreamChannel* channel, bool on) {
    // Acts on a change alone, so repeating the same setting makes no further wake-up call.
    if ((channel->want_read != 0) == on) return;
    channel->want_read = on ? 1 : 0;
    if (on) {
        set_wakeup(channel->descriptor, 1, 0);
    } else {
        clear_wakeup(channel->descriptor, 1, 0);
    }
}

void watch_stream_write(StreamChannel* channel, bool on) {
    if ((channel->want_write != 0) == on) return;
    channel->want_write = on ? 1 : 0;
    if (on) {
        set_wakeup(channel->descriptor, 0, 1);
    } else {
        clear_wakeup(channel->descriptor, 0, 1);
    }
}

void remove_stream_channel(StreamChannel* channel) {
    const int descriptor = channel->descriptor;
    int32_t entry = -1;
    for (int32_t i = 0; i < strm.sock_max_index; ++i) {
        if (strm.sock_index[i] == descriptor + 1 && strm.prot_recs[i] == channel) {
            entry = i;
            break;
        }
    }
    if (entry < 0) return;
    if (strm.last_ref == descriptor || strm.last_ref_rec == channel) {
        strm.last_ref = -1;
        strm.last_ref_rec = nullptr;
    }
    strm.sock_index[entry] = -1;
    strm.prot_recs[entry] = nullptr;
    if (descriptor == strm.max_port) {
        // The highest descriptor is leaving, so the maximum is found again, starting from the
        // listener. Free entries give -2 and cannot win.
        int32_t highest = strm.listen_fd >= 0 ? strm.listen_fd : 0;
        for (int32_t i = 0; i < strm.sock_max_index; ++i) {
            if (strm.sock_index[i] - 1 > highest) highest = strm.sock_index[i] - 1;
        }
        strm.max_port = highest;
    }
    if (entry == strm.sock_max_index - 1) {
        // Trailing free entries go back to 0, as entries above the bound must be. With {5, -1, 8},
        // removing entry 2 leaves {5, 0, 0} and a bound of 1.
        while (strm.sock_max_index > 0 && strm.sock_index[strm.sock_max_index - 1] == -1) {
            strm.sock_index[--strm.sock_max_index] = 0;
        }
    }
    // Interest is withdrawn while the record still holds the descriptor that the wake-up calls
    // need.
    watch_stream_read(channel, false);
    watch_stream_write(channel, false);
    if (entry == strm.max_channels - 1) {
        while (strm.max_channels > 0 && strm.prot_recs[strm.max_channels - 1] == nullptr) {
            --strm.max_channels;
        }
    }
    std::memset(static_cast<void*>(channel), 0xFF, sizeof(StreamChannel));
    sql_free(channel);
    --strm.num_channels;
}

void stream_error_state(StreamChannel* channel, ResultCode code) {
    watch_stream_read(channel, false);
    watch_stream_write(channel, false);
    channel->error = code;
    StreamCompletion receive = channel->receive_callback;
    StreamCompletion send = channel->send_callback;
    // The states are tested before anything is called. With both operations pending the receive
    // callback wins and the send callback is dropped; a second failure finds both null and calls
    // nothing.
    const bool receiving = receive != nullptr && (channel->receive_state == kStreamReceivePosted ||
                                                  channel->receive_state == kStreamListening);
    const bool sending = send != nullptr && channel->send_state == kStreamSending;
    void* receive_user = channel->receive_user;
    void* send_user = channel->send_user;
    channel->receive_callback = nullptr;
    channel->send_callback = nullptr;
    channel->life_state = kStreamFailed;
    // The callbacks are cleared first: the one called may terminate the channel.
    if (receiving) {
        // Nothing reads the channel after this call, because the callback may have freed it.
        receive(channel, receive_user, 0, code);
    } else if (sending) {
        send(channel, send_user, 0, code);
    }
}

int32_t stream_layer_users() {
    return strm.init_cnt;
}

int32_t stream_channel_count() {
    return strm.num_channels;
}

// One above the highest occupied slot, not a count: with slots 0 and 3 in use it is 4, while the
// channel count is 2.
int32_t stream_scan_bound() {
    return strm.max_channels;
}

}  // namespace qx::syslib
