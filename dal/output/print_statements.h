// The PRINT family as statement executors (StatementCodes 72 to 76) and the echoes
// of SET LOCAL and RETURNING LOCAL. Each reads its statement's tokens and embedded
// values and queues what it prints (output_queue.h).
//
// Rules:
// 1. PRINTF formats all its values into one text (the library's `format`) unless its
//    first value is NULL and not a text; either list goes out with mode 2 (0x02).
// 2. The cursor of PRINTROW, PRINTALL and PRINTINFO is the one named, else the
//    process's current cursor ("$cursor"); an unknown name raises -10004.
// 3. PRINTALL queues the cursor from the row its positioning gave it; a cursor whose
//    first page is still to come asks for it and runs the statement again; an empty
//    cursor raises 100, which passes.
// 4. PRINTINFO's rows share one descriptor block, which the last row owns.
#pragma once

namespace qx::vm {

int p_print_stat();
int p_printf_stat();
int p_print_set_local();
int p_print_return_local();
int p_printrow_stat();
int p_printall_stat();
int p_printinfo_stat();

}  // namespace qx::vm
