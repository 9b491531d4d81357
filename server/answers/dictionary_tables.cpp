/*
 * Installs and removes the dictionary's hooks as one group: services, table descriptions, then
 * conversions.
 */
#include "server/answers/dictionary_tables.h"

#include "comms/byteorder/dictionary_conversions.h"
#include "datadic/hooks/row_access.h"
#include "datadic/memory/dictionary_tables.h"
#include "datadic/memory/object_description.h"
#include "datadic/memory/table_description.h"

namespace qx {

void install_dictionary_tables() {
    dd::install_dictionary_services();
    dd::install_table_descriptions();
    install_dictionary_conversions();
}

// Runs in the reverse order of installation, so the conversions, installed last, go first.
void uninstall_dictionary_tables() {
    uninstall_dictionary_conversions();
    dd::uninstall_table_descriptions();
    dd::uninstall_dictionary_row_access();
}

}  // namespace qx
