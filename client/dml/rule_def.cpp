/*
 * Turns the current tokens into a condition tree that can refer to a single table or a single
 * domain. After the statement state is reset and a scope opened, a table is entered into that
 * scope, while a domain is passed through the search context. translate_condition then does the
 * parsing, and the scopes are closed before the result is returned.
 */
#include "client/dml/rule_def.h"

#include "client/dictionary/dictionary_accessors.h"
#include "client/translation/query_scope.h"
#include "client/translation/query_specs.h"
#include "common/base/result_code.h"
#include "dal/errors/runtime_errors.h"
#include "dal/names/database_alias.h"
#include "datadic/memory/dictionary_layout.h"

namespace qx {

namespace {

// Closes the scopes opened since `outer` was the innermost.
void close_scopes_to(translate::QueryScope* outer) {
    while (translate::current_scope() != nullptr && translate::current_scope() != outer) translate::pop_query_stack();
}

}  // namespace

ExpressionNode* rule_def(DatabaseAlias* alias, uint32_t object, uint32_t privilege) {
    using namespace translate;
    if (alias == nullptr || alias->entry == nullptr) {
        vm::i_error(kUnknownDatabase);
        return nullptr;
    }
    // Remembered before the push, so that closing stops at the scopes the caller already had; if
    // there were none, all are popped.
    QueryScope* outer = current_scope();
    reset_statement();
    set_statement_database(alias);
    if (push_query_stack(1) == nullptr) return nullptr;
    SearchContext context{};
    RelationSet referenced{};
    context.referenced = &referenced;
    // Every kind other than a table is looked up as a domain, and fails there if it is none.
    if (dic::word_kind(object) == dic::kKindTable) {
        const char* name = client::get_object_name(alias->entry, object);
        TableNode* node = create_table_node(name != nullptr ? name : "", alias, object, privilege);
        if (node == nullptr) {
            close_scopes_to(outer);
            return nullptr;
        }
        // The only table gets relation number 0, which matches the base_count of 1 set below.
        node->relation = 0;
        if (!add_table_node(node)) {
            // The scope did not accept the node, so it has to be freed separately.
            free_table_node(node);
            close_scopes_to(outer);
            return nullptr;
        }
        current_scope()->base_count = 1;
    } else {
        int components = 0;
        context.domain = client::get_domain_ptr(alias->entry, object, &components, nullptr);
        if (context.domain == nullptr) {
            close_scopes_to(outer);
            vm::i_error_with_item(kUnknownDatabaseObject, "");
            return nullptr;
        }
    }
    ExpressionNode* condition = translate_condition(&context);
    // Runs for a null condition as well, which is then simply passed to the caller.
    close_scopes_to(outer);
    return condition;
}

}  // namespace qx
