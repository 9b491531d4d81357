// The entry of kuv: its command line, the status word on the launcher's pipe, the
// descriptors it keeps, its log, and the start of the relay.
//
//   kuv <service> <protocol> <publish flag> <pipe descriptor> <brand>
//
// (argument 0 is the service name). Exactly five arguments start the relay; "-v" as
// argument 1 of any other count prints the version; anything else is refused.
#pragma once

namespace qx::kuv {

// Runs the program; returns only the exit status of a refused start.
int kuv_main(int argc, char** argv);

}  // namespace qx::kuv
