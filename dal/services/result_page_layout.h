// The ResultPage a cursor keeps (answer type 4): a 40-byte header, then the rows.
// Pages built on the client are in host byte order, written through the byte-order
// helpers at these offsets. The first 8 bytes belong to the transport.
//   0   u32  page length
//   8   u32  next page (client link)       12  u32  previous page (client link)
//   16  i16  error, i16 secondary          20  u8   transaction-ended flag
//   21  u8   format byte                   22  u8   answer type (4)
//   24  u32  server cursor id (0: none)    28  u32  offset of the cursor description
//   32  u8   last-page flag                33  u8   compressed flag
//   34  u16  row count                     36  u32  row length
//   40  rows: row count x row length, each value and its null-indicator byte at the
//       offsets of its ColumnDescriptor (indicator non-zero: NULL)
#pragma once

#include <cstddef>
#include <cstdint>

#include "dal/services/server_answer.h"

namespace qx {

inline constexpr size_t kPageLengthAt = 0;
inline constexpr size_t kPageAnswerTypeAt = 22;
inline constexpr size_t kPageLastPageAt = 32;
inline constexpr size_t kPageRowCountAt = 34;
inline constexpr size_t kPageRowLengthAt = 36;
inline constexpr size_t kPageHeader = 40;

}  // namespace qx
