// What INSERT, UPDATE and DELETE share: the common start (the target table in an
// independent scope), the error-control flag, the node memory of a translation and
// the way out of a failed executor.
//
// 1. An executor translates with the small-object allocator (DmlNodes) and closes
//    every scope it opened before it returns (dml_close), on every path.
// 2. The target is a table: a view is refused with -12311 before anything is built
//    (the data server changes no view).
#pragma once

#include <cstdint>

#include "client/dictionary/dictionary_accessors.h"
#include "client/optimiser/driver/tree_statement.h"
#include "client/translation/query_scope.h"
#include "common/text/object_names.h"
#include "dal/services/dictionary_services.h"
#include "query/tree/node_allocator.h"

namespace qx {

struct DatabaseAlias;

// The statement's table.
struct DmlTarget {
    DatabaseAlias* alias;
    client::Dictionary dictionary;
    uint32_t database;  // the data server's database id
    uint32_t table;     // ObjectWord
    char name[kObjectNameSize];
    translate::TableNode* node;  // in the open scope
};

// Installs the small-object allocator for the executor's nodes (1).
struct DmlNodes {
    NodeAllocator saved;
    DmlNodes();
    ~DmlNodes();
};

// $rowsaffected 0, the statement's alias forgotten, the keyword skipped, an independent
// scope opened. 1, or 0 after the error was raised.
int dml_begin();
// The table named next (table_reference with the privilege word) into the target;
// 1, or 0 after the error was raised (2).
int dml_table(uint32_t privilege, DmlTarget* target);
// Fills the target from a table node of the open scope (2).
int dml_target_of(translate::TableNode* node, DmlTarget* target);
// A zero record of the code and size naming the target's database and table, holding
// the query (taken on every path); null after -10112 was raised.
TreeStatement* new_dml_record(uint8_t code, uint32_t size, const DmlTarget& target, QueryHeader* query);
// Closes the executor's scopes (1).
void dml_close();
// What a failed executor returns: the foreign-brand connection met, else 0. Closes
// the scopes.
intptr_t dml_failed();
// 1 when one of ERRORCTL switches 1 to 5 is on.
uint16_t error_control_flag();
// Blob values of the statement go first: 1 when none is left, else the executor's
// result (2 again later, 0 after an error).
int dml_blobs_sent(DatabaseAlias* alias, intptr_t* result);

}  // namespace qx
