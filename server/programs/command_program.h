// Command programs: work of the data server that has to wait for locks, for other
// processes or for the transaction system, written as a list of typed commands that a
// ServerProcess builds and a background process of kind 0x1112 performs, one command
// per turn.
//
// Rules:
// 1. The program, its commands and what they return by address come from the
//    ServerProcess's arena: they live until the process is reset, never freed one by
//    one. Commands are native records; only the operands' meanings are kept.
// 2. A command that waits returns -12890: the next command becomes current at once
//    and the process sleeps; whoever it waits for wakes it or ends it with an error.
//    The waiting command is never performed again.
// 3. The first failing command ends the program, unless its tolerated error equals
//    the system error of the result.
// 4. The end closes sets A and B, the accessor and the database, gives the
//    transaction back its signal pair, finishes an own transaction (commit, or
//    rollback on error), rolls back the connection's for the codes of
//    ends_connection_transaction, and answers unless the program was cancelled.
// 5. Opcodes without a command in the table perform nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"
#include "trans/files/file_descriptor.h"
#include "trans/manager/transaction_manager.h"

namespace qx {

struct ServerProcess;
namespace dd {
struct SystemTableAccessor;
}

inline constexpr int kProgramProcessKind = 0x1112;
inline constexpr int kOpcodeCount = 49;
inline constexpr uint32_t kNoSet = 0xFFFFFFFF;

enum ProgramOpcode : uint16_t {
    kCmdLockSetA = 0, kCmdCloseSetA = 1, kCmdUnlockSetA = 2,
    kCmdLockSetB = 3, kCmdCloseSetB = 4, kCmdUnlockSetB = 5,
    kCmdNextTable = 6, kCmdBackupSet = 7, kCmdFindDatabase = 8, kCmdGoTo = 10,
    kCmdBeginBackup = 11, kCmdBegin = 12, kCmdCommit = 13, kCmdCommitBackup = 14,
    kCmdOpenTable = 17, kCmdCloseTable = 18, kCmdClearBackupMarks = 19,
    kCmdCopySetA = 21, kCmdCopySetB = 22, kCmdDeleteSetA = 23, kCmdDeleteSetB = 24,
    kCmdFindTable = 25, kCmdTempDescriptor = 27, kCmdReorganise = 28, kCmdRename = 29,
    kCmdCreateSetA = 30, kCmdCreateIndex = 32, kCmdCheckpoint = 33,
    kCmdLoggingOnA = 34, kCmdLoggingOffA = 35, kCmdLoggingOnB = 36, kCmdLoggingOffB = 37,
    kCmdForgetTable = 38, kCmdDictionaryUpdate = 39, kCmdSequentialA = 41,
    kCmdDeleteAtCommit = 42, kCmdTableNames = 43, kCmdRestore = 44, kCmdCall = 45,
    kCmdNormalCachingAtCommit = 46, kCmdOpenDatabase = 47, kCmdCloseDatabase = 48,
};

struct CommandProgram;
// Command 45's function: the program and the command's data.
using ProgramCall = ResultCode (*)(CommandProgram* program, void* data);

// One command. The operands by builder: `first`, `second` descriptors or pointers,
// `data` a pointer or a function's data, `value` and `mode` numbers, `name` and
// `owner` object names, `out` and `out2` results returned by address.
struct ProgramCommand {
    uint16_t opcode;
    int16_t tolerated;           // a system error ignored; 0 none
    ProgramCommand* next;
    void* first;
    void* second;
    void* data;
    ProgramCall function;
    ProgramCommand* target;      // 10 go to; 6 the exit
    uint32_t value;
    uint8_t mode;                // set-lock mode
    char name[32];
    char owner[32];
    void* out;
    void* out2;
};

struct CommandProgram {
    ProgramCommand* current;     // null: finished
    ProgramCommand* first;
    ProgramCommand* last;
    ServerProcess* process;
    int32_t process_id;          // the background process; 0 before the start
    TransactionSignal saved_signal;
    bool signal_taken;           // the transaction's pair was replaced
    uint32_t set_a;              // kNoSet when not open
    uint32_t set_b;
    dd::SystemTableAccessor* accessor;
    int32_t database;            // opened by command 47; 0 none
    bool answered;               // the program prepared its own answer
    void* backup;                // the resource of the backup begun by command 11
    int32_t restore;             // the restore process command 44 waits for; 0 none
};

// The program's background data: {ServerProcess, cancel flag}.
struct ProgramProcessData {
    ServerProcess* process;
    int32_t cancelled;
};

// ---- Building (program_builders.cpp): 0, or -12596 when the arena is exhausted.
ResultCode prepare_program(ServerProcess* process);
ResultCode nr_cmd(ServerProcess* process, uint16_t opcode);
ResultCode fdp_cmd(ServerProcess* process, uint16_t opcode, FileDescriptorBlock* descriptor);
ResultCode jump_cmd(ServerProcess* process, uint16_t opcode, ProgramCommand* target);
ResultCode fdp2_cmd(ServerProcess* process, uint16_t opcode, FileDescriptorBlock* first,
                    FileDescriptorBlock* second);
ResultCode global_obj_cmd(ServerProcess* process, uint16_t opcode, void* first, void* second);
ResultCode execute_cmd(ServerProcess* process, ProgramCall function, void* data);
ResultCode slock_cmd(ServerProcess* process, uint16_t opcode, FileDescriptorBlock* descriptor, uint8_t mode);
ResultCode name_cmd(ServerProcess* process, uint16_t opcode, const char* name);
ResultCode backup_cmd(ServerProcess* process, uint16_t opcode, void* first, void* data, void* second,
                      uint32_t value);
ResultCode reorg_tab(ServerProcess* process, void* first, void* second, void* data, uint32_t value);
ResultCode restore_cmd(ServerProcess* process, void* database, uint32_t backup, uint32_t partial,
                       void* stop_point);
ResultCode begin_bup_cmd(ServerProcess* process, int32_t* out, int32_t* out2, void* first, uint32_t data,
                         const char* text1, const char* text2, const char* text3, uint32_t value);
ResultCode find_obj_cmd(ServerProcess* process, int32_t* database, const char* owner, const char* name,
                        uint32_t* out);
ResultCode create_tmp_cmd(ServerProcess* process, const FileDescriptorBlock* descriptor,
                          FileDescriptorBlock** out);
ResultCode table_names_cmd(ServerProcess* process, int32_t* database, uint32_t* table,
                           FileDescriptorBlock** data_out, FileDescriptorBlock** index_out);
ResultCode next_tab_row_cmd(ServerProcess* process, int32_t* database, FileDescriptorBlock** data_out,
                            FileDescriptorBlock** index_out);

// Locks set B (3) on `second` then set A (0) on `first`; unlocks (2, 5); closes (1, 4).
ResultCode lock_sets(ServerProcess* process, FileDescriptorBlock* first, FileDescriptorBlock* second,
                     uint8_t mode);
ResultCode unlock_sets(ServerProcess* process);
ResultCode close_sets(ServerProcess* process);
void set_ignore_error(ProgramCommand* command, int16_t code);
ProgramCommand* get_last_cmd(ServerProcess* process);
// Two descriptors from the arena filled with the table's data and index files.
ResultCode table_desc(ServerProcess* process, int32_t database, int32_t table, FileDescriptorBlock** data,
                      FileDescriptorBlock** index);

// ---- Running (program_process.cpp)
ResultCode start_program_process(ServerProcess* process);
// A statement's program built (refused 0) started; else, or when the start fails, the
// program dropped and the failure answered at once: as a no-data answer, or through
// prepare_error_answer.
void start_or_answer(ServerProcess* process, Result32 refused, bool no_data);
// 1 to go on, 0 when the program ended (*error its reportable code, 0 when done).
int perform_command(ServerProcess* process, int32_t* error);
void kill_process_program(ServerProcess* process);
void cancel_process_program(ServerProcess* process);
// How far the process's long work is: units done of total (0 and 0 when idle); a
// program waiting for a restore reports the restore's sets.
void process_progress(const ServerProcess* process, uint32_t* done, uint32_t* total);
// The ServerProcess of a command-program process, null for other kinds (registered
// as the transaction system's pp_program_to_process).
ServerProcess* program_to_process(int32_t process_id);
// The transaction's signal while a program holds it: data is the process id.
void transaction_manager_done(void* data, ResultCode result);
// The completion of the index creation and the reorganisation.
ResultCode server_done(ServerProcess* process, ResultCode result);
// Whether a connection's transaction is rolled back and dropped for this end code.
bool ends_connection_transaction(int32_t code);

// ---- Commands (program_commands.cpp): one command of the program; 0, -12890 to
// wait, or the failure. *next may be changed (opcodes 6 and 10).
Result32 perform_opcode(CommandProgram* program, ProgramCommand* command, ProgramCommand** next);

}  // namespace qx
