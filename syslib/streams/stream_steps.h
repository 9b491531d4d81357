// The send and receive steps of the stream layer (internal to streams/): each moves
// what the socket takes now and completes the operation when it is done. True when
// the step made progress (bytes moved, or the receive completed).
#pragma once

#include "syslib/streams/stream_layer.h"

namespace qx::syslib {

bool stream_send_step(StreamChannel* channel);
bool stream_receive_step(StreamChannel* channel);

}  // namespace qx::syslib
