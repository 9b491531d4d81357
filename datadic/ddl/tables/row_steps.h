// Row steps the executors of tables, domains, defaults, keys and indexes share: keys
// of the dictionary tables' first indexes built field by field, a fresh row (every
// column NULL) inserted, a row read by its key with a row lock and deleted, and the
// statement's body read through the checked reader.
//
// 1. A key is the values of its index's columns one after the other, as the table
//    stores them: a char(4) type text zero-padded, i32 and i16 little-endian.
// 2. Every failure carries the secondary code the caller names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "common/base/result_code.h"
#include "datadic/access/accessor.h"
#include "datadic/catalogue/catalogue_row.h"
#include "datadic/memory/dictionary_block.h"
#include "datadic/memory/patch/statement_body.h"
#include "datadic/memory/patch/patches.h"

namespace qx::dd {

inline constexpr int kExclusiveLock = 5;

struct RowKey {
    uint8_t bytes[16] = {};
    size_t length = 0;
    RowKey& text4(const char* text);
    RowKey& i32(int32_t value);
    RowKey& i16(int32_t value);
};

// The test switch of failing writes: the n-th write of the executors here (from 1,
// counted from when it is set) answers `code` instead of being made; 0 turns it off.
// Each write step asks `injected_write` first.
void fail_nth_write(int nth, Result32 code);
Result32 injected_write();

// The code with the table's secondary code.
Result32 with_secondary(Result32 result, ResultCode secondary);

// Opens the dictionary table of the statement's database exclusively. Null with
// *error (its secondary code `secondary`) on failure.
SystemTableAccessor* open_exclusive(int32_t database, int table, ResultCode secondary, Result32* error);

// Inserts a row of the accessor's table: every column NULL but those `fill` sets.
using RowFill = std::function<void(CatalogueRow*)>;
Result32 insert_fresh_row(SystemTableAccessor* a, const RowFill& fill, ResultCode secondary);

// Reads the row of the key with a row lock (`row`, when given, bound to it) and
// deletes it. 0; a missing row is `missing` when given (non-zero), else -11416 with
// the secondary code; other failures the ISAM code with it.
Result32 delete_keyed_row(SystemTableAccessor* a, const RowKey& key, ResultCode secondary,
                          const std::function<void(const CatalogueRow&)>& row = nullptr);

// dd_create_sysobject and dd_drop_sysobject as write steps.
Result32 new_object_row(const MemoryDictionary* dictionary, const char* type_text, int32_t counter, const char* owner,
                        const char* name, int32_t creator, int32_t* id);
Result32 drop_object_row(const MemoryDictionary* dictionary, const char* type_text, int32_t id);

// The reader of the operation's body (after the 48-byte header of the statement).
StatementBody statement_reader(uint8_t* body, size_t length);

struct DictionaryStatement;
// A CREATE's first steps: the statement begun on the body's database and its head
// checked (the shared rules). 0 or the refusal.
Result32 begin_create(DictionaryStatement* s, int32_t database, CreateHead* head);
// A CREATE of TABLE, DEFAULT or KEY begun: `reader` opened on the body, the database
// at 0 (-12823 when unreadable, -12292 for the Master), then begin_create.
Result32 begin_user_create(uint8_t* body, size_t length, StatementBody* reader, DictionaryStatement* s,
                           CreateHead* head);
// The type-20 answer with the new id; -12592 without memory.
Result32 answer_new_object(const DictionaryStatement& s, int32_t id);
// DROP TABLE, DOMAIN or DEFAULT begun: the body holds the database at 0 and one
// ObjectWord (count 1 at 4, the word at 8; else -12823); the statement begun on the
// database. 0 or the refusal.
Result32 begin_single_drop(uint8_t* body, size_t length, DictionaryStatement* s, uint32_t* word);

// The secondary code of an id: (id << 16) | code, as the statements report an object.
Result32 object_result(ResultCode code, uint32_t id);

}  // namespace qx::dd
