// The stream layer's channel table (internal to streams/).
//
// Invariants:
// 1. sock_index[i] is 0 (never used), -1 (free) or descriptor + 1; entries at or above
//    sock_max_index are 0. prot_recs[i] is the channel of entry i or null.
// 2. Every occupied slot is below max_channels.
// 3. The one-entry cache (last_ref, last_ref_rec) never names a removed channel.
#pragma once

#include <cstdint>

#include "syslib/streams/stream_layer.h"

namespace qx::syslib {

struct StreamState {
    StreamChannel* prot_recs[kStreamChannelSlots];
    int32_t sock_index[kStreamChannelSlots];
    int32_t sock_max_index;
    int32_t last_ref;
    StreamChannel* last_ref_rec;
    int32_t max_channels;
    int32_t num_channels;
    int32_t max_port;
    // The published service.
    int32_t server_published;
    int32_t listen_fd;
    StreamCompletion publish_cb;
    void* publish_id;
    int32_t init_cnt;
};

extern StreamState strm;

// Adds a channel for the descriptor; null when no slot is left or memory fails.
StreamChannel* add_stream_channel(int descriptor);
StreamChannel* find_stream_channel(int descriptor);
// The channel is the live channel of its descriptor.
bool stream_channel_valid(const StreamChannel* channel);
void remove_stream_channel(StreamChannel* channel);
// Interest of one channel, kept in the channel and the process's wake-up sets.
void watch_stream_read(StreamChannel* channel, bool on);
void watch_stream_write(StreamChannel* channel, bool on);
// Stores the sticky code and calls one callback (invariant 3 of stream_layer.h).
void stream_error_state(StreamChannel* channel, ResultCode code);

}  // namespace qx::syslib
