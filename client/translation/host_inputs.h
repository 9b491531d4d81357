// What a translation takes from outside the statement's token list: the embedded values
// that become literal nodes and the DAL variables a lone name is looked up as. Null
// unless the statement cache (select/statement_cache.h) watches a translation; the
// translation only reports, it never changes course for a watcher.
#pragma once

#include "query/tree/tree_nodes.h"
#include "values/literal.h"

namespace qx::translate {

struct HostInputWatch {
    // A lone name looked up as a visible variable: its value, or null when none is.
    void (*variable_read)(void* context, const char* name, const Literal* value);
    // A literal node made from the embedded value of that index, or (index -1) from
    // the value of the variable read last.
    void (*literal_made)(void* context, ExpressionNode* node, int embedded_index);
    // A node of a client tree given back (its address may be taken again).
    void (*node_freed)(void* context, const void* node);
    void* context;
};

extern const HostInputWatch* host_input_watch;

}  // namespace qx::translate
