/*
 * Builds the messages for the console front end and keeps them in a first-in, first-out queue. A
 * message is a header with its text straight behind it in the same block, and its kind decides how
 * it grows and where it goes when freed. A sender prepares a message, fills it in and sends it, or
 * allocates one itself and queues it; next_message then takes the head and keeps it alive until
 * the following fetch. The queue, the free list and the prepared message live in one pools record,
 * which create_message_pools starts afresh and free_message_pools empties.
 */
#include "server/control/control_message.h"

#include <cstdlib>
#include <cstring>

#include "common/memory/system_heap.h"

namespace qx {
namespace {

constexpr size_t kHeader = sizeof(ControlMessage);

const ControlAllocator kSystemHeap = {system_malloc, system_realloc, system_free};
ControlAllocator heap = kSystemHeap;

struct MessagePools {
    uint8_t* small_block = nullptr;
    ControlMessage* free_small = nullptr;
    // These pointers follow a large message when it is reallocated, so they hold its present
    // address even while it is out.
    ControlMessage* large[2] = {nullptr, nullptr};
    bool large_busy[2] = {false, false};
    ControlMessage* reserved = nullptr;
    char* buffer = nullptr;
    // The queue, the message being prepared and the one handed out last.
    ControlMessage* head = nullptr;
    ControlMessage* tail = nullptr;
    ControlMessage* prepared = nullptr;
    ControlMessage* handed = nullptr;
};
MessagePools pools;

struct StaticMessage {
    ControlMessage header;
    char text[40];
};
// Static, so it needs no heap. Its kind is 0, which no pool uses, and its length is 37: 36
// characters and the NUL, within the 40 bytes of text.
StaticMessage out_of_memory = {
    {nullptr, 0, 40, 2, -1000, 0, sizeof "Insufficient memory to start server."},
    "Insufficient memory to start server."};

ControlMessage* new_message(uint32_t kind, uint32_t capacity) {
    auto* message = static_cast<ControlMessage*>(control_alloc(kHeader + capacity));
    if (message == nullptr) return nullptr;
    std::memset(message, 0, kHeader);
    message->kind = kind;
    message->capacity = capacity;
    return message;
}

int large_index(const ControlMessage* message) {
    return message->kind == kMessageLargeA ? 0 : 1;
}

// Kind and capacity stay, because free_message and the next user of a pooled block still need
// them.
void clear_header(ControlMessage* message) {
    message->next = nullptr;
    message->code = 0;
    message->origin = 0;
    message->value = 0;
    message->length = 0;
}

}  // namespace

// Swap the table only while no block is held: a block is released through whichever table is
// installed at that moment, not the one it came from.
void set_control_allocator(const ControlAllocator* allocator) {
    heap = allocator != nullptr ? *allocator : kSystemHeap;
}
void* control_alloc(size_t size) {
    return heap.allocate(size);
}
void* control_realloc(void* memory, size_t size) {
    return heap.reallocate(memory, size);
}
void control_free(void* memory) {
    if (memory != nullptr) heap.release(memory);
}

bool create_message_pools() {
    // Drops what an earlier call left, queued messages included, so a repeated call starts empty.
    free_message_pools();
    pools.buffer = static_cast<char*>(control_alloc(kControlBufferSize));
    pools.small_block =
        static_cast<uint8_t*>(control_alloc((kHeader + kSmallMessageText) * kSmallMessageCount));
    for (int i = 0; i < 2; ++i) {
        pools.large[i] = new_message(i == 0 ? kMessageLargeA : kMessageLargeB, kLargeMessageText);
    }
    pools.reserved = new_message(kMessageReserved, kLargeMessageText);
    // One check after all the allocations is enough, because control_free skips null and a partial
    // set can go through the same release.
    if (pools.buffer == nullptr || pools.small_block == nullptr || pools.large[0] == nullptr ||
        pools.large[1] == nullptr || pools.reserved == nullptr) {
        free_message_pools();
        return false;
    }
    pools.buffer[0] = '\0';
    // Runs downwards so that the free list ends with block 0 at its head and first hands the
    // blocks out in address order. With a 32-byte header each block takes 72 bytes, so message 2
    // starts at byte 144.
    for (uint32_t i = kSmallMessageCount; i-- > 0;) {
        auto* message = reinterpret_cast<ControlMessage*>(pools.small_block +
                                                          i * (kHeader + kSmallMessageText));
        std::memset(message, 0, kHeader);
        message->kind = kMessagePooled;
        message->capacity = kSmallMessageText;
        message->next = pools.free_small;
        pools.free_small = message;
    }
    return true;
}

// Finds only the messages this record points to. A printer's unfinished line is not among them, so
// discard_printer has to run first.
void free_message_pools() {
    // Heap messages still queued, prepared or handed out go with the pools.
    auto drop = [](ControlMessage* message) {
        if (message != nullptr && message->kind == kMessageHeap) control_free(message);
    };
    for (ControlMessage* m = pools.head; m != nullptr;) {
        ControlMessage* next = m->next;
        drop(m);
        m = next;
    }
    if (pools.prepared != pools.handed) drop(pools.prepared);
    drop(pools.handed);
    control_free(pools.small_block);
    control_free(pools.large[0]);
    control_free(pools.large[1]);
    control_free(pools.reserved);
    control_free(pools.buffer);
    pools = MessagePools{};
}

char* control_buffer() {
    return pools.buffer;
}

const ControlMessage* out_of_memory_message() {
    return &out_of_memory.header;
}

ControlMessage* reserved_message() {
    return pools.reserved;
}

// Tries the small free list, then an idle large message, then the heap. The result can be shorter
// than asked: when a large message of 512 bytes cannot grow to 700, it is handed out with length
// 512, so callers go by length, not by n. The text bytes are not cleared.
ControlMessage* alloc_message(uint32_t n) {
    ControlMessage* message = nullptr;
    if (n <= kSmallMessageText && pools.free_small != nullptr) {
        message = pools.free_small;
        pools.free_small = message->next;
    } else {
        for (int i = 0; i < 2 && message == nullptr; ++i) {
            if (pools.large[i] == nullptr || pools.large_busy[i]) continue;
            if (n > pools.large[i]->capacity) {
                void* grown = control_realloc(pools.large[i], kHeader + n);
                if (grown != nullptr) {
                    pools.large[i] = static_cast<ControlMessage*>(grown);
                    // The larger size is kept after the message is freed, so a later request up to
                    // it needs no reallocation.
                    pools.large[i]->capacity = n;
                } else {
                    n = pools.large[i]->capacity;
                }
            }
            pools.large_busy[i] = true;
            message = pools.large[i];
        }
        if (message == nullptr) message = new_message(kMessageHeap, n);
    }
    if (message == nullptr) return nullptr;
    clear_header(message);
    message->length = n;
    return message;
}

// Never shrinks a message, and when it cannot grow one it grants the whole capacity instead of
// returning null, so the caller reads the room from length. The message must not be queued: its
// address may change, and the queue's links are not updated here.
ControlMessage* resize_message(ControlMessage* message, uint32_t n) {
    if (message == nullptr || n <= message->length) return message;
    if (n <= message->capacity) {
        message->length = n;
        return message;
    }
    switch (message->kind) {
        case kMessagePooled: {
            ControlMessage* bigger = alloc_message(n);
            if (bigger == nullptr) {
                message->length = message->capacity;
                return message;
            }
            uint32_t length = bigger->length;
            bigger->code = message->code;
            bigger->origin = message->origin;
            bigger->value = message->value;
            // The old length is at most 40 and the new message holds more than that, so the copy
            // fits.
            std::memcpy(bigger->text(), message->text(), message->length);
            bigger->length = length;
            free_message(message);
            return bigger;
        }
        case kMessageLargeA:
        case kMessageLargeB:
        case kMessageHeap: {
            void* grown = control_realloc(message, kHeader + n);
            if (grown == nullptr) {
                message->length = message->capacity;
                return message;
            }
            message = static_cast<ControlMessage*>(grown);
            message->capacity = n;
            message->length = n;
            // The pool has to follow the move, or the next alloc_message would use the old
            // address.
            if (message->kind != kMessageHeap) pools.large[large_index(message)] = message;
            return message;
        }
        default:
            message->length = message->capacity;
            return message;
    }
}

// Puts the message back where its kind says. The reserved one only has its header cleared and
// stays allocated.
void free_message(ControlMessage* message) {
    if (message == nullptr || message == &out_of_memory.header) return;
    clear_header(message);
    switch (message->kind) {
        case kMessagePooled:
            message->next = pools.free_small;
            pools.free_small = message;
            break;
        case kMessageLargeA:
        case kMessageLargeB:
            pools.large_busy[large_index(message)] = false;
            break;
        case kMessageHeap:
            control_free(message);
            break;
        default:
            break;
    }
}

// Gives up a message that was prepared but not sent. If none can be allocated, the setters and
// send_message do nothing.
void prepare_message() {
    if (pools.prepared != nullptr) free_message(pools.prepared);
    pools.prepared = alloc_message(0);
}

void set_message_header(int16_t code, int16_t origin, int32_t value) {
    if (pools.prepared == nullptr) return;
    pools.prepared->code = code;
    pools.prepared->origin = origin;
    pools.prepared->value = value;
}

void set_message_string(const char* text) {
    if (pools.prepared == nullptr || text == nullptr) return;
    size_t length = std::strlen(text);
    uint32_t wanted = length + 1 > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<uint32_t>(length + 1);
    // With length 0, resize_message cannot return early with the old length as the room, and a
    // move copies no stale text.
    pools.prepared->length = 0;
    pools.prepared = resize_message(pools.prepared, wanted);
    uint32_t room = pools.prepared->length;
    if (room == 0) return;
    // Leaves a byte for the NUL. Sixty characters for a 40-byte message that cannot grow give room
    // 40, copy 39 and a final length of 40.
    size_t copy = length < room - 1 ? length : room - 1;
    std::memcpy(pools.prepared->text(), text, copy);
    pools.prepared->text()[copy] = '\0';
    pools.prepared->length = static_cast<uint32_t>(copy + 1);
}

void cat_message_string(const char* text) {
    if (pools.prepared == nullptr || text == nullptr) return;
    if (pools.prepared->length == 0) {
        set_message_string(text);
        return;
    }
    size_t have = std::strlen(pools.prepared->text());
    size_t add = std::strlen(text);
    size_t wanted = have + add + 1;
    if (wanted > 0x7FFFFFFF) wanted = 0x7FFFFFFF;
    pools.prepared = resize_message(pools.prepared, static_cast<uint32_t>(wanted));
    uint32_t room = pools.prepared->length;
    // Appending 20 characters to 30 asks for 51 bytes. If the message stays at 40, 9 characters
    // are copied, the NUL lands at index 39 and the length is 40.
    size_t copy = have + add < room - 1 ? add : (room - 1 > have ? room - 1 - have : 0);
    std::memcpy(pools.prepared->text() + have, text, copy);
    pools.prepared->text()[have + copy] = '\0';
    pools.prepared->length = static_cast<uint32_t>(have + copy + 1);
}

// The queue takes the message over. It must not be queued already, since clearing next would cut
// off the messages behind it.
void send_this_message(ControlMessage* message) {
    if (message == nullptr) return;
    message->next = nullptr;
    if (pools.tail != nullptr) {
        pools.tail->next = message;
    } else {
        pools.head = message;
    }
    pools.tail = message;
}

void send_message() {
    ControlMessage* message = pools.prepared;
    // Cleared so that the next prepare_message does not free a message the queue now owns.
    pools.prepared = nullptr;
    send_this_message(message);
}

void send_short_message(int16_t code, int16_t origin, int32_t value) {
    prepare_message();
    set_message_header(code, origin, value);
    send_message();
}

void send_string_message(int16_t code, const char* text) {
    send_text_message(code, 0, 0, text);
}

void send_text_message(int16_t code, int16_t origin, int32_t value, const char* text) {
    prepare_message();
    set_message_header(code, origin, value);
    // Null text leaves the length at 0, while an empty string gives 1 for its NUL.
    if (text != nullptr) set_message_string(text);
    send_message();
}

bool message_queued() {
    return pools.head != nullptr;
}

// The message handed out before is freed even when the queue turns out to be empty.
ControlMessage* next_message() {
    if (pools.handed != nullptr) {
        free_message(pools.handed);
        pools.handed = nullptr;
    }
    ControlMessage* message = pools.head;
    if (message == nullptr) return nullptr;
    pools.head = message->next;
    // A tail left on the message just taken would make the next send link behind it while head
    // stayed null.
    if (pools.head == nullptr) pools.tail = nullptr;
    message->next = nullptr;
    pools.handed = message;
    return message;
}

}  // namespace qx
