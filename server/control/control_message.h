// ControlMessages: what the control layer hands the console front end, and the
// building and queueing of them.
//
// Pools (made by the first GetControlMessage): 40 small messages of 40 text bytes on a
// free list, two reusable large messages of 512 text bytes (grown on demand), one
// reserved message of 512 bytes for the state-error report, and heap messages beyond
// those. Messages leave in the order they were sent; the one handed out stays valid
// until the next fetch.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx {

// Pool kinds.
inline constexpr uint32_t kMessagePooled = 1;
inline constexpr uint32_t kMessageLargeA = 2;
inline constexpr uint32_t kMessageLargeB = 3;
inline constexpr uint32_t kMessageHeap = 4;
inline constexpr uint32_t kMessageReserved = 5;

inline constexpr uint32_t kSmallMessageText = 40;
inline constexpr uint32_t kSmallMessageCount = 40;
inline constexpr uint32_t kLargeMessageText = 512;
inline constexpr size_t kControlBufferSize = 32768;

// ControlMessage codes.
inline constexpr int16_t kMsgState = 1;
inline constexpr int16_t kMsgStateError = 2;
inline constexpr int16_t kMsgServerName = 3;
inline constexpr int16_t kMsgUsers = 5;
inline constexpr int16_t kMsgStartupDone = 6;
inline constexpr int16_t kMsgErrorRegistered = 7;
inline constexpr int16_t kMsgMemory = 8;
inline constexpr int16_t kMsgActivity = 9;
inline constexpr int16_t kMsgCacheRatio = 10;
inline constexpr int16_t kMsgSessionStatus = 40;
inline constexpr int16_t kMsgOutput = 41;
inline constexpr int16_t kMsgError = 42;
inline constexpr int16_t kMsgComment = 43;
inline constexpr int16_t kMsgFlush = 44;
inline constexpr int16_t kMsgDump = 52;
inline constexpr int16_t kMsgText = 53;

// Origins of state reports.
inline constexpr int16_t kOriginStartup = -1000;
inline constexpr int16_t kOriginShutdown = -1001;

struct ControlMessage {
    ControlMessage* next;
    uint32_t kind;
    uint32_t capacity;  // text bytes the message can hold
    int16_t code;
    int16_t origin;
    int32_t value;
    uint32_t length;  // text bytes including the NUL; 0 without text
    char* text() { return reinterpret_cast<char*>(this + 1); }
    const char* text() const { return reinterpret_cast<const char*>(this + 1); }
};

// The allocator of the control layer: the system heap unless a test replaces it.
struct ControlAllocator {
    void* (*allocate)(size_t size);
    void* (*reallocate)(void* memory, size_t size);
    void (*release)(void* memory);
};
// Null restores the system heap.
void set_control_allocator(const ControlAllocator* allocator);
void* control_alloc(size_t size);
void* control_realloc(void* memory, size_t size);
void control_free(void* memory);

// Pools and buffers; false when one could not be had (nothing is left then).
bool create_message_pools();
void free_message_pools();
// The 32768-byte scratch buffer of the formatting routines, null before the pools.
char* control_buffer();

// The static out-of-memory message.
const ControlMessage* out_of_memory_message();

// Building (nothing happens while no message is prepared).
void prepare_message();
void set_message_header(int16_t code, int16_t origin, int32_t value);
void set_message_string(const char* text);
void cat_message_string(const char* text);
void send_message();
void send_this_message(ControlMessage* message);
void send_short_message(int16_t code, int16_t origin, int32_t value);
void send_string_message(int16_t code, const char* text);
// Sends a message with header and text in one go (text may be null).
void send_text_message(int16_t code, int16_t origin, int32_t value, const char* text);

// A message of n text bytes from the pools (length n), or null.
ControlMessage* alloc_message(uint32_t n);
// Gives the message room for n text bytes (length n); the message may move.
ControlMessage* resize_message(ControlMessage* message, uint32_t n);
void free_message(ControlMessage* message);
// The reserved state-error message, null before the pools.
ControlMessage* reserved_message();

// True when a message is queued.
bool message_queued();
// Frees the message handed out last and unlinks the head of the queue (null).
ControlMessage* next_message();

}  // namespace qx
