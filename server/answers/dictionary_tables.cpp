#include "server/answers/dictionary_tables.h"

#include "comms/byteorder/dictionary_conversions.h"
#include "datadic/hooks/row_access.h"
#include "datadic/memory/dictionary_tables.h"
#include "datadic/memory/object_description.h"
#include "datadic/memory/table_description.h"
#include "server/bridges/server_bridges.h"

namespace qx {

namespace {

bool serial_default(const TableDescription* description) {
    return dd::dictionary_serial_default(description);
}

int32_t row_length(const TableDescription* description) {
    return dd::dictionary_row_length(description);
}

int32_t column_count(const TableDescription* description) {
    return dd::dictionary_column_count(description);
}

const char* table_name(const TableDescription* description) {
    return dd::dictionary_table_name(description);
}

}  // namespace

void install_dictionary_tables() {
    dd::install_dictionary_services();
    dd::install_table_descriptions();
    install_dictionary_conversions();
    ServerBridges b{};
    b.needs_serial_default = serial_default;
    b.table_row_length = row_length;
    b.table_column_count = column_count;
    b.table_name = table_name;
    register_server_bridges(b);
}

void uninstall_dictionary_tables() {
    uninstall_dictionary_conversions();
    dd::uninstall_table_descriptions();
    dd::uninstall_dictionary_row_access();
}

}  // namespace qx
