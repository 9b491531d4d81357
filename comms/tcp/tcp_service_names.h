// Port numbers of services and the host and service of a connection description.
//
// A client computes the port of a service from its name and brand exactly as the
// server that publishes it does: both sides must agree, so the derivation below is
// part of the wire.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx {

// Sizes of the outputs of get_host_and_service (NUL included).
inline constexpr size_t kTcpHostSize = 64;
inline constexpr size_t kTcpServiceSize = 44;
inline constexpr size_t kTcpBrandSize = 36;
// The longest server or service name.
inline constexpr size_t kTcpServiceNameMax = 40;
// Digits a numeric service may have.
inline constexpr int kTcpNumberDigitsMax = 21;
// The local host's name when a description names none.
inline constexpr const char* kTcpLoopbackName = "127.0.0.1";

// The port of a service: a numeric service is its number (plus 1 for the brand
// "HTTP"), taken modulo 65536; otherwise the brand's base (50370, less 503 per brand
// id above 3) plus a hash of the name modulo 503.
int32_t service_name2port(const char* service, const char* brand);

// 1 when the text, blanks around it ignored, is an optional "-" and 1 to 21 decimal
// digits; the sign and digits are copied into `digits` (at most size - 1 characters).
int is_number(const char* text, char* digits, size_t size);

// 1 when the text is a dotted IPv4 address of exactly four parts (blanks around each
// part allowed; a part of 256 or more reads 0); the 4 bytes in network order.
int host_name2ip(const char* text, uint8_t address[4]);

// Host, service and brand of a connection: options n (service), z (host), b (brand,
// else "Quarlinde"), and for what is still missing option o or the text before the
// first option as "host:service". 0, -12986 for options missing or of 2 characters or
// fewer, -12987 for a server name missing or over 40 characters.
int32_t get_host_and_service(const char* server_name, const char* options,
                             char host[kTcpHostSize], char service[kTcpServiceSize],
                             char brand[kTcpBrandSize]);

}  // namespace qx
