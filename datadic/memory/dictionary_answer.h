// The copy of a dictionary that travels in the OPEN DATABASE answer, and installing a
// received one.
//
// Answer layout: the block's kRecord + used bytes (answer type 6 at byte 22, capacity =
// used, array capacity = count), the name order and the ID order of count entries
// each, then the privilege list (its length at header offset 56). The record's two
// array fields refer to the appended arrays.
//
// A received answer is checked whole (dictionary_checks.h) before any field is used;
// then its block is copied, its references moved from the sender's base to
// kDictionaryBase and its arrays taken out into the holder's own allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/base/result_code.h"
#include "datadic/memory/dictionary_block.h"

namespace qx {

// Bytes of the answer for `dictionary` with a privilege list of `privilege_length`;
// 0 when it would not fit the 32-bit layout.
size_t get_memory_dictionary_size(const MemoryDictionary* dictionary, size_t privilege_length);
// Composes the answer into `answer` (get_memory_dictionary_size bytes). 0, or
// kDictionaryNoMemory when `answer_size` is too small or the size does not fit.
ResultCode get_memory_dictionary(const MemoryDictionary* dictionary, const uint8_t* privileges,
                                 size_t privilege_length, uint8_t* answer, size_t answer_size);

// How the receiver keeps the copy: the data server's own connection keeps the fields
// only the data server fills (statistics handles, sequences); a remote client clears
// them.
enum class InstallKind { DataServer, Remote };

// Checks and installs a received answer of `length` bytes into an empty holder.
// `format` 1 is our byte order; any other is refused until conversion is registered.
// The privilege list is copied to *privileges (offsets relative to its start). 0,
// kBadServerReply with nothing installed, or kDictionaryNoMemory.
ResultCode install_memory_dictionary(const uint8_t* answer, size_t length, int format,
                                     InstallKind kind, MemoryDictionary* dictionary,
                                     std::vector<uint8_t>* privileges);

// The privilege list of a received answer, for a holder that shares a block already
// installed: the answer is checked whole as for installing, and the list copied (and
// converted) as install_memory_dictionary gives it. 0 or kBadServerReply.
ResultCode received_privileges(const uint8_t* answer, size_t length, int format,
                               std::vector<uint8_t>* privileges);

}  // namespace qx
