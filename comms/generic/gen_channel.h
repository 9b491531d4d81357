// GenChannel: the generic layer's part of a connection (kept inside the
// connection's ConnectionControl, reached by the connection's 1-based index).
//
//   idle --GenListen--> listening --channel chosen--> accepting --word sent--> connected
//     \                    ^                              |                      |
//      \                   +------ acceptance failed -----+                      |
//       +--GenConnect--> connected          GenCancel, GenKill, GenClose --> idle
#pragma once

#include <cstdint>

#include "comms/generic/protocol_module.h"

namespace qx {

inline constexpr int32_t kChannelIdle = 0;
inline constexpr int32_t kChannelListening = 1;
inline constexpr int32_t kChannelAccepting = 2;
inline constexpr int32_t kChannelConnected = 3;

// The completion of a connection: (connection index, status, length).
using ChannelCompletion = void (*)(int32_t index, int32_t status, int32_t length);

struct GenChannel {
    int32_t state;
    int32_t external;  // listens on the external modules
    int32_t borrowed;  // an external listener serving a channel of an internal module
    int32_t index;     // the owning connection
    ChannelCompletion in_band;      // the pending read or write; while listening the listen completion
    ChannelCompletion oob_receive;  // stays installed, called for every arrival
    ChannelCompletion oob_send;     // stays installed, called for every completed send
    uint32_t channel;               // the module's channel handle
    ProtocolModule* module;
    int32_t listener;  // counted as a listener of its kind, from GenListen to GenCancel
    int32_t linked;    // holds an internal and an external link, from GenConnect to GenKill
};

}  // namespace qx
