// A SELECT request as a client sends it: the query tree flattened into the image after
// the fixed fields, pages of the given size, a time limit of 60 seconds.
#pragma once

#include <cstdint>
#include <vector>

namespace qx {
struct QueryHeader;
}

namespace qx::bench {

// The request of the query, which is released; ready for sending.
std::vector<uint8_t> select_request(QueryHeader* query, uint32_t page_size);

}  // namespace qx::bench
