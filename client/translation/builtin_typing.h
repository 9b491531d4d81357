// The argument and result typing of the built-in functions. Names and words come
// from the compiler's table (dal/compiler/expressions/builtin_functions.h); this file
// keeps no second list of names, only the typing per word.
#pragma once

#include "dal/compiler/expressions/builtin_functions.h"
#include "query/tree/tree_nodes.h"

namespace qx::translate {

// The function the current token names (a name compared without regard to case, or
// its reserved word), or null.
const compiler::BuiltinFunction* find_function_token();

// Builds the function node of the word over its arguments (n read, the rest null):
// converts the arguments, fills defaults, fixes the result type. The arguments are
// consumed; null after raising.
ExpressionNode* type_function(OperatorWord word, ExpressionNode** args, int n);

}  // namespace qx::translate
