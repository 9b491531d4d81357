// The Socket class: its DAL text, its native hooks and methods, and the name tables
// that bind them (socket_hook, socket_method). A Socket instance is an object of kind
// kObjectSocket whose payload is its SocketRecord (sockets/socket_record.h).
#pragma once

#include "dal/classes/class_record.h"
#include "dal/procedures/shared_procedure.h"

namespace qx::syslib {

// The class text: "class Socket extends Object {", one tab-indented member per line,
// "}" and a line end.
const char* create_system_socket_class();
// The hook ("$Socket_sys_init", ...) or method ("Socket_open", ...) of that name, or
// null.
SystemHook socket_hook(const char* name);
NativeFunction socket_method(const char* name);

// Hooks.
int Socket_sys_init(DalObject* object);
void Socket_sys_final(DalObject* object);
DalObject* Socket_sys_clone(DalObject* copy, DalObject* source);
void Socket_sys_reach(DalObject* object);
void Socket_sys_fixup(DalObject* object);

// Methods: (instance, arguments) -> result or null; each owns its arguments.
Literal* Socket_setAddress(Literal* instance, LiteralListNode* arguments);
Literal* Socket_getAddress(Literal* instance, LiteralListNode* arguments);
Literal* Socket_setOptions(Literal* instance, LiteralListNode* arguments);
Literal* Socket_getOptions(Literal* instance, LiteralListNode* arguments);
Literal* Socket_open(Literal* instance, LiteralListNode* arguments);
Literal* Socket_close(Literal* instance, LiteralListNode* arguments);
Literal* Socket_listen(Literal* instance, LiteralListNode* arguments);
Literal* Socket_isPortFree(Literal* instance, LiteralListNode* arguments);
Literal* Socket_getLocalHost(Literal* instance, LiteralListNode* arguments);
Literal* Socket_read(Literal* instance, LiteralListNode* arguments);
Literal* Socket_readLine(Literal* instance, LiteralListNode* arguments);
Literal* Socket_available(Literal* instance, LiteralListNode* arguments);
Literal* Socket_write(Literal* instance, LiteralListNode* arguments);
Literal* Socket_writeLine(Literal* instance, LiteralListNode* arguments);
Literal* Socket_flush(Literal* instance, LiteralListNode* arguments);

}  // namespace qx::syslib
