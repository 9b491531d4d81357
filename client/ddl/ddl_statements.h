// The statement executors of the data-definition, user and privilege statements
// (StatementCodes 23-26 and 33-56). Each reads its statement from the current token
// list; on a connection without dictionary link it returns the connection (the
// statement travels as text), else it checks the statement against the client's copy
// of the dictionary, builds the dictionary record and sends it over the link.
// Every refusal is raised (class 1) before anything is sent.
#pragma once

#include <cstdint>

namespace qx::client {

// ---- definitions/ ------------------------------------------------------------------
intptr_t c_create_domain_stat(const char* text);
intptr_t c_create_table_stat(const char* text);
intptr_t c_create_key_stat(const char* text);
intptr_t c_create_default_stat(const char* text);
intptr_t c_create_index_stat(const char* text);
intptr_t c_create_view_stat(const char* text);
intptr_t c_create_rule_stat(const char* text);
intptr_t c_create_variable_stat(const char* text);
intptr_t c_set_variable_stat(const char* text);

// DROP of one object of the type its code names (DROP OBJECT: of any type, the code of
// the type found), and RENAME.
intptr_t d_drop_domain_stat(const char* text);
intptr_t d_drop_table_stat(const char* text);
intptr_t d_drop_key_stat(const char* text);
intptr_t d_drop_default_stat(const char* text);
intptr_t d_drop_index_stat(const char* text);
intptr_t d_drop_rule_stat(const char* text);
intptr_t d_drop_view_stat(const char* text);
intptr_t d_drop_variable_stat(const char* text);
intptr_t d_drop_object_stat(const char* text);
intptr_t d_rename_object_stat(const char* text);

// ---- users/ --------------------------------------------------------------------------
intptr_t c_add_user_stat(const char* text);
intptr_t c_alter_user_stat(const char* text);
intptr_t c_remove_user_stat(const char* text);
intptr_t c_add_remove_to_from_group_stat(const char* text);
intptr_t c_create_group_stat(const char* text);
intptr_t c_drop_group_stat(const char* text);

// ---- privileges/ ---------------------------------------------------------------------
intptr_t c_grant_stat(const char* text);
intptr_t c_revoke_stat(const char* text);

}  // namespace qx::client
