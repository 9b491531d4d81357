// The registrations the memory dictionary's layers take from above at the data
// server's start: the dictionary's row access with object descriptions, the names of
// user tables and objects, the blob columns' table descriptions (datadic/), and comms'
// byte-order conversions and stored-tree walker. The process layer reads a table's
// description (row length, column count, name, serial defaults) through
// datadic/memory/table_description.h directly.
#pragma once

namespace qx {

void install_dictionary_tables();
void uninstall_dictionary_tables();

}  // namespace qx
