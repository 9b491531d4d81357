// $errorstring: the text of an error code.
#pragma once

#include "dal/literals/literal_lists.h"
#include "values/literal.h"

namespace qx::syslib {

// (code): the code read as SMINT (NULL: 0). The running session's current error gives
// its full text as the session reports it (items filled in, at most 255 bytes; empty
// when the session holds none); any other code the catalogue's own text with its
// placeholders, or a NULL VARCHAR when the catalogue has none.
Literal* errorstring(Literal* instance, LiteralListNode* arguments);

}  // namespace qx::syslib
