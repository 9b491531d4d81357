// The output queue of a process: what it prints waits there as output items until a
// reader (the call-level API) or the client's callback takes it, value by value.
//
// Kinds of item:
//   1 row     one row copied from a cursor (PRINTROW, PRINTINFO), with its column
//             descriptors (owned when word_a bit 0 is set)
//   2 cursor  a whole cursor (PRINTALL): its rows are delivered from its pages as they
//             arrive; the item counts the cursor
//   3 block   an item block of a data server's answer, checked entry by entry
//   4 values  a list of counted literals (PRINT, PRINTF, the echoes of SET and
//             RETURNING); word_a is the print mode ORed into each value's flags
//
// Rules:
// 1. An item holds one reference on each value of its list, on its current value, on
//    its converted value and on its cursor.
// 2. Arrays are never queued (-12131); an object is a cursor that cannot be printed
//    (-12479): nothing of the list is queued then.
// 3. Queuing under run flag 0x01 (stop when output is ready) ends the time slice.
// 4. The queued item headers and value bytes of one process stop at kMaxQueuedOutput;
//    an item that would pass it is refused with -10112 and nothing of it is queued,
//    so a loop that prints while nothing drains the queue cannot take all memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dal/literals/generic_lists.h"
#include "dal/literals/literal_lists.h"
#include "values/literal.h"
#include "values/row_layout.h"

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

// word_a of a row item.
inline constexpr int16_t kRowOwnsDescriptors = 0x01;
inline constexpr int16_t kRowMarked = 0x02;

struct OutputItem {
    OutputItem* next;
    uint32_t database_id;  // written into blob references the item delivers; 0 none
    uint16_t kind;         // kItem*
    uint32_t prepared;     // the current value is prepared for a reader
    uint32_t text_flag;    // the current value's length counts characters
    Literal* converted;    // counted result of a print-control conversion, or null
    TypeWord type;         // of the current value
    uint16_t flags;        // kOutput* of the current value
    int32_t cl1_type;      // output type of the current value
    uint32_t length;       // of the current value; long values: the part still to come
    int32_t part;          // bytes delivered by the last read of a long value
    const uint8_t* data;   // the current value's bytes; null for NULL
    int16_t word_a;        // kind 1: kRow*; kind 4: the print mode
    size_t counted;        // bytes this item counts against the bound (rule 4)

    // Kinds 1 and 2: the columns and the current one.
    int32_t column;
    int32_t columns;
    const ColumnDescriptor* descriptors;
    uint8_t* row;  // kind 1: the copied row (owned)
    void* cursor;  // kind 2: the cursor (counted)

    // Kind 3: the block, its size and byte order, the current entry.
    uint8_t* block;  // owned
    uint32_t block_size;
    uint32_t entry_offset;
    uint16_t entry;
    uint16_t entries;
    bool swapped;

    // Kind 4.
    Literal* current_value;  // counted
    GenericList* values;     // the counted literals still to come
};

}  // namespace qx

namespace qx::vm {

// Queues the list (consumed) as one kind-4 item of the print mode (rules 1-4); an
// empty list queues nothing. 1 when queued, 0 otherwise (an error was raised when the
// list was not empty).
int literal_list_output(LiteralListNode* list, int16_t mode, int send);
// A zeroed item of the kind with `extra` bytes behind it; null after -10112.
OutputItem* new_output_item(uint16_t kind);
// Appends the item (its link and state cleared) counting `bytes` of it against the
// bound; with a callback and send set, delivers what is ready; rule 3. 1, or 0 when
// the bound refused it (-10112 raised, the item freed).
int add_output(OutputItem* item, size_t bytes, int send);
// Whether the first item has a value to deliver; finished items are dropped.
bool output_ready();
// Drop the first item and position the next; -12894 when none remains.
int16_t next_output();
int16_t drop_output();
// Drops every item of the running process.
void drop_all_output();
// Frees an item that is not (or no longer) queued.
void free_output_item(OutputItem* item);

}  // namespace qx::vm
