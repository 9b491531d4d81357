// The channel registry: slots, handles and the watched descriptor sets.
//
// Invariants:
// 1. A freed slot is taken again before a new one is appended (slots_in_use counts
//    the entries of sock_index that were ever taken since the table last shrank).
// 2. A handle holds its slot + 1 in its low 11 bits and a generation above them, so a
//    handle of a deleted channel never names the next channel of its slot.
// 3. max_port is the highest descriptor of the listener and the channels;
//    max_channels is one past the highest occupied slot.
// 4. The sets have no upper bound (descriptors above 1023 are ordinary); the read,
//    write and exception sets are mirrored in the process's wake-up registration.
#include <cstring>
#include <vector>

#include "common/hooks/settings_access.h"
#include "common/memory/server_memory.h"
#include "common/process/ticks_and_wait.h"
#include "comms/tcp/tcp_state.h"

namespace qx {

namespace {

// Keeps the table of TCP channels, turns handles into channel records, and tracks which
// descriptors are watched. add_prot allocates a record, puts it in a slot and starts watching its
// socket; delete_prot undoes this and frees the record, but leaves the socket open. Between the
// two, callers reach a channel through tcp_channel, which returns null for a stale handle. The
// shared state is tcp_state and the three bit sets, which change together with the wake-up
// registration. The gather buffer helpers serve the receive path, and read_tcp_settings loads the
// limits.
constexpr uint32_t kSlotBits = 11;
// With 11 slot bits, 21 remain, so the limit is 2097152 and generations run from 1 to 2097151.
constexpr uint32_t kGenerationLimit = 1u << (32 - kSlotBits);

TcpTransportState initial_state() {
    TcpTransportState state{};
    // Descriptor 0 is valid, so -1 stands for no descriptor here and in listen_fd.
    state.max_port = -1;
    state.listen_fd = -1;
    state.max_channels_per_process = kTcpDefaultChannelsPerProcess;
    state.generation = 1;
    state.max_message = kTcpDefaultMaxMessage;
    state.per_peer = kTcpDefaultPerPeer;
    return state;
}

// receivefds, sendfds and errfds of the transport.
std::vector<uint64_t> sets[3];
constexpr int kReadSet = 1;
constexpr int kWriteSet = 0;
constexpr int kErrorSet = 2;

bool in_set(int which, int fd) {
    if (fd < 0) return false;
    size_t word = static_cast<size_t>(fd) / 64;
    return word < sets[which].size() && ((sets[which][word] >> (fd % 64)) & 1u) != 0;
}

// Descriptor 70 is bit 6 of word 1. Setting a bit grows the set as needed; clearing one past the
// end does nothing, as an absent word already reads as unset.
void change_set(int which, int fd, bool on) {
    if (fd < 0) return;
    size_t word = static_cast<size_t>(fd) / 64;
    if (on) {
        if (word >= sets[which].size()) sets[which].resize(word + 1, 0);
        sets[which][word] |= uint64_t{1} << (fd % 64);
    } else if (word < sets[which].size()) {
        sets[which][word] &= ~(uint64_t{1} << (fd % 64));
    }
}

char* copy_text(const char* text) {
    if (text == nullptr) return nullptr;
    size_t length = std::strlen(text);
    auto* copy = static_cast<char*>(sql_malloc(length + 1));
    if (copy != nullptr) std::memcpy(copy, text, length + 1);
    return copy;
}

}  // namespace

TcpTransportState tcp_state = initial_state();

TcpChannel* tcp_channel(uint32_t handle) {
    // Handle 2049 has low bits 1 and generation 1, so it names slot 0. Low bits of 0 name no slot
    // and must be refused before the subtraction below.
    uint32_t low = handle & ((1u << kSlotBits) - 1);
    if (low == 0 || low > static_cast<uint32_t>(kTcpSlots)) return nullptr;
    TcpChannel* channel = tcp_state.prot_recs[low - 1];
    // Comparing the whole handle also compares the generation, which rejects a handle kept from an
    // earlier channel of this slot.
    return channel != nullptr && channel->handle == handle ? channel : nullptr;
}

TcpChannel* add_prot(int socket, const char* host, const char* service, int client) {
    int32_t slot = -1;
    for (int32_t i = 0; i < tcp_state.slots_in_use; ++i) {
        // An entry is -1 when freed, 0 when not in use above slots_in_use, and the socket plus one
        // when occupied, so descriptor 0 stays distinct from an unused entry.
        if (tcp_state.sock_index[i] == -1) {
            slot = i;
            break;
        }
    }
    bool appended = false;
    if (slot < 0) {
        if (tcp_state.slots_in_use >= kTcpSlots) return nullptr;
        slot = tcp_state.slots_in_use;
        appended = true;
    }
    // The allocations come before any change to the registry, so a failure only has to free them
    // and leaves no slot or generation used up.
    auto* channel = static_cast<TcpChannel*>(sql_calloc(1, sizeof(TcpChannel)));
    char* host_copy = copy_text(host);
    char* service_copy = copy_text(service);
    if (channel == nullptr || (host != nullptr && host_copy == nullptr) ||
        (service != nullptr && service_copy == nullptr)) {
        sql_free(channel);
        sql_free(host_copy);
        sql_free(service_copy);
        return nullptr;
    }
    if (appended) ++tcp_state.slots_in_use;
    uint32_t generation = tcp_state.generation;
    // The wrap goes back to 1, not 0.
    tcp_state.generation = generation + 1 >= kGenerationLimit ? 1 : generation + 1;
    channel->handle = (generation << kSlotBits) | static_cast<uint32_t>(slot + 1);
    channel->slot = slot;
    channel->socket = socket;
    channel->client = client ? 1 : 0;
    channel->host = host_copy;
    channel->service = service_copy;
    channel->active_kind = -1;
    for (TcpReceive& receive : channel->receive) receive.state = kTcpReceiveIdle;
    for (TcpSend& send : channel->send) send.state = kTcpSendIdle;

    tcp_state.sock_index[slot] = socket + 1;
    tcp_state.prot_recs[slot] = channel;
    if (slot + 1 > tcp_state.max_channels) tcp_state.max_channels = slot + 1;
    raise_max_port(socket);
    watch_read(socket, true);
    watch_error(socket, true);
    ++tcp_state.num_channels;
    return channel;
}

void delete_prot(TcpChannel* channel) {
    int32_t slot = channel->slot;
    int socket = channel->socket;
    tcp_state.sock_index[slot] = -1;
    tcp_state.prot_recs[slot] = nullptr;
    // Only free entries at the top are cut off; a hole below an occupied slot stays -1 for reuse.
    // With entries 8, -1, -1, slots_in_use falls from 3 to 1.
    while (tcp_state.slots_in_use > 0 && tcp_state.sock_index[tcp_state.slots_in_use - 1] == -1) {
        tcp_state.sock_index[--tcp_state.slots_in_use] = 0;
    }
    watch_read(socket, false);
    watch_write(socket, false);
    watch_error(socket, false);
    // The record has already left prot_recs, so the scan cannot find the closing channel again.
    // With no listener and no other channel the result is -1.
    if (socket == tcp_state.max_port) {
        int highest = tcp_state.listen_fd;
        for (int32_t i = 0; i < tcp_state.max_channels; ++i) {
            const TcpChannel* other = tcp_state.prot_recs[i];
            if (other != nullptr && other->socket > highest) highest = other->socket;
        }
        tcp_state.max_port = highest;
    }
    if (slot + 1 == tcp_state.max_channels) {
        int32_t top = slot;
        while (top > 0 && tcp_state.prot_recs[top - 1] == nullptr) --top;
        tcp_state.max_channels = top;
    }
    // These pointers live in the record, so they must be freed before it is overwritten.
    sql_free(channel->host);
    sql_free(channel->service);
    sql_free(channel->gather);
    // A record freed under a caller that still holds it reads as garbage at once.
    std::memset(channel, 0xFF, sizeof *channel);
    sql_free(channel);
    --tcp_state.num_channels;
}

// The receive path turns this off while a header's body waits for a buffer, and start_body turns
// it on again.
void watch_read(int socket, bool on) {
    change_set(kReadSet, socket, on);
    if (on) {
        set_wakeup(socket, 1, 0);
    } else {
        clear_wakeup(socket, 1, 0);
    }
}

void watch_write(int socket, bool on) {
    change_set(kWriteSet, socket, on);
    if (on) {
        set_wakeup(socket, 0, 1);
    } else {
        clear_wakeup(socket, 0, 1);
    }
}

void watch_error(int socket, bool on) {
    change_set(kErrorSet, socket, on);
    set_exception_wakeup(socket, on ? 1 : 0);
}

bool watched_read(int socket) {
    return in_set(kReadSet, socket);
}

bool watched_write(int socket) {
    return in_set(kWriteSet, socket);
}

bool watched_error(int socket) {
    return in_set(kErrorSet, socket);
}

// Lists descriptors in ascending order and stops silently at max, so a full array may mean that
// more are watched.
int32_t watched_list(int which, int* out, int32_t max) {
    int32_t count = 0;
    const std::vector<uint64_t>& set = sets[which];
    for (size_t word = 0; word < set.size(); ++word) {
        for (int bit = 0; bit < 64 && set[word] != 0; ++bit) {
            if (((set[word] >> bit) & 1u) == 0) continue;
            if (count >= max) return count;
            out[count++] = static_cast<int>(word * 64 + static_cast<size_t>(bit));
        }
    }
    return count;
}

void raise_max_port(int socket) {
    if (socket > tcp_state.max_port) tcp_state.max_port = socket;
}

// On failure the old buffer and its size stay valid. On success the block may have moved, so
// pointers into it must be recomputed, as gather_room does with receive_cursor.
bool grow_gather(TcpChannel* channel, uint32_t size) {
    void* grown = sql_realloc(channel->gather, size);
    if (grown == nullptr) return false;
    channel->gather = static_cast<uint8_t*>(grown);
    channel->gather_size = size;
    return true;
}

void free_gather(TcpChannel* channel) {
    sql_free(channel->gather);
    channel->gather = nullptr;
    // A size of 0 makes gather_room start the next gathered body at its initial size.
    channel->gather_size = 0;
}

void read_tcp_settings() {
    int32_t maximum = setting_value(kItemTcpMaxMessage, kTcpDefaultMaxMessage);
    // A maximum of zero or less falls back to the default, while a negative per-peer value becomes
    // 0.
    if (maximum <= 0) maximum = kTcpDefaultMaxMessage;
    tcp_state.max_message = maximum > kTcpMaxMessageLimit ? kTcpMaxMessageLimit : maximum;
    int32_t per_peer = setting_value(kItemTcpPerPeer, kTcpDefaultPerPeer);
    tcp_state.per_peer = per_peer < 0 ? 0 : per_peer;
}

}  // namespace qx
