/*
 * Parses an administrative token list and carries it out as it is read. do_statement takes a
 * result record from the process's arena, points the shared admin_parse at it and at the body, and
 * dispatches on the first extended keyword. The statement functions consume tokens through the
 * helpers of admin_tokens and report errors through the record. An operation that sends its own
 * answer clears answer_pending. do_statement sends a result answer only if that flag is still set
 * or an error is stored, and puts back the saved parse state and current process.
 */
#include "server/admin/admin_statement.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <strings.h>

#include "common/base/byte_order.h"
#include "common/base/statement_header.h"
#include "common/memory/server_memory.h"
#include "common/log/protocol_log.h"
#include "comms/connections/server_signalling.h"
#include "datadic/ddl/databases/databases.h"
#include "query/process/server_process.h"
#include "server/admin/admin_operations.h"
#include "server/admin/admin_tokens.h"
#include "server/admin/server_words.h"
#include "server/answers/error_answers.h"
#include "server/core/server_global.h"
#include "server/devices/system_procedures.h"
#include "server/dispatch/dictionary_bridge.h"
#include "server/dispatch/unserved_statements.h"
#include "server/plans/query_plans.h"
#include "server/programs/backup_programs.h"
#include "server/transactions/server_errors.h"
#include "values/token_stream.h"

namespace qx {
namespace {

// Reserved words and extended keywords of the statements.
enum : uint8_t {
    kRwIn = 157, kRwDatabase = 182, kRwInto = 185, kRwFrom = 202, kRwLocation = 206,
    kRwWith = 228, kRwTime = 87, kRwPrevious = 191,
};
// These codes are the second byte of a kTokenExtended token, so they may share a number with a
// reserved word. 87 as the token kind is kRwTime, while 87 after kTokenExtended is kKwData.
enum : uint8_t {
    kKwCreate = 0, kKwDrop = 1, kKwAdd = 2, kKwRemove = 3, kKwAlter = 7, kKwServer = 9,
    kKwBackup = 75, kKwCheckpoint = 79, kKwCold = 80, kKwComment = 83, kKwCrash = 85,
    kKwData = 87, kKwDown = 91, kKwError = 92, kKwIndex = 97, kKwLog = 100, kKwMount = 102,
    kKwPartial = 106, kKwPreserve = 107, kKwReplace = 113, kKwRestart = 115, kKwRestore = 116,
    kKwShutdown = 122, kKwTransaction = 125, kKwUnmount = 128, kKwUntil = 129, kKwWithout = 133,
    kKwRecover = 135, kKwBlobLocation = 140,
};

constexpr int kMaxParameters = 20;
constexpr size_t kMaxSignalText = 255;

AdminResult& record() {
    return *admin_parse.result;
}

bool failed() {
    return record().result != 0;
}

bool at_extended(uint8_t code) {
    return at_token(kTokenExtended, code);
}

// The three location texts; null when not given.
struct Locations {
    const char* data = nullptr;
    const char* index = nullptr;
    const char* blob = nullptr;
};

// Repeated location clauses; a later clause overrides the kinds it sets.
Locations read_locations() {
    // LOCATION without a kind sets all three texts, while a kind in front sets just its own.
    // LOCATION 'a' followed by INDEX LOCATION 'b' leaves data and blob at 'a' and index at 'b'. In
    // the reverse order 'a' would overwrite the index text.
    Locations l;
    while (!failed()) {
        const char** set[3] = {nullptr, nullptr, nullptr};
        if (at_extended(kKwData) || at_extended(kKwIndex) || at_extended(kKwBlobLocation)) {
            const uint8_t code = admin_parse.token[1];
            set[0] = code == kKwData ? &l.data : code == kKwIndex ? &l.index : &l.blob;
            next_token();
            if (at_token(kRwIn)) next_token();
        } else if (at_token(kRwIn) || at_token(kRwLocation)) {
            if (at_token(kRwIn)) next_token();
            set[0] = &l.data;
            set[1] = &l.index;
            set[2] = &l.blob;
        } else {
            break;
        }
        check_token(kRwLocation);
        // Null after a failed check, and the targets are then overwritten with it, so callers must
        // test failed() before using the texts.
        const char* text = str_expression();
        for (const char** target : set) {
            if (target != nullptr) *target = text;
        }
    }
    return l;
}

// WITH/WITHOUT INDEX, PRESERVE/REPLACE [PREVIOUS], from 1.
int32_t read_backup_options() {
    // Bit 1 stands for WITH INDEX and bit 2 for REPLACE. WITHOUT INDEX REPLACE goes from 1 to 0
    // and then to 2. Of two contradictory words the later one wins.
    int32_t options = 1;
    while (!failed()) {
        if (at_token(kRwWith) || at_extended(kKwWithout)) {
            const bool with = at_token(kRwWith);
            next_token();
            check_token(kTokenExtended, kKwIndex);
            options = with ? (options | 1) : (options & ~1);
        } else if (at_extended(kKwPreserve) || at_extended(kKwReplace)) {
            const bool replace = at_extended(kKwReplace);
            next_token();
            if (at_token(kRwPrevious)) next_token();
            options = replace ? (options | 2) : (options & ~2);
        } else {
            break;
        }
    }
    return options;
}

struct RestoreOptions {
    int32_t backup = 0;
    int partial = 0;
    // The first member is the kind of stop: 0 for none, 1 for LOG, 2 for TIME, 3 for ERROR. The
    // other two hold its operands.
    StopPoint stop{0, 0, 0};
};

// FROM n, PARTIAL, UNTIL LOG {a, b}, UNTIL TIME ts, UNTIL ERROR.
RestoreOptions read_restore_options() {
    // The clauses may come in any order, and a repeated one replaces the earlier value. UNTIL LOG
    // {5, 120} yields the stop {1, 5, 120}.
    RestoreOptions o;
    while (!failed()) {
        if (at_token(kRwFrom)) {
            next_token();
            o.backup = int_expression(nullptr);
        } else if (at_extended(kKwPartial)) {
            next_token();
            o.partial = 1;
        } else if (at_extended(kKwUntil)) {
            next_token();
            if (at_extended(kKwLog)) {
                next_token();
                check_token(kUnitLeftBrace);
                const int32_t first = int_expression(nullptr);
                check_token(kUnitComma);
                const int32_t second = int_expression(nullptr);
                check_token(kUnitRightBrace);
                o.stop = {1, first, second};
            } else if (at_token(kRwTime)) {
                next_token();
                const TimePair t = time_expression();
                o.stop = {2, t.date, t.time};
            } else {
                check_token(kTokenExtended, kKwError);
                o.stop = {3, 0, 0};
            }
        } else {
            break;
        }
    }
    return o;
}

// [IN] LOCATION t1, t2, t3: each text taken only from a literal.
struct RestartLocations {
    const char* first = nullptr;
    const char* second = nullptr;
    const char* master = nullptr;
};

RestartLocations read_restart_locations() {
    RestartLocations r;
    if (failed() || !(at_token(kRwIn) || at_token(kRwLocation))) return r;
    if (at_token(kRwIn)) next_token();
    check_token(kRwLocation);
    const char** texts[3] = {&r.first, &r.second, &r.master};
    for (int i = 0; i < 3 && !failed(); ++i) {
        if (i > 0) {
            if (!at_token(kUnitComma)) break;
            next_token();
        }
        // A position without a literal stays null and its token is left for the next turn.
        // LOCATION 'a', , 'c' gives first 'a', second null and master 'c', because the second
        // comma is found again at the top of the loop.
        if (is_literal()) *texts[i] = any_string();
    }
    return r;
}

// A database name: a name, a string, or NULL and its empty string.
const char* database_name() {
    return any_string();
}

// A dictionary operation with the process's request in place.
struct DatabaseCall {
    Result32 (*with_paths)(const char*, const char*, const char*, const char*);
    Result32 (*plain)(const char*);
    const char* name;
    Locations at;
};

// The single pointer argument of ds_dictionary_call carries the whole request. It points at this
// function's own copy, so it is good only until the function returns.
Result32 call_database(ServerProcess* process, DatabaseCall call) {
    server_global.flags |= kServerDatabaseOperation;
    return ds_dictionary_call(
        process,
        [](void* arg) {
            const auto* c = static_cast<const DatabaseCall*>(arg);
            return c->plain != nullptr ? c->plain(c->name) : c->with_paths(c->name, c->at.data, c->at.index, c->at.blob);
        },
        &call);
}

// CREATE and MOUNT read location clauses after the name, DROP and UNMOUNT just the name.
// answer_pending stays set, so do_statement sends the answer in success and failure alike.
void database_statement(ServerProcess* process, uint8_t keyword) {
    check_token(kRwDatabase);
    const char* name = database_name();
    if (keyword == kKwCreate || keyword == kKwMount) {
        const Locations at = read_locations();
        if (failed()) return;
        set_status(call_database(process, {keyword == kKwCreate ? dd::dd_create_database : dd::dd_mount_database,
                                           nullptr, name, at}));
        return;
    }
    if (failed()) return;
    set_status(call_database(process, {nullptr, keyword == kKwDrop ? dd::dd_drop_database : dd::dd_unmount_database,
                                       name, {}}));
}

bool is_master(const char* name) {
    return name != nullptr && strcasecmp(name, "Master") == 0;
}

void backup_statement(ServerProcess* process) {
    check_token(kRwDatabase);
    const char* name = database_name();
    const Locations at = read_locations();
    const int32_t options = read_backup_options();
    if (failed()) return;
    // With the pending answer withdrawn, do_statement sends nothing after a zero code. A nonzero
    // code is still answered, because a stored error is enough for that.
    record().answer_pending = 0;
    set_status(make_result(run_backup_database(process, name, at.data, at.index, at.blob, options)));
}

void restore_statement(ServerProcess* process) {
    check_token(kRwDatabase);
    const char* name = database_name();
    // For the Master, sa_command must return 0 before the options are even read. failed() is
    // tested separately because set_status reports on the code it is given, not on an error stored
    // earlier.
    if (!failed() && is_master(name) && !set_status(sa_command(process))) return;
    const RestoreOptions o = read_restore_options();
    if (failed()) return;
    const ResultCode code = run_restore_database(process, name, o.backup, o.partial, &o.stop);
    // A database's restore program answers when it ends; the Master's restore has ended.
    if (code == 0 && !is_master(name)) record().answer_pending = 0;
    set_status(make_result(code));
}

void recover_statement(ServerProcess* process) {
    check_token(kRwDatabase);
    const char* name = database_name();
    if (!failed() && is_master(name) && !set_status(sa_command(process))) return;
    // Mode 0 is a plain recovery, 1 is PARTIAL and 2 is COLD. At most one of the two words is
    // read.
    int mode = 0;
    if (at_extended(kKwCold)) {
        mode = 2;
        next_token();
    } else if (at_extended(kKwPartial)) {
        mode = 1;
        next_token();
    }
    if (failed()) return;
    set_status(make_result(run_recover_database(name, mode)));
}

// ")" closing a list of the SERVER words; else -10018.
void close_list() {
    if (failed()) return;
    if (at_token(kUnitRightParen)) {
        next_token();
    } else {
        set_status(make_result(kWrongParameterCount));
    }
}

void plan_statement(ServerProcess* process) {
    check_token(kUnitLeftParen);
    ServerParameter value{};
    // PLAN(1) and PLAN(LOG = 1) mean the same, because LOG is the default word. A NULL value
    // leaves integer at 0 and so switches recording off.
    server_parameter(kWordLog, &value);
    close_list();
    if (failed()) return;
    if (value.integer != 0) {
        process->flags |= kProcRecordPlan;
    } else {
        process->flags &= static_cast<uint8_t>(~kProcRecordPlan);
        free_query_plan(process);
    }
}

void protocol_statement() {
    check_token(kUnitLeftParen);
    ServerParameter p[2]{};
    // LOG can only be the first parameter and CONSOLE only the second, since server_parameter
    // refuses a name other than its default. It also steps over the comma itself.
    int count = server_parameter(kWordLog, &p[0]);
    if (!failed() && at_token(kUnitComma)) count += server_parameter(kWordConsole, &p[1]);
    close_list();
    if (failed()) return;
    // Both levels are checked before either is set, so LOG = 2, CONSOLE = 9 fails on the 9 and
    // leaves the logging level as it was. A NULL parameter is counted but has code 0, so its level
    // stays unchanged.
    for (int i = 0; i < count; ++i) {
        if ((p[i].code == kWordLog || p[i].code == kWordConsole) && (p[i].integer < 0 || p[i].integer > 4)) {
            set_status(make_result(kBadParameterValue));
            return;
        }
    }
    for (int i = 0; i < count; ++i) {
        if (p[i].code == kWordLog) set_logging_level(static_cast<LogLevel>(p[i].integer));
        if (p[i].code == kWordConsole) set_display_level(static_cast<LogLevel>(p[i].integer));
    }
}

void interrupt_statement(ServerProcess* process) {
    check_token(kUnitLeftParen);
    ServerParameter p[2]{};
    server_parameter(kWordConnection, &p[0]);
    const bool second = !failed() && at_token(kUnitComma);
    if (second) server_parameter(kWordMessage, &p[1]);
    close_list();
    if (failed()) return;
    // A lone parameter is the message, although server_parameter has filed it under the connection
    // word. With two parameters the second is the message. A NULL there has code 0, which leaves
    // message null and the text empty.
    const ServerParameter* message = p[0].code == kWordMessage ? &p[0]
                                     : p[1].code == kWordMessage ? &p[1]
                                     : !second                    ? &p[0]
                                                                  : nullptr;
    if (message != nullptr && message->binary == nullptr) {
        set_status(make_result(kIllegalBinaryTypes));
        return;
    }
    const ServerParameter* connection = p[0].code == kWordConnection ? &p[0]
                                        : p[1].code == kWordConnection ? &p[1]
                                                                       : nullptr;
    // Target 0 means all connections. It results from a lone message, for example, or from a NULL
    // connection.
    const int32_t target = second && connection != nullptr ? connection->integer : 0;
    // One length byte, up to 255 bytes of message, and a zero byte left by the initialiser. A
    // message of 300 bytes is cut to 255, the most the length byte can express.
    char text[kMaxSignalText + 2] = {};
    const size_t length =
        message == nullptr ? 0 : std::min(static_cast<size_t>(message->integer), kMaxSignalText);
    text[0] = static_cast<char>(length);
    if (length > 0) std::memcpy(text + 1, message->binary, length);
    if (target == 0) {
        signal_all_connections(static_cast<int32_t>(process->connection), text);
    } else {
        signal_connection(target, text);
    }
}

// The answer of the words that answer themselves: an error answer, or no data.
void answer_operation(ServerProcess* process, Result32 result) {
    // A parse error is left to do_statement. Otherwise the answer goes out from this function and
    // the result is kept out of the record, because a nonzero code stored there would make
    // do_statement answer a second time.
    if (failed()) return;
    record().answer_pending = 0;
    if (result != 0) {
        prepare_error_answer(process, result);
    } else {
        prepare_no_data_answer(process, 0);
    }
    send_answer_to_client(process);
}

// A growing list of database ids.
struct IdList {
    int32_t* ids = nullptr;
    int32_t count = 0;
    int32_t size = 0;
};

bool add_id(IdList* list, int32_t id) {
    if (list->count == list->size) {
        // The capacity runs 8, 16, 32 and so on. On a failed sql_realloc the fields are unchanged,
        // so the list still names its old block, which restart_word frees.
        const int32_t size = list->size == 0 ? 8 : list->size * 2;
        auto* grown = static_cast<int32_t*>(sql_realloc(list->ids, sizeof(int32_t) * static_cast<size_t>(size)));
        if (grown == nullptr) return false;
        list->ids = grown;
        list->size = size;
    }
    list->ids[list->count++] = id;
    return true;
}

void restart_word(ServerProcess* process, int form) {
    int mode = 0;
    if (at_extended(kKwCold)) {
        mode = 2;
        next_token();
    } else if (at_extended(kKwPartial)) {
        mode = 1;
        next_token();
    }
    // Owned by this function. There is no early return below, so sql_free is reached even after a
    // parse error or a failed add_id.
    IdList excluded;
    if (!failed() && at_extended(kKwWithout)) {
        next_token();
        do {
            if (at_token(kUnitComma)) next_token();
            const int32_t id = int_expression(nullptr);
            if (!failed() && !add_id(&excluded, id)) set_status(make_result(kTransNoMemory));
        } while (!failed() && at_token(kUnitComma));
    }
    const RestartLocations at = read_restart_locations();
    if (!failed()) {
        // The statement names the master location last, but run_recover_server takes it before the
        // other two.
        answer_operation(process, make_result(run_recover_server(mode, form, at.master, at.first, at.second,
                                                             excluded.ids, excluded.count)));
    }
    sql_free(excluded.ids);
}

void restore_word(ServerProcess* process) {
    const RestartLocations at = read_restart_locations();
    const RestoreOptions o = read_restore_options();
    if (failed()) return;
    answer_operation(process,
                     make_result(run_restore_server(at.master, at.first, at.second, o.backup, o.partial, &o.stop)));
}

void shutdown_word(ServerProcess* process, int form) {
    // The delay is 0 when none is written or the number is negative, and -1 for NULL. SHUTDOWN -5
    // passes 0, so the operations receive -1 only for NULL.
    int32_t delay = 0;
    if (is_literal()) {
        bool null = false;
        delay = int_expression(&null);
        if (null) delay = -1;
        else if (delay < 0) delay = 0;
    }
    const char* text = nullptr;
    if (!failed() && at_extended(kKwComment)) {
        next_token();
        text = str_expression();
    }
    if (failed()) return;
    answer_operation(process, form == kServerErrorForm ? halt_server(process, delay, text) : shutdown_trnmgr(process, delay));
}

void error_word(int form) {
    const char* name = "$cursor";
    if (at_token(kRwInto)) name = "";
    if (failed()) return;
    // A zero code from server_error counts as answered, so do_statement must not answer again.
    // After a nonzero code the answer is made pending once more.
    record().answer_pending = 0;
    const ResultCode code = server_error(form, name);
    if (code != 0) {
        record().answer_pending = 1;
        set_status(make_result(code));
    }
}

// ADD, ALTER, REMOVE: kind, then the parameters in parentheses.
using Procedure = Result32 (*)(ServerProcess*, ServerParameter*, int);

void procedure_statement(ServerProcess* process, uint8_t keyword) {
    const char* word = any_string();
    const int kind = failed() ? 0 : server_token(word);
    const bool known = kind >= kWordDevice && kind <= kWordPartition;
    // ADD has to stop now, because kAddPositions is indexed by kind - 1 and an unknown kind would
    // read outside it. ALTER and REMOVE refuse an unknown kind after reading the list, before
    // kProcedures is indexed.
    if (keyword == kKwAdd && !known) {
        set_status(make_result(kServerNotImplemented));
        return;
    }
    check_token(kUnitLeftParen);
    // The word each unnamed ADD parameter stands for, by kind and position. For a device, ('d1',
    // 'p1') means NAME = 'd1', PATH = 'p1'. A 0 marks a position that has to be named.
    static const int kAddPositions[3][4] = {
        {kWordName, kWordPath, 0, 0}, {kWordName, kWordType, kWordPurpose, kWordDevice}, {kWordDatabase, kWordDevice, 0, 0}};
    const int* positions = keyword == kKwAdd ? kAddPositions[kind - 1] : nullptr;
    const int position_count = keyword == kKwAdd ? 4 : 1;
    const int most = keyword == kKwRemove ? 1 : kMaxParameters;
    ServerParameter parameters[kMaxParameters]{};
    int count = 0;
    while (!failed() && count < most && !at_token(kUnitRightParen)) {
        // ALTER and REMOVE have one position, standing for the id. Later parameters get 0 and must
        // be named, so for ALTER (3, PATH = 'x') is accepted and (3, 'x') is not.
        const int default_code = count < position_count ? (positions != nullptr ? positions[count] : kWordId) : 0;
        if (!server_parameter(default_code, &parameters[count])) break;
        ++count;
    }
    if (!at_token(kUnitRightParen)) {
        // An error already stored by server_parameter stays. The code chosen here matters when the
        // list is simply too long, as with two parameters for REMOVE or 21 for ADD.
        set_status(make_result(count == most || keyword == kKwRemove ? kWrongParameterCount : kBadParameterType));
        return;
    }
    next_token();
    if (!known) {
        set_status(make_result(kServerNotImplemented));
        return;
    }
    static const Procedure kProcedures[3][3] = {
        {sp_add_device, sp_add_location, sp_add_partition},
        {sp_alter_device, sp_alter_location, sp_alter_partition},
        {sp_remove_device, sp_remove_location, sp_remove_partition},
    };
    const int row = keyword == kKwAdd ? 0 : keyword == kKwAlter ? 1 : 2;
    record().result = kProcedures[row][kind - 1](process, parameters, count);
}

}  // namespace

void* pallocate(ServerProcess* process, size_t size, Result32* error) {
    // Set before the allocation and kept when it fails, so a caller that must restore the old
    // process has to save it first, as do_statement does.
    server_global.current_process = process;
    void* memory = arena_alloc(&process->arena, size);
    *error = memory == nullptr ? make_result(kServerNoMemory) : 0;
    if (memory != nullptr) std::memset(memory, 0, size);
    return memory;
}

void do_server_stat(ServerProcess* process, int form) {
    if (is_string()) {
        const int word = server_token(any_string());
        // PLAN changes just the calling process and goes ahead without the sa_command test that
        // the other two words must pass.
        if (word == kWordPlan) return plan_statement(process);
        if (word == kWordInterrupt || word == kWordProtocol) {
            if (!set_status(sa_command(process))) return;
            return word == kWordInterrupt ? interrupt_statement(process) : protocol_statement();
        }
    }
    if (failed()) return;
    if (!at_token(kTokenExtended)) {
        check_token(kTokenExtended);
        return;
    }
    const uint8_t word = admin_parse.token[1];
    static constexpr uint8_t kKnown[] = {kKwRestart, kKwRestore, kKwShutdown, kKwCrash, kKwComment,
                                         kKwCheckpoint, kKwError, kKwDown};
    // Unknown words are refused before sa_command is asked, so they give kServerNotImplemented
    // whoever sends them.
    if (std::find(std::begin(kKnown), std::end(kKnown), word) == std::end(kKnown)) {
        set_status(make_result(kServerNotImplemented));
        return;
    }
    next_token();
    if (!set_status(sa_command(process))) return;
    switch (word) {
        case kKwRestart: return restart_word(process, form);
        case kKwRestore: return restore_word(process);
        case kKwShutdown: return shutdown_word(process, form);
        case kKwCrash: return answer_operation(process, crash_trnmgr(process));
        case kKwComment: {
            const char* text = str_expression();
            if (!failed()) inform_all_connections(static_cast<int32_t>(process->connection), text);
            // A parse error is still reported despite the 0, since answer_operation returns early
            // and leaves it to do_statement.
            return answer_operation(process, 0);
        }
        case kKwCheckpoint:
            record().answer_pending = 0;
            set_status(make_result(run_server_checkpoint(process)));
            return;
        // Takes the TRANSACTION form even in a SERVER statement, while ERROR keeps the form it
        // came with.
        case kKwDown:
            next_token();
            return error_word(kTransactionManagerForm);
        default: return error_word(form);
    }
}

ResultCode do_statement(ServerProcess* process) {
    ServerProcess* previous = server_global.current_process;
    Result32 error = 0;
    auto* result = static_cast<AdminResult*>(pallocate(process, sizeof(AdminResult), &error));
    // Without a record there is nowhere to store the error, so it is answered directly.
    // admin_parse has not been touched yet.
    if (result == nullptr) {
        prepare_error_answer(process, error);
        send_answer_to_client(process);
        server_global.current_process = previous;
        return 0;
    }
    // admin_parse is global, so a statement run while another is being parsed would otherwise lose
    // the outer one's token and record.
    const AdminParse outer = admin_parse;
    result->answer_pending = 1;
    uint8_t* image = process_request(process);
    const uint32_t length = load_le32(image + statement_header::kLength);
    const uint8_t* body = image + statement_header::kHeaderSize;
    admin_parse = {result, body};
    // The length counts the header too. The first test rejects an empty body and also keeps the
    // unsigned subtraction from wrapping to a huge size.
    if (length <= statement_header::kHeaderSize ||
        valid_token_list(body, length - statement_header::kHeaderSize) == 0) {
        set_status(make_result(kQueryStructureBad));
    } else {
        uint16_t line = 0;
        admin_parse.token = first_token(body, &line);
        result->line = line;
        if (!at_token(kTokenExtended)) {
            check_token(kTokenExtended);
        } else {
            const uint8_t keyword = admin_parse.token[1];
            next_token();
            switch (keyword) {
                case kKwCreate:
                case kKwDrop:
                case kKwMount:
                case kKwUnmount: database_statement(process, keyword); break;
                case kKwAdd:
                case kKwAlter:
                case kKwRemove: procedure_statement(process, keyword); break;
                case kKwServer: do_server_stat(process, kServerErrorForm); break;
                case kKwTransaction: do_server_stat(process, kTransactionManagerForm); break;
                case kKwBackup: backup_statement(process); break;
                case kKwRestore: restore_statement(process); break;
                case kKwRecover: recover_statement(process); break;
                default: set_status(make_result(kServerNotImplemented)); break;
            }
        }
    }
    server_global.current_process = previous;
    // Operations that answered themselves leave both fields 0 and get nothing more. A backup that
    // returned an error has cleared the flag but stored its code, so the second test catches it.
    if (result->answer_pending != 0 || result->result != 0) {
        const StatementResult answer{result->result};
        send_result_to_client(process, &answer);
    }
    admin_parse = outer;
    return 0;
}

}  // namespace qx
