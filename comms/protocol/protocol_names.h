// Protocol numbers and names, and service descriptions.
//
// Every communications part names a transport by its protocol number: the short
// name is the name of its ProtocolModule and of connection options, the display
// name is what the connections table shows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"

namespace qx {

// Protocol numbers.
inline constexpr int32_t kProtocolMem = 0;
inline constexpr int32_t kProtocolAdsp = 1;
inline constexpr int32_t kProtocolTcp = 2;
inline constexpr int32_t kProtocolPpc = 3;
inline constexpr int32_t kProtocolIpc = 4;
inline constexpr int32_t kProtocolIpx = 5;
inline constexpr int32_t kProtocolDlp = 6;
inline constexpr int32_t kProtocolUnknown = 8;
inline constexpr int32_t kProtocolNone = 9;
inline constexpr int32_t kProtocolAdm = 10;

// Longest published server name and brand (characters, without the NUL).
inline constexpr size_t kPublishedNameMax = 40;
inline constexpr size_t kBrandMax = 32;
// Buffers for a published form of a brand ("NBP002" or "VESK002" and the brand).
inline constexpr size_t kPublishedBrandSize = 48;
// Buffer of protocol_to_name (the longest display name and its NUL).
inline constexpr size_t kProtocolDisplaySize = 17;

// The number of a protocol name: first the exact names "adsp", "tcp" and "ppc", then
// the accepted names without regard to case; 8 for anything else (null too).
int32_t protocol_number(const char* name);
// Writes the short name of the number ("unknown" for numbers without one).
char* protocol_string(char* buffer, size_t size, int32_t number);
// Writes the display name of the number (empty for numbers without one).
char* protocol_to_name(char* buffer, size_t size, int32_t number);
// The number of a display name, without regard to case; 8 for anything else.
int32_t protocol_from_name(const char* display_name);

// Reads a service description: the server name from option n or the argument, the
// brand from option b, the argument or the program's own brand, and the brand's
// published form. out_name needs kPublishedNameMax + 1 bytes, out_published
// kPublishedBrandSize; smaller buffers cut the texts. 0, -12987 (no name), -12988
// (name over 40 characters) or -12986 (brand over 32 characters).
ResultCode ParseServiceInfo(const char* options, const char* server_name, const char* brand,
                            char* out_name, size_t name_size, char* out_published,
                            size_t published_size);

}  // namespace qx
