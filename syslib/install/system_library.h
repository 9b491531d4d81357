// Wiring the built-in library into the DAL runtime: install_system_library registers
// the library's services (DalLibraryServices) so that the clone declares the system
// symbols, sessions cache their system variables, NATIVE bodies find their functions
// and PRINTF formats. The program, the test runner and the tests call it before the
// first session; uninstall_system_library restores the runtime's defaults.
#pragma once

namespace qx::syslib {

void install_system_library();
void uninstall_system_library();

}  // namespace qx::syslib
