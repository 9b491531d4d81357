// The registrations the data server makes at program start, in the layers below it:
// the server's brand for communications, the transaction system's server-admin record
// (server/core/server_admin_install.h), the memory dictionary's row access, names,
// table descriptions and byte-order conversions, the dictionary connections' sends,
// the logical undo log's table cache and row operations,
// and the query layer's preparers and operators. The rest of the server is called
// directly; what it registers while open, Open_Server registers. qxds calls it first.
#pragma once

namespace qx {

void install_data_server();
// Takes back the brand, the server-admin record, the undo log's row operations and the
// dictionary's registrations.
void uninstall_data_server();

}  // namespace qx
