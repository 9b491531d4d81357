// The generic layer's global record, shared by its files.
#pragma once

#include <cstdint>

#include "comms/generic/gen_api.h"
#include "comms/protocol/protocol_names.h"

namespace qx {

struct GenLayerState {
    char published_name[kPublishedNameMax + 1];
    char published_brand[kBrandMax + 1];
    int32_t external_listeners;
    int32_t internal_listeners;
    // The modules of a kind were started for listening (their links are held).
    int32_t external_started;
    int32_t internal_started;
    int32_t lookup_running;
    GenLookupCompletion lookup_completion;
};

extern GenLayerState gen_state;

// Ends a running lookup: cancels the modules still running one, calls the
// completion once with empty arguments and drops the lookup's two links.
void end_lookup();

// The channel is accepting or connected.
inline bool channel_in_use(const GenChannel* channel) {
    return channel->state == kChannelAccepting || channel->state == kChannelConnected;
}

// Closes the module's channel; the GenChannel becomes idle without completions.
void disconnect(GenChannel* channel);

}  // namespace qx
