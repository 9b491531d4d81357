// ConnectionControl: one connection of the Net* API, named by its 1-based index in
// the connection control table.
//
// Server states (NetAccept .. NetCancel):
//   3 listening -(accepted)-> 4 -NetReceive-> 5 ready sent -> 7 reading -(request)-> 8
//   8 -NetReply-> 9 -(answer sent)-> 10 -NetReceive-> 7 ...
//   any failure -> 0 -(NetService: callback)-> 1; reject -> 6 -> 1;
//   NetDrop -> 3 (or 2, listening retried by NetService)
// Client states (NetOpen .. NetClose):
//   11 opening -(ready)-> 12 idle -NetSend-> 13 -(request sent)-> 14 -(answer)-> 12
//   11 -(reject, failure)-> 16 -(NetService)-> freed; server ended -> 15 (sticky)
#pragma once

#include <cstdint>

#include "comms/connections/out_of_band_format.h"
#include "comms/generic/gen_channel.h"
#include "common/base/result_code.h"

namespace qx {

inline constexpr int32_t kNetFailed = 0;
inline constexpr int32_t kNetFinished = 1;
inline constexpr int32_t kNetRelisten = 2;
inline constexpr int32_t kNetListening = 3;
inline constexpr int32_t kNetConnected = 4;
inline constexpr int32_t kNetSendingReady = 5;
inline constexpr int32_t kNetRejecting = 6;
inline constexpr int32_t kNetReading = 7;
inline constexpr int32_t kNetReceived = 8;
inline constexpr int32_t kNetAnswering = 9;
inline constexpr int32_t kNetAnswered = 10;
inline constexpr int32_t kNetOpening = 11;
inline constexpr int32_t kNetIdle = 12;
inline constexpr int32_t kNetSending = 13;
inline constexpr int32_t kNetWaiting = 14;
inline constexpr int32_t kNetBroken = 15;
inline constexpr int32_t kNetKilled = 16;

inline bool is_server_state(int32_t state) {
    return state >= kNetFailed && state <= kNetAnswered;
}

// (connection index, user data, status, buffer, length) -> result. The length counts
// the 8 reserved bytes when the reserve flag is set and the length is not 0.
using NetCallback = int (*)(int32_t index, void* user_data, Result32 status, void* buffer,
                            uint32_t length);

struct ConnectionControl {
    int32_t state;
    int32_t work_link;  // next on the work list, 0 at its end
    void* info;         // the user's record (NetPutInfo, NetGetInfo)
    Result32 status;    // last result of the connection
    void* user_data;
    NetCallback callback;
    void* interrupt_user_data;
    NetCallback interrupt_callback;
    void* buffer;  // request buffer (server) or answer buffer (client)
    uint32_t buffer_size;
    uint32_t length;     // bytes moved by the last operation
    int32_t reserve;     // the buffer begins with the transport reserve
    int32_t oob_status;  // 1 while NetInform's or NetReset's record is being sent
    // Records arrive in the receive area and leave from the send area: a record
    // delivered while one of ours waits to leave never overwrites it.
    uint8_t receive_area[kOobRecordSize];
    uint8_t send_area[kOobRecordSize];
    GenChannel channel;
    int32_t queued;           // on the work list
    int32_t listen_external;  // the kind of modules a server connection listens on
    int32_t sync_open;        // a synchronous NetOpen waits for this connection
    uint32_t wait_limit;      // a client's bounded waits (milliseconds)
};

}  // namespace qx
