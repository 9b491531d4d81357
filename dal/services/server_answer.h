// The fields of a data server's answer (ServerAnswer) that the client reads. The
// answer travels in the sender's byte order; a reader whose connection says the
// orders differ reads it swapped. Offsets from the first byte of the answer:
//   12  u8   error class (1 client, 2 network, 3 server)
//   16  i16  primary error          18  i16  secondary error
//   20  u8   transaction-ended flag 21  u8   format byte
//   22  u8   answer type; when 0, the type is byte 23
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx {

inline constexpr size_t kAnswerClassAt = 12;
inline constexpr size_t kAnswerErrorAt = 16;
inline constexpr size_t kAnswerSecondaryAt = 18;
inline constexpr size_t kAnswerTransactionEndedAt = 20;
inline constexpr size_t kAnswerFormatAt = 21;
inline constexpr size_t kAnswerTypeAt = 22;
inline constexpr size_t kAnswerTypeAltAt = 23;
inline constexpr size_t kAnswerFieldsEnd = 24;

// Answer types.
inline constexpr uint8_t kAnswerResult = 1;
inline constexpr uint8_t kAnswerErrorTexts = 2;
inline constexpr uint8_t kAnswerResultPage = 4;
inline constexpr uint8_t kAnswerRowCount = 5;
inline constexpr uint8_t kAnswerOpenDatabase = 6;
inline constexpr uint8_t kAnswerBlobPart = 7;
inline constexpr uint8_t kAnswerItems = 8;
inline constexpr uint8_t kAnswerNoData = 21;

struct ServerAnswerFields {
    uint8_t error_class;
    int16_t error;
    int16_t secondary;
    uint8_t transaction_ended;
    uint8_t format;
    uint8_t type;
};

// A 16-bit or 32-bit word of an answer or an item block, swapped when the sender's
// byte order differs from ours.
uint16_t answer_u16(const uint8_t* at, bool swapped);
uint32_t answer_u32(const uint8_t* at, bool swapped);

// The fields of an answer of `size` bytes; false when it is too short to hold them.
bool read_server_answer(const uint8_t* answer, size_t size, bool swapped, ServerAnswerFields* out);

}  // namespace qx
