// Fills the dictionary connections' send registration (datadic/connections/
// dictionary_send.h) with this layer's client send (NetSend) and the byte-order
// conversions of statements and answers. The data server's start calls it.
#pragma once

namespace qx {

void install_dictionary_net();

}  // namespace qx
