// The trigger program: generated with the compiler's emission (no source text) into a
// program named after the trigger with "()", then pushed with call mode 2.
//
//   [doit/88 {BEGIN FOR connection}]       only when no transaction is open
//   UPDATE: stat SELECT -> $$$before$$$; rest/64; load $$$before$$$; dup; utrig;
//           stat UPDATE
//   DELETE: stat SELECT -> $$$before$$$; rest/64; load $$$before$$$;
//           load $$$after$$$ (empty); stat DELETE
//   INSERT VALUES: load $$$before$$$ (empty); stat INSERT -> $$$after$$$;
//           [itrig into the statement's RETURNING cursor]; load $$$after$$$
//   call_func trigger 2; expr 0; stat !      (UPDATE, DELETE, INSERT VALUES)
//   INSERT ... SELECT: stat SELECT -> $$$tmp$$$; rest/64; doit/65 {$$$tmp$$$};
//           top: each/66 {$$$tmp$$$} -> out; load $$$before$$$ (empty); strig;
//           stat; load $$$after$$$; call_func trigger 2; expr 0; stat !; jump top; out:
//   [doit/86 {COMMIT FOR connection}]
//   stat = {$rowsaffected: the rows counted; the result the statement started with}
//   halt
// Every "stat" sending the statement is followed by "stat +" (no statement), which
// adds the rows of its answer to the count, so $rowsaffected ends as the statement's
// own number of rows, not as the trigger's last statement left it. "stat !" notes an
// error the trigger's statements reported (and let the program go on): the statement
// ends with the last one, otherwise with the result it started with (the end of the
// rows loop and the trigger's warnings do not outlive the program).
#include <cstdio>
#include <cstring>

#include "client/connections/dbms_connection.h"
#include "client/dictionary/dictionary_accessors.h"
#include "client/select/select_statement.h"
#include "client/translation/tree_free.h"
#include "client/triggers/triggers.h"
#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "common/base/statement_codes.h"
#include "common/base/statement_header.h"
#include "common/memory/small_objects.h"
#include "dal/compiler/framework.h"
#include "dal/compiler/symbol_scopes.h"
#include "dal/errors/error_control.h"
#include "dal/errors/runtime_errors.h"
#include "dal/names/database_alias.h"
#include "dal/process/dal_process.h"
#include "dal/process/process_runs.h"
#include "dal/process/session_result.h"
#include "dal/program/program.h"
#include "dal/symbols/symbol.h"
#include "dal/symbols/symbol_lookup.h"
#include "dal/tokens/token_list.h"
#include "dal/vm/statement_executors.h"
#include "query/dml/dml_layout.h"
#include "query/tree/tree_copy.h"
#include "values/token_stream.h"

namespace qx {

namespace df = dml_fields;
namespace cg = compiler;

namespace {

constexpr uint8_t kCallStatement = 1;  // the call's results dropped (expr 0)

constexpr const char* kPrefixes[] = {"", "on##insert#", "on##update#", "on##delete#"};

// What every part of a generation needs.
struct Generation {
    Symbol* trigger;
    DatabaseAlias* alias;
    uint32_t table;
    vm::StatCommand** tally;  // the counting command, once emitted
};

vm::StatCommand* stat_command(const char* cursor, int32_t kind, const DatabaseAlias* alias) {
    auto* command = static_cast<vm::StatCommand*>(calloc_memory(1, sizeof(vm::StatCommand)));
    if (command == nullptr) {
        vm::i_error(kOutOfMemory);
        return nullptr;
    }
    std::snprintf(command->cursor, sizeof command->cursor, "%s", cursor);
    command->cursor_kind = kind;
    std::snprintf(command->alias, sizeof command->alias, "%s", alias->alias);
    return command;
}

// Op 71 sending the statement (taken on every path) to the cursor.
int emit_stat(TreeStatement* statement, const char* cursor, int32_t kind,
              const DatabaseAlias* alias) {
    vm::StatCommand* command = stat_command(cursor, kind, alias);
    if (command != nullptr) {
        Operand a{};
        Operand b{};
        a.pointer = statement;
        b.pointer = command;
        if (cg::generate_stat_command(kOpStat, a, b)) return 1;
    }
    free_statement(statement);
    free_memory(command);
    return 0;
}

// Op 71 without a statement: counts (kStatAddRows), notes an error for the tally
// (kStatNoteError) or sets $rowsaffected and the result from it (kStatSetRows). The
// command, or null.
vm::StatCommand* emit_rows(int32_t kind, vm::StatCommand* tally, const DatabaseAlias* alias) {
    vm::StatCommand* command = stat_command("", kind, alias);
    if (command == nullptr) return nullptr;
    command->tally = tally;
    Operand b{};
    b.pointer = command;
    if (cg::generate_stat_command(kOpStat, Operand{}, b)) return command;
    free_memory(command);
    return nullptr;
}

// The statement (taken on every path) sent, then its rows counted.
int emit_counted_stat(const Generation& g, TreeStatement* statement, const char* cursor,
                      int32_t kind) {
    if (!emit_stat(statement, cursor, kind, g.alias)) return 0;
    *g.tally = emit_rows(vm::kStatAddRows, nullptr, g.alias);
    return *g.tally != nullptr;
}

// A statement op of the code over [keyword] [FOR name] or [name].
int emit_list(uint8_t op, uint8_t code, int keyword, int extended, const char* name) {
    TokenList builder{};
    int ok = 1;
    if (keyword != 0)
        ok = extended ? add_ext_token(&builder, static_cast<uint8_t>(keyword))
                      : add_res_token(&builder, static_cast<uint8_t>(keyword));
    if (ok == 1 && name[0] != '\0') {
        if (keyword != 0) ok = add_res_token(&builder, kUnitFor);
        if (ok == 1) ok = add_name_token(&builder, name);
    }
    uint8_t* list = ok == 1 ? get_token_list(&builder, nullptr) : nullptr;
    if (list == nullptr) {
        free_token_list(&builder);
        vm::i_error(kOutOfMemory);
        return 0;
    }
    if (op == kOpEach) return cg::generate_each(code, list) != nullptr;
    return cg::generate_list_stat(op, code, list) != nullptr;
}

int emit_load(const char* name) {
    return cg::generate_load(kOpLoad, name, -1, 0) != nullptr;
}

// The trigger called, then an error its statements reported noted.
int emit_call(const Generation& g) {
    return cg::generate_call(kOpCallFunc, g.trigger->name, 2, 0, kCallStatement) != nullptr &&
           cg::generate_local(kOpExpr, 0, 0) != nullptr &&
           emit_rows(vm::kStatNoteError, *g.tally, g.alias) != nullptr;
}

// The rows into the cursor: the SELECT sent, extracted completely.
int push_select_statement(DatabaseAlias* alias, TreeStatement* select, const char* cursor_name) {
    if (trigger_cursor_symbol(cursor_name) == nullptr) {
        free_statement(select);
        return 0;
    }
    return emit_stat(select, cursor_name, kCursorScrollable, alias) &&
           cg::generate_rest_cursor(kStatementExtract, cursor_name) != nullptr;
}

// The statement's rows into "$$$before$$$", pushed.
int push_select_cursor(const Generation& g, const TreeStatement* record) {
    QueryHeader* copy = nullptr;
    if (record->query != nullptr) {
        ResultCode error = kOk;
        copy = dup_query(record->query, &error);
        if (copy == nullptr) {
            vm::i_error(kOutOfMemory);
            return 0;
        }
    }
    TreeStatement* select = build_select(copy, g.table, g.alias);
    return select != nullptr && push_select_statement(g.alias, select, kBeforeCursor) &&
           emit_load(kBeforeCursor);
}

// An empty cursor over the table's columns into the variable, pushed.
int push_empty_cursor(DatabaseAlias* alias, uint32_t table, const char* name) {
    CursorRecord* cursor = nullptr;
    return make_table_cursor(alias, table, name, 1, &cursor) && emit_load(name);
}

// The parts below take the record on every path.
int gen_update_program(const Generation& g, TreeStatement* record) {
    if (!push_select_cursor(g, record) || cg::generate(kOpDup) == nullptr) {
        free_statement(record);
        return 0;
    }
    Operand borrowed{};
    borrowed.pointer = record;
    if (!cg::generate_stat_command(kOpUtrig, borrowed, Operand{})) {
        free_statement(record);
        return 0;
    }
    return emit_counted_stat(g, record, "", 0) && emit_call(g);
}

int gen_delete_program(const Generation& g, TreeStatement* record) {
    if (!push_select_cursor(g, record) || !push_empty_cursor(g.alias, g.table, kAfterCursor)) {
        free_statement(record);
        return 0;
    }
    return emit_counted_stat(g, record, "", 0) && emit_call(g);
}

int gen_insert_values_program(const Generation& g, TreeStatement* record, Symbol* cursor) {
    CursorRecord* after = nullptr;
    if (!push_empty_cursor(g.alias, g.table, kBeforeCursor) ||
        !make_table_cursor(g.alias, g.table, kAfterCursor, 0, &after)) {
        free_statement(record);
        return 0;
    }
    // The columns the statement returned before the change go to its own cursor.
    vm::ItrigRecord* returned = nullptr;
    if (cursor != nullptr) {
        returned = static_cast<vm::ItrigRecord*>(calloc_memory(1, sizeof(vm::ItrigRecord)));
        if (returned == nullptr) {
            free_statement(record);
            vm::i_error(kOutOfMemory);
            return 0;
        }
        std::snprintf(returned->cursor, sizeof returned->cursor, "%s", cursor->name);
        returned->count = record->column_count;
        returned->ids = reinterpret_cast<int16_t*>(record->columns);
        record->columns = nullptr;
        record->column_count = 0;
    }
    if (!return_all_columns(record, client::get_table_columns(g.alias->entry, g.table))) {
        if (returned != nullptr) free_memory(returned->ids);
        free_memory(returned);
        free_statement(record);
        return 0;
    }
    if (!emit_counted_stat(g, record, kAfterCursor, kCursorScrollable)) {
        if (returned != nullptr) free_memory(returned->ids);
        free_memory(returned);
        return 0;
    }
    if (returned != nullptr) {
        Operand b{};
        b.pointer = returned;
        if (!cg::generate_stat_command(kOpItrig, Operand{}, b)) {
            free_memory(returned->ids);
            free_memory(returned);
            return 0;
        }
    }
    return emit_load(kAfterCursor) && emit_call(g);
}

int gen_insert_select_program(const Generation& g, TreeStatement* record) {
    QueryHeader* query = record->query;
    record->query = nullptr;
    uint32_t answer = 0;
    TreeStatement* select = query != nullptr ? create_select_stat(query, 0, &answer) : nullptr;
    if (select == nullptr) {
        free_client_query(query);
        free_statement(record);
        vm::i_error(kOutOfMemory);
        return 0;
    }
    CursorRecord* after = nullptr;
    if (!push_select_statement(g.alias, select, kRowsCursor) ||
        !make_table_cursor(g.alias, g.table, kAfterCursor, 0, &after) ||
        !emit_list(kOpDoit, kStatementReset, 0, 0, kRowsCursor)) {
        free_statement(record);
        return 0;
    }
    Instruction* top = cg::cs.open;
    if (!emit_list(kOpEach, kStatementNextRow, 0, 0, kRowsCursor) ||
        !push_empty_cursor(g.alias, g.table, kBeforeCursor)) {
        free_statement(record);
        return 0;
    }
    Instruction* each = top;
    vm::StatCommand* command = stat_command(kAfterCursor, kCursorScrollable, g.alias);
    Operand a{};
    Operand b{};
    a.pointer = command;
    b.pointer = record;
    if (command == nullptr || !cg::generate_stat_command(kOpStrig, a, b)) {
        free_memory(command);
        free_statement(record);
        return 0;
    }
    if (!emit_counted_stat(g, nullptr, kAfterCursor, kCursorScrollable) || !emit_load(kAfterCursor) ||
        !emit_call(g) || cg::generate_jump(top) == nullptr)
        return 0;
    cg::set_b_target(each, cg::cs.open);
    return 1;
}

}  // namespace

int return_all_columns(TreeStatement* record, int32_t count) {
    auto* ids = static_cast<uint16_t*>(alloc_memory(2 * (static_cast<size_t>(count) + 1)));
    if (ids == nullptr) {
        vm::i_error(kOutOfMemory);
        return 0;
    }
    for (int32_t c = 0; c < count; ++c) ids[c] = static_cast<uint16_t>(c + 1);
    free_memory(record->columns);
    record->columns = ids;
    record->column_count = static_cast<uint16_t>(count);
    store_le16(record->record + df::kInsertReturnCount, static_cast<uint16_t>(count));
    store_le32(record->record + statement_header::kLength, 0);
    return 1;
}

Symbol* get_trigger(int kind, const char* table_name) {
    if (kind < kTriggerInsert || kind > kTriggerDelete || table_name == nullptr) return nullptr;
    char name[kObjectNameSize];
    // The prefix and the table's name, cut to the room (asked at every statement).
    const size_t prefix = std::strlen(kPrefixes[kind]);
    const size_t n = strnlen(table_name, sizeof name - 1 - prefix);
    std::memcpy(name, kPrefixes[kind], prefix);
    std::memcpy(name + prefix, table_name, n);
    name[prefix + n] = '\0';
    Symbol* symbol = vm::find_symbol(1, name, nullptr, nullptr);
    return symbol != nullptr && !is_data_symbol(symbol) && symbol->procedure != nullptr ? symbol
                                                                                        : nullptr;
}

int fire_trigger(Symbol* trigger, DatabaseAlias* alias, TreeStatement* record, Symbol* cursor) {
    Program* program = create_procedure(trigger->name);
    if (program == nullptr) {
        free_statement(record);
        return 0;
    }
    vm::StatCommand* tally = nullptr;
    const Generation g{trigger, alias, load_le32(record->record + tree_record::kTable), &tally};
    DbmsConnection* connection = alias->connection;
    const bool bracket = connection != nullptr && !connection->transaction_open;
    const char* connection_name = connection != nullptr ? connection->name : "";
    const uint8_t code = statement_code(record);
    int ok = cg::start_program(program, current.line != 0 ? current.line : 1);
    if (ok && bracket) ok = emit_list(kOpDoit, kStatementBegin, kExtBegin, 1, connection_name);
    if (!ok) {
        free_statement(record);
    } else if (code == kStmtUpdate) {
        ok = gen_update_program(g, record);
    } else if (code == kStmtDelete) {
        ok = gen_delete_program(g, record);
    } else if (load_le16(record->record + tree_record::kInsertFlag) == 1) {
        ok = gen_insert_select_program(g, record);
    } else {
        ok = gen_insert_values_program(g, record, cursor);
    }
    if (ok && bracket) ok = emit_list(kOpDoit, kStatementCommit, kUnitCommit, 0, connection_name);
    if (ok) {
        vm::StatCommand* end = emit_rows(vm::kStatSetRows, tally, alias);
        ok = end != nullptr;
        if (ok) {
            const SessionResult* result = running_result();
            end->code = result->error;
            end->secondary = result->secondary;
            end->sqlcode2 = vm::read_sqlcode2();
        }
    }
    cg::complete_program();
    ok = ok && !cg::failed();
    cg::discard_labels(&cg::cs.local_labels);
    cg::discard_labels(&cg::cs.global_labels);
    cg::cg_discard_symbols();
    cg::cs.program = nullptr;
    if (!ok) {
        free_program(program);
        return 0;
    }
    program->compiled = 1;
    return vm::push_executable(program, 1);
}

}  // namespace qx

namespace qx::client {

void free_trigger_statement(void* statement) {
    free_statement(static_cast<TreeStatement*>(statement));
}

}  // namespace qx::client
