// The remote-console functions of administrator programs (application types 5 and 10
// only): attach to a data server's console by service name and brand, read what it
// writes, type into it, detach, and the last failure's text.
#pragma once

#include "dal/literals/literal_lists.h"
#include "values/literal.h"

namespace qx::syslib {

// $ConsoleConnect(service, brand): 0 attached, 1 held by another live process, -1 failed.
Literal* dal_ConsoleConnect(Literal* instance, LiteralListNode* arguments);
// $ConsoleRequest(service, brand): asks the console attached to that service to let go.
Literal* dal_ConsoleRequest(Literal* instance, LiteralListNode* arguments);
// $ConsoleDisconnect([ignored]): detaches.
Literal* dal_ConsoleDisconnect(Literal* instance, LiteralListNode* arguments);
// $ConsoleRead([ignored]): up to 256 bytes of the console's output; empty on failure.
Literal* dal_ConsoleRead(Literal* instance, LiteralListNode* arguments);
// $ConsoleWrite(text): bytes written, -1 on failure.
Literal* dal_ConsoleWrite(Literal* instance, LiteralListNode* arguments);
// $ConsoleError([ignored]): the last failure's text, empty when there is none.
Literal* dal_ConsoleError(Literal* instance, LiteralListNode* arguments);

}  // namespace qx::syslib
