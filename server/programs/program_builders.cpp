// Building a command program: the program record and one command per builder, all
// from the ServerProcess's arena.
#include <cstring>

#include "common/base/codes.h"
#include "datadic/files/table_files.h"
#include "query/process/server_process.h"
#include "server/programs/command_program.h"

namespace qx {

namespace {

template <typename T>
T* arena_new(ServerProcess* process) {
    return static_cast<T*>(arena_alloc(&process->arena, sizeof(T)));
}

// Copies at most 31 characters, and strncpy fills a shorter name up with zeros. A longer name is
// cut and gets no terminator here, so the byte after it must already be zero. A null name leaves
// the field as it was.
void copy_name(char* to, const char* from) {
    if (from != nullptr) std::strncpy(to, from, 31);
}

// A new command at the end of the program, or null (-12596).
ProgramCommand* append(ServerProcess* process, uint16_t opcode) {
    CommandProgram* program = process->program;
    if (program == nullptr) return nullptr;
    auto* command = arena_new<ProgramCommand>(process);
    if (command == nullptr) return nullptr;
    command->opcode = opcode;
    // In an empty program the new command becomes both first and last; otherwise the old last one
    // is linked to it, so commands run in the order they were built unless one jumps.
    if (program->last != nullptr) {
        program->last->next = command;
    } else {
        program->first = command;
    }
    program->last = command;
    return command;
}

// A null command also stands for a process without a program, so forgetting prepare_program is
// reported like an exhausted arena.
ResultCode built(const ProgramCommand* command) {
    return command != nullptr ? 0 : kServerNoMemory;
}

}  // namespace

ResultCode prepare_program(ServerProcess* process) {
    auto* program = arena_new<CommandProgram>(process);
    if (program == nullptr) return kServerNoMemory;
    *program = CommandProgram{};
    program->process = process;
    program->set_a = kNoSet;
    program->set_b = kNoSet;
    process->program = program;
    return 0;
}

ResultCode nr_cmd(ServerProcess* process, uint16_t opcode) {
    return built(append(process, opcode));
}

// Keeps the pointer, not a copy, so the descriptor must live until the command has run. In return
// an earlier command may still fill it, as temp_descriptor does for one made by create_tmp_cmd.
ResultCode fdp_cmd(ServerProcess* process, uint16_t opcode, FileDescriptorBlock* descriptor) {
    ProgramCommand* command = append(process, opcode);
    if (command != nullptr) command->first = descriptor;
    return built(command);
}

// The target must be a command that already exists, which suits a jump back to the head of a loop;
// for a jump forward, target has to be set once that later command is built.
ResultCode jump_cmd(ServerProcess* process, uint16_t opcode, ProgramCommand* target) {
    ProgramCommand* command = append(process, opcode);
    if (command != nullptr) command->target = target;
    return built(command);
}

ResultCode fdp2_cmd(ServerProcess* process, uint16_t opcode, FileDescriptorBlock* first,
                    FileDescriptorBlock* second) {
    return global_obj_cmd(process, opcode, first, second);
}

// The operands are stored untyped and cast back by the command, so they must match what the opcode
// expects: rename_set wants two descriptors, open_table two pointers to ids that it reads when it
// runs.
ResultCode global_obj_cmd(ServerProcess* process, uint16_t opcode, void* first, void* second) {
    ProgramCommand* command = append(process, opcode);
    if (command != nullptr) {
        command->first = first;
        command->second = second;
    }
    return built(command);
}

// The function's result is handled like that of a built-in command: 0 goes on, kWaitAndRetry
// sleeps, another code ends the program unless it is tolerated.
ResultCode execute_cmd(ServerProcess* process, ProgramCall function, void* data) {
    ProgramCommand* command = append(process, kCmdCall);
    if (command != nullptr) {
        command->function = function;
        command->data = data;
    }
    return built(command);
}

ResultCode slock_cmd(ServerProcess* process, uint16_t opcode, FileDescriptorBlock* descriptor, uint8_t mode) {
    ProgramCommand* command = append(process, opcode);
    if (command != nullptr) {
        command->first = descriptor;
        command->mode = mode;
    }
    return built(command);
}

ResultCode name_cmd(ServerProcess* process, uint16_t opcode, const char* name) {
    ProgramCommand* command = append(process, opcode);
    if (command != nullptr) copy_name(command->name, name);
    return built(command);
}

// Mind the order: data comes before second in the parameters. commit_backup, for one, reads the
// database id through first and the backup id through data.
ResultCode backup_cmd(ServerProcess* process, uint16_t opcode, void* first, void* data, void* second,
                      uint32_t value) {
    ProgramCommand* command = append(process, opcode);
    if (command != nullptr) {
        command->first = first;
        command->data = data;
        command->second = second;
        command->value = value;
    }
    return built(command);
}

ResultCode reorg_tab(ServerProcess* process, void* first, void* second, void* data, uint32_t value) {
    return backup_cmd(process, kCmdReorganise, first, data, second, value);
}

// partial is narrowed to a byte, so it must stay within 0 to 255; 256 would arrive as 0.
ResultCode restore_cmd(ServerProcess* process, void* database, uint32_t backup, uint32_t partial,
                       void* stop_point) {
    ProgramCommand* command = append(process, kCmdRestore);
    if (command != nullptr) {
        command->first = database;
        command->value = backup;
        command->mode = static_cast<uint8_t>(partial);
        command->second = stop_point;
    }
    return built(command);
}

// Just text1 is copied; text2 and text3 are kept as pointers and must live until the command runs.
ResultCode begin_bup_cmd(ServerProcess* process, int32_t* out, int32_t* out2, void* first, uint32_t data,
                         const char* text1, const char* text2, const char* text3, uint32_t value) {
    ProgramCommand* command = append(process, kCmdBeginBackup);
    if (command != nullptr) {
        command->out = out;
        command->out2 = out2;
        command->first = first;
        command->mode = static_cast<uint8_t>(data);
        copy_name(command->name, text1);
        command->second = const_cast<char*>(text2);  // a folder may be longer than a name
        command->data = const_cast<char*>(text3);
        command->value = value;
    }
    return built(command);
}

ResultCode find_obj_cmd(ServerProcess* process, int32_t* database, const char* owner, const char* name,
                        uint32_t* out) {
    ProgramCommand* command = append(process, kCmdFindTable);
    if (command != nullptr) {
        command->first = database;
        copy_name(command->owner, owner);
        copy_name(command->name, name);
        command->out = out;
    }
    return built(command);
}

// Gives the caller the descriptor's address at once, though its contents are filled when the
// command runs; later builders can already take it as an operand.
ResultCode create_tmp_cmd(ServerProcess* process, const FileDescriptorBlock* descriptor,
                          FileDescriptorBlock** out) {
    auto* made = arena_new<FileDescriptorBlock>(process);
    ProgramCommand* command = made != nullptr ? append(process, kCmdTempDescriptor) : nullptr;
    if (command != nullptr) {
        command->first = const_cast<FileDescriptorBlock*>(descriptor);
        command->out = made;
        *out = made;
    }
    return built(command);
}

namespace {

// Allocates both descriptors before it appends, so a lack of memory leaves no half-built command
// in the list and the three outputs untouched.
ResultCode two_descriptors(ServerProcess* process, uint16_t opcode, int32_t* database,
                           FileDescriptorBlock** data_out, FileDescriptorBlock** index_out,
                           ProgramCommand** made) {
    auto* data = arena_new<FileDescriptorBlock>(process);
    auto* index = data != nullptr ? arena_new<FileDescriptorBlock>(process) : nullptr;
    ProgramCommand* command = index != nullptr ? append(process, opcode) : nullptr;
    if (command == nullptr) return kServerNoMemory;
    command->first = database;
    command->out = data;
    command->out2 = index;
    *data_out = data;
    *index_out = index;
    *made = command;
    return 0;
}

}  // namespace

ResultCode table_names_cmd(ServerProcess* process, int32_t* database, uint32_t* table,
                           FileDescriptorBlock** data_out, FileDescriptorBlock** index_out) {
    ProgramCommand* command = nullptr;
    const ResultCode code = two_descriptors(process, kCmdTableNames, database, data_out, index_out, &command);
    if (code == 0) command->second = table;
    return code;
}

// The target is not set here: the caller must set it through get_last_cmd to the command that
// follows the loop. Left null, it ends the program after the last table.
ResultCode next_tab_row_cmd(ServerProcess* process, int32_t* database, FileDescriptorBlock** data_out,
                            FileDescriptorBlock** index_out) {
    ProgramCommand* command = nullptr;
    return two_descriptors(process, kCmdNextTable, database, data_out, index_out, &command);
}

ResultCode lock_sets(ServerProcess* process, FileDescriptorBlock* first, FileDescriptorBlock* second,
                     uint8_t mode) {
    ResultCode code = slock_cmd(process, kCmdLockSetB, second, mode);
    if (code == 0) code = slock_cmd(process, kCmdLockSetA, first, mode);
    return code;
}

// Unlocking needs the set ids, so these commands must come before those of close_sets, which empty
// the slots.
ResultCode unlock_sets(ServerProcess* process) {
    ResultCode code = nr_cmd(process, kCmdUnlockSetA);
    if (code == 0) code = nr_cmd(process, kCmdUnlockSetB);
    return code;
}

ResultCode close_sets(ServerProcess* process) {
    ResultCode code = nr_cmd(process, kCmdCloseSetA);
    if (code == 0) code = nr_cmd(process, kCmdCloseSetB);
    return code;
}

// perform_command compares this code with system_error of a failed result and goes on when they
// match; 0 tolerates nothing. Null is accepted, so get_last_cmd's result can be passed on
// directly.
void set_ignore_error(ProgramCommand* command, int16_t code) {
    if (command != nullptr) command->tolerated = code;
}

// After a failed append this still gives the command before it, so check the builder's code first.
ProgramCommand* get_last_cmd(ServerProcess* process) {
    return process->program != nullptr ? process->program->last : nullptr;
}

// Works at once, while the program is being built, not as a command; the ids must therefore be
// known now. On failure the outputs stay unset.
ResultCode table_desc(ServerProcess* process, int32_t database, int32_t table, FileDescriptorBlock** data,
                      FileDescriptorBlock** index) {
    auto* d = arena_new<FileDescriptorBlock>(process);
    auto* i = d != nullptr ? arena_new<FileDescriptorBlock>(process) : nullptr;
    if (i == nullptr) return kServerNoMemory;
    const Result32 result = dd::table_names(database, table, d);
    if (result != 0) return result_primary(result);
    *i = *d;
    dd::data_file_name(d);
    dd::index_file_name(i);
    *data = d;
    *index = i;
    return 0;
}

}  // namespace qx
