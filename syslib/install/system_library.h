// Wiring the built-in library into the DAL runtime: install_system_library registers
// the library's services (DalLibraryServices) so that the clone declares the system
// symbols, sessions cache their system variables and PRINTF formats. The program, the
// test runner and the tests call it before the first session (tests inside a
// ScopedDalLibraryServices, which puts the runtime's defaults back).
#pragma once

namespace qx::syslib {

void install_system_library();

}  // namespace qx::syslib
