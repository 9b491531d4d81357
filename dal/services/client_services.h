// What the DAL runtime asks of the SQL client (a higher layer), reached through
// registration in the house shape. The client registers at start-up; tests register
// fakes.
//
// Defaults until registered: current_cursor_column finds no column (null).
#pragma once

#include "values/literal.h"

namespace qx {

struct DalClientServices {
    // The value of the named column of the running process's $cursor cursor (count 0,
    // the caller's), or null when there is no such column or cursor.
    Literal* (*current_cursor_column)(const char* name) = nullptr;
};

// Register (copied; a null member keeps its default); unregister restores the defaults.
void register_dal_client_services(const DalClientServices& services);
void unregister_dal_client_services();

Literal* current_cursor_column(const char* name);

}  // namespace qx
