// The memory dictionary as the process layer reaches it: a table object's description
// (the table head in its database's dictionary) and what the answers read of it (row
// length, column count, name, serial defaults; the description itself comes through
// the dictionary connections' bridge). `install_dictionary_tables` enters these as the
// bridge entries and fills the dictionary's own points below (row access
// with object descriptions, the names of user tables and objects, the blob columns'
// table descriptions, comms' conversions and stored-tree walker); the data server's
// start calls it.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"

namespace qx {

struct TableDescription;

void install_dictionary_tables();
void uninstall_dictionary_tables();

}  // namespace qx
