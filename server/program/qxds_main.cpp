// qxds: the data server program. Before its entry runs, the layers above the control
// layer are wired in: the data server core and the DAL call-level API with the built-in
// library for the console sessions.
#include <cstdio>

#include "common/hooks/registration_check.h"
#include "dal/api/client_layer_install.h"
#include "server/core/data_server_install.h"
#include "server/entry/front_end.h"
#include "syslib/install/system_library.h"

int main(int argc, char** argv) {
    qx::install_data_server();
    qx::install_client_layer();
    qx::syslib::install_system_library();
    qx::UnfilledPoint unfilled;
    if (qx::find_unfilled_point(qx::kRegistrationPoints, qx::PointPhase::kStart, &unfilled)) {
        char text[256];
        qx::describe_unfilled_point(unfilled, text, sizeof(text));
        std::fprintf(stderr, "qxds: %s\n", text);
        return 1;
    }
    return qx::program_main(argc, argv);
}
