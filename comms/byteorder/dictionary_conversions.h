// comms' side of the memory dictionary's registration point
// (datadic/memory/dictionary_services.h): the words, values and stored query trees of
// a received dictionary converted from the other byte order, and the walker that moves
// stored view and rule trees while a dictionary loads. The data server's start
// installs it; so do the tests that load views or rules.
#pragma once

namespace qx {

void install_dictionary_conversions();
void uninstall_dictionary_conversions();

}  // namespace qx
