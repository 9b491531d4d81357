// What the DAL runtime asks of the SQL client (a higher layer), reached through
// registration in the house shape. The client registers at start-up; tests register
// fakes.
//
// Defaults until registered: current_cursor_column finds no column (null); a stopped
// process has no cursors, transactions or postponed DESELECTs (the three do nothing);
// set_cursor makes no cursor (the page and the descriptors are freed, null);
// give_up_time and process_result are absent, so a bridge that meets a process
// waiting for a data server or holding an answer aborts it.
#pragma once

#include <cstdint>

#include "dal/services/column_descriptor.h"
#include "values/literal.h"

namespace qx {

struct CallFrame;
struct Symbol;

struct DalClientServices {
    // The value of the named column of the running process's $cursor cursor (count 0,
    // the caller's), or null when there is no such column or cursor.
    Literal* (*current_cursor_column)(const char* name) = nullptr;
    // A stopping error: every cursor of the process is deselected, the open
    // transactions of its connections are rolled back, postponed DESELECTs are sent
    // (count 0: all of them).
    void (*deselect_cursors)() = nullptr;
    void (*sync_abort_transactions)() = nullptr;
    void (*sync_service_deselect_later)(int32_t count) = nullptr;
    // Makes the variable (of the frame, null for a global) a cursor over the page of
    // rows laid out by the descriptors; page (null: no rows) and descriptors are handed
    // over on every path. The cursor record, or null.
    void* (*set_cursor)(Symbol* variable, CallFrame* frame, int32_t column_count,
                        uint32_t row_length, ColumnDescriptor* descriptors, int rows_present,
                        uint8_t* page, uint32_t answer_size) = nullptr;
    // One wait step for a process in state 2; the answer of a process in state 3
    // (flag 1: discard, start nothing new).
    void (*give_up_time)() = nullptr;
    void (*process_result)(int flag) = nullptr;
};

// Register (copied; a null member keeps its default); unregister restores the defaults.
void register_dal_client_services(const DalClientServices& services);
void unregister_dal_client_services();

Literal* current_cursor_column(const char* name);

}  // namespace qx

namespace qx::vm {

void deselect_cursors();
void sync_abort_transactions();
void sync_service_deselect_later(int32_t count);
void* set_cursor(Symbol* variable, CallFrame* frame, int32_t column_count, uint32_t row_length,
                 ColumnDescriptor* descriptors, int rows_present, uint8_t* page,
                 uint32_t answer_size);
// 1 after one wait step, 0 when no SQL client is there to take it.
int give_up_time();
// 1 after the answer was processed, 0 when no SQL client is there to do it.
int process_result(int flag);

}  // namespace qx::vm
