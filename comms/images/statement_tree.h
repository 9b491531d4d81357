// A statement as the SQL client builds it before it travels: the fixed record's bytes
// (header and body, little-endian; its reference fields are ignored) and, for each
// reference field its StatementCode names, a native query tree or a byte block.
//
//   25 CREATE_TABLE   columns[n]   column definitions (48 + 2m bytes each)
//   39 CREATE_RULE    expression; text
//   41 CREATE_VIEW    columns[n]; query; array (n column references); text
//   55, 56 GRANT,     array (m u16 column numbers)
//      REVOKE
//   57 SELECT         query
//   61 UPDATE         query (when the i16 at 60 is 0); assignments[n]
//   62 DELETE         query (when the i16 at 56 is 0)
//   63 INSERT         query (the i16 at 56 is 1), else array (k u16 column numbers)
//
// A null tree or block, or an empty block, leaves its field 0; a null text travels as
// a one-byte empty text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "query/tree/tree_nodes.h"

namespace qx {

struct ImageBlock {
    const uint8_t* bytes;
    size_t size;
};

struct StatementTree {
    const uint8_t* record;
    size_t record_size;
    const QueryHeader* query = nullptr;
    const ExpressionNode* expression = nullptr;
    const ExpressionNode* const* assignments = nullptr;
    const ImageBlock* columns = nullptr;
    ImageBlock array{nullptr, 0};
    const char* text = nullptr;
};

}  // namespace qx
