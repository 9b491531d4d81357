// The dictionary statement records the client builds: the common body of the CREATE
// records, names, and the two ways a record travels (flat, or a tree flattened first).
//
// Rules:
// 1. Records are zero-filled at creation, little-endian, written through the
//    byte-order helpers; a name takes at most 31 characters and its NUL.
// 2. Every record reaches the connection's dictionary link or is freed; an allocation
//    failure drops the statement (the allocator raised it).
// 3. The common body of the CREATE records is what the server reads: the database at
//    48, the object name at 52, its creator (owner) at 84, the user id at 116.
// 4. A refusal of the dictionary names the target: a new one (no ObjectWord) for -601,
//    an existing one for the codes naming an object; `about`, when given, is that
//    existing object instead (the owner of a new default, index, rule or key, the
//    object a RENAME renames).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "client/ddl/checks/ddl_checks.h"
#include "dal/names/references.h"
#include "query/tree/tree_nodes.h"
#include "values/literal.h"

namespace qx::client {

namespace ddl_record {
inline constexpr size_t kDatabase = 48;  // u32: the alias's server-side database id
inline constexpr size_t kName = 52;      // char[32]
inline constexpr size_t kOwner = 84;     // char[32]
inline constexpr size_t kUserId = 116;   // u32
inline constexpr size_t kBody = 120;     // the statement's own fields
}  // namespace ddl_record

// A flat record of the code and length, zero but its header; null when memory failed.
uint8_t* new_record(uint8_t code, size_t length);
// The same with the common body of a CREATE for the target (rule 3).
uint8_t* new_create_record(uint8_t code, size_t length, const DdlObject& target);
// Fills the common body of a CREATE (rule 3) into a record already made.
void put_create_body(uint8_t* record, const DdlObject& target);
// The table of a column reference as a statement's object.
DdlObject column_table(const TableColumn& column);
// A name into a 32-byte field (rule 1).
void put_name(uint8_t* field, const char* name);
// A reference field of a flat record to the bytes at `at` of the same record (the
// record's recorded address set to the image base).
void put_reference(uint8_t* record, size_t field, size_t at);
// Sends a flat record over the alias's dictionary link (rules 2 and 4). 1 sent.
int send_definition(const DdlObject& target, uint8_t* record, const DdlObject* about = nullptr);

// A statement tree being built: the fixed bytes, the column entries and the pieces.
struct DdlTree {
    std::vector<uint8_t> record;
    std::vector<std::vector<uint8_t>> columns;
};

// Column entry of CREATE TABLE and CREATE VIEW (48 + 2n bytes).
namespace column_entry {
inline constexpr size_t kId = 0;          // u16
inline constexpr size_t kName = 4;        // char[32]
inline constexpr size_t kKind = 36;       // u16: 1 data type, 2 domain, 0 none; u16 0
inline constexpr size_t kWord = 40;       // TypeWord or domain ObjectWord
inline constexpr size_t kNulls = 44;      // u16
inline constexpr size_t kCount = 46;      // u16 n components
inline constexpr size_t kComponents = 48; // n u16: 0-based positions in the column list
inline constexpr uint16_t kKindType = 1;
inline constexpr uint16_t kKindDomain = 2;
}  // namespace column_entry

std::vector<uint8_t> make_column_entry(int16_t id, const char* name, uint16_t kind, uint32_t word,
                                       bool nulls, const std::vector<int16_t>& components);
// The bytes a value of the type takes in a record: VARCHAR and VARBINARY their u16
// length and data, every other type its length.
size_t value_bytes(const Literal* value);
// Whether the current token is a type keyword (CURSOR excepted).
bool at_type_keyword();

// A tree record of the code with room for `length` fixed bytes (its length field 0).
void start_tree(DdlTree* tree, uint8_t code, size_t length);
// Flattens the tree with its pieces through prepare_statement and sends the image
// (rules 2 and 4). 1 sent; 0 after the error was raised.
int send_tree(const DdlObject& target, const DdlTree& tree, const QueryHeader* query = nullptr,
              const ExpressionNode* expression = nullptr, const std::vector<uint8_t>* array = nullptr,
              const char* text = nullptr, const DdlObject* about = nullptr);

}  // namespace qx::client
