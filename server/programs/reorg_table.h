// REORG TABLE: its program (the table's files rewritten into temporaries by command 28,
// then put in their place), the commands of reorganising (28) and of deleting files at
// commit (42), and the callbacks of the program.
#pragma once

#include "common/base/result_code.h"
#include "server/programs/command_program.h"

namespace qx {

struct ServerProcess;

// The REORG_TABLE statement: body {database name (32), owner (32), table name (32),
// flag at 96}. Refused inside a transaction (-12315); the database must be open on the
// connection (-12851), the table one of its user tables (-12237, a system table -552),
// and the user its creator or a DBA (-552 with -12073), whatever the flag says. The
// program started, or the refusal answered. 0.
ResultCode do_reorg_table(ServerProcess* process);

// Command 28: pro_start_reorg from the command's files with server_done; -12890.
Result32 reorganise_cmd(CommandProgram* program, ProgramCommand* command, ProgramCommand** next);
// Command 42: registers the deletion of the sets of the two descriptors at commit.
Result32 delete_at_commit_cmd(CommandProgram* program, ProgramCommand* command, ProgramCommand** next);

}  // namespace qx
