// The native record of a Socket object and the listeners sockets wait on (memory
// records; internal to sockets/).
//
// Invariants:
// 1. A socket serves one operation at a time: (operation, status) is (0, 0) idle,
//    (k, 1) waiting for the stream layer, (k, 3) a step completed, (k, 2) failed.
//    Completions only set the status; every continuation runs from the operation's
//    method or from poll_socket, never inside a stream callback.
// 2. A read or write issued while a listen waits is recorded and follows the listen.
// 3. A socket waits on at most one PortListener; a listener whose waiting list is
//    empty is removed and its listening channel terminated.
// 4. While a process waits on a socket, the socket's object holds one more count, so
//    the record outlives the wait; the count is given back last.
#pragma once

#include <cstdint>

#include "dal/literals/literal_lists.h"
#include "dal/objects/dal_object.h"
#include "syslib/streams/stream_layer.h"

namespace qx {
struct DalProcess;
}

namespace qx::syslib {

// The object kind the hooks give a Socket instance (payload: its SocketRecord).
inline constexpr uint8_t kObjectSocket = 16;

inline constexpr int kSocketWordSize = 53;        // 52 characters and the NUL
inline constexpr int32_t kSocketReadBuffer = 32000;
inline constexpr int32_t kSocketChunk = 32000;    // blob writes
inline constexpr int64_t kLongestVarValue = 65535;
inline constexpr int32_t kDefaultConnectTimeout = 2000;  // hundredths

// Operations and states.
inline constexpr int16_t kSocketNone = 0;
inline constexpr int16_t kSocketRead = 1;
inline constexpr int16_t kSocketWrite = 2;
inline constexpr int16_t kSocketAvailable = 3;
inline constexpr int16_t kSocketListen = 4;
inline constexpr int16_t kSocketIdle = 0;
inline constexpr int16_t kSocketWaiting = 1;
inline constexpr int16_t kSocketFailed = 2;
inline constexpr int16_t kSocketStepDone = 3;

// Line states of a read.
inline constexpr uint8_t kLineRaw = 0;
inline constexpr uint8_t kLineScan = 1;
inline constexpr uint8_t kLineCarriageReturn = 2;
inline constexpr uint8_t kLineEndNul = 4;
inline constexpr uint8_t kLineEndCr = 5;
inline constexpr uint8_t kLineEndLf = 6;
inline constexpr uint8_t kLineEndCrLf = 7;

struct PortListener;

struct SocketRecord {
    StreamChannel* channel;
    Literal* address;  // counted once
    char scheme[kSocketWordSize];
    char user[kSocketWordSize];
    char password[kSocketWordSize];
    char host[kSocketWordSize];
    int32_t port;
    int32_t default_port;
    int32_t connect_timeout;  // hundredths; 0 = the default
    int16_t operation;
    int16_t status;
    int16_t completion_code;
    int64_t done;
    int32_t listen_port;
    uint8_t no_block_listen;
    SocketRecord* next_waiter;
    PortListener* listener;
    uint8_t line_mode;  // 0 write, 1 writeLine with its line end to add, 2 added
    LiteralListNode* held_arguments;
    int64_t write_length;
    uint32_t value_type;
    const uint8_t* write_data;  // bytes, or the blob reference
    uint8_t write_blob;
    uint8_t* output_buffer;
    int32_t output_size;
    uint8_t line_state;
    // The result of a read: bytes up to 65535 in result_bytes, then a blob literal.
    uint8_t* result_bytes;
    int64_t result_room;
    Literal* result;
    uint8_t result_binary;
    int64_t wanted;  // -1 = no limit
    int32_t consumed;
    int32_t filled;
    uint8_t* read_buffer;
    // Own additions: a host, user or port word longer than 52 characters; the
    // operation recorded during a listen (invariant 2); the waiting process and the
    // object that holds the record (invariant 4).
    uint8_t address_too_long;
    int16_t recorded;
    DalProcess* process;
    DalObject* self;
    uint8_t held;
};

struct PortListener {
    PortListener* next;
    StreamChannel* channel;
    int32_t port;
    SocketRecord* first_waiter;
};

// The record of a Socket object, else null.
SocketRecord* socket_record(const DalObject* object);
// The record of a method's instance; for anything else -12385 is raised (null).
SocketRecord* socket_of(Literal* instance);

// The highest port; a port outside 0 to it is refused (-12986).
inline constexpr int32_t kHighestPort = 65535;
bool port_in_range(int32_t port);
// The port a word gives (its leading decimal number as atoi reads it, 0 without one;
// a value out of range is cut to just beyond it); *in_range tells whether it is a port.
int32_t port_number(const char* word, bool* in_range);
// setAddress's parse: clears the address parts and reads them from the text; false
// when the port is out of range.
bool parse_socket_address(SocketRecord* rec, const char* text, uint32_t length);

// Operations (socket_operations.cpp).
void socket_close(SocketRecord* rec);
// The resume callback of a waiting process.
int poll_socket(DalProcess* process, uintptr_t argument, int abort);
void socket_complete(StreamChannel* channel, void* user, int32_t length, int32_t status);
void socket_done(SocketRecord* rec, int16_t code, int abort);

}  // namespace qx::syslib
