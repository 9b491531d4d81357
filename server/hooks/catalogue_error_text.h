// The runtime catalogue's text of an error, for the console's reports while no DAL
// gives its own (client_layer.point).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx {

// The text of `code` with every "%s" shown as "??"; the secondary code is not used.
void catalogue_error_string(int32_t code, int32_t secondary, char* buffer, size_t size);

}  // namespace qx
