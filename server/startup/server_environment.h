// The program's EnvironmentFile as the data server opens it, and the server's brand.
#pragma once

#include <cstddef>

#include "common/base/result_code.h"

namespace qx {

// Opens the program's own EnvironmentFile with the system heap (kind: QXInitEnv's
// mode, 3 creates a missing file under the installation home). -12859 (already open)
// is accepted and remembered; other failures are returned.
Result32 ds_init_environment(int kind, int flags);
// Closes the file unless it was open before ds_init_environment.
void ds_exit_environment();

inline constexpr const char* kDefaultBrand = "Quarlinde";
inline constexpr size_t kBrandSize = 32;

// The server's brand: "Quarlinde" until item 301 has been read.
const char* my_brand();
// Reads item 301 into the brand ("Quarlinde" when missing).
void read_my_brand();
// Back to "Quarlinde".
void reset_my_brand();

}  // namespace qx
