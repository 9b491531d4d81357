// The condition of a rule or check expression, read from the statement's tokens
// against one table (its columns by name) or one domain (its value by the domain's
// name).
#pragma once

#include <cstdint>

#include "query/tree/tree_nodes.h"

namespace qx {

struct DatabaseAlias;

// `object` is the ObjectWord of a table or of a domain of the alias's database; the
// table's columns are checked for `privilege`. The condition in the client's node
// memory (free_expression), or null after the error was raised. Every scope it opens
// is closed on every path.
ExpressionNode* rule_def(DatabaseAlias* alias, uint32_t object, uint32_t privilege);

}  // namespace qx
