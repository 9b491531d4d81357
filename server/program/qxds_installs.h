// What qxds registers before its entry runs: the data server's registrations in the
// layers below it, the DAL call-level API, the SQL client (over which the system
// session's "server restart" reaches the data server) and the built-in library for
// the console sessions.
// The program's folder holds it, outside the server library: it reaches the layers
// above (the DAL, the built-in library). The start-up check of the program and its
// test run it alike.
#pragma once

namespace qx {

void install_qxds();

}  // namespace qx
