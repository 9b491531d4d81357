// The call-level API: how a client inside the program runs DAL. A session is opened
// with _CLInit, takes DAL text (_CLSend) and typed values (_CLSendItem), starts with
// _CLExec, hands out its output item by item (_CLGetItem, or polled with _CLState),
// reports its last error (_CLGetErr), is interrupted with _CLBreak and closed with
// _CLEnd. The names keep their documented spelling (a leading underscore and a
// capital): they are the API's names. Index -1 of _CLConInfo stores a
// ServerMessageRecord (dal/process/dal_process.h).
//
// Rules:
// 1. A handle keeps slot + 1 in its high 16 bits; _CLInit writes only that half, the
//    low half stays the caller's. A high half of 0, an empty slot or one beyond the
//    table is invalid: -1 with -12898 in global_session, which _CLGetErr on that
//    handle reads.
// 2. Every entry takes the product lock and restores the interpreter context it found,
//    so a client callback may call the API of any session.
// 3. Calls return 0 or -1 unless said otherwise; a failure leaves its code in the
//    session's SessionResult (global_session for calls without a valid session).
// 4. While a session's error flag is set, _CLExec, _CLState and _CLGetItem return -1
//    at once; _CLSend and _CLSendItem clear it.
// 5. The held flag marks the output value _CLGetItem handed out last: the next output
//    call consumes it first; _CLUnGetItem, _CLBreak and _CLExec clear it.
// 6. Buffers are written bounded: _CLGetErr's items are 64 bytes and its details 256;
//    _CLConInfo's host, user and network are 32 bytes. _CLGetItem writes at most the
//    room *length gives and, for texts, a NUL behind it (setting 5): the buffer holds
//    *length + 2 bytes. Without a length it gives the description only.
#pragma once

#include <cstdint>

namespace qx {

inline constexpr int32_t kClItemTextSize = 64;
inline constexpr int32_t kClDetailsSize = 256;
inline constexpr int32_t kClInfoTextSize = 32;

// _CLGetItem's expected types beside the Cl1Types.
inline constexpr int32_t kClAnyType = 64;
inline constexpr int32_t kClDescribe = 0;
inline constexpr int32_t kClDescribeAndRead = -1;

// Flags of an output item.
inline constexpr int32_t kClEndOfLine = 0x01;  // the last value of its line, row or block
inline constexpr int32_t kClFormatted = 0x02;  // formatted output (PRINTF)
inline constexpr int32_t kClNullValue = 0x04;
inline constexpr int32_t kClMoreData = 0x08;   // a long value goes on

// Results beside 0 and -1.
inline constexpr int32_t kClNullItem = 1;
inline constexpr int32_t kClEmptySlot = 1;
inline constexpr int32_t kClDone = -2;
inline constexpr int32_t kClOtherType = -3;
inline constexpr int32_t kClStillRunning = -5;
inline constexpr int32_t kClRunning = -6;
inline constexpr int32_t kClNoSuchSlot = -8;

// Opens a session (server, user, password and options may be null or empty; without
// a user name no connection is opened).
int32_t _CLInit(int32_t* handle, const char* server, const char* user, const char* password,
                const char* options);
int32_t _CLEnd(int32_t handle);
// Version 16441 into *version when given. Index -1 stores `callback` (a
// ServerMessageRecord) with *version as its user data; another negative index does
// nothing; index 0 describes the handle's own session, n > 0 the session of slot n - 1
// (and writes its handle's high half into *(int32_t*)callback). 0, 1 for an empty or
// hidden slot, -8 beyond the table.
int32_t _CLConInfo(int32_t handle, int32_t index, void* callback, int32_t* version, char* host,
                   char* user, char* network, int32_t* reserved, uint32_t* created,
                   int32_t* state);
// Text for the pending program (length -1: up to the NUL).
int32_t _CLSend(int32_t handle, const char* text, int32_t length);
// A typed value (Cl1Type with length and scale; flags 0x04 NULL, 0x08 more pieces
// follow), or with Cl1Type 0 and flags 0 a naming item (data names the program, scale
// the line its next text starts at).
int32_t _CLSendItem(int32_t handle, int32_t type, int32_t length, int32_t scale, int32_t flags,
                    const void* data);
int32_t _CLExec(int32_t handle);
// 0 a value is ready, 1 it is NULL, -2 nothing and idle, -6 nothing yet, -1 error.
int32_t _CLState(int32_t handle);
// wait: > 0 runs the session at most wait x 10 ms, -1 until a value or its end, else
// 100 ms. 0 a value (1 NULL), -2 done, -3 another type than expected, -5 nothing yet,
// -1 error.
int32_t _CLGetItem(int32_t handle, int32_t wait, int32_t* type, int32_t* length, int32_t* scale,
                   int32_t* flags, void* buffer);
int32_t _CLUnGetItem(int32_t handle);
// Codes as 32-bit values, two 64-byte items and the 256-byte details; 0.
int32_t _CLGetErr(int32_t handle, int32_t* error, int32_t* secondary, char* item1, char* item2,
                  char* details);
// kill set: the session ends; otherwise it is reset to idle with no output.
int32_t _CLBreak(int32_t handle, int32_t kill);
// With global_settings 0x02 the sessions that run share 100 ms; then one service pass
// of a data server in this process.
void _CLIdle();

}  // namespace qx
