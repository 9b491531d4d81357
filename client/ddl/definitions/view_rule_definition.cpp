// CREATE VIEW (code 41) and CREATE RULE (code 39), both statement trees. A view keeps
// its query as translated (every query using it is optimised whole); a rule keeps its
// condition optimised.
#include <cstring>
#include <string>
#include <vector>

#include "client/ddl/ddl_statements.h"
#include "client/ddl/definitions/ddl_records.h"
#include "client/dictionary/dictionary_accessors.h"
#include "client/dml/rule_def.h"
#include "client/optimiser/expressions/expression_walk.h"
#include "client/optimiser/state/opt_state.h"
#include "client/optimiser/state/tree_visit.h"
#include "client/select/select_executor.h"
#include "client/translation/query_scope.h"
#include "client/translation/query_support.h"
#include "client/translation/tree_free.h"
#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "common/memory/small_objects.h"
#include "dal/errors/runtime_errors.h"
#include "dal/names/database_alias.h"
#include "dal/names/statement_names.h"
#include "dal/services/dictionary_services.h"
#include "dal/vm/statement_executors.h"
#include "dal/vm/statement_operands.h"
#include "query/tree/node_allocator.h"
#include "query/tree/node_constructors.h"
#include "values/token_stream.h"

namespace qx::client {

namespace {

// Creates views and rules, whose definitions travel as trees and not as flat records. Each
// executor checks the new name, translates the query or condition into nodes, builds a DdlTree
// with a fixed record in front, passes both to send_tree and then frees the nodes itself. A view's
// query is sent as q_select_query returned it, with a column entry and a source reference per
// result column. A rule's condition is first searched for subqueries, which are refused, and then
// optimised under a temporary node allocator.
constexpr uint8_t kCreateViewCode = 41;
constexpr size_t kCheckOption = 120;   // u32
constexpr size_t kComputed = 136;      // u16
constexpr size_t kResultCount = 138;   // u16 n
constexpr size_t kViewColumns = 144;   // n references

constexpr uint8_t kCreateRuleCode = 39;
constexpr size_t kRuleOnTable = 120;   // u16: 1 table, 0 domain
constexpr size_t kRuleObject = 124;    // ObjectWord
constexpr size_t kRuleSize = 140;

// The client's node allocator while the optimiser works on a rule.
struct SmallObjectNodes {
    NodeAllocator saved;
    SmallObjectNodes() : saved(new_node_func()) { set_new_node_func(alloc_memory, free_memory); }
    ~SmallObjectNodes() { set_new_node_func(saved.allocate, saved.free); }
};

// Declared ahead because the visitor passes this function to itself for nested expressions.
void find_subquery(void* context, ExpressionNode* node);

// Reaching a relation from inside a condition counts as a subquery, so the flag is set without
// looking further into it.
void find_subquery_in_relation(void* context, RelationNode*) {
    *static_cast<bool*>(context) = true;
}

// Sets the bool behind context and never clears it, so the caller must start it at false. The walk
// is recursive: a subquery deep inside, say, an AND is found through the children of the nodes
// above it.
void find_subquery(void* context, ExpressionNode* node) {
    if (node == nullptr) return;
    if (node->kind == kExprSubquery) {
        *static_cast<bool*>(context) = true;
        return;
    }
    visit_expression_children(node, TreeVisitor{context, find_subquery_in_relation, find_subquery});
}

// The condition optimised in a frame of its own over the rule's table.
int16_t optimise_rule(ExpressionNode** condition, const DdlObject& on) {
    // Declared first so that it is destroyed last: the frame is both allocated and freed while the
    // replacement allocator is in force.
    SmallObjectNodes nodes;
    QueryHeader* frame = new_query(nullptr, 1);
    if (frame == nullptr) return kOutOfMemory;
    // The frame has a single table slot, filled with the object the rule is made on, which may
    // also be a domain.
    frame->tables[0] = {on.alias->server_database_id, on.object};
    reset_opt_stack(frame);
    // The condition goes by address so that the optimiser can put a different root node in its
    // place. The caller must go on with the updated pointer, even after an error.
    const int16_t rc = opt_expression(condition, 1);
    // The optimiser state was set up over this frame, so it is released before the frame is freed.
    release_opt_state();
    free_query(frame);
    return rc;
}

}  // namespace

intptr_t c_create_view_stat(const char* text) {
    vm::i_next_token();  // CREATE
    vm::i_next_token();  // VIEW
    DdlObject view;
    uint8_t privileges[4] = {};
    const int check = create_object(&view, privileges);
    if (check == kCheckForeign) return foreign_statement(view);
    if (check == kCheckFailed) return kExecutorDone;
    // Stays empty when the statement has no column list; the names then come from the query's own
    // result descriptors.
    std::vector<std::string> names;
    if (vm::at_token(kUnitLeftParen)) {
        vm::i_next_token();
        for (;;) {
            char column[kObjectNameSize];
            if (!vm::name(column, 0)) {
                vm::i_error(kIdentifierExpected);
                return kExecutorDone;
            }
            names.emplace_back(column);
            if (!vm::at_token(kUnitComma)) break;
            vm::i_next_token();
        }
        vm::i_next_token();  // )
    }
    vm::i_next_token();  // AS
    QueryHeader* query = q_select_query();
    if (query == nullptr) {
        // A null query has two meanings. If translation met a foreign connection, that pointer is
        // the return value; otherwise the statement simply ends.
        if (DbmsConnection* foreign = translate::foreign_connection()) return reinterpret_cast<intptr_t>(foreign);
        return kExecutorDone;
    }
    const QuerySupport* support = query->support;
    if (support == nullptr) {  // every translated query has one
        free_client_query(query);
        vm::i_error(kQueryStructureBad);
        return kExecutorDone;
    }
    // The number of result columns. It sizes the record, the references and the column entries, so
    // the three always agree.
    const uint16_t m = support->item_count;
    // An explicit list must name as many columns as the query returns: two names for a
    // three-column query are refused. The query is owned here and is freed on each of these error
    // paths.
    if (!names.empty() && names.size() != m) {
        free_client_query(query);
        vm::i_error(kColumnListSizeMismatch);
        return kExecutorDone;
    }
    bool check_option = false;
    // WITH is looked for only after the query has been translated, as that leaves the cursor
    // behind the select.
    if (vm::at_token(kUnitWith)) {
        check_option = true;
        vm::i_next_token();
        vm::i_next_token();  // CHECK
        vm::i_next_token();  // OPTION
    }
    DdlTree tree;
    // The fixed part is followed by four bytes per result column, so three columns make 144 + 12 =
    // 156 bytes.
    start_tree(&tree, kCreateViewCode, kViewColumns + 4 * size_t{m});
    put_create_body(tree.record.data(), view);
    store_le32(tree.record.data() + kCheckOption, check_option ? 1 : 0);
    store_le16(tree.record.data() + kComputed, static_cast<uint16_t>(support->computed_count));
    store_le16(tree.record.data() + kResultCount, m);
    // Holds the source of each result column as two 16-bit numbers, relation and then column.
    // Result column 2, counting from 0, therefore occupies bytes 8 to 11.
    std::vector<uint8_t> references(4 * size_t{m});
    for (uint16_t i = 0; i < m; ++i) {
        const QuerySupportEntry& e = support->entries[i];
        store_le16(references.data() + 4 * i, static_cast<uint16_t>(e.column.relation));
        store_le16(references.data() + 4 * i + 2, static_cast<uint16_t>(e.column.column));
        const char* column = names.empty() ? support->descriptors[i].name : names[i].c_str();
        // A column based on a domain records the domain's object id, so the link to it is kept;
        // other columns record the plain type.
        if (e.domain != nullptr)
            tree.columns.push_back(make_column_entry(0, column, column_entry::kKindDomain, ret_object_id(e.domain), true, {}));
        else
            tree.columns.push_back(
                make_column_entry(0, column, column_entry::kKindType, support->descriptors[i].type, true, {}));
    }
    send_tree(view, tree, query, nullptr, &references, text);
    // The tree has been sent by now, so the query can go. The column names come partly from its
    // descriptors, which is why it is kept until here.
    free_client_query(query);
    return kExecutorDone;
}

intptr_t c_create_rule_stat(const char* text) {
    vm::i_next_token();  // CREATE
    vm::i_next_token();  // RULE
    DdlObject rule;
    uint8_t privileges[4] = {};
    const int check = create_object(&rule, privileges);
    if (check == kCheckForeign) return foreign_statement(rule);
    if (check == kCheckFailed) return kExecutorDone;
    vm::i_next_token();  // ON
    // The word is optional and its meaning is not used: whether this is a table or a domain rule
    // follows from the object that is found.
    if (vm::at_token(kUnitTable) || vm::at_token(kUnitExtended, kExtDomain)) vm::i_next_token();
    DdlObject on;
    // Stricter than the check on the rule's own name: a foreign object ends the statement here as
    // well and is not passed on.
    if (use_statement_object(&on, kObjectTable | kObjectDomain, 0) != kCheckOwnBrand) return kExecutorDone;
    Dictionary dictionary = on.alias->entry;
    // Decides which checks follow and is also stored in the record as 1 for a table and 0 for a
    // domain.
    const bool on_table = (on.object & kObjectKindMask) == kObjectTable;
    const uint8_t* head = get_object_ptr(dictionary, on.object);
    if (head == nullptr) {
        vm::i_error_with_item(kUnknownDatabaseObject, on.name);
        return kExecutorDone;
    }
    // A table or domain holds at most one rule, so an existing one is an error and is not
    // replaced. Access is checked afterwards, by creator or DBA for tables and by reference access
    // for domains.
    if (on_table) {
        if (ret_table_rule(head) != nullptr) {
            vm::i_error_with_item(kRuleExists, on.name);
            return kExecutorDone;
        }
        if (!check_dba_or_creator(on.alias, on.object)) return kExecutorDone;
    } else {
        if (ret_domain_rule(head) != nullptr) {
            vm::i_error_with_item(kRuleExists, on.name);
            return kExecutorDone;
        }
        // A domain whose component count is not 1 cannot carry a rule.
        if (ret_domain_comp(head) != 1) {
            vm::i_error(kSimpleDomainRequired);
            return kExecutorDone;
        }
        if (!check_reference_access(on)) return kExecutorDone;
    }
    vm::i_next_token();  // AS or CHECK
    ExpressionNode* condition = rule_def(on.alias, on.object, 0);
    if (condition == nullptr) return kExecutorDone;
    bool subquery = false;
    // The search comes before the optimiser, so a condition with a subquery never reaches it.
    find_subquery(&subquery, condition);
    int16_t rc = subquery ? kFunctionNotImplemented : optimise_rule(&condition, on);
    // Both failures meet here: rc holds either the refusal of the subquery or the optimiser's own
    // code, and the condition is freed once.
    if (rc != 0) {
        free_expression(condition);
        vm::i_error(rc);
        return kExecutorDone;
    }
    DdlTree tree;
    start_tree(&tree, kCreateRuleCode, kRuleSize);
    put_create_body(tree.record.data(), rule);
    store_le16(tree.record.data() + kRuleOnTable, on_table ? 1 : 0);
    store_le32(tree.record.data() + kRuleObject, on.object);
    // The object the rule is made on goes along with the rule's own name. The condition remains
    // owned here and is freed after sending.
    send_tree(rule, tree, nullptr, condition, nullptr, text, &on);
    free_expression(condition);
    return kExecutorDone;
}

}  // namespace qx::client
