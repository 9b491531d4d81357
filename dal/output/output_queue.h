// The output queue of a process: what it prints waits there as output items until a
// reader or the client's callback takes it. This first form queues value lists (kind
// 4); rows, cursors and item blocks and the delivery of values join it with the
// output statements.
//
// Rules:
// 1. An item holds one reference on each value of its list and on its current value.
// 2. Arrays and objects are never queued: a list holding one raises -12131 (array) or
//    -12479 (object) and nothing is queued.
// 3. Queuing under run flag 0x01 (stop when output is ready) ends the time slice.
#pragma once

#include <cstdint>

#include "dal/literals/generic_lists.h"
#include "dal/literals/literal_lists.h"
#include "values/literal.h"

namespace qx {

inline constexpr uint16_t kItemRow = 1;
inline constexpr uint16_t kItemCursor = 2;
inline constexpr uint16_t kItemBlock = 3;
inline constexpr uint16_t kItemValues = 4;

// Flags of a value.
inline constexpr uint16_t kOutputEndOfLine = 0x01;
inline constexpr uint16_t kOutputFormatted = 0x02;
inline constexpr uint16_t kOutputNull = 0x04;
inline constexpr uint16_t kOutputMoreData = 0x08;

struct OutputItem {
    OutputItem* next;
    uint32_t database_id;  // written into blob references the item delivers; 0 none
    uint16_t kind;         // kItem*
    uint32_t prepared;     // the current value is prepared for the API
    uint32_t text_flag;    // the current value's length counts characters
    Literal* converted;    // counted result of a print-control conversion, or null
    TypeWord type;         // of the current value
    uint16_t flags;        // kOutput* of the current value
    int32_t cl1_type;      // output type of the current value
    uint32_t length;       // of the current value
    int32_t part;          // bytes delivered by the last read of a long value
    const uint8_t* data;   // the current value's bytes; null for NULL
    int16_t word_a;        // kind 4: print mode ORed into each value's flags
    int16_t word_b;
    Literal* current_value;  // kind 4: counted
    GenericList* values;     // kind 4: the counted literals still to come
};

}  // namespace qx

namespace qx::vm {

// Queues the list (consumed) as one kind-4 item of the print mode (rules 1-3); an
// empty list queues nothing. 1 when queued, 0 otherwise (an error was raised when the
// list was not empty).
int literal_list_output(LiteralListNode* list, int16_t mode, int send);
// Appends the item (its link and state cleared); rule 3. Sending to the callback
// comes with the delivery of queued values.
void add_output(OutputItem* item, int send);
// Whether the first item has a value to deliver; finished items are dropped.
bool output_ready();
// Drop the first item and position the next; -12894 when none remains.
int16_t next_output();
int16_t drop_output();
// Drops every item of the running process.
void drop_all_output();

}  // namespace qx::vm
