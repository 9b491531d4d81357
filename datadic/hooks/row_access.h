// Enters the dictionary's row access into the transaction system's registration point
// (trans/hooks/dictionary_services.h): accessors, SysDatabases lookups and the
// open-table cache. The conversion texts live there whole already.
//
// Through the point a table whose files do not exist yet gives a context without a
// table and error 0 (the transaction system runs before a cold start makes the
// Master): reads find nothing, writes answer -12846. Codes are their 16-bit primaries.
#pragma once

namespace qx::dd {

void install_dictionary_row_access();
void uninstall_dictionary_row_access();

}  // namespace qx::dd
