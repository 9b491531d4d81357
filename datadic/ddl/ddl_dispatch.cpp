/*
 * Runs the current request's statement in two stages. The statement code selects an operation from
 * a table of code ranges, and the operation works on the body behind the header; the after-steps
 * then take its result, make sure an answer stands and carry a success into the memory dictionary.
 * The two stages share the request, whose answer buffer tells the second whether the operation
 * composed anything.
 */
#include "datadic/ddl/ddl_dispatch.h"

#include "common/base/statement_codes.h"
#include "common/base/statement_header.h"
#include "common/base/widened_result.h"
#include "datadic/ddl/ddl_answers.h"
#include "datadic/ddl/databases/open_close.h"
#include "datadic/ddl/dictionary_request.h"
#include "datadic/ddl/domains/default_statements.h"
#include "datadic/ddl/domains/domain_statements.h"
#include "datadic/ddl/keys/key_statements.h"
#include "datadic/ddl/objects/comment_rename.h"
#include "datadic/ddl/privileges/grant_revoke.h"
#include "datadic/ddl/tables/table_statements.h"
#include "datadic/ddl/users/user_statements.h"
#include "datadic/ddl/views_rules/rules.h"
#include "datadic/ddl/views_rules/views.h"
#include "datadic/ddl/variables/variables.h"
#include "datadic/memory/patch/dictionary_patch.h"

namespace qx::dd {
namespace {

namespace sh = statement_header;

using Operation = Result32 (*)(uint8_t* body, size_t length, int kind);

// Both ends of a range are included, so a single code is written twice. Where one executor serves
// several codes, it can tell them apart by the code passed as its kind.
struct Operations {
    uint8_t first;
    uint8_t last;
    Operation operation;
};

// Invariant 2: every statement of the dictionary has its executor.
constexpr Operations kOperations[] = {
    {kStmtCloseDatabase, kStmtCloseDatabase, ds_close_db},
    {kStmtComment, kStmtComment, dd_comment},
    {kStmtCreateDomain, kStmtCreateDomain, dd_create_domain},
    {kStmtDropDomain, kStmtDropDomain, dd_drop_domain},
    {kStmtCreateTable, kStmtCreateTable, dd_create_table},
    {kStmtDropTable, kStmtDropTable, dd_drop_table},
    {kStmtAlterTable, kStmtAlterTable, dd_alter_table},
    {kStmtCreateKey, kStmtCreateKey, dd_create_key},
    {kStmtDropKey, kStmtDropKey, dd_drop_key},
    {kStmtCreateDefault, kStmtCreateDefault, dd_create_default},
    {kStmtDropDefault, kStmtDropDefault, dd_drop_default},
    {kStmtCreateIndex, kStmtCreateIndex, dd_create_index},
    {kStmtDropIndex, kStmtDropIndex, dd_drop_index},
    {kStmtCreateRule, kStmtCreateRule, dd_create_rule},
    {kStmtDropRule, kStmtDropRule, dd_drop_rule},
    {kStmtCreateView, kStmtCreateView, dd_create_view},
    {kStmtDropView, kStmtDropView, dd_drop_view},
    {kStmtCreateVariable, kStmtCreateVariable, dd_create_variable},
    {kStmtSetVariable, kStmtSetVariable, dd_set_variable},
    {kStmtDropVariable, kStmtDropVariable, dd_drop_variable},
    {kStmtRenameObject, kStmtRenameObject, dd_rename_object},
    {kStmtCreateUser, kStmtAlterUser, dd_modify_user},
    {kStmtDropUser, kStmtDropUser, dd_modify_group},
    {kStmtAddUserToGroup, kStmtRemoveUserFromGroup, dd_user_in_group},
    {kStmtCreateGroup, kStmtDropGroup, dd_modify_group},
    {kStmtGrant, kStmtRevoke, dd_grant_revoke},
};

// Gives nullptr for a code outside the ranges, which the caller turns into a refusal.
Operation operation_of(uint8_t code) {
    for (const Operations& o : kOperations) {
        if (code >= o.first && code <= o.last) return o.operation;
    }
    return nullptr;
}

}  // namespace

Result32 ds_update_isam() {
    DictionaryRequest* request = current_dictionary_request();
    // Without a request there is no place for an answer; the result is all the caller gets.
    if (request == nullptr) return make_result(kServerNotImplemented);
    Result32 result = 0;
    // The length is checked before the code byte is read. This refusal does not return at once: it
    // passes through the after-steps, which compose its answer.
    if (request->statement == nullptr || request->statement_length < sh::kHeaderSize) {
        result = make_result(kQueryStructureBad);
    } else {
        const uint8_t code = request->statement[sh::kStatementCode];
        const Operation operation = operation_of(code);
        result = operation == nullptr
                     ? make_result(kOperationNotImplemented)
                     : widened_result(operation(request->statement + sh::kBody,
                                                request->statement_length - sh::kBody, code));
    }
    return dictionary_after_steps(request, result);
}

Result32 dictionary_after_steps(DictionaryRequest* request, Result32 result) {
    // A success without an answer gets one here and still goes on to the memory update.
    if (result_failed(result) || request->answer == nullptr) {
        // If even this small answer finds no memory, a failure keeps its own code, while a success
        // becomes kServerNoMemory and the memory dictionary is left alone.
        if (!answer_result(request, result)) return result_failed(result) ? result : make_result(kServerNoMemory);
    }
    if (result_failed(result)) return result;
    int32_t work = 0;
    // Set before the call, so the mark also stands when the update fails part way.
    request->memory_patched = true;
    Result32 updated = widened_result(dd_update_memory(&work, request->dictionary, request->statement,
                                                       request->statement_length, request->answer,
                                                       request->answer_length));
    // Only an exact 0 keeps the operation's answer and result; a positive code from the update
    // replaces them as a failure does.
    if (updated == 0) return result;
    // The primary code changes, the secondary code is kept.
    if (result_primary(updated) == kDictionaryBlockNoMemory) {
        updated = make_result(kDictionaryNoMemory, result_secondary(updated));
    }
    drop_answer(request);
    // The return value is not needed: without memory the request holds no answer, and the update's
    // code is returned either way.
    answer_result(request, updated);
    return updated;
}

}  // namespace qx::dd
