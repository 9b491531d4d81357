// Running a command program: its background process, one command per turn, the
// completions that wake or end it, and its end (rules 2 to 4 of command_program.h).
#include <cstdint>

#include "common/base/codes.h"
#include "common/base/crash_point.h"
#include "common/log/error_registry.h"
#include "datadic/access/accessor.h"
#include "datadic/connections/open_databases.h"
#include "query/process/server_process.h"
#include "server/answers/error_answers.h"
#include "server/background/background_processes.h"
#include "server/connections/connection_services.h"
#include "server/core/server_global.h"
#include "server/programs/command_program.h"
#include "trans/hooks/process_blocks.h"
#include "trans/restore/restore.h"
#include "trans/sets/data_set.h"

namespace qx {

namespace {

constexpr int kEndProcess = -1;

void* id_as_data(int32_t id) {
    return reinterpret_cast<void*>(static_cast<intptr_t>(id));
}

int32_t data_as_id(void* data) {
    return static_cast<int32_t>(reinterpret_cast<intptr_t>(data));
}

ProgramProcessData* program_data(void* block) {
    return process_block_data<ProgramProcessData>(block);
}

// Records the reportable code of a failure (when none is) and ends the process.
void end_with(int32_t id, Result32 result) {
    void* block = background::process_context(id, nullptr);
    if (block == nullptr) return;
    // The first failure stays: a code already stored, such as the one kill_process_program sets,
    // is not overwritten.
    if (process_block_result(block) == 0) {
        process_block_result(block) = static_cast<int16_t>(result_to_code(result));
    }
    background::kill_process(id);
}

// One call is one turn and performs one command; 0 keeps the task for another turn. The program's
// end and a failure both end the process, with 0 or the error as its result.
int perform_process_program(void* block, void*) {
    ServerProcess* process = program_data(block)->process;
    int32_t error = 0;
    if (perform_command(process, &error) != 0) return 0;
    if (process_block_result(block) == 0) process_block_result(block) = static_cast<int16_t>(error);
    return kEndProcess;
}

int setup_program_process(void*, int32_t*) {
    ResultCode code = 0;
    if (background::add_task(0, perform_process_program, &code) == nullptr) return kEndProcess;
    return 1;
}

// Runs however the program ended, so each slot is tested: commands may have closed some of these
// objects already, and a failed program leaves the others open.
void close_program_objects(CommandProgram* program, ServerProcess* process) {
    if (program->set_a != kNoSet) rm_close(program->set_a);
    if (program->set_b != kNoSet) rm_close(program->set_b);
    program->set_a = program->set_b = kNoSet;
    if (program->accessor != nullptr) dd::exit_table(program->accessor);
    program->accessor = nullptr;
    if (program->database != 0) {
        dd::dd_close_database(static_cast<DictionaryConnection*>(process->dictionary_connection), program->database);
    }
    program->database = 0;
}

// Step 2 of the end: the transaction given back and finished; the error after it.
int32_t finish_transaction(CommandProgram* program, ServerProcess* process, int32_t error) {
    const TransactionHandle handle = process->transaction;
    if (handle == kNoTransaction) return error;
    // Put back before the transaction is ended or left to the connection, so that a surviving one
    // doesn't signal a process that is gone.
    if (program->signal_taken) {
        tm_set_user_signal(handle, program->saved_signal.data, program->saved_signal.fn);
        program->signal_taken = false;
    }
    process->transaction = kNoTransaction;
    // The program's own transaction is rolled back on an error and committed otherwise; a failed
    // commit becomes the program's error.
    if (process->flags & kProcOwnTransaction) {
        process->flags &= static_cast<uint8_t>(~kProcOwnTransaction);
        if (error != 0) {
            tm_rollback(handle);
            return error;
        }
        const ResultCode code = tm_commit(handle);
        if (code != 0) return code;
        process->commit_lsn = tm_last_commit_lsn;
        return 0;
    }
    // A connection's transaction normally outlives the program. With -911 it is rolled back and
    // taken from the connection, with -100 it stays open; the error is returned in both cases.
    if (ends_connection_transaction(error)) {
        tm_rollback(handle);
        set_connection_user_transaction(process->connection, kNoTransaction);
    }
    return error;
}

int program_process_done(void* block, int32_t*) {
    ProgramProcessData* data = program_data(block);
    ServerProcess* process = data->process;
    CommandProgram* program = process->program;
    if (program == nullptr) return 0;
    ServerProcess* before = server_global.current_process;
    server_global.current_process = process;
    close_program_objects(program, process);
    const int32_t error = finish_transaction(program, process, process_block_result(block));
    // Cleared before the answer goes out, so server_done finds no program to wake from here on.
    // The local pointer is still used for answered.
    process->program = nullptr;
    process->done = 0;
    process->total = 0;
    // A cancelled program is cleaned up like any other but sends no answer.
    if (data->cancelled == 0) {
        if (error != 0) {
            prepare_error_answer(process, make_result(static_cast<ResultCode>(error)));
        } else if (!program->answered) {
            prepare_no_data_answer(process, 0);
        }
        send_answer_to_client(process);
    }
    server_global.current_process = before;
    return 0;
}

// A command that passes on a transaction-system code returns it sign-extended (a
// registered id of -31000 as 0xFFFF86E8): read as a result, its high half would be a
// secondary code -1, which result_to_code writes into the registered error. No result
// carries -1 as its secondary code.
Result32 as_result32(Result32 result) {
    // Worked through: -31000 lies between -32768 and -1 and is rebuilt with make_result. A value
    // whose high half is 0, such as 0x000086E8 or 34536, is positive and passes unchanged.
    if (result < 0 && result >= INT16_MIN) return make_result(static_cast<ResultCode>(result));
    return result;
}

// The program process of the ServerProcess, walking the table in order; null none.
void* program_block_of(const ServerProcess* process) {
    for (void* block = background::next_process(0); block != nullptr;
         block = background::next_process(process_block_id(block))) {
        if (process_block_kind(block) == kProgramProcessKind && program_data(block)->process == process) return block;
    }
    return nullptr;
}

struct CodeRange {
    int32_t low;
    int32_t high;
};

// The end codes for which a connection's transaction is rolled back and dropped.
constexpr CodeRange kConnectionEnds[] = {
    {-12700, -12501}, {-12900, -12801}, {-12856, -12856}, {-12853, -12853}, {-12852, -12852},
    {-12480, -12480}, {-12060, -12041}, {-11999, -11003}, {-11705, -11705}, {-11703, -11703},
    {-11002, -11002}, {-11001, -11001}, {-10112, -10112}, {-10108, -10108}, {-913, -913},
    {-911, -911},
};

}  // namespace

// For example -12596 falls in -12700 to -12501 and gives true; -912 lies between two single
// entries, -913 and -911, and gives false.
bool ends_connection_transaction(int32_t code) {
    for (const CodeRange& range : kConnectionEnds) {
        if (code >= range.low && code <= range.high) return true;
    }
    return false;
}

ResultCode start_program_process(ServerProcess* process) {
    CommandProgram* program = process->program;
    if (program == nullptr) return kServerNoMemory;
    // Rewinds the program and empties its slots, so the end of the process closes just what this
    // run opens.
    program->current = program->first;
    program->set_a = program->set_b = kNoSet;
    program->accessor = nullptr;
    program->database = 0;
    void* data = nullptr;
    ResultCode code = 0;
    void* block = background::create_process(kProgramProcessKind, sizeof(ProgramProcessData), 0,
                                              setup_program_process, program_process_done, &data, 0, &code);
    if (block == nullptr) return code != 0 ? code : kServerNoMemory;
    auto* record = static_cast<ProgramProcessData*>(data);
    // Filled in before start_process, because the first turn already finds the ServerProcess
    // through this record.
    record->process = process;
    record->cancelled = 0;
    program->process_id = process_block_id(block);
    // A transaction the process already has gets the program's signal now; otherwise
    // do_begin_trn_cmd does this when it takes or begins one.
    if (process->transaction != kNoTransaction) {
        tm_get_user_signal(process->transaction, &program->saved_signal.data, &program->saved_signal.fn);
        tm_set_user_signal(process->transaction, id_as_data(program->process_id), transaction_manager_done);
        program->signal_taken = true;
    }
    code = background::start_process(program->process_id);
    if (code != 0) {
        // The signal goes back before the process is killed, so the transaction isn't left with
        // the id of a dead process.
        if (program->signal_taken) {
            tm_set_user_signal(process->transaction, program->saved_signal.data, program->saved_signal.fn);
            program->signal_taken = false;
        }
        background::kill_process(program->process_id);
        program->process_id = 0;
    }
    return code;
}

// Returns 1 while the process should have another turn and 0 at the end, with error 0 for a
// finished program or the failing code. current moves after the command has returned, so during a
// command it still points at that one.
int perform_command(ServerProcess* process, int32_t* error) {
    *error = 0;
    CommandProgram* program = process->program;
    if (program == nullptr || program->current == nullptr) return 0;
    ProgramCommand* command = program->current;
    ProgramCommand* next = command->next;
    ServerProcess* before = server_global.current_process;
    server_global.current_process = process;
    const Result32 result = as_result32(perform_opcode(program, command, &next));
    server_global.current_process = before;
    if (result == 0) {
        QX_CRASH_POINT("program.after_command");
        program->current = next;
        return 1;
    }
    if (result_primary(result) == kWaitAndRetry) {
        // Advanced before the sleep, so on waking the program goes on with the next command
        // instead of starting the same work twice.
        program->current = next;
        background::sleep_process();
        return 1;
    }
    if (command->tolerated != 0 && system_error(result) == command->tolerated) {
        program->current = next;
        return 1;
    }
    *error = result_to_code(result);
    return 0;
}

// The client still gets an answer: program_process_done turns the stored kSliceUsedUp, or the code
// that was there before, into an error answer.
void kill_process_program(ServerProcess* process) {
    void* block = program_block_of(process);
    if (block == nullptr) return;
    if (process_block_result(block) == 0) process_block_result(block) = kSliceUsedUp;
    background::kill_process(process_block_id(block));
}

void cancel_process_program(ServerProcess* process) {
    void* block = program_block_of(process);
    if (block == nullptr) return;
    // Must be set before the kill, because program_process_done reads it to decide whether to
    // answer.
    program_data(block)->cancelled = 1;
    background::kill_process(process_block_id(block));
}

void process_progress(const ServerProcess* process, uint32_t* done, uint32_t* total) {
    *done = process->done;
    *total = process->total;
    const CommandProgram* program = process->program;
    int32_t restored = 0;
    int32_t sets = 0;
    // A restore has its own count of sets, which replaces the process's figures; if it can't be
    // had, the counters above stand.
    if (program != nullptr && program->restore != 0 && restore_progress(program->restore, &restored, &sets) == 0) {
        *done = static_cast<uint32_t>(restored);
        *total = static_cast<uint32_t>(sets);
    }
}

ServerProcess* program_to_process(int32_t process_id) {
    void* block = background::process_context(process_id, nullptr);
    if (block == nullptr || process_block_kind(block) != kProgramProcessKind) return nullptr;
    return program_data(block)->process;
}

void transaction_manager_done(void* data, ResultCode result) {
    const int32_t id = data_as_id(data);
    // Wakes on 0 or above; a negative code is stored as the process's result and ends it, so the
    // commands after the waiting one don't run.
    if (result >= 0) {
        background::wake_process(id);
    } else {
        end_with(id, make_result(result));
    }
}

ResultCode server_done(ServerProcess* process, ResultCode result) {
    CommandProgram* program = process != nullptr ? process->program : nullptr;
    if (program == nullptr || program->process_id == 0) return 0;
    // kEndOfData is a normal end of the started work here, not a failure.
    if (result == 0 || result == kEndOfData) {
        background::wake_process(program->process_id);
    } else {
        end_with(program->process_id, make_result(result));
    }
    return 0;
}

// Starts the program unless it was refused. When it starts, the answer is left to
// program_process_done; otherwise it is sent here.
void start_or_answer(ServerProcess* process, Result32 refused, bool no_data) {
    if (refused == 0) refused = start_program_process(process);
    if (refused == 0) return;
    process->program = nullptr;
    if (no_data) {
        prepare_no_data_answer(process, refused);
    } else {
        prepare_error_answer(process, refused);
    }
    send_answer_to_client(process);
}

}  // namespace qx
