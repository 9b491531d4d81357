/*
 * Packs a body length and a message type into one header word and splits it again.
 */
#include "comms/tcp/tcp_frame.h"

namespace qx {

namespace {

// The bits ORed into the word of each type (a keep-alive fills every byte).
constexpr uint32_t type_bits[] = {0x00000000u, 0x40000000u, 0x80000000u, 0xA0A0A0A0u,
                                  0xC0000000u};

}  // namespace

uint32_t form_tcp_header(uint32_t length, int32_t type) {
    // Length 0x3FFFFFFF is refused because its data word would equal kTcpInvalidHeader.
    if (length > 0x3FFFFFFEu || type < 0 || type > kTcpTerminate) return kTcpInvalidHeader;
    return length | type_bits[type];
}

uint32_t interpret_tcp_header(uint32_t word, uint32_t* length, int32_t* type) {
    int32_t kind = -1;
    switch (word >> 29) {
        case 0: kind = kTcpData; break;
        case 2: kind = kTcpOutOfBand; break;
        case 4: kind = kTcpSkipped; break;
        case 5: kind = kTcpKeepAlive; break;
        case 6: kind = kTcpTerminate; break;
        default: break;
    }
    // For a keep-alive this yields 0x20A0A0A0, which is filler and not a body size.
    if (length != nullptr) *length = word & kTcpLengthMask;
    if (type != nullptr) *type = kind;
    return kind < 0 ? kTcpInvalidHeader : 0;
}

}  // namespace qx
