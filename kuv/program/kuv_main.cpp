// kuv: the communications process that relays one protocol's connections between
// TCP and the GEN protocol of the resource space (kuv/startup/kuv_start.h).
#include "kuv/startup/kuv_start.h"

int main(int argc, char** argv) {
    return qx::kuv::kuv_main(argc, argv);
}
