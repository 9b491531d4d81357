// Posting sends and receives on a channel.
#include "comms/tcp/tcp_frame.h"
#include "comms/tcp/tcp_state.h"
#include "common/base/result_code.h"

namespace qx {

// Fills the slot of the chosen kind and hands it to start_send. kOk means only that the send was
// started, so its outcome is not in the return value. Refusals before the state test leave the
// slot and the channel as they were.
int32_t TCP_SendData(uint32_t handle, CallerValue user, void* buffer, int32_t length,
                     ProtocolCompletion completion, int32_t flags) {
    TcpChannel* channel = tcp_channel(handle);
    if (channel == nullptr) return kBadProtocolId;
    if (channel->status != 0) return channel->status;
    bool reserve = (flags & kFlagReserve) != 0;
    // With kFlagReserve the length counts kTransportReserve bytes besides the body. A length equal
    // to the reserve is an empty body and passes; one byte less makes body -1 and is refused.
    int32_t body = reserve ? length - kTransportReserve : length;
    if (buffer == nullptr || body < 0) return kBadMessageBuffer;
    // Its header could not be read back (the length would reach into the type bits).
    if (static_cast<uint32_t>(body) >= kTcpUnreadableLength) return kBadTcpHeader;
    int32_t kind = (flags & kFlagOutOfBand) != 0 ? kTcpOob : kTcpInBand;
    TcpSend& send = channel->send[kind];
    if (send.state != kTcpSendIdle) {
        // A busy out-of-band slot only turns the caller away, while a second in-band send puts the
        // whole channel into error.
        if (kind == kTcpOob) return kOperationInProgress;
        dump_trace(__LINE__);
        error_state(channel, kBadProtocolState);
        return kBadProtocolState;
    }
    send.flags = flags;
    send.user = user;
    // The caller's full length is kept, not body; the kFlagReserve bit in the stored flags tells
    // whether the reserve is included.
    send.length = length;
    send.completion = completion;
    send.buffer = static_cast<uint8_t*>(buffer);
    // start_send receives only the channel and the kind, so every field of the slot has to be set
    // by now.
    start_send(channel, kind);
    return kOk;
}

int32_t TCP_ReceiveData(uint32_t handle, CallerValue user, void* buffer, int32_t capacity,
                        ProtocolCompletion completion, int32_t flags) {
    TcpChannel* channel = tcp_channel(handle);
    if (channel == nullptr) return kBadProtocolId;
    if (channel->status != 0) return channel->status;
    auto* bytes = static_cast<uint8_t*>(buffer);
    if ((flags & kFlagReserve) != 0) {
        // Null is left alone, because null plus the reserve would slip past the null test below.
        if (bytes != nullptr) bytes += kTransportReserve;
        capacity -= kTransportReserve;
    }
    if (bytes == nullptr || capacity < 0) return kBadMessageBuffer;
    int32_t kind = (flags & kFlagOutOfBand) != 0 ? kTcpOob : kTcpInBand;
    TcpReceive& receive = channel->receive[kind];
    if (kind == kTcpOob) {
        // A body under way cannot change its buffer; an armed receive is replaced.
        if (receive.state == kTcpReceiveBody) return kOperationInProgress;
        if (receive.state == kTcpReceiveArmed) {
            receive.state = kTcpReceiveIdle;
            if (receive.completion != nullptr) {
                receive.completion(handle, receive.user, 0, kOperationCanceled);
            }
            // The completion is the caller's code and may have closed the channel or put it in
            // error, so the handle is looked up afresh and the earlier pointers are not used
            // again.
            channel = tcp_channel(handle);
            if (channel == nullptr) return kBadProtocolId;
            if (channel->status != 0) return channel->status;
        }
    } else if (receive.state != kTcpReceiveIdle && receive.state != kTcpHeaderWaiting) {
        dump_trace(__LINE__);
        error_state(channel, kBadProtocolState);
        return kBadProtocolState;
    }
    TcpReceive& posted = channel->receive[kind];
    posted.user = user;
    posted.buffer = bytes;
    posted.capacity = capacity;
    posted.completion = completion;
    // A posted buffer ends the mode that TCP_TransferData sets; out-of-band receives do not touch
    // it.
    if (kind == kTcpInBand) channel->transfer_mode = 0;
    // With a header already waiting the body can start at once; otherwise the slot is only armed.
    if (posted.state == kTcpHeaderWaiting) {
        start_receive(channel, kind);
        wake_for_read_ahead(handle);
    } else {
        posted.state = kTcpReceiveArmed;
    }
    return kOk;
}

// Posts an in-band receive without a buffer: allocate is left on the channel, and buffer and
// capacity are cleared so nothing of an earlier receive remains.
int32_t TCP_TransferData(uint32_t handle, CallerValue user, TcpAllocateCallback allocate,
                         ProtocolCompletion completion) {
    TcpChannel* channel = tcp_channel(handle);
    if (channel == nullptr) return kBadProtocolId;
    if (channel->status != 0) return channel->status;
    TcpReceive& receive = channel->receive[kTcpInBand];
    if (receive.state != kTcpReceiveIdle && receive.state != kTcpHeaderWaiting) {
        dump_trace(__LINE__);
        error_state(channel, kBadProtocolState);
        return kBadProtocolState;
    }
    // Tested after the state, so a null allocate on a free slot returns with the channel
    // unchanged, but on a busy slot the channel has already gone into error.
    if (allocate == nullptr) return kBadCompletionFunction;
    channel->transfer_mode = 1;
    channel->allocate = allocate;
    receive.user = user;
    receive.completion = completion;
    receive.buffer = nullptr;
    receive.capacity = 0;
    if (receive.state == kTcpHeaderWaiting) {
        start_receive(channel, kTcpInBand);
        wake_for_read_ahead(handle);
    } else {
        receive.state = kTcpReceiveArmed;
    }
    return kOk;
}

}  // namespace qx
