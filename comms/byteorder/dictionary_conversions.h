// The conversions the memory dictionary reaches through its registration point
// (datadic/memory/dictionary_services.h): bit-field words, literal values and stored
// query and expression trees as this folder converts and relocates them on receipt.
// The data server installs them at start.
#pragma once

namespace qx {

void install_dictionary_conversions();
void uninstall_dictionary_conversions();

}  // namespace qx
