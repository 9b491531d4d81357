// The ISAM layer's entries in the registration points of lower layers.
#include "isam/hooks/isam_install.h"

#include "isam/words/stop_words.h"

namespace qx {

void install_isam() {
    install_stop_words();
    install_isam_table_services();
}

void uninstall_isam() {
    uninstall_stop_words();
    uninstall_isam_table_services();
}

}  // namespace qx
