// CREATE [VIRTUAL] TABLE name "(" column {"," column} ")" (code 25, a statement tree).
// A simple column is a name, a data type or simple domain and [NOT] NULL; a composite
// column is a name, "(" component {"," component} ")" and an optional composite domain.
#include <cstring>
#include <string>
#include <vector>

#include "client/ddl/ddl_statements.h"
#include "client/ddl/definitions/ddl_records.h"
#include "client/dictionary/dictionary_accessors.h"
#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "dal/errors/runtime_errors.h"
#include "dal/names/database_alias.h"
#include "dal/names/statement_names.h"
#include "dal/process/dal_process.h"
#include "dal/services/dictionary_services.h"
#include "dal/vm/statement_executors.h"
#include "dal/vm/statement_operands.h"
#include "dal/vm/type_keywords.h"
#include "values/token_stream.h"

namespace qx::client {

namespace {

// Executes CREATE TABLE: it parses the column list into memory, links composite columns to their
// components, and sends the result as a tree of one table record and one entry per column. Linking
// waits until the whole list is read, since a composite may name columns declared after it, and it
// may append further columns taken from a composite domain. The record size and the column ids
// depend on the final list, so they are computed last. A failure in parsing or linking ends the
// statement before the tree is built.
constexpr uint8_t kCreateTableCode = 25;
constexpr size_t kColumnCount = 120;  // u16
constexpr size_t kVirtual = 122;      // u8
constexpr size_t kColumns = 124;      // n references
// Simple and composite columns are numbered in separate ranges, simple ones from 1 and composite
// ones from here.
constexpr int16_t kFirstComposite = 256;

// One column, declared or added. kind and word describe the type or domain as in a column entry,
// and stay 0 for a composite without a domain. parts is filled while parsing; components only once
// the composites are resolved, because positions are not known earlier.
struct DefinedColumn {
    char name[kObjectNameSize] = {};
    uint16_t kind = 0;
    uint32_t word = 0;
    bool nulls = true;
    std::vector<std::string> parts;  // composite: the component names as written
    uint32_t domain = 0;             // composite: its domain, 0 none
    std::vector<int16_t> components; // composite: positions in the list
    bool composite = false;
};

// A data type or a simple domain, then [NOT] NULL.
bool simple_column(DefinedColumn* c, Dictionary dictionary) {
    if (at_type_keyword()) {
        TypeWord type = 0;
        if (!vm::data_type(0, &type)) return false;
        c->kind = column_entry::kKindType;
        c->word = type;
    } else {
        DdlObject domain;
        if (dd_use_object(&domain, kObjectDomain, 0) != kCheckOwnBrand) return false;
        int components = 0;
        const uint8_t* head = get_domain_ptr(dictionary, domain.object, &components, nullptr);
        if (head == nullptr || components != 1) {
            vm::i_error(kSimpleDomainRequired);
            return false;
        }
        c->kind = column_entry::kKindDomain;
        c->word = domain.object;
        // The domain decides whether nulls are allowed unless the statement says more. NOT NULL
        // can tighten an allowing domain, but NULL cannot loosen a forbidding one, as the check
        // below enforces.
        c->nulls = ret_domain_missing(head) != 0;
    }
    if (vm::at_token(kUnitNot)) {
        vm::i_next_token();
        vm::i_next_token();  // NULL
        c->nulls = false;
    } else if (vm::at_token(kUnitNull)) {
        vm::i_next_token();
        if (c->kind == column_entry::kKindDomain && !c->nulls) {
            vm::i_error_with_item(kDomainDisallowsNull, c->name);
            return false;
        }
        c->nulls = true;
    }
    return true;
}

// "(" names ")" [domain] after the column's name.
bool composite_column(DefinedColumn* c) {
    c->composite = true;
    vm::i_next_token();  // (
    for (;;) {
        char part[kObjectNameSize];
        if (!vm::name(part, 0)) {
            vm::i_error(kIdentifierExpected);
            return false;
        }
        // Repeated names are caught here, within one composite. The same column may still be a
        // component of several composites.
        for (const std::string& seen : c->parts) {
            if (objname_cmp(seen.c_str(), part) == 0) {
                vm::i_error(kComponentNameRepeated);
                return false;
            }
        }
        c->parts.emplace_back(part);
        if (!vm::at_token(kUnitComma)) break;
        vm::i_next_token();
    }
    vm::i_next_token();  // )
    // The domain is optional, so it is read only if the next token can begin an object reference;
    // a comma or closing parenthesis means there is none. Its component count is checked later, in
    // resolve_composites.
    if (vm::at_name_token() || vm::at_token(kUnitColon) || vm::at_token(kUnitArrow)) {
        DdlObject domain;
        if (dd_use_object(&domain, kObjectDomain, 0) != kCheckOwnBrand) return false;
        c->domain = domain.object;
        c->kind = column_entry::kKindDomain;
        c->word = domain.object;
    }
    return true;
}

// Returns the position in the list, or -1. Names are compared with objname_cmp, the same rule used
// for repeated component names.
int find_column(const std::vector<DefinedColumn>& columns, const char* name) {
    for (size_t i = 0; i < columns.size(); ++i)
        if (objname_cmp(columns[i].name, name) == 0) return static_cast<int>(i);
    return -1;
}

// Whether a declared column matches a component of a composite domain.
bool matches_component(const DefinedColumn& c, const uint8_t* component_domain, TypeWord component_type) {
    if (component_domain != nullptr)
        return c.kind == column_entry::kKindDomain && c.word == ret_object_id(component_domain);
    return c.kind == column_entry::kKindType && c.word == component_type;
}

// Resolves each composite's components against the list, adding the undeclared ones
// from the composite domain.
bool resolve_composites(std::vector<DefinedColumn>* columns, Dictionary dictionary) {
    // Fixed before the loop because columns are appended inside it. Those additions are simple
    // columns and need no resolving themselves.
    const size_t declared = columns->size();
    for (size_t k = 0; k < declared; ++k) {
        if (!(*columns)[k].composite) continue;
        const uint8_t* domain = nullptr;
        int count = 0;
        if ((*columns)[k].domain != 0) {
            domain = get_domain_ptr(dictionary, (*columns)[k].domain, &count, nullptr);
            // Checked before components are fetched by index, so that each written name has a
            // counterpart in the domain.
            if (domain != nullptr && count < 2) {
                vm::i_error(kCompositeDomainRequired);
                return false;
            }
            if (domain != nullptr && static_cast<size_t>(count) != (*columns)[k].parts.size()) {
                vm::i_error(kComponentCountMismatch);
                return false;
            }
        }
        // Work on a copy and reach the list by index: the push_back below may move the vector's
        // elements, which would leave a reference into it dangling.
        std::vector<std::string> parts = (*columns)[k].parts;
        std::vector<int16_t> positions;
        for (size_t i = 0; i < parts.size(); ++i) {
            TypeWord component_type = 0;
            const uint8_t* component_domain =
                domain != nullptr ? get_comp_info(domain, static_cast<int>(i), &component_type) : nullptr;
            // The search covers columns added for earlier composites too, so two composites naming
            // the same undeclared column share one, provided its type matches both.
            int at = find_column(*columns, parts[i].c_str());
            if (at >= 0) {
                const DefinedColumn& c = (*columns)[static_cast<size_t>(at)];
                // Components must be simple. This also stops a composite that lists its own name,
                // since the search finds the composite itself.
                if (c.composite) {
                    vm::i_error(kSimpleColumnExpected);
                    return false;
                }
                if (domain != nullptr && !matches_component(c, component_domain, component_type)) {
                    vm::i_error(kComponentTypeMismatch);
                    return false;
                }
            } else {
                // Without a domain there is nothing to take the type from, so the component has to
                // be declared in the list.
                if (domain == nullptr) {
                    vm::i_error_with_item(kUnknownSimpleColumn, parts[i].c_str());
                    return false;
                }
                DefinedColumn added;
                objname_cpy(added.name, parts[i].c_str());
                if (component_domain != nullptr) {
                    added.kind = column_entry::kKindDomain;
                    added.word = ret_object_id(component_domain);
                    added.nulls = ret_domain_missing(component_domain) != 0;
                } else {
                    added.kind = column_entry::kKindType;
                    added.word = component_type;
                }
                // Appending at the end keeps the positions already recorded valid. For pk (x, y)
                // with a composite domain and nothing else declared, the list becomes pk, x, y and
                // the positions of pk are 1 and 2.
                columns->push_back(added);
                at = static_cast<int>(columns->size() - 1);
            }
            positions.push_back(static_cast<int16_t>(at));
        }
        (*columns)[k].components = positions;
    }
    return true;
}

}  // namespace

intptr_t c_create_table_stat(const char*) {
    vm::i_next_token();  // CREATE
    bool virtual_table = false;
    if (vm::at_token(kUnitExtended, kExtVirtual)) {
        virtual_table = true;
        vm::i_next_token();
    }
    vm::i_next_token();  // TABLE
    DdlObject table;
    uint8_t privileges[4] = {};
    const int kind = create_object(&table, privileges);
    if (kind == kCheckForeign) return foreign_statement(table);
    if (kind == kCheckFailed) return kExecutorDone;
    Dictionary dictionary = table.alias->entry;
    vm::i_next_token();  // (
    std::vector<DefinedColumn> columns;
    for (;;) {
        DefinedColumn c;
        if (!vm::name(c.name, 0)) {
            vm::i_error(kIdentifierExpected);
            return kExecutorDone;
        }
        // The token after the name decides the form: a left parenthesis starts a composite, while
        // a type or domain name starts a simple column.
        if (!(vm::at_token(kUnitLeftParen) ? composite_column(&c) : simple_column(&c, dictionary)))
            return kExecutorDone;
        // Only column names are compared here. Component names are expected to repeat those of
        // simple columns.
        if (find_column(columns, c.name) >= 0) {
            vm::i_error_with_item(kDuplicateColumnDeclaration, c.name);
            return kExecutorDone;
        }
        columns.push_back(std::move(c));
        if (!vm::at_token(kUnitComma)) break;
        vm::i_next_token();
    }
    if (!resolve_composites(&columns, dictionary)) return kExecutorDone;

    DdlTree tree;
    // Sized from the list after resolving, so added columns are counted: one declared and two
    // added give 124 + 4 * 3 = 136 bytes. This has to precede the writes into tree.record.
    start_tree(&tree, kCreateTableCode, kColumns + 4 * columns.size());
    put_create_body(tree.record.data(), table);
    store_le16(tree.record.data() + kColumnCount, static_cast<uint16_t>(columns.size()));
    tree.record[kVirtual] = virtual_table ? 1 : 0;
    int16_t simple_id = 1;
    int16_t composite_id = kFirstComposite;
    for (const DefinedColumn& c : columns) {
        // Ids follow list order within each range, so a composite uses up no simple id: pk (x, y),
        // x, y get 256, 1 and 2. The components passed on are zero-based list positions, not these
        // ids.
        const int16_t id = c.composite ? composite_id++ : simple_id++;
        tree.columns.push_back(make_column_entry(id, c.name, c.kind, c.word, c.nulls, c.components));
    }
    send_tree(table, tree);
    return kExecutorDone;
}

}  // namespace qx::client
