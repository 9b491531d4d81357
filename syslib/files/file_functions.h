// The file functions 38-61: numbered handles of host files for line, byte and blob
// input and output, path operations and time stamps, folder listings as cursors, and
// whole files mapped onto client blobs.
//
// Rules:
// 1. A handle is a slot 0-9 of the running process's `files`; a slot holds a file only
//    once it opened, and the process teardown closes what is left open.
// 2. Host errors are raised with class 1 and the host number as secondary code:
//    -12154 for error 2, -12141 for 17, -10108 otherwise (cl_io_error), the file name
//    as item where one is known.
// 3. Paths are texts without leading and trailing blanks; an empty path raises -12386.
// 4. Existing files open only as regular files and new ones are private (the file
//    layer's guards): a program reaches what the server's user may reach.
#pragma once

#include "dal/literals/literal_lists.h"
#include "values/literal.h"

namespace qx::syslib {

// Handles.
Literal* dal_open_file_rw(Literal* instance, LiteralListNode* arguments);
Literal* dal_open_file_ro(Literal* instance, LiteralListNode* arguments);
Literal* dal_close_file(Literal* instance, LiteralListNode* arguments);
Literal* readline(Literal* instance, LiteralListNode* arguments);
Literal* writeline(Literal* instance, LiteralListNode* arguments);
Literal* dal_read(Literal* instance, LiteralListNode* arguments);
Literal* dal_write(Literal* instance, LiteralListNode* arguments);
Literal* dal_geteof(Literal* instance, LiteralListNode* arguments);
Literal* dal_seteof(Literal* instance, LiteralListNode* arguments);

// Paths.
Literal* dal_create_file(Literal* instance, LiteralListNode* arguments);
Literal* dal_delete_file(Literal* instance, LiteralListNode* arguments);
Literal* dal_rename_file(Literal* instance, LiteralListNode* arguments);
Literal* dal_mkdir(Literal* instance, LiteralListNode* arguments);
Literal* dal_rmdir(Literal* instance, LiteralListNode* arguments);
Literal* dal_file_exists(Literal* instance, LiteralListNode* arguments);
Literal* dal_exec_file_exists(Literal* instance, LiteralListNode* arguments);
Literal* dal_file_stamp(Literal* instance, LiteralListNode* arguments);
Literal* dal_file_mod_time(Literal* instance, LiteralListNode* arguments);
Literal* dal_file_create_time(Literal* instance, LiteralListNode* arguments);
Literal* dal_getcwd(Literal* instance, LiteralListNode* arguments);

// A Cursor of the folder's entries: name, isfile, created, modified, permission.
Literal* dal_listdir(Literal* instance, LiteralListNode* arguments);

// Mapping.
Literal* dal_readfile(Literal* instance, LiteralListNode* arguments);
Literal* dal_writefile(Literal* instance, LiteralListNode* arguments);
Literal* dal_map(Literal* instance, LiteralListNode* arguments);

}  // namespace qx::syslib
