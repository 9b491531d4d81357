// The checks every data-definition statement of the client makes before it builds its
// record: the new object's name and the user's right to create it, the use of an
// existing object, and the right to change one.
//
// Rules:
// 1. Every check raises its refusal (class 1) and reports kCheckFailed; nothing is sent.
// 2. A database on a connection without dictionary link (another brand) is reported as
//    kCheckForeign right after its name is resolved, before any other check: the
//    statement then travels as text and the server makes the checks.
// 3. These are early refusals: the server repeats every check against its own entry.
#pragma once

#include <cstdint>

#include "common/text/object_names.h"

namespace qx {
struct DatabaseAlias;
struct DbmsConnection;
}  // namespace qx

namespace qx::client {

enum DdlCheck : int {
    kCheckFailed = 0,   // raised
    kCheckOwnBrand = 1, // go on with the record
    kCheckForeign = 2,  // return the alias's connection (rule 2)
};

// A name of a statement and what it resolved to.
struct DdlObject {
    DatabaseAlias* alias = nullptr;
    char owner[kObjectNameSize] = {};
    char name[kObjectNameSize] = {};
    uint32_t object = 0;  // ObjectWord of an existing object
};

// Privilege words as the dictionary stores them.
inline constexpr uint32_t kPrivilegeSa = 0x00000100;
inline constexpr uint32_t kPrivilegeDba = 0x00010000;
inline constexpr uint32_t kPrivilegeResource = 0x01000000;
inline constexpr uint32_t kPrivilegeReference = 0x01000000;
inline constexpr uint32_t kPrivilegeExecute = 0x02000000;
// The grant-option bit of an object privilege bit.
inline constexpr uint32_t grant_option_of(uint32_t privilege) {
    return privilege << 6;
}

// The connection the statement travels on as text (rule 2).
intptr_t foreign_statement(const DdlObject& target);
// The session's default alias and its kind (rule 2), -10211 when there is none.
int default_database(DatabaseAlias** alias);

// The name at the current token, [database!][creator.]name, for a new object: the
// alias becomes the current query alias; the creator defaults to the user's; another
// creator needs DBA (-12353), creating needs RESOURCE or DBA (-552 with -12072), and
// the name must be free (-601). privileges: the command privilege bytes (2 DBA,
// 3 RESOURCE).
int create_object(DdlObject* target, uint8_t privileges[4]);
// The name at the current token, for an existing object of the type (0 any) in the
// statement's database (-12352), found through use_object with the rights asked; the
// user owns it, is DBA or holds REFERENCE, else -551 for a domain, -12073 for others.
int dd_use_object(DdlObject* target, uint32_t type, uint32_t rights);
// dd_use_object without the owner check.
int use_statement_object(DdlObject* target, uint32_t type, uint32_t rights);
// REFERENCE-type access to the object: its creator, DBA or REFERENCE, else -551 with
// -12076 naming it.
bool check_reference_access(const DdlObject& target);
// The name at the current token through object_reference and use_object (no rights
// asked): DROP, RENAME and COMMENT.
int find_object(DdlObject* target, uint32_t type);
// The alias of the column reference at the current token, its kind by rule 2; the
// tokens stay where they are.
int column_database(DdlObject* target);
// DBA or the object's creator, else -552 with -12073.
bool check_dba_or_creator(DatabaseAlias* alias, uint32_t object);
// An object of user 1 owned by "system" (any case) only for the user "system"
// (-12291 with the name); else check_dba_or_creator.
bool check_user_is_creator(DatabaseAlias* alias, uint32_t object);
// The object keyword at the current token, consumed: TABLE 1, VIEW 2, DOMAIN 4,
// DEFAULT 8, RULE 16, KEY 32, INDEX 64, VARIABLE 128; 0 (nothing consumed) otherwise.
uint32_t object_type();
// A user name: PUBLIC gives "Public", else the next embedded value as text. 1, or 0
// after the error.
int user_name(char* buffer);

}  // namespace qx::client
