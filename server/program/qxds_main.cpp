// qxds: the data server program.
#include "server/entry/front_end.h"

int main(int argc, char** argv) {
    return qx::program_main(argc, argv);
}
