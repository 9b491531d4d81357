// Building a database's MemoryDictionary from its system tables.
//
// 1. The loaders run in a fixed order (loaders.h); the first failure ends the build
//    with its code low and its table's message code high (the tables loader's code as
//    it is). A data server without a name of its own (ApplicationType 2) loads on
//    past a failure of views, compound columns, domain components, defaults, rules,
//    keys or indexes.
// 2. Owners and names come from SysObjects after every loader; owner names are stored
//    once each. A failure there, or an object without a name, carries
//    kDictionaryLoadFailed high.
// 3. On failure nothing is left: no block, no sequence, no table use in the cache.
// 4. A loaded dictionary holds one use of each system table with files in the
//    open-table cache, through the handle of the table's statistics entry.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "datadic/memory/dictionary_block.h"

namespace qx {

// 0 with the new dictionary in *holder, or the failure's code with *holder empty.
Result32 dd_build_memory_dictionary(MemoryDictionary* holder, int32_t database_id);
// Gives back the use of the cache each system table held since the load (the
// handles of the statistics entries); called before a loaded dictionary is freed.
void dd_release_system_tables(MemoryDictionary* dictionary);
// Frees the sequences ("Seq" and "Uni" values) the data server keeps for the
// dictionary's variables; called before a loaded dictionary is freed.
void dd_free_cseq(MemoryDictionary* dictionary);
// The sequences of `from` that `holder` refers to (a block installed from an answer
// composed of `from`) become the holder's: `from` forgets them, so that freeing it
// leaves them to the holder.
void dd_hand_over_cseq(MemoryDictionary* from, MemoryDictionary* holder);

}  // namespace qx
