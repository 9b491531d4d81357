// The rule of a table or domain that is being dropped goes with it.
#pragma once

#include "common/base/result_code.h"
#include "datadic/memory/dictionary_block.h"

namespace qx::dd {

// Reads the SysRules row of the rule (its head in the dictionary) with a row lock and
// deletes it, then its SysObjects row ("Rule"). 0; a failure on SysRules is the ISAM
// code with -12538, on SysObjects with -12547.
Result32 drop_dependent_rule(const MemoryDictionary* dictionary, DicAddress rule);

}  // namespace qx::dd
