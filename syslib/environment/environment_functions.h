// The environment functions: numbered items of environment files read, written,
// described and listed, and the environment files found.
//
// The file argument selects: missing, empty or the program's own file name: the own
// file (through the settings store); the shared file's name: that file; any other
// name: a temporary environment opened for the one access. Names are compared exactly
// after their leading and trailing blanks are cut.
#pragma once

#include <string>

#include "dal/literals/literal_lists.h"
#include "values/literal.h"

namespace qx::syslib {

// $getenv(file, item): VARCHAR of up to 256 bytes; NULL when the file has no such item.
Literal* dal_get_env(Literal* instance, LiteralListNode* arguments);
// $putenv(file, item, value): stores the value's text as the item.
Literal* dal_put_env(Literal* instance, LiteralListNode* arguments);
// $envfilelocate([kind name]): "folder+name" of every file found (of that kind), ";"
// between them.
Literal* dal_locate_env_files(Literal* instance, LiteralListNode* arguments);
// $envinfo(item, [ignored]): short description ";" long description.
Literal* dal_env_info(Literal* instance, LiteralListNode* arguments);
// $envname(item, [ignored]): the title (at most 64 bytes).
Literal* dal_env_name(Literal* instance, LiteralListNode* arguments);
// $envlist([file, [kinds, [from, [to, [all]]]]]): "id;title;value" of every listed item,
// ";" between them; the cookie seed and the \sq option of the connection options
// shown as five asterisks.
Literal* dal_env_list(Literal* instance, LiteralListNode* arguments);

// The value of item id as $envlist shows it: secrets masked.
std::string masked_env_value(int16_t id, const char* value);

}  // namespace qx::syslib
