// The ten format variables ($month ... $unicodemap): assigning one reconfigures the
// assigning process's formats (its ConversionControl copy and the live cc).
//
// Rules:
// 1. A setter checks the value, builds the new piece from a private copy of the text
//    (server heap; trailing NULs as blanks, a NUL after them) on a copy of the
//    formats, and only when the parser took it releases the old piece and stores the
//    new one. A refused value raises -12158 with the variable's name once and leaves
//    the old format in force (the symbol keeps its old value).
// 2. The date block (month and day names, date picture) and the time block are
//    replaced piece by piece as wholes; nothing half-parsed reaches the process.
// 3. The process owns its character-set map and its collation sequence (a heap
//    record); replacing or dropping one closes the old.
#pragma once

#include <cstdint>

#include "common/settings/setting_items.h"
#include "dal/symbols/symbol.h"

namespace qx::syslib {

int sysfunc_month(Symbol* symbol, Literal* value);
int sysfunc_day(Symbol* symbol, Literal* value);
int sysfunc_datefmt(Symbol* symbol, Literal* value);
int sysfunc_ampm(Symbol* symbol, Literal* value);
int sysfunc_timefmt(Symbol* symbol, Literal* value);
int sysfunc_dtfmt(Symbol* symbol, Literal* value);
int sysfunc_decfmt(Symbol* symbol, Literal* value);
int sysfunc_moneyfmt(Symbol* symbol, Literal* value);
int sysfunc_charset(Symbol* symbol, Literal* value);
int sysfunc_unicodemap(Symbol* symbol, Literal* value);

// Builds the running process's formats from the values of its format variables (a
// session starts from copies of the clone's variables, not of its formats). A value
// the setter refuses leaves that piece at its default and the session without error.
void apply_format_variables();

// Declares the format variable with its setter and assigns it the item's text (the
// default when the item cannot be read); an absent character-set or collation file
// (-12154) leaves it NULL. The symbol, or null after the error (undeclared).
Symbol* declare_system_format(const char* name, TextItem item, const char* default_text,
                              AssignHook setter);

}  // namespace qx::syslib
