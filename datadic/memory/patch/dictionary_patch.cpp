/*
 * Routes one data-definition statement to the function that brings the in-memory dictionary up to
 * date. dd_update_memory opens the body, passes over statements that change no object, gives
 * login, open and close to the connection functions, and finds the patch for the rest in kPatches
 * by statement code. The patch gets the resolved dictionary, the body and the answer together in
 * one PatchInput. After a successful drop the drop counter decides whether pack_dic runs too.
 */
#include "datadic/memory/patch/dictionary_patch.h"

#include "common/base/statement_codes.h"
#include "common/base/statement_header.h"
#include "datadic/memory/dictionary_block.h"
#include "datadic/memory/patch/patch_connections.h"
#include "datadic/memory/patch/patches.h"

namespace qx::dd {

namespace {

using Patch = Result32 (*)(PatchInput* in);

struct PatchKind {
    uint8_t code;
    Patch patch;
    bool drop;
};

// A code without a row here ends in kDictionaryUpdateNotImplemented. `drop` marks the statements
// after which the drop counter is tested; rename is not one, as it puts the counter back itself.
constexpr PatchKind kPatches[] = {
    {kStmtCreateDomain, dd_mem_add_domain, false},  {kStmtDropDomain, dd_mem_drop_domain, true},
    {kStmtCreateTable, dd_mem_add_table, false},    {kStmtDropTable, dd_mem_drop_table, true},
    {kStmtAlterTable, dd_mem_alter_table, false},   {kStmtCreateKey, dd_mem_add_key, false},
    {kStmtDropKey, dd_mem_drop_key, true},          {kStmtCreateDefault, dd_mem_add_default, false},
    {kStmtDropDefault, dd_mem_drop_default, true},  {kStmtCreateIndex, dd_mem_add_index, false},
    {kStmtDropIndex, dd_mem_drop_index, true},      {kStmtCreateRule, dd_mem_add_rule, false},
    {kStmtDropRule, dd_mem_drop_rule, true},        {kStmtCreateView, dd_mem_add_view, false},
    {kStmtDropView, dd_mem_drop_view, true},        {kStmtCreateVariable, dd_mem_add_variable, false},
    {kStmtDropVariable, dd_mem_drop_variable, true}, {kStmtRenameObject, dd_mem_rename_object, false},
};

// Statements that change no object of the dictionary.
bool changes_nothing(uint8_t code) {
    // The ranges take in every code numbered between their ends, so a new statement code placed
    // there would be skipped without a patch.
    return (code >= kStmtCreateDatabase && code <= kStmtUnmountDatabase) || code == kStmtComment ||
           code == kStmtReorgTable || code == kStmtSetVariable ||
           (code >= kStmtCreateUser && code <= kStmtRevoke);
}

// Answer bytes of a login.
constexpr size_t kLoginFormat = 21;
constexpr size_t kLoginLevel = 26;
// More drops than this since the last reset reset the counter.
constexpr uint32_t kDropsBeforeReset = 5;

// pack_dic: only resets the drop counter.
Result32 pack_dic(MemoryDictionary* dictionary) {
    dic_set_u32(dictionary, dic::kDropCount, 0);
    return 0;
}

Result32 connection_statement(uint8_t code, DictionaryConnection* connection, StatementBody* body,
                              uint8_t* answer, size_t answer_length) {
    if (code == kStmtLogin) {
        // Testing against the larger offset covers both reads: 27 bytes is the shortest answer
        // accepted.
        if (answer == nullptr || answer_length <= kLoginLevel) return kBadServerReply;
        return patch_take_login(connection, answer[kLoginLevel], answer[kLoginFormat]);
    }
    if (code == kStmtOpenDatabase) return patch_install_database(connection, answer, answer_length);
    const int32_t database = body_i32(body, 0);
    return body->bad ? kQueryStructureBad : patch_close_database(connection, database);
}

}  // namespace

Result32 dd_update_memory(int32_t* work_counter, DictionaryConnection* connection,
                          const uint8_t* statement, size_t statement_length, uint8_t* answer,
                          size_t answer_length) {
    StatementBody body = open_statement_body(statement, statement_length);
    if (body.bad) return kQueryStructureBad;
    const uint8_t code = statement[statement_header::kStatementCode];
    if (changes_nothing(code)) return 0;
    // Raised before the patch runs and whatever its result, because a patch that fails half-way
    // keeps what it changed.
    raise_definition_stamp();  // dictionary_block.h invariant 5
    if (code == kStmtLogin || code == kStmtOpenDatabase || code == kStmtCloseDatabase) {
        ++*work_counter;
        return connection_statement(code, connection, &body, answer, answer_length);
    }
    const PatchKind* kind = nullptr;
    for (const PatchKind& k : kPatches) {
        if (k.code == code) kind = &k;
    }
    if (kind == nullptr) return kDictionaryUpdateNotImplemented;
    ++*work_counter;
    const int32_t database = body_i32(&body, 0);
    if (body.bad) return kQueryStructureBad;
    MemoryDictionary* dictionary = patch_resolve_database(connection, database);
    if (dictionary == nullptr) return kDatabaseNotOpen;
    PatchInput in{dictionary, body, answer, answer_length, patch_on_data_server(connection)};
    const Result32 result = kind->patch(&in);
    // The counter is read after the patch has run: at 5 the statement ends here, at 6 the reset
    // follows.
    if (result != 0 || !kind->drop || dic_u32(dictionary, dic::kDropCount) <= kDropsBeforeReset) {
        return result;
    }
    ++*work_counter;
    return pack_dic(dictionary);
}

}  // namespace qx::dd
