// The TCP transport's process-wide record and the operations its files share.
#pragma once

#include <cstdint>

#include "comms/tcp/tcp_api.h"
#include "comms/tcp/tcp_channel.h"
#include "comms/tcp/tcp_service_names.h"

namespace qx {

inline constexpr int32_t kTcpSlots = 1024;
inline constexpr int32_t kTcpDefaultChannelsPerProcess = 1024;
// Checks of the keep-alive run this many ticks apart.
inline constexpr uint32_t kTcpKeepAliveInterval = 30000;
// The largest piece of a body read with one recv.
inline constexpr uint32_t kTcpReadPiece = 32000;
// The reads one channel's input gets in one pass: a peer that keeps sending (keep-alive
// bytes, skipped headers, long bodies) waits for the next pass while the others are
// served.
inline constexpr int32_t kTcpPassReads = 64;
// Transfer-mode bodies above this are gathered before the caller's buffer is taken.
inline constexpr uint32_t kTcpGatherThreshold = 64 * 1024;
inline constexpr int32_t kTcpDefaultMaxMessage = 16 * 1024 * 1024;
inline constexpr int32_t kTcpMaxMessageLimit = 0x1FFFFFFF;
inline constexpr int32_t kTcpDefaultPerPeer = 64;

struct TcpTransportState {
    TcpChannel* prot_recs[kTcpSlots];
    // socket + 1 for a used slot, -1 for a freed one, 0 for one never used.
    int32_t sock_index[kTcpSlots];
    int32_t slots_in_use;  // entries of sock_index in use
    int32_t max_channels;  // one past the highest slot that may be occupied
    int max_port;          // the highest watched descriptor
    int32_t num_channels;
    int listen_fd;
    int32_t server;
    int32_t access_cnt;  // client channels
    int32_t max_channels_per_process;
    int32_t can_fork;
    TcpForkCallback fork_callback;
    int32_t engine;  // this process's engine number, 0 when it is not one
    AcceptCallback publish_cb;
    CallerValue publish_id;
    char service_name[kTcpServiceNameMax + 1];
    uint32_t last_check;  // ticks of the last keep-alive check
    uint32_t last_select_error;
    int32_t debug_access_cnt;  // accept events
    uint32_t generation;       // of the next channel handle
    // Settings read when a service is published or a channel opened.
    int32_t max_message;
    int32_t per_peer;
};

extern TcpTransportState tcp_state;

// ---- Channel registry (tcp_registry.cpp) ----

// The channel of a handle, or null when the handle names no live channel.
TcpChannel* tcp_channel(uint32_t handle);
// A channel for the socket in the lowest free slot, watched for reading and
// exceptions; null when every slot is taken or memory runs out.
TcpChannel* add_prot(int socket, const char* host, const char* service, int client);
// Removes the channel from every set and its slot, and frees it. The socket is not
// closed here.
void delete_prot(TcpChannel* channel);
// The engine whose records this transport keeps (its port, connection count and alive
// tick): this process's engine number while the resource space is attached, else 0.
int32_t attached_engine();
// The watched sets (unbounded) and the process's wake-up registration with them.
void watch_read(int socket, bool on);
void watch_write(int socket, bool on);
void watch_error(int socket, bool on);
bool watched_read(int socket);
bool watched_write(int socket);
bool watched_error(int socket);
// Descriptors of a set in ascending order, for the traces; the count written.
int32_t watched_list(int which, int* out, int32_t max);
void raise_max_port(int socket);
// Grows the channel's gather buffer to `size` bytes (contents kept): false when memory
// runs out, the buffer unchanged. Frees it.
bool grow_gather(TcpChannel* channel, uint32_t size);
void free_gather(TcpChannel* channel);
// Reads the maximum message and the per-peer limit from the settings.
void read_tcp_settings();

// ---- Sending (tcp_send.cpp) ----

// Starts a send of the kind, or queues it behind the other kind's.
void start_send(TcpChannel* channel, int32_t kind);
// Sends what the socket takes of the send in progress; true when bytes went out or
// the channel failed.
bool continue_send(TcpChannel* channel);
// Sends (or resumes) a keep-alive header: 0, or the errno that failed the channel.
int32_t send_keep_alive(TcpChannel* channel);

// ---- Receiving (tcp_receive.cpp) ----

// Whether the channel's read-ahead buffer holds bytes not yet taken.
inline bool holds_read_ahead(const TcpChannel* channel) {
    return channel->ahead_end > channel->ahead_start;
}
// Wakes the process's wait when the channel of the handle is watched for reading and
// holds read-ahead bytes: no readiness of its socket would end the wait for them.
void wake_for_read_ahead(uint32_t handle);

// Reads headers and bodies of a readable socket; true when it made progress.
bool look_at_channel(TcpChannel* channel);
// Starts the body of the waiting header for the receive just posted.
void start_receive(TcpChannel* channel, int32_t kind);

// ---- Failures and traces (tcp_trace.cpp) ----

// Fails the channel with the code: unwatched, status and state byte set, reported to
// the first posted operation. The channel may be gone when it returns.
void error_state(TcpChannel* channel, int32_t code);
void dump_trace(int line);

// ---- Keep-alive (tcp_keep_alive.cpp) ----

// The keep-alive check of a server: due when more than kTcpKeepAliveInterval ticks
// passed since the last one (now: the current tick).
void check_channels(uint32_t now);
// Whether a keep-alive is due on the check numbered `count` (an 8-bit counter).
bool keep_alive_due(uint8_t count);

}  // namespace qx
