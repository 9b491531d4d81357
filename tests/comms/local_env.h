// The program's local environment file for tests that share one between processes
// (kept apart from codes.h: the environment store's header names codes it names too).
#pragma once

namespace qx::test {

// Creates the program kind's own file in the working folder: true when created.
bool create_local_env();
void drop_local_env();

}  // namespace qx::test
