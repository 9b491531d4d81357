// Delivering queued output value by value: preparing the first item's current value
// (its output type, its print control applied), copying it into a client buffer,
// moving on, and pushing ready values to the client's callback.
//
// Rules:
// 1. A value is prepared once; it stays prepared, with its converted value counted in
//    the item, until it is consumed (cl_next_item) or its item dropped.
// 2. A long value (LONGCHAR, LONGBIN) is delivered in parts: each read takes what is
//    left from its position; the value is consumed when nothing is left.
// 3. The callback gets each value from the process's output buffer, with the product
//    lock released; `current` and `cc` are restored afterwards. A callback result
//    other than 0 ends the slice: positive after the value was consumed, negative
//    raised in the process with the value kept.
#pragma once

#include <cstdint>

#include "dal/output/output_queue.h"

namespace qx {

struct DalProcess;

// The length the process's callback buffer gets values in.
inline constexpr uint32_t kCallbackBufferLength = 65535;

}  // namespace qx

namespace qx::vm {

// The first item with its current value prepared; null (after raising the error)
// when it could not be.
OutputItem* cl_get_item(DalProcess* process);
// Consumes the current value (a long value only when it is finished, or discard).
void cl_next_item(DalProcess* process, int discard);
// Applies the print control of the output type to a value: the converted value is
// kept in the item; type, NULL flag and data describe it afterwards. 0 after the
// error was raised.
int convert_output(OutputItem* item, int32_t cl1_type, TypeWord* type, bool* is_null,
                   const uint8_t** data);
// Copies the prepared value into the buffer (setting 5 for texts, setting 4 for
// TIMESTAMP, setting 6 for DECIMAL and MONEY, parts of long values); *length in is
// the room, out the bytes given. 1, or 0 after the error was raised.
int chew_output_data(DalProcess* process, OutputItem* item, uint16_t* flags, uint32_t* length,
                     uint8_t* buffer);
// Rule 3 for the running process; 1 when nothing is left to deliver, else 0.
int send_output();
// 0 when a value is ready for the reader; -12894 when none is (wait: > 0 a budget of
// wait x 10 ms run to block, -1 run to completion, else 100 ms).
int16_t cl_wait_for_item(DalProcess* process, int32_t wait);

}  // namespace qx::vm
