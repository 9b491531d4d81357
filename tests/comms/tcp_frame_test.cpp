// Frame headers of the "tcp" module: the words every peer speaks.
#include <gtest/gtest.h>

#include "comms/tcp/tcp_frame.h"

namespace qx {
namespace {

// Checks both directions of the header conversion with two tables: a length and a type formed into
// a word, and a word read back into length and type. The second table also passes a formed word to
// the reader, which shows that a word can be formed and still be refused on reading.
TEST(TcpFrame, headers_are_formed_and_read_as_the_wire_says) {
    struct Case {
        uint32_t length;
        int32_t type;
        uint32_t word;
    };
    // The largest data length accepted is 0x3FFFFFFE; one more gives the invalid word, as do the
    // types 5 and -1.
    const Case cases[] = {
        {16, kTcpData, 0x00000010u},       {16, kTcpOutOfBand, 0x40000010u},
        {5, kTcpSkipped, 0x80000005u},     {0, kTcpKeepAlive, 0xA0A0A0A0u},
        {0, kTcpTerminate, 0xC0000000u},   {0x3FFFFFFFu, kTcpData, kTcpInvalidHeader},
        {16, 5, kTcpInvalidHeader},        {16, -1, kTcpInvalidHeader},
        {0x3FFFFFFEu, kTcpData, 0x3FFFFFFEu},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(form_tcp_header(c.length, c.type), c.word)
            << "length " << c.length << " type " << c.type;
    }
}

TEST(TcpFrame, reading_gives_the_low_30_bits_and_the_type_or_the_invalid_word) {
    struct Case {
        uint32_t word;
        uint32_t result;
        uint32_t length;
        int32_t type;
    };
    // A keep-alive does not give back the length it was formed with: 0xA0A0A0A0 & 0x3FFFFFFF is
    // 0x20A0A0A0, not 0. Refused words still report their low 30 bits, with type -1.
    const Case cases[] = {
        {0x00000010u, 0, 16, kTcpData},
        {0x40000010u, 0, 16, kTcpOutOfBand},
        {0x80000005u, 0, 5, kTcpSkipped},
        {0xA0A0A0A0u, 0, 0x20A0A0A0u, kTcpKeepAlive},
        {0xC0000000u, 0, 0, kTcpTerminate},
        {0x60000000u, kTcpInvalidHeader, 0x20000000u, -1},
        {0x20000000u, kTcpInvalidHeader, 0x20000000u, -1},
        {0xE0000000u, kTcpInvalidHeader, 0x20000000u, -1},
        // A data body of 0x20000000 bytes or more sets bit 29: it cannot be read back.
        {form_tcp_header(0x20000000u, kTcpData), kTcpInvalidHeader, 0x20000000u, -1},
    };
    for (const Case& c : cases) {
        // No case expects 1 or 99, so an output that the reader leaves unwritten fails the
        // comparison.
        uint32_t length = 1;
        int32_t type = 99;
        EXPECT_EQ(interpret_tcp_header(c.word, &length, &type), c.result) << std::hex << c.word;
        EXPECT_EQ(length, c.length) << std::hex << c.word;
        EXPECT_EQ(type, c.type) << std::hex << c.word;
    }
}

}  // namespace
}  // namespace qx
