// qxds: the data server program. Before its entry runs, the layers above the control
// layer are wired in (qxds_installs.h), and the program refuses to start while a
// registration point whose implementation is built is still at its default.
#include <cstdio>

#include "common/hooks/registration_check.h"
#include "server/entry/front_end.h"
#include "server/program/qxds_installs.h"

int main(int argc, char** argv) {
    qx::install_qxds();
    qx::UnfilledPoint unfilled;
    if (qx::find_unfilled_point(qx::kRegistrationPoints, qx::PointPhase::kStart, &unfilled)) {
        char text[256];
        qx::describe_unfilled_point(unfilled, text, sizeof(text));
        std::fprintf(stderr, "qxds: %s\n", text);
        return 1;
    }
    return qx::program_main(argc, argv);
}
